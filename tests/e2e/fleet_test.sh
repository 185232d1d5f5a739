#!/usr/bin/env bash
# A fleet's history end to end, on loopback: two devices, each a real service
# and an rsyslogd running the shipped forwarding recipe (only the collector's
# address changed, and its heartbeat every second instead of every 900) with
# a hostname of its own and a catch-all file for the device's own messages,
# each device in a private mount namespace with its own /var/log; and one
# collector rsyslogd running the shipped collector recipe (only its port and
# root directory changed) under libfaketime, whose offset the test can move.
# On device dev-a a USB stick is plugged between two passes, and its log, full
# from the day before and ending in a kernel list of over 1 MiB, rotates at
# the service's first record; on dev-b nothing changes. A hub port's
# over-current warning came twice on dev-a the day before, and is in dev-b's
# kernel list from its first pass today. The collector's files
# are rotated with the shipped logrotate recipe (its root, sizes and signal
# changed), and dev-b's service starts again. Then records longer than the
# recipes' bound reach each end, dev-b's rsyslogd stops, and the collector's
# clock moves 40 minutes on. Then:
#  - the collector holds, for each device, exactly the records of that
#    device's backup and log, byte for byte but for the colour sequences, in
#    its rotated file and its new one: the records of over 1 MiB whole, and
#    not a byte of a heartbeat or of a record over the bound;
#  - what was over the bound is a line in the device's not-stored file at the
#    collector, and the record after it arrives whole;
#  - each device's last-heard file at the collector ends with the time of the
#    device's latest message: dev-a's, still sending heartbeats, 40 minutes
#    after dev-b's; rotated, it keeps its last line; the devices' own
#    catch-all files get no heartbeat;
#  - tallowfen-history --fleet --summary, on the collector's clock, marks
#    dev-b silent and dev-a heard, each at the time of its last line, with
#    the USB devices each has attached;
#  - tallowfen-history --fleet on the collector's root shows the plug on
#    dev-a at the time of the record that holds it, and nothing but its
#    starts and first baselines on dev-b; with --warnings, each kernel
#    message once, with the devices that had it, when it was first and last
#    new and in how many snapshots (the over-current warning: on both
#    devices, first on dev-a, three times);
#  - on the collector's clock, --attached names the stick on dev-a alone;
#    --check, run as a monitoring system runs a plugin, is a WARNING (exit
#    1) naming dev-b silent; --prometheus passes promtool check metrics and
#    says the same;
#  - hostnames that try to leave the root ("../../x", "..", ".") write inside
#    it;
#  - on a root with a FIFO at a device's log.log, a link to a device directory
#    outside it and devices made to grow one record across their backups, the
#    tool ends, never follows the link, and reads every other device, with
#    its address space limited to 64 MiB, the timeline and the warnings alike.
#
# Usage: fleet_test.sh <tallowfen binary> <tallowfen-history binary>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
# With TALLOWFEN_KEEP_FLEET naming a directory (new or empty, outside
# /var/log), the collector's root (dev-a's and dev-b's directories) is copied
# there once every check has passed, for reading with the tool afterwards,
# e.g. `TALLOWFEN_KEEP_FLEET=/tmp/fleet ctest --preset default -R 'e2e.fleet$'`.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
forward_recipe=$here/../../packaging/examples/rsyslog-forward.conf
collector_recipe=$here/../../packaging/examples/rsyslog-collector.conf
logrotate_recipe=$here/../../packaging/examples/logrotate-tallowfen-collector
. "$here/lib.sh"
history=$(realpath "$2")
e2e_enter "$@"
rsyslogd=$(command -v rsyslogd || true)
[ -n "$rsyslogd" ] || fail "rsyslogd is not installed (Debian package rsyslog)"
command -v logrotate > /dev/null || fail "logrotate is not installed (Debian package logrotate)"
esc=$'\e'

# run_rsyslogd <dir> [launcher...]: an instance in the foreground on
# <dir>/rsyslog.conf; sets $pid. None loads imuxsock or imklog, so the
# system's own logging is left alone.
run_rsyslogd() {
  local dir=$1
  shift
  "$@" "$rsyslogd" -n -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid" > "$dir/out" 2>&1 &
  pid=$!
  pids+=("$pid")
}
quit() {  # quit <pid>: SIGTERM, a bounded wait, then SIGKILL
  kill -TERM "$1" 2>/dev/null || true
  for ((i = 0; i < 200; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$1" 2>/dev/null || true
  { wait "$1"; } 2>/dev/null || true
}
# What the rsyslogds said and what reached the collector, shown on failure.
diagnose() {
  for d in dev-a dev-b; do
    echo "$d: $(collected "$d") records at the collector; its rsyslogd said:"
    cat "$work/$d/rsyslog/out" 2>/dev/null || true
    cut -c1-300 "$work/$d/rsyslog/syslog" 2>/dev/null || true
    echo "$d: the end of last-heard and not-stored at the collector:"
    tail -n 3 "$fleet/$d/last-heard" "$fleet/$d/not-stored" 2>/dev/null | cut -c1-300 || true
  done
  echo "collector said:"; cat "$collector/out" 2>/dev/null || true
  # With TALLOWFEN_KEEP_FLEET naming a directory, what the collector stored
  # is kept there on failure too.
  if [ -n "${TALLOWFEN_KEEP_FLEET:-}" ]; then mkdir -p "$TALLOWFEN_KEEP_FLEET" && cp -a "$fleet/." "$TALLOWFEN_KEEP_FLEET/"; fi
}
fail() { echo "FAIL: $*"; diagnose; exit 1; }
check_config() {  # check_config <dir> <what>
  "$rsyslogd" -N1 -f "$1/rsyslog.conf" > "$1/check" 2>&1 ||
    { cat "$1/check"; fail "$2 does not pass rsyslogd -N1"; }
}

# A network namespace of its own: the listeners' ports are the test's alone.
if [ -z "${TALLOWFEN_FLEET_NETNS:-}" ]; then
  unshare -n true 2>/dev/null || { echo "skipped: cannot make a network namespace here (unshare -n)"; exit 77; }
  rm -rf "$work"
  TALLOWFEN_FLEET_NETNS=1 exec unshare -n "$0" "$@"
fi
ip link set lo up

# --- the fleet's CA (the shipped fleet-ca.sh): the collector, dev-a, dev-b,
# and a sender of other settings whose rsyslog claims the name ../../escaped.
ca=$work/ca
fleet_ca() { sh "$here/../../packaging/examples/fleet-ca.sh" "$@"; }
fleet_ca init "$ca"
fleet_ca collector "$ca" collector.fleet.test
fleet_ca device "$ca" dev-a 20514
fleet_ca device "$ca" dev-b 20515
fleet_ca device "$ca" oversize 20516

# --- the collector: the shipped recipe, its root, its listeners' and its
# certificates' directories replaced. Its clock is the machine's plus the
# offset in $collector/offset, which libfaketime reads at every reading of
# the clock (the monotonic clock stays true).
collector=$work/collector
fleet=$collector/fleet
mkdir -p "$collector" "$fleet" "$collector/devices" "$collector/tls"
cp "$ca/ca.pem" "$ca/collector/collector.pem" "$ca/collector/collector.key" "$collector/tls/"
sed "s|/etc/rsyslog.d/tallowfen-devices/|$collector/devices/|;
     s|/var/log/tallowfen-fleet/|$fleet/|" "$collector_recipe" > "$collector/collector.conf"
for f in log.log last-heard not-stored; do
  grep -q "string=\"$fleet/%inputname:::secpath-replace%/$f\"" "$collector/collector.conf" ||
    fail "the collector recipe names no root directory to replace for $f"
done
for d in dev-a dev-b oversize; do
  sed "s|/etc/rsyslog.d/tls/|$collector/tls/|" "$ca/devices/$d/listener.conf" > "$collector/devices/$d.conf"
done
printf 'global(workDirectory="%s")\ninclude(file="%s")\n' "$collector" "$collector/collector.conf" \
  > "$collector/rsyslog.conf"
check_config "$collector" "the collector recipe"
echo "+0" > "$collector/offset"
run_rsyslogd "$collector" env LD_PRELOAD="$faketime_lib" FAKETIME_TIMESTAMP_FILE="$collector/offset" \
  FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1
collector_pid=$pid
echo "collector on 127.0.0.1, ports 20514 (dev-a), 20515 (dev-b), 20516; root $fleet"

# --- the devices. in_device <dir> <command...>: runs the command in a mount
# namespace of its own with <dir>/varlog on /var/log.
in_device=(unshare -m --propagation private bash -c 'mount --bind "$0" /var/log && exec "$@"')
device_log() { echo "$work/$1/varlog/brenmoor/tallowfen/log.log"; }
device_dir() { echo "$work/$1/varlog/brenmoor/tallowfen"; }
# Each device's rsyslogd: the recipe, its heartbeat every second, and, as
# the system's own rules would, every other message (rsyslogd's own
# included) into a file of its own.
setup_device() {  # setup_device <name> [hostname]
  local dir=$work/$1 port
  port=$(sed -n 's/.* port="\([0-9]*\)".*/\1/p' "$ca/devices/$1/listener.conf")
  mkdir -p "$dir/varlog" "$dir/rsyslog" "$dir/tls"
  chmod 755 "$dir/varlog"
  cp "$ca/devices/$1/ca.pem" "$ca/devices/$1/device.pem" "$ca/devices/$1/device.key" "$dir/tls/"
  sed "s/target=\"collector\.example\.net\" port=\"20514\"/target=\"127.0.0.1\" port=\"$port\"/;
       s/tls.permittedPeer=\"collector\.example\.net\"/tls.permittedPeer=\"collector.fleet.test\"/;
       s|/etc/rsyslog.d/tls/|$dir/tls/|; s/interval=\"900\"/interval=\"1\"/" \
    "$forward_recipe" > "$dir/rsyslog/forward.conf"
  grep -q "target=\"127.0.0.1\" port=\"$port\"" "$dir/rsyslog/forward.conf" ||
    fail "the forwarding recipe names no collector to replace"
  grep -q 'module(load="immark" interval="1" ' "$dir/rsyslog/forward.conf" ||
    fail "the forwarding recipe names no heartbeat interval to replace"
  printf 'global(workDirectory="%s" localHostname="%s" processInternalMessages="on")\ninclude(file="%s")\n*.* action(type="omfile" file="%s")\n' \
    "$dir/rsyslog" "${2:-$1}" "$dir/rsyslog/forward.conf" "$dir/rsyslog/syslog" > "$dir/rsyslog/rsyslog.conf"
  check_config "$dir/rsyslog" "the forwarding recipe"
  fakes "$dir"
}
# at_collector <device>: what the collector holds of the device, its
# backups (plain, as the first rotation leaves them) then its log.
at_collector() {
  local f
  for f in "$fleet/$1"/log-*.log "$fleet/$1/log.log"; do
    if [ -f "$f" ]; then cat "$f"; fi
  done | without_places
  return 0
}
# The collector's records without the place line after each (rs is the
# line's first byte).
rs=$'\036'
without_places() { sed "/^${rs}tallowfen run=[0-9]* seq=[0-9]* offset=[0-9]* device-bytes=[0-9]* bytes=[0-9]*\$/d"; }
collected() { at_collector "$1" | grep -ac '^[A-Z]\{4\}\[' || true; }
has_records_in() { [ "$(record_count "$1")" -ge "$2" ]; }
collected_at_least() { [ "$(collected "$1")" -ge "$2" ]; }
# Records as the collector must store them: the colour sequences of each
# record's first line dropped, nothing else changed.
uncolour() { sed "s/^${esc}\[[0-9]*m\([A-Z]\{4\}\)${esc}\[0m\[/\1[/"; }
# The device's backup and log, so.
uncoloured() {
  local dir
  dir=$(device_dir "$1")
  { for f in "$dir"/log-*.log.gz; do [ -e "$f" ] && zcat "$f"; done
    cat "$dir/log.log"; } | uncolour
}
device_records() {
  uncoloured "$1" | grep -ac '^[A-Z]\{4\}\[' || true
}
# Of a log's records (the shared `records` reads a line at a time, too slow
# for records of megabytes): the last one's message, as lines, its padding
# and closing space dropped; and the time of the first one, or of the first
# that holds a text.
last_message() {
  awk -v esc="$esc" '
    index($0, esc "[") == 1 { n = 0; sub("^" esc "\\[[0-9]+m[A-Z ]+" esc "\\[0m\\[[^]]*\\] ", "") }
    { line[n++] = $0 }
    END { sub(/ +$/, "", line[n - 1]); for (i = 0; i < n; i++) print line[i] }' "$1"
}
first_record_time() {  # first_record_time <file> [text]
  awk -v esc="$esc" -v text="${2:-}" '
    index($0, esc "[") == 1 { match($0, /\[[0-9][0-9][0-9][0-9]-[^]]*\]/); t = substr($0, RSTART + 1, RLENGTH - 2) }
    t != "" && (text == "" || index($0, text)) { print t; exit }' "$1"
}
# The sizes of the records of a file of uncoloured records, one a line.
record_sizes() {
  awk '/^[A-Z][A-Z][A-Z][A-Z]\[/ { if (n) print n; n = 0 } { n += length($0) + 1 } END { if (n) print n }' "$1"
}
# The last line of <device>'s last-heard at the collector, and its time in
# seconds since the epoch.
last_heard() { tail -n 1 "$fleet/$1/last-heard"; }
heard_at() { date -d "$(last_heard "$1" | cut -d' ' -f1)" +%s; }
heard_lines() { cat "$fleet/$1"/last-heard* 2>/dev/null | grep -c " $2\$" || true; }

setup_device dev-a
setup_device dev-b

# lsusb -t of both boards; a stick on port 3 of dev-a's hub from its third
# pass on.
tree=$'/:  Bus 02.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M\n    |__ Port 1: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n        |__ Port 1: Dev 3, If 0, Class=Vendor Specific Class, Driver=lan78xx, 480M\n'
stick=$'        |__ Port 3: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n'
kernel=$'[    3.120114] brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Oct 28 2021\n'
# A warning the fleet has twice on dev-a the day before, each time under its
# own stamp, and on dev-b from its first pass.
over_current='usb 1-1-port2: over-current condition'
for d in dev-a dev-b; do
  printf '%s' "$tree" > "$work/$d/seq/lsusb.default"
  printf '%s' "$kernel" > "$work/$d/seq/dmesg.default"
done
printf '[ 1893.220411] %s\n' "$over_current" >> "$work/dev-b/seq/dmesg.default"
printf '%s' "$tree" > "$work/dev-a/seq/lsusb.1"
printf '%s' "$tree" > "$work/dev-a/seq/lsusb.2"
printf '%s%s' "$tree" "$stick" > "$work/dev-a/seq/lsusb.default"

# dev-a's log from the day before, 5 MiB less a few bytes, as the service
# lays records out: a start at 18:00 UTC the evening before, the same USB
# tree as today, then the kernel's list growing by a line a record (about
# 45 kB each, one every 900 s until 20:15 the day before), the over-current
# warning among the lines of the 31st and 61st lists (01:45 and 09:15 the day
# before), and at last, a port flapping all evening, a list of some 1.2 MB
# (at 20:30). The service's first record rotates it.
day_before_start=$(($(date +%s) / 86400 * 86400 - 86400 - 6 * 3600))
over_current_times=("$(date -u -d "@$((day_before_start + 900 * 31))" +%Y-%m-%dT%H:%M:%SZ)"
                    "$(date -u -d "@$((day_before_start + 900 * 61))" +%Y-%m-%dT%H:%M:%SZ)")
mkdir -p "$(device_dir dev-a)"
awk -v esc="$esc" -v target=$((5242880 - 50)) -v flapping=1200000 -v tree="${tree%$'\n'}" \
    -v t="$day_before_start" -v warning="$over_current" 'BEGIN {
  list = "[    3.120114] brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Oct 28 2021"
  for (i = 0; i < 600; i++) list = list sprintf("\n[%5d.%06d] hwmon hwmon1: Undervoltage detected! (%d)", 10 + i, i * 131 % 1000000, i)
  size = 0
  put(t, sprintf("%-44s", "<Startup> Logging system was initialized. Logging level is set to: info"))
  put(t + 7, tree)
  for (n = 0; ; n++) {
    list = list sprintf("\n[%5d.%06d] usb 1-1.2: device descriptor read/64, error -71 (%d)", 9000 + n, n * 977 % 1000000, n)
    if (n == 30 || n == 60) list = list sprintf("\n[%5d.%06d] %s", 9000 + n, 500000 + n, warning)
    if (size + length(list) + 38 > target - 200 - flapping) break
    put(t + 900 * (n + 1), list)
  }
  # The last record fills the file to the byte: the list, a line for each
  # time the port dropped its device, and a last line padded to the length.
  room = target - size - 38 - length(list)
  printf "%s%s", start(t + 900 * (n + 1)), list
  for (k = 0; room > 300; k++) {
    line = sprintf("\n[%5d.%06d] usb 1-1.3: device not accepting address %d, error -71", 20000 + k, k * 977 % 1000000, k % 120 + 2)
    printf "%s", line
    room -= length(line)
  }
  line = "\n[99999.000000] usb 1-1.3: USB disconnect, device number 121 "
  while (length(line) < room) line = line "."
  printf "%s \n", line
}
function start(at) {
  return esc "[36mINFO" esc "[0m[" strftime("%Y-%m-%dT%H:%M:%SZ", at, 1) "] "
}
function put(at, message) {
  rec = start(at) message " \n"
  printf "%s", rec
  size += length(rec)
}' > "$(device_log dev-a)"
check "dev-a's log is 50 bytes short of the limit" test "$(stat -c %s "$(device_log dev-a)")" -eq $((5242880 - 50))
# Today dev-a's kernel lists what it listed last: nothing new for the fleet,
# but a record of over 1 MiB once more.
last_message "$(device_log dev-a)" > "$work/dev-a/seq/dmesg.default"
check "dev-a's kernel list is over 1 MiB" test "$(stat -c %s "$work/dev-a/seq/dmesg.default")" -gt 1048576
echo "dev-a: a log of $(stat -c %s "$(device_log dev-a)") bytes, $(record_count "$(device_log dev-a)") records, from the day before"

run_rsyslogd "$work/dev-a/rsyslog" "${in_device[@]}" "$work/dev-a/varlog"
forward_a=$pid
run_rsyslogd "$work/dev-b/rsyslog" "${in_device[@]}" "$work/dev-b/varlog"
forward_b=$pid
# Everything of the day before has left dev-a before its service rotates
# the file (on a device the service leaves 10 s between its last record and
# a rotation; a file filled by another run has no such record).
day_before=$(record_count "$(device_log dev-a)")
wait_for "the day before at the collector" collected_at_least dev-a "$day_before"

echo "--- the services: a stick plugged on dev-a at its third pass, nothing on dev-b"
launcher=("${in_device[@]}" "$work/dev-a/varlog")
start "$work/dev-a" "$work/dev-a/out" "$work/dev-a/err"
service_a=$pid
launcher=("${in_device[@]}" "$work/dev-b/varlog")
start "$work/dev-b" "$work/dev-b/out" "$work/dev-b/err"
service_b=$pid
launcher=()
wait_for "dev-a's fourth pass" at_least "$work/dev-a" lsusb 4
wait_for "dev-b's fourth pass" at_least "$work/dev-b" lsusb 4
stop "$service_a"
stop "$service_b"
check "dev-a's log rotated into one compressed backup" \
  test "$(ls "$(device_dir dev-a)" | grep -cE '^log-.*\.log\.gz$')" -eq 1
check "dev-b's log did not rotate" test "$(ls "$(device_dir dev-b)")" = log.log

for d in dev-a dev-b; do
  wait_for "every record of $d at the collector" collected_at_least "$d" "$(device_records "$d")"
done

echo "--- the collector's rotation: the shipped logrotate recipe, its root, size and signal changed"
sed "s|/var/log/tallowfen-fleet/|$fleet/|; s|size 5M|size 1|; s|/usr/lib/rsyslog/rsyslog-rotate|kill -HUP $collector_pid|" \
  "$logrotate_recipe" > "$collector/logrotate.conf"
grep -q "^$fleet/\*/log.log {" "$collector/logrotate.conf" || fail "the logrotate recipe names no root to replace"
grep -q "^ *size 1$" "$collector/logrotate.conf" || fail "the logrotate recipe names no size to replace"
grep -q "kill -HUP $collector_pid" "$collector/logrotate.conf" || fail "the logrotate recipe signals no rsyslogd"
logrotate -s "$collector/logrotate.state" "$collector/logrotate.conf"
for d in dev-a dev-b; do
  check "$d's log at the collector rotated into a backup name the tool reads" \
    test "$(ls "$fleet/$d" | grep -cE '^log-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}\.000\.log$')" -eq 1
done
# dev-b's service starts again: its records go to a new log.log. Its clock
# starts past where the first run's fast clock got to (at most 100 x the
# 120 s a wait may take), as a device's would.
launcher=("${in_device[@]}" "$work/dev-b/varlog")
clock=("FAKETIME=+6h x$speed")
start "$work/dev-b" "$work/dev-b/out" "$work/dev-b/err"
launcher=()
clock=("FAKETIME=+0 x$speed")
wait_for "dev-b's records after its restart" has_records_in "$(device_log dev-b)" 6
stop "$pid"
wait_for "dev-b's new records at the collector" test -f "$fleet/dev-b/log.log"
wait_for "every record of dev-b at the collector" collected_at_least dev-b 6

echo "--- senders without the fleet's certificate"
# send <hostname> <text>: one octet-counted RFC 5424 message, as a plain
# sender would frame it; to each listener, with hostile names.
send() {
  local m="<30>1 2026-12-16T10:00:00Z $1 tallowfen - - - $2"
  printf '%d %s' "${#m}" "$m"
}
hostile_record="INFO[2026-12-16T10:00:00Z] <Startup> Logging system was initialized. Logging level is set to: info "
# (SIGPIPE ignored: the listener hangs up.)
for p in 20514 20515 20516; do
  (trap '' PIPE
   { send '../../escaped' "$hostile_record"; send '..' "$hostile_record"; send '/etc/cron.d' "$hostile_record"
     send dev-a "$hostile_record"; } > "/dev/tcp/127.0.0.1/$p") 2>/dev/null || true
done

echo "--- a message over the collector's size, from a sender of other settings"
# An enrolled sender whose rsyslog takes and sends messages of 8 MiB, and
# claims the hostname ../../escaped: 7,000,000 bytes of record, then a
# record. The first is cut on arrival and must not be stored, the second must
# come whole, both under the sender's own name.
setup_device oversize ../../escaped
sed -i 's/global(maxMessageSize="6m")/global(maxMessageSize="8m")/; s/>= 6000000/>= 8000000/' \
  "$work/oversize/rsyslog/forward.conf"
grep -q 'global(maxMessageSize="8m")' "$work/oversize/rsyslog/forward.conf" ||
  fail "the forwarding recipe names no message size to replace"
after_cut="INFO[2026-12-16T10:00:01Z] the record after the one cut "
mkdir -p "$(device_dir oversize)"
{ printf '%s[36mINFO%s[0m[2026-12-16T10:00:00Z] %s \n' "$esc" "$esc" "$(head -c 7000000 /dev/zero | tr '\0' y)"
  printf '%s[36m%s%s[0m%s\n' "$esc" "${after_cut:0:4}" "$esc" "${after_cut:4}"; } > "$(device_log oversize)"
run_rsyslogd "$work/oversize/rsyslog" "${in_device[@]}" "$work/oversize/varlog"
forward_oversize=$pid
wait_for "the record after the one cut" test -s "$fleet/oversize/log.log"
check "of the two, only the second stored as a record" test "$(without_places < "$fleet/oversize/log.log")" = "$after_cut"
check "the first a line in not-stored" grep -q \
  "^[^ ]* a message of 6291456 bytes or more, cut on arrival, not stored: INFO\[2026-12-16T10:00:00Z\] yyy" \
  "$fleet/oversize/not-stored"
check "... and nothing else" test "$(wc -l < "$fleet/oversize/not-stored")" -eq 1
quit "$forward_oversize"

echo "--- records over the bound in dev-b's log, as another program could write them"
# What the collector must hold of dev-b: everything so far, then the record
# that follows the first record over the bound, and nothing of those.
wait_for "every record of dev-b at the collector" collected_at_least dev-b "$(device_records dev-b)"
uncoloured dev-b > "$work/dev-b.expected"
# dev-b's last record, the kernel's list, as it is in the log but for its
# time, and times after it; the list unchanged, the tool sees no change.
last_kernel=$(awk -v esc="$esc" 'index($0, esc "[") == 1 { r = "" } { r = r $0 "\n" } END { printf "%s", r }' "$(device_log dev-b)")
last_time=$(records "$(device_log dev-b)" | tail -n 1 | cut -f2)
later() { date -u -d "$last_time + $1 minutes" +%Y-%m-%dT%H:%M:%SZ; }
# over_bound <time>: a record of 6.5 MB, a list of the kernel's.
over_bound() {
  awk -v esc="$esc" -v at="$1" 'BEGIN {
    printf "%s[36mINFO%s[0m[%s] [    3.120114] brcmfmac: firmware", esc, esc, at
    for (size = 66; size < 6500000; size += length(line)) {
      line = sprintf("\n[%5d.%06d] usb 1-1.3: device not accepting address 7, error -71", 30000 + size % 9999, size % 999999)
      printf "%s", line
    }
    printf " \n"
  }'
}
over_times=("$(later 10)" "$(later 30)")
next_record=$(printf '%s' "$last_kernel" | sed "1s/^\(${esc}\[[0-9]*m[A-Z]*${esc}\[0m\)\[[^]]*\]/\1[$(later 20)]/")
{ over_bound "${over_times[0]}"; printf '%s\n' "$next_record"; } > "$work/over-bound"
printf '%s\n' "$next_record" | uncolour >> "$work/dev-b.expected"
cat "$work/over-bound" >> "$(device_log dev-b)"
wait_for "the record after it at the collector" collected_at_least dev-b $(($(grep -ac '^[A-Z]\{4\}\[' "$work/dev-b.expected")))
# The second alone, as the last record for a while: imfile hands on the
# rest of the line it cut once readTimeout passes.
over_bound "${over_times[1]}" >> "$(device_log dev-b)"
not_stored_lines() { [ -f "$fleet/dev-b/not-stored" ] && [ "$(wc -l < "$fleet/dev-b/not-stored")" -ge "$1" ]; }
wait_for "dev-b's three lines in not-stored" not_stored_lines 3
for at in "${over_times[@]}"; do
  check "the record of $at over the bound: a line in not-stored with its start" grep -q \
    "^[^ ]* too-large: a record of more than 6000000 bytes, not forwarded: INFO\[$at\] \[    3.120114\] brcmfmac: firmware \[" \
    "$fleet/dev-b/not-stored"
done
check "the rest of the line cut: a line in not-stored" \
  grep -q '^[^ ]* not-a-record: bytes outside any record, not forwarded: ' "$fleet/dev-b/not-stored"
check "nothing else in not-stored" test "$(wc -l < "$fleet/dev-b/not-stored")" -eq 3
check "dev-a's records: none not stored" test ! -e "$fleet/dev-a/not-stored"

echo "--- silence: dev-b's rsyslogd stops, the collector's clock moves 40 minutes on"
heartbeats() { [ "$(heard_lines "$1" heartbeat)" -ge "$2" ]; }
quit "$forward_b"
# Whatever dev-b sent before it stopped was in the collector's hands a
# second before dev-a's next heartbeat, and is stored by the second one.
wait_for "two more heartbeats of dev-a" heartbeats dev-a $(($(heard_lines dev-a heartbeat) + 2))
silent_line=$(last_heard dev-b)
echo "dev-b last heard: $silent_line"
check "dev-b was heard by its heartbeats" heartbeats dev-b 2
for d in dev-a dev-b; do
  check "$d: a line 'record' in last-heard for each of its records at the collector" \
    test "$(heard_lines "$d" record)" -eq "$(collected "$d")"
done

# The shipped rotation of last-heard, its size 1 byte: each file is emptied
# in place and gets its last line back.
sed "s|/var/log/tallowfen-fleet/|$fleet/|; s|size 16k|size 1|" "$logrotate_recipe" > "$collector/logrotate-heard.conf"
grep -q "^$fleet/\*/last-heard {" "$collector/logrotate-heard.conf" || fail "the logrotate recipe rotates no last-heard"
grep -q "^ *size 1$" "$collector/logrotate-heard.conf" || fail "the logrotate recipe names no size of last-heard to replace"
logrotate -s "$collector/logrotate.state" "$collector/logrotate-heard.conf"
check "dev-b's last-heard rotated, its last line kept" \
  test "$(cat "$fleet/dev-b/last-heard")" = "$silent_line" -a "$(tail -n 1 "$fleet/dev-b/last-heard.1")" = "$silent_line"
check "... and the copy holds the rest" test "$(wc -l < "$fleet/dev-b/last-heard.1")" -gt 10
check "dev-a's last-heard rotated too" test -s "$fleet/dev-a/last-heard.1"

echo "+40m" > "$collector/offset"
silent_at=$(date -d "${silent_line%% *}" +%s)
heard_after_jump() { [ "$(heard_at dev-a)" -ge $((silent_at + 2400)) ]; }
wait_for "dev-a heard on the collector's clock, 40 minutes on" heard_after_jump
echo "dev-a last heard: $(last_heard dev-a)"
check "dev-a's latest line is a heartbeat" test "$(last_heard dev-a | cut -d' ' -f2-)" = heartbeat
check "dev-b's latest line is still $silent_line" test "$(last_heard dev-b)" = "$silent_line"

echo "--- the summary on the collector's clock: dev-b silent, dev-a heard"
env LD_PRELOAD="$faketime_lib" FAKETIME_TIMESTAMP_FILE="$collector/offset" FAKETIME_NO_CACHE=1 \
  FAKETIME_DONT_FAKE_MONOTONIC=1 "$history" --fleet "$fleet" --summary --json \
  > "$work/summary.json" 2> "$work/summary.err" || true
a_heard_now=$(heard_at dev-a)
cat "$work/summary.json" "$work/summary.err"
row() { grep -F "\"device\":\"$1\"" "$work/summary.json"; }
field() { row "$1" | sed -nE "s/.*\"$2\":(\"[^\"]*\"|[a-z0-9]+).*/\1/p" | tr -d '"'; }
utc() { date -u -d "$1" +%Y-%m-%dT%H:%M:%SZ; }
check "one summary row each for dev-a and dev-b" test "$(row dev-a | wc -l)" -eq 1 -a "$(row dev-b | wc -l)" -eq 1
check "dev-b: silent, last heard at its last line's time" \
  test "$(field dev-b silent)" = true -a "$(field dev-b last_heard)" = "${silent_line%% *}" \
    -a "$(field dev-b last_heard_utc)" = "$(utc "${silent_line%% *}")"
a_heard=$(date -d "$(field dev-a last_heard_utc)" +%s)
check "dev-a: not silent, last heard 40 minutes after dev-b, at one of its latest lines" \
  test "$(field dev-a silent)" = false -a "$a_heard" -ge $((silent_at + 2400)) -a "$a_heard" -le "$a_heard_now"
check "dev-a: three USB devices attached (hub, adapter and stick), the stick the one added" \
  test "$(field dev-a usb_device_count)" = 3 -a "$(field dev-a usb_added_count)" = 1 -a "$(field dev-a usb_removed_count)" = 0
check "dev-b: two USB devices attached, none added or removed" \
  test "$(field dev-b usb_device_count)" = 2 -a "$(field dev-b usb_added_count)" = 0 -a "$(field dev-b usb_removed_count)" = 0

echo "--- what is attached, the check and the metrics on the collector's clock"
collector_clock=(LD_PRELOAD="$faketime_lib" FAKETIME_TIMESTAMP_FILE="$collector/offset"
  FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1)
"$history" --fleet "$fleet" --attached --class 'mass storage' --utc 2> /dev/null | tee "$work/attached" || true
check "--attached: the stick on dev-a, and nowhere else" \
  test "$(grep -cE '^dev-a +[0-9TZ:-]+ +1-1\.[0-9]+ +[0-9]+ +480M +0: Mass Storage \(usb-storage\)$' "$work/attached")" = 1 \
  -a "$(grep -cvE '^(DEVICE|dev-a|total:) ' "$work/attached")" = 0
check "--attached: the fleet's count" grep -qE '^total: 1 USB device on 1 of [0-9]+ devices$' "$work/attached"
status=0
env -i PATH=/usr/bin:/bin "${collector_clock[@]}" "$history" --fleet "$fleet" --check < /dev/null \
  > "$work/check" 2> "$work/check.err" || status=$?
cat "$work/check"
check "--check: WARNING, exit 1, nothing on standard error" \
  test "$status" = 1 -a ! -s "$work/check.err" -a "$(head -c 10 "$work/check")" = "WARNING - "
check "--check: dev-b silent, at its last line" grep -qx "dev-b: silent, last heard $(utc "${silent_line%% *}")" "$work/check"
check "--check: dev-a not" test "$(grep -c '^dev-a:' "$work/check")" = 0
command -v promtool > /dev/null || fail "promtool is not installed (Debian package prometheus)"
env "${collector_clock[@]}" "$history" --fleet "$fleet" --prometheus > "$work/fleet.prom" 2> /dev/null || true
promtool check metrics < "$work/fleet.prom" > "$work/promtool" 2>&1 || { cat "$work/promtool"; fail "promtool check metrics"; }
check "--prometheus: promtool check metrics finds nothing" test ! -s "$work/promtool"
check "--prometheus: dev-b silent, dev-a not, with its three USB devices" \
  test "$(grep -cx -e 'tallowfen_silent{device="dev-b"} 1' -e 'tallowfen_silent{device="dev-a"} 0' \
    -e 'tallowfen_usb_devices_attached{device="dev-a"} 3' "$work/fleet.prom")" = 3

for d in dev-a dev-b; do
  check "$d's own messages went to its catch-all file" grep -q 'rsyslogd.*start' "$work/$d/rsyslog/syslog"
  check "... but no heartbeat" test -z "$(grep -a heartbeat "$work/$d/rsyslog/syslog" || true)"
done
check "dev-b's rsyslogd said why its records over the bound were cut" \
  grep -q 'imfile error: message received is larger than max msg size' "$work/dev-b/rsyslog/syslog"

quit "$forward_a"
quit "$collector_pid"

found=$(cd "$collector" && find . -name log.log | LC_ALL=C sort | tr '\n' ' ')
check "every log the collector wrote is one directory below its root ($found)" \
  test "$found" = "./fleet/dev-b/log.log ./fleet/oversize/log.log "
check "nothing outside the root: no $work/escaped" test ! -e "$work/escaped" -a ! -e "$collector/escaped"
rm -rf "$fleet/oversize"

for d in dev-a dev-b; do
  [ -f "$work/$d.expected" ] || uncoloured "$d" > "$work/$d.expected"
  at_collector "$d" > "$work/$d.collected"
  if ! cmp -s "$work/$d.expected" "$work/$d.collected"; then
    echo "the device's records vs the collector's, first differences (cut at 160 bytes):"
    diff "$work/$d.expected" "$work/$d.collected" | cut -c1-160 | head -n 20 || true
    fail "the collector's $d/ is not $d's backup and log without colours"
  fi
  echo "ok: the collector holds $d's $(grep -ac '^[A-Z]\{4\}\[' "$work/$d.expected") records byte for byte, colours aside, and nothing else"
done
check "among dev-a's, two records of over 1 MiB" \
  test "$(record_sizes "$work/dev-a.expected" | awk '$1 > 1048576' | wc -l)" -eq 2

echo "--- tallowfen-history --fleet $fleet"
status=0
"$history" --fleet "$fleet" > "$work/fleet" 2> "$work/fleet.err" || status=$?
"$history" --fleet "$fleet" --json > "$work/fleet.json" 2>> "$work/fleet.err" || status=$?
cat "$work/fleet.err"
check "exit status 0 and nothing on standard error" [ "$status" -eq 0 -a ! -s "$work/fleet.err" ]

# The plug: the first record of dev-a's log whose tree holds the stick.
plug_time=$(first_record_time "$(device_log dev-a)" "Mass Storage")
first_today=$(first_record_time "$(device_log dev-a)")
echo "today's part of the fleet's timeline (--since $first_today):"
"$history" --fleet "$fleet" --since "$first_today" | tee "$work/today"
plug='"device":"dev-a","kind":"usb-change","across_restart":false,"usb_removed":[],"usb_added":[{"path":"1-1.3","dev":4,"speed":"480M","interfaces":[{"if":0,"class":"Mass Storage","driver":"usb-storage"}]}],"buses_removed":[],"buses_added":[]}'
check "one USB change in the fleet: the stick on dev-a at $plug_time" \
  test "$(grep -c '"kind":"usb-change"' "$work/fleet.json")" -eq 1
plug_utc=$(date -u -d "$plug_time" +%Y-%m-%dT%H:%M:%SZ)
check "... with the stick plugged, on dev-a, at the time of its record" \
  grep -qF "{\"time\":\"$plug_time\",\"utc\":\"$plug_utc\",$plug" "$work/fleet.json"
check "the text names the device in its column" \
  grep -qE "^$plug_time  dev-a  usb +1 device added \(1 interface\)\$" "$work/fleet"
kinds_b=$(grep -F '"device":"dev-b"' "$work/fleet.json" | sed -E 's/.*"kind":"([a-z-]*)".*/\1/' | tr '\n' ' ')
check "dev-b: its starts and first baselines, nothing invented ($kinds_b)" \
  test "$kinds_b" = "restart usb-baseline kernel-baseline restart "
check "every entry names one of the two devices" \
  test "$(grep -cvE '"device":"dev-(a|b)"' "$work/fleet.json")" -eq 0
times=$(sed -E 's/^\{"time":"([^"]*)".*/\1/' "$work/fleet.json")
check "entries in time order across the devices" \
  test "$times" = "$(sort -s <<<"$times")"
check "--device dev-b: dev-b's entries alone" \
  test "$("$history" --fleet "$fleet" --device dev-b --json)" = "$(grep -F '"device":"dev-b"' "$work/fleet.json")"

# --warnings: each kernel message once for the fleet. The firmware line was
# new in one baseline of each device; of the day before's flapping port,
# dozens of lines under their own stamps are one message on dev-a alone.
"$history" --fleet "$fleet" --warnings --json > "$work/warnings.json"
check "--warnings: the firmware line, once on each device" grep -qE \
  '^\{"kind":"warning","message":"brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Oct 28 2021","first_seen":"[^"]*","first_seen_utc":"[^"]*","last_seen":"[^"]*","last_seen_utc":"[^"]*","snapshot_count":2,"device_count":2,"first_device":"dev-[ab]","devices":\["dev-a","dev-b"\]\}$' "$work/warnings.json"
check "--warnings: a flapping port's lines are one message" grep -qE \
  '^\{"kind":"warning","message":"usb 1-1.3: device not accepting address 2, error -71","first_seen":"[^"]*","first_seen_utc":"[^"]*","last_seen":"[^"]*","last_seen_utc":"[^"]*","snapshot_count":1,"device_count":1,"first_device":"dev-a","devices":\["dev-a"\]\}$' "$work/warnings.json"
check "--warnings: one row per message" \
  test "$(sed -E 's/.*"message":("([^"\\]|\\.)*").*/\1/' "$work/warnings.json" | sort | uniq -d)" = ""
# The over-current warning: new in two of dev-a's lists the day before and
# in dev-b's first list today, three snapshots on two devices; in the
# timeline dev-a's second is folded into one line that counts it.
b_over_current=$(first_record_time "$(device_log dev-b)" "$over_current")
check "--warnings: the over-current warning, first seen on dev-a, last new in dev-b's first list, 3 times" grep -qxF \
  "{\"kind\":\"warning\",\"message\":\"$over_current\",\"first_seen\":\"${over_current_times[0]}\",\"first_seen_utc\":\"${over_current_times[0]}\",\"last_seen\":\"$b_over_current\",\"last_seen_utc\":\"$(utc "$b_over_current")\",\"snapshot_count\":3,\"device_count\":2,\"first_device\":\"dev-a\",\"devices\":[\"dev-a\",\"dev-b\"]}" \
  "$work/warnings.json"
repeat_entry=$(grep -F "{\"time\":\"${over_current_times[1]}\",\"utc\":\"${over_current_times[1]}\",\"device\":\"dev-a\",\"kind\":\"kernel-change\"," \
  "$work/fleet.json" || true)
check "the timeline: dev-a's second over-current warning folded, the 2nd time since the first, the other new line in full" \
  grep -qF "\"lines_added\":[\"[ 9060.058620] usb 1-1.2: device descriptor read/64, error -71 (60)\"],\"repeated\":[{\"message\":\"$over_current\",\"entry_count\":2,\"first_seen\":\"${over_current_times[0]}\",\"first_seen_utc\":\"${over_current_times[0]}\",\"line_count\":1}]" \
  <<<"$repeat_entry"

echo "--- a hostile root: a FIFO, links, and devices made to grow one record without end"
# Beside a copy of dev-b: a device whose log.log is a FIFO, a link to a device
# directory outside the root, and four devices of 20 backups each that hold
# one record header and then 10 MB of kernel lines apiece. Read with the
# address space limited to 64 MiB and small thread stacks: the tool ends,
# never leaves the root, reports what it skipped, and prints every device it
# could read.
h=$work/hostile
mkdir -p "$h/root/dev-b" "$h/root/dev-fifo" "$h/outside"
cp "$fleet/dev-b"/log* "$h/root/dev-b/"
mkfifo "$h/root/dev-fifo/log.log"
cp "$fleet/dev-b/log.log" "$h/outside/log.log"
ln -s ../outside "$h/root/dev-link"
# (yes ends on SIGPIPE: outside the pipeline, where pipefail would see it)
head -c 10000000 < <(yes '[ 100000.000000] usb 1-1: reset') | gzip -1 > "$work/lines.gz"
for d in grow-1 grow-2 grow-3 grow-4; do
  mkdir "$h/root/$d"
  { printf 'INFO[2026-12-16T10:00:00Z] ' | gzip; cat "$work/lines.gz"; } \
    > "$h/root/$d/log-2026-12-16T10-00-01.000.log.gz"
  for i in $(seq 2 20); do
    cp "$work/lines.gz" "$h/root/$d/log-2026-12-16T10-00-$(printf %02d "$i").000.log.gz"
  done
done
status=0
# The bound only keeps a hang from holding the test run up; it measures
# nothing.
(ulimit -s 1024; ulimit -v 65536; exec timeout 300 "$history" --fleet "$h/root") \
  > "$work/hostile.out" 2> "$work/hostile.err" || status=$?
grep -v 'bytes outside any record skipped$' "$work/hostile.err" || true
check "the tool ends with status 1 (a link and a device with nothing to read)" [ "$status" -eq 1 ]
check "... the link reported and not followed" \
  grep -qx "tallowfen-history: $h/root/dev-link is a symbolic link: not followed" "$work/hostile.err"
check "... the FIFO named, its device alone not read" grep -qx \
  "tallowfen-history: note: dev-fifo: log.log skipped: a FIFO, not a regular file" "$work/hostile.err"
check "... each grown record cut where no record of the service could go on" \
  test "$(grep -cE '  grow-[1-4] +note     a record larger than the service ever writes, cut after 5242922 bytes' "$work/hostile.out")" -eq 4
check "... and dev-b's entries as before (their first lines)" \
  test "$(grep '  dev-b ' "$work/hostile.out" | sed -E 's/  dev-b +/  /')" = \
    "$("$history" --fleet "$fleet" --device dev-b | grep '  dev-b ' | sed -E 's/  dev-b +/  /')"
status=0
(ulimit -s 1024; ulimit -v 65536; exec timeout 300 "$history" --fleet "$h/root" --warnings --json) \
  > "$work/hostile-warnings.out" 2> /dev/null || status=$?
check "--warnings on the hostile root: status 1, dev-b's kernel messages as before" \
  test "$status" -eq 1 -a "$(cat "$work/hostile-warnings.out")" = \
    "$("$history" --fleet "$fleet" --device dev-b --warnings --json)"

# Kept for reading afterwards, once every check has passed.
if [ -n "${TALLOWFEN_KEEP_FLEET:-}" ]; then
  keep=$TALLOWFEN_KEEP_FLEET
  mkdir -p "$keep"
  [ -z "$(ls -A "$keep")" ] || fail "TALLOWFEN_KEEP_FLEET names $keep, which is not empty"
  cp -a "$fleet/." "$keep/"
  echo "the collector's root kept in $keep"
fi
echo "PASS"
