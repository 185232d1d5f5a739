#!/usr/bin/env bash
# tallowfen-history end to end: the real service writes a log (fake lsusb and
# dmesg through a plug, a failing probe, a second plug and an unplug, clocks
# at 100x), then the built tool reads it: the exact timeline, JSON, the
# kernel's warnings as a table, colour only on a terminal and never with
# NO_COLOR, a read-only directory, and the errors and exit statuses of a
# missing directory, an unreadable file, a damaged backup and a bad command
# line; then two more starts of the service
# (a change while it was stopped, and nothing changed but the usbutils
# layout), a crafted backup read under an address-space limit; then a FIFO
# the service moved aside and a link among the backups, never opened, and 40
# backups made to grow one record, read under the same limit.
#
# Usage: history_test.sh <tallowfen binary> <tallowfen-history binary>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
set -euo pipefail

. "$(dirname "$0")/lib.sh"
history=$(realpath "$2")
project=$(realpath "$(dirname "$0")/../../CMakeLists.txt")
e2e_enter "$@"
mount_varlog

# `lsusb -t` of usbutils 014 on a board with a USB 3 controller and a hub.
root=$'/:  Bus 02.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M\n    |__ Port 1: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n'
stick=$'/:  Bus 02.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n    |__ Port 2: Dev 2, If 0, Class=Mass Storage, Driver=usb-storage, 5000M\n/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M\n    |__ Port 1: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n'
keyboard=$'        |__ Port 3: Dev 3, If 0, Class=Human Interface Device, Driver=usbhid, 1.5M\n        |__ Port 3: Dev 3, If 1, Class=Human Interface Device, Driver=usbhid, 1.5M\n'
kern1=$'[    2.051201] brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Oct 28 2021\n'
kern2=$'[ 2711.204855] sd 0:0:0:0: [sda] No Caching mode page found\n[ 2711.204861] sd 0:0:0:0: [sda] Assuming drive cache: write through\n'

a=$work/a
fakes "$a"
printf '%s' "$root" > "$a/seq/lsusb.1"
printf '%s%s' "$root" "$keyboard" > "$a/seq/lsusb.2"
echo 'exit 1' > "$a/seq/lsusb.3.sh"
printf '%s%s' "$stick" "$keyboard" > "$a/seq/lsusb.4"
printf '%s' "$stick" > "$a/seq/lsusb.default"
printf '%s' "$kern1" > "$a/seq/dmesg.1"
printf '%s' "$kern1" > "$a/seq/dmesg.2"
printf '%s' "$kern1" > "$a/seq/dmesg.3"
printf '%s%s' "$kern1" "$kern2" > "$a/seq/dmesg.default"
start "$a" "$a/out" "$a/err"
wait_for "pass 6 to start" at_least "$a" lsusb 6
stop "$pid"

# The times of the records are the fake clock's; the rest is exact.
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})'
untimed() { sed -E "s/$stamp/TIME/g"; }

status=0
"$history" "$logdir" > "$work/history" 2> "$work/history.err" || status=$?
echo "--- tallowfen-history $logdir"
cat "$work/history"
check "exit status 0 and nothing on standard error" [ "$status" -eq 0 -a ! -s "$work/history.err" ]
expected="TIME  restart  the service started
TIME  usb      baseline after the first start: 1 device (1 interface) on 2 buses
  = usb2  Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M
  = usb1  Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M
  = 1-1   Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p
TIME  kernel   baseline after the first start: 1 line
  = ${kern1%$'\n'}
TIME  usb      1 device added (2 interfaces)
  + 1-1.3  Dev 3, 1.5M: If 0 Class=Human Interface Device, Driver=usbhid; If 1 Class=Human Interface Device, Driver=usbhid
TIME  usb      probe failed (getLsUsb error)
TIME  usb      1 device added (1 interface)
  + 2-2  Dev 2, 5000M: If 0 Class=Mass Storage, Driver=usb-storage
TIME  kernel   2 new lines
  + [ 2711.204855] sd 0:0:0:0: [sda] No Caching mode page found
  + [ 2711.204861] sd 0:0:0:0: [sda] Assuming drive cache: write through
TIME  usb      1 device removed (2 interfaces)
  - 1-1.3  Dev 3, 1.5M: If 0 Class=Human Interface Device, Driver=usbhid; If 1 Class=Human Interface Device, Driver=usbhid"
check "the timeline of the service's own log" [ "$(untimed < "$work/history")" = "$expected" ]

# Each entry carries the time of its record: the plug was recorded a pause
# after the baseline.
plug=$(sed -n 's/^\([^ ]*\)  usb      1 device added (2 interfaces)$/\1/p' "$work/history")
first=$(head -n1 "$work/history" | cut -d' ' -f1)
check "the plug is at least one pause after the start" \
  [ $(($(date -d "$plug" +%s) - $(date -d "$first" +%s))) -ge 900 ]

"$history" --json "$logdir" > "$work/json"
echo "--- tallowfen-history --json $logdir"
cat "$work/json"
check "JSON: one object per entry" [ "$(wc -l < "$work/json")" -eq "$(grep -c '^[0-9]' "$work/history")" ]
check "JSON: the kinds in order" [ "$(sed -E 's/.*"kind":"([a-z-]*)".*/\1/' "$work/json" | tr '\n' ' ')" = \
  "restart usb-baseline kernel-baseline usb-change usb-probe-failed usb-change kernel-change usb-change " ]
check "JSON: the stick's device" grep -qF \
  '"usb_added":[{"path":"2-2","dev":2,"speed":"5000M","interfaces":[{"if":0,"class":"Mass Storage","driver":"usb-storage"}]}]' "$work/json"
if command -v python3 >/dev/null; then
  check "JSON: every line parses" python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' "$work/json"
fi

# --since/--until with the plug's own time, written in UTC.
plug_utc=$(date -u -d "$plug" +%Y-%m-%dT%H:%M:%SZ)
check "--since and --until select the plug alone" \
  [ "$("$history" --since "$plug_utc" --until "$plug_utc" "$logdir" | untimed | head -n1)" = "TIME  usb      1 device added (2 interfaces)" ]

# --warnings: each kernel message once, without its uptime stamp, in the
# order first seen (then by message), times in UTC.
"$history" --warnings "$logdir" > "$work/warnings"
cat "$work/warnings"
expected="FIRST SEEN            LAST SEEN             COUNT  MESSAGE
TIME  TIME      1  brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Oct 28 2021
TIME  TIME      1  sd 0:0:0:0: [sda] Assuming drive cache: write through
TIME  TIME      1  sd 0:0:0:0: [sda] No Caching mode page found"
check "--warnings: one row per message" [ "$(untimed < "$work/warnings")" = "$expected" ]
kernel_change=$(sed -n 's/^\([^ ]*\)  kernel   2 new lines$/\1/p' "$work/history")
check "--warnings: first seen at the kernel change's time, in UTC" \
  [ "$(tail -n 1 "$work/warnings" | cut -d' ' -f1)" = "$(date -u -d "$kernel_change" +%Y-%m-%dT%H:%M:%SZ)" ]

# The same window as wall-clock times without a zone: the local time of the
# machine reading the log, or UTC with --utc, which shows every time in UTC.
reader_zone='<+05>-5'
plug_local=$(TZ=$reader_zone date -d "$plug" '+%Y-%m-%d %H:%M:%S')
check "a time without a zone is the reader's local time ($plug_local)" \
  [ "$(TZ=$reader_zone "$history" --since "$plug_local" --until "$plug_local" "$logdir" | untimed | head -n1)" = "TIME  usb      1 device added (2 interfaces)" ]
plug_wall_utc=$(date -u -d "$plug" '+%Y-%m-%d %H:%M:%S')
TZ=$reader_zone "$history" --utc --since "$plug_wall_utc" --until "$plug_wall_utc" "$logdir" > "$work/utc"
check "... and UTC with --utc, shown in UTC" [ "$(head -n1 "$work/utc" | cut -d' ' -f1)" = "$plug_utc" ]
check "--utc: every time of the text in UTC" \
  [ "$("$history" --utc "$logdir" | grep -cE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z  ')" -eq "$(grep -c '^[0-9]' "$work/history")" ]
check "JSON: every entry with its instant in UTC" \
  [ "$(grep -cE '^\{"time":"[^"]*","utc":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z","kind"' "$work/json")" -eq "$(wc -l < "$work/json")" ]
check "--version: the project's version" [ "$("$history" --version)" = \
  "tallowfen-history $(sed -n 's/^project(tallowfen VERSION \([0-9.]*\) .*/\1/p' "$project")" ]

# Colour on a terminal only, and never with NO_COLOR.
# The command as one line for script's shell, each word quoted: the clone's
# path may hold spaces.
on_tty() { script -qec "$(printf '%q ' "$@")" /dev/null; }
check "colour on a terminal" grep -q $'\e\\[' <(on_tty "$history" "$logdir")
check "no colour with NO_COLOR" bash -c '! grep -q $'"'"'\e\['"'"' <(NO_COLOR=1 script -qec "$1" /dev/null)' \
  no-colour "$(printf '%q ' "$history" "$logdir")"
check "no colour into a pipe" bash -c '! grep -q $'"'"'\e\['"'"' "$1"' _ "$work/history"

# It never writes: a read-only view of the directory reads the same.
mkdir "$work/ro"
mount --bind "$logdir" "$work/ro"
mount -o remount,ro,bind "$work/ro"
check "a read-only directory reads the same" cmp -s <("$history" "$work/ro") "$work/history"
umount "$work/ro"

echo "--- errors"
run() {  # run <expected status> <stderr pattern> <args...>
  local want=$1 pattern=$2 got=0
  shift 2
  "$history" "$@" > "$work/run.out" 2> "$work/run.err" || got=$?
  if [ "$got" -ne "$want" ] || ! grep -qE "$pattern" "$work/run.err"; then
    echo "status $got, standard error:"; cat "$work/run.err"
    return 1
  fi
}
check "a missing directory: status 1" \
  run 1 "^tallowfen-history: open $work/nowhere: no such file or directory\$" "$work/nowhere"
check "a file for a directory: status 1" \
  run 1 "^tallowfen-history: open $log: not a directory\$" "$log"
check "a bad option: status 2 and the usage" run 2 '^usage: tallowfen-history' --colour "$logdir"
check "a time that is no time: status 2" \
  run 2 '^tallowfen-history: --since: not a time: "10:00" \(e\.g\. ' --since 10:00 "$logdir"

# A damaged backup: what it holds up to the damage is read, then log.log.
d=$work/damaged
mkdir "$d"
backup=log-$(stamp "now - 1 hour").log.gz
gzip -c "$log" | head -c -40 > "$d/$backup"
cp "$log" "$d/log.log"
check "a damaged backup: status 1, the damage reported" \
  run 1 "^tallowfen-history: $d/$backup: damaged gzip data \\(the file ends in the middle of the gzip data\\); read the [0-9]+ bytes before the damage\$" "$d"
check "a damaged backup: log.log read all the same" grep -q '1 device removed (2 interfaces)' "$work/run.out"

# An unreadable file, for a user who may not read it.
p=$work/private
mkdir "$p"
cp "$log" "$p/log.log"
chmod 600 "$p/log.log"
chmod 755 "$p"
as_nobody=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
status=0
"${as_nobody[@]}" "$history" "$p" > /dev/null 2> "$work/run.err" || status=$?
check "an unreadable log.log: status 1, the error named" \
  [ "$status" -eq 1 -a "$(cat "$work/run.err")" = "tallowfen-history: open $p/log.log: permission denied" ]
echo "--- restarts"
# Started again after the stick was pulled while the service was stopped,
# the hub renumbered, and one new kernel line: the change across the restart,
# device numbers left out, and only the new line. Then once more, with
# nothing changed but usbutils 018's layout of the same tree: the restart
# alone.
kern3=$'[ 2712.000000] usb 2-2: USB disconnect, device number 2\n'
# The first run's clock got well ahead; these start later, as a restart would.
clock=("FAKETIME=+4h x$speed")
count=$(record_count)
b=$work/b
fakes "$b"
printf '%s' "${root//Dev 2,/Dev 3,}" > "$b/seq/lsusb.default"
printf '%s%s%s' "$kern1" "$kern2" "$kern3" > "$b/seq/dmesg.default"
start "$b" "$b/out" "$b/err"
wait_for "the second start's records" has_records $((count + 3))
stop "$pid"
c=$work/c
clock=("FAKETIME=+5h x$speed")
fakes "$c"
printf '%s' '/:  Bus 001.Port 001: Dev 001, Class=root_hub, Driver=xhci_hcd/1p, 480M
    |__ Port 001: Dev 003, If 0, Class=Hub, Driver=hub/4p, 480M
/:  Bus 002.Port 001: Dev 001, Class=root_hub, Driver=xhci_hcd/4p, 5000M
' > "$c/seq/lsusb.default"
cp "$b/seq/dmesg.default" "$c/seq/dmesg.default"
start "$c" "$c/out" "$c/err"
wait_for "the third start's records" has_records $((count + 6))
stop "$pid"
clock=("FAKETIME=+0 x$speed")
"$history" "$logdir" > "$work/restarts" 2> "$work/restarts.err"
cat "$work/restarts"
check "the restarts: the history before them unchanged" \
  [ "$(head -n "$(wc -l < "$work/history")" "$work/restarts")" = "$(cat "$work/history")" ]
expected="TIME  restart  the service started
TIME  usb      1 device removed (1 interface) while the service was not running (device numbers not compared)
  - 2-2  Dev 2, 5000M: If 0 Class=Mass Storage, Driver=usb-storage
TIME  kernel   1 new line while the service was not running
  + ${kern3%$'\n'}
TIME  restart  the service started"
check "the restarts: what changed while stopped, then the restart alone" \
  [ "$(tail -n +"$(($(wc -l < "$work/history") + 1))" "$work/restarts" | untimed)" = "$expected" ]
check "the restarts: JSON marks the changes across the restart" \
  [ "$("$history" --json "$logdir" | grep -c '"across_restart":true')" -eq 2 ]

echo "--- a crafted backup"
# A few megabytes of gzip that inflate to 1 GiB of the service's own records,
# read with the address space limited to 64 MiB: refused past the size limit,
# with what it held up to there shown, and log.log read after it.
k=$work/crafted
mkdir "$k"
cp "$log" "$work/member"
while [ "$(stat -c %s "$work/member")" -lt $((16 << 20)) ]; do
  cat "$work/member" "$work/member" > "$work/member2"
  mv "$work/member2" "$work/member"
done
head -c 16M "$work/member" | gzip -1 > "$work/member.gz"
for _ in $(seq 64); do cat "$work/member.gz"; done > "$k/log-$(stamp "now - 1 hour").log.gz"
cp "$log" "$k/log.log"
echo "$(du -k "$k"/*.gz | cut -f1) KiB of gzip: 64 members of 16 MiB each, 1 GiB inflated"
# grep reads all of ldd's output: with -q it could stop early and, under
# pipefail, ldd's SIGPIPE would make the test say no sanitizer.
if ldd "$history" | grep 'libasan\|libtsan' >/dev/null; then
  echo "(a sanitizer build reserves more address space than the limit leaves: the limit is left out)"
  limit=unlimited
else
  limit=65536
fi
status=0
(ulimit -v "$limit"; exec "$history" "$k") > "$work/crafted.out" 2> "$work/crafted.err" || status=$?
cat "$work/crafted.err"
check "a crafted backup: status 1, refused past the limit" \
  [ "$status" -eq 1 -a "$(cat "$work/crafted.err")" = "tallowfen-history: $k/$(ls "$k" | grep gz): holds more than 10485760 bytes, more than the service ever writes to one file; not read past them" ]
# The backup repeats the log's records, which log.log then holds once more:
# each time over, the device's clock went back, and the entries say so.
check "a crafted backup: what it held up to the limit shown, then log.log" \
  [ "$(grep -c '  restart  ' "$work/crafted.out")" -gt 1000 -a "$(tail -n 1 "$work/crafted.out" | untimed | sed 's/ (the device.s clock went back by [^)]*)$//')" = "TIME  restart  the service started" ]
echo "--- what the service moved aside, and a link"
# A FIFO at log.log when the service starts: it moves it aside under a
# backup's name and starts a new log file. Beside it a link named as a
# backup, to a file outside. The tool reads neither, names both, and reads
# the service's records.
mount_varlog
mkdir -p "$logdir"
mkfifo "$log"
printf 'root:$6$salt$hash:19000:0:99999:7:::\n' > /var/log/secret
chmod 600 /var/log/secret
link=log-$(stamp "now - 2 hours").log
ln -s /var/log/secret "$logdir/$link"
f=$work/fifo
fakes "$f"
printf '%s' "$root" > "$f/seq/lsusb.default"
printf '%s' "$kern1" > "$f/seq/dmesg.default"
start "$f" "$f/out" "$f/err"
wait_for "the records of pass 1" has_records 3
stop "$pid"
moved=$(find "$logdir" -maxdepth 1 -type p -name 'log-*.log' -printf '%f\n')
check "the service moved the FIFO aside under a backup's name ($moved)" [ -n "$moved" ]
status=0
# The bound only keeps a hang from holding the test run up; it measures
# nothing.
timeout 300 "$history" "$logdir" > "$work/aside.out" 2> "$work/aside.err" || status=$?
cat "$work/aside.err"
check "the tool ends, exit status 0" [ "$status" -eq 0 ]
check "... naming the link and the FIFO it skipped" [ "$(cat "$work/aside.err")" = \
  "tallowfen-history: note: $link skipped: a symbolic link, not a regular file
tallowfen-history: note: $moved skipped: a FIFO, not a regular file" ]
check "... and reading the service's records" [ "$(untimed < "$work/aside.out")" = "TIME  restart  the service started
TIME  usb      baseline after the first start: 1 device (1 interface) on 2 buses
  = usb2  Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M
  = usb1  Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M
  = 1-1   Dev 2, 480M: If 0 Class=Hub, Driver=hub/4p
TIME  kernel   baseline after the first start: 1 line
  = ${kern1%$'\n'}" ]

echo "--- many crafted backups"
# One record header, then 40 backups of 10 MB of kernel lines without one:
# what the service never writes, made to grow one record across every file.
# Read with the address space limited to 64 MiB: the record is cut where no
# record of the service could go on, and the rest is counted.
m=$work/many
mkdir "$m"
# (yes ends on SIGPIPE: outside the pipeline, where pipefail would see it)
head -c 10000000 < <(yes '[ 100000.000000] usb 1-1: reset') | gzip -1 > "$work/lines.gz"
{ printf '\e[36mINFO\e[0m[2026-12-16T10:00:00Z] ' | gzip; cat "$work/lines.gz"; } \
  > "$m/log-2026-12-16T10-00-01.000.log.gz"
for i in $(seq 2 40); do
  cp "$work/lines.gz" "$m/log-2026-12-16T10-00-$(printf %02d "$i").000.log.gz"
done
cp "$log" "$m/log.log"
echo "$(du -ck "$m"/*.gz | tail -n1 | cut -f1) KiB of gzip in 40 backups, 400 MB inflated"
status=0
(ulimit -v "$limit"; exec "$history" "$m") > "$work/many.out" 2> "$work/many.err" || status=$?
check "many crafted backups: status 0" [ "$status" -eq 0 ]
check "... the record cut and noted, log.log read after it" [ "$(untimed < "$work/many.out" | head -n2)" = \
  "TIME  note     a record larger than the service ever writes, cut after 5242922 bytes (the rest skipped up to the next record); not used
TIME  restart  the service started" ]
check "... every backup's bytes past it counted" \
  [ "$(grep -c ': [0-9]* bytes outside any record skipped$' "$work/many.err")" -eq 40 ]
echo "history: all fine"
