#!/usr/bin/env bash
# tallowfen-history -f end to end, the real binaries:
#  - one device: the tool follows a log 50 bytes short of the size limit,
#    then the real service starts (clocks at 100x), rotates the log at its
#    first record and compresses the backup, and a USB stick is plugged at
#    its third pass: the restart, the kernel line new while it was not
#    running and the plug show, each as a change against the state before;
#    SIGINT ends the tool with status 0;
#  - a collector's root: a writer appends records to a device's log.log as
#    the shipped collector recipe stores them (each with its place line),
#    the shipped logrotate recipe rotates it (its size and root changed,
#    rsyslog's reopening done by the writer), the writer still writes a
#    record to the rotated file before it opens a new log.log, a record is
#    written without its place line, which comes later, and a new device
#    directory appears:
#    each entry shows, in order, naming its device, and nothing twice;
#    SIGTERM ends the tool with status 0.
# Each entry is waited for; how long it takes is not asserted.
#
# Usage: follow_test.sh <tallowfen binary> <tallowfen-history binary>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
logrotate_recipe=$here/../../packaging/examples/logrotate-tallowfen-collector
. "$here/lib.sh"
history=$(realpath "$2")
e2e_enter "$@"
command -v logrotate > /dev/null || fail "logrotate is not installed (Debian package logrotate)"
# shellcheck disable=SC2119  # no arguments: a scratch directory of its own
mount_varlog
esc=$'\e'

# follow <out> <args...>: the tool following, in the background; sets
# $follower. A shell starts background commands with SIGINT ignored: put
# back as a terminal would leave it.
follow() {
  local out=$1
  shift
  env --default-signal=INT "$history" -f "$@" > "$out" 2> "$out.err" &
  follower=$!
  pids+=("$follower")
}
# Entries (lines that begin with a time) of a follower's output.
entries() { grep -scE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T' "$1" || true; }
shows() { grep -sqE "$2" "$1"; }
has_entries() { [ "$(entries "$1")" -ge "$2" ]; }
# end <pid> <signal>: sends the signal and waits; sets $status.
end() {
  status=0
  kill "-$2" "$1"
  wait "$1" || status=$?
}

tree=$'/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M\n    |__ Port 1: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n'
stick=$'        |__ Port 3: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n'
kept='[    2.051201] brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Oct 28 2021'

echo "--- one device: the service rotates its log and a stick is plugged"
# The day before: a start, the same tree, and a kernel list that fills the
# file to 50 bytes short of the limit; the service's first record rotates it.
mkdir -p "$logdir"
awk -v esc="$esc" -v target=$((5242880 - 50)) -v tree="${tree%$'\n'}" -v kept="$kept" \
    -v t=$(($(date +%s) - 86400)) 'BEGIN {
  put(t, sprintf("%-44s", "<Startup> Logging system was initialized. Logging level is set to: info"))
  put(t + 7, tree)
  head = start(t + 20) kept
  printf "%s", head
  room = target - size - length(head) - 2
  for (k = 0; room > 100; k++) {
    line = sprintf("\n[%5d.%06d] usb 1-1.3: device not accepting address %d, error -71", 100 + k, k % 999999, k % 120 + 2)
    printf "%s", line
    room -= length(line)
  }
  line = "\n[99999.000000] usb 1-1.3: USB disconnect, device number 121 "
  while (length(line) < room) line = line "."
  printf "%s \n", line
}
function start(at) { return esc "[36mINFO" esc "[0m[" strftime("%Y-%m-%dT%H:%M:%SZ", at, 1) "] " }
function put(at, message) { rec = start(at) message " \n"; printf "%s", rec; size += length(rec) }' > "$log"
check "the log is 50 bytes short of the limit" test "$(stat -c %s "$log")" -eq $((5242880 - 50))

follow "$work/device.out" "$logdir"
wait_for "the last entries of the log" has_entries "$work/device.out" 3
check "first, the log's last entries" shows "$work/device.out" '^[^ ]*  kernel   baseline after the first start: [0-9]+ lines$'

a=$work/a
fakes "$a"
printf '%s' "$tree" > "$a/seq/lsusb.1"
printf '%s' "$tree" > "$a/seq/lsusb.2"
printf '%s%s' "$tree" "$stick" > "$a/seq/lsusb.default"
printf '%s\n[ 2712.000000] usb 1-1.3: new high-speed USB device number 4 using xhci_hcd\n' "$kept" > "$a/seq/dmesg.default"
start "$a" "$a/out" "$a/err"
service=$pid
wait_for "the restart, after the rotation" shows "$work/device.out" '^[^ ]*  restart  the service started$'
wait_for "the kernel line new while the service was not running" shows "$work/device.out" \
  '^[^ ]*  kernel   1 new line, [0-9]+ no longer listed while the service was not running$'
check "... the new line itself" grep -qF '  + [ 2712.000000] usb 1-1.3: new high-speed USB device number 4 using xhci_hcd' "$work/device.out"
wait_for "the plug, at the third pass" shows "$work/device.out" '^[^ ]*  usb      1 device added \(1 interface\)$'
check "... the stick, against the tree before" grep -qxF '  + 1-1.3  Dev 4, 480M: If 0 Class=Mass Storage, Driver=usb-storage' "$work/device.out"
compressed() { compgen -G "$logdir/log-*.log.gz" > /dev/null; }
wait_for "the backup compressed" compressed
stop "$service"
echo "what it showed:"
cut -c1-160 "$work/device.out"
check "after the restart, no USB entry for the tree unchanged across it" \
  test "$(awk '/  restart  / { n++ } n == 2 && /  usb  / { c++ } END { print c + 0 }' "$work/device.out")" -eq 1
end "$follower" INT
check "SIGINT ends it with status 0" test "$status" -eq 0
check "nothing on standard error" test ! -s "$work/device.out.err"

echo "--- a collector's root: a writer, logrotate, a new device directory"
root=$work/fleet
mkdir -p "$root/dev-a" "$root/dev-b"
# stored <device> <time of day> <message>: a record as the collector
# stores it, then the place line it writes after it: the device's rsyslogd
# (run 1), its count of messages and the record's offset in the device's
# log, kept in $work/<device>.seq and .offset.
stored() {
  local rec seq offset
  rec=$(printf 'INFO[2026-12-16T%sZ] %s \n_' "$2" "$3")
  rec=${rec%_}
  seq=$(($(cat "$work/$1.seq" 2> /dev/null || echo 0) + 1))
  offset=$(cat "$work/$1.offset" 2> /dev/null || echo 0)
  echo "$seq" > "$work/$1.seq"
  echo $((offset + ${#rec})) > "$work/$1.offset"
  printf '%s\036tallowfen run=1 seq=%s offset=%s device-bytes=%s bytes=%s\n' \
    "$rec" "$seq" "$offset" "${#rec}" "${#rec}"
}
startup=$(printf '%-44s' '<Startup> Logging system was initialized. Logging level is set to: info')
for d in dev-a dev-b; do
  { stored "$d" 09:00:00 "$startup"
    stored "$d" 09:00:05 "${tree%$'\n'}"; } > "$root/$d/log.log"
done
follow "$work/fleet.out" --fleet "$root"
wait_for "the fleet's last entries" has_entries "$work/fleet.out" 4

stored dev-a 09:15:00 "${tree}${stick%$'\n'}" >> "$root/dev-a/log.log"
wait_for "dev-a's plug" shows "$work/fleet.out" '^2026-12-16T09:15:00Z  dev-a  usb      1 device added \(1 interface\)$'

# The shipped rotation, at any size, with the root replaced; the writer
# does what rsyslog does on its SIGHUP.
sed "s|/var/log/tallowfen-fleet/|$root/|; s|size 5M|size 1|; s|/usr/lib/rsyslog/rsyslog-rotate|true|" \
  "$logrotate_recipe" > "$work/logrotate.conf"
grep -q "^$root/\*/log.log {" "$work/logrotate.conf" || fail "the logrotate recipe names no root to replace"
grep -q "^ *size 1$" "$work/logrotate.conf" || fail "the logrotate recipe names no size to replace"
logrotate -s "$work/logrotate.state" "$work/logrotate.conf"
rotated=
for f in "$root"/dev-a/log-*.000.log; do
  [ -e "$f" ] && rotated=${f##*/}
done
check "dev-a's log.log rotated to a backup ($rotated)" test -n "$rotated" -a ! -e "$root/dev-a/log.log"
# A record the writer still puts in the renamed file, then the new log.log,
# its first record in two pieces: the record, then, a look later, its place
# line.
stored dev-a 09:30:00 "${tree%$'\n'}" >> "$root/dev-a/$rotated"
wait_for "dev-a's unplug, written to the rotated file" shows "$work/fleet.out" \
  '^2026-12-16T09:30:00Z  dev-a  usb      1 device removed \(1 interface\)$'
plug=$(stored dev-a 09:45:00 "${tree}${stick%$'\n'}")
place=${plug#*$'\036'}
printf '%s' "${plug%%$'\036'*}" > "$root/dev-a/log.log"
sleep 2
check "a record without its place line is not shown" test "$(grep -c '09:45:00' "$work/fleet.out")" -eq 0
printf '\036%s\n' "$place" >> "$root/dev-a/log.log"
wait_for "dev-a's plug in the new log.log, whole" shows "$work/fleet.out" \
  '^2026-12-16T09:45:00Z  dev-a  usb      1 device added \(1 interface\)$'
# Rotated once more, the first backup is compressed (delaycompress).
stored dev-a 10:00:00 "${tree%$'\n'}" >> "$root/dev-a/log.log"
wait_for "dev-a's second unplug" shows "$work/fleet.out" '^2026-12-16T10:00:00Z  dev-a  usb      1 device removed'
logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf"
check "the first backup compressed" test -e "$root/dev-a/$rotated.gz" -a ! -e "$root/dev-a/$rotated"

mkdir "$root/dev-c"
{ stored dev-c 10:05:00 "$startup"
  stored dev-c 10:05:05 "${tree}${stick%$'\n'}"; } > "$root/dev-c/log.log"
wait_for "the new device directory, from its start" shows "$work/fleet.out" \
  '^2026-12-16T10:05:05Z  dev-c  usb      baseline after the first start: 2 devices \(2 interfaces\) on 1 bus$'
stored dev-b 10:10:00 "${tree}${stick%$'\n'}" >> "$root/dev-b/log.log"
wait_for "dev-b, followed all along" shows "$work/fleet.out" '^2026-12-16T10:10:00Z  dev-b  '
end "$follower" TERM
check "SIGTERM ends it with status 0" test "$status" -eq 0
check "nothing on standard error" test ! -s "$work/fleet.out.err"
echo "what it showed:"
cat "$work/fleet.out"
new=$(grep -E '^2026-12-16T(09:1|09:3|09:4|10:)' "$work/fleet.out" | cut -c12-27 | tr '\n' ' ')
check "the new entries, each once, in the order written ($new)" test "$new" = \
  "09:15:00Z  dev-a 09:30:00Z  dev-a 09:45:00Z  dev-a 10:00:00Z  dev-a 10:05:00Z  dev-c 10:05:05Z  dev-c 10:10:00Z  dev-b "
echo "PASS"
