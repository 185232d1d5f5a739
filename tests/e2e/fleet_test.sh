#!/usr/bin/env bash
# A fleet's history end to end, on loopback: two devices, each a real service
# and an rsyslogd running the shipped forwarding recipe (only the collector's
# address changed) with a hostname of its own, each device in a private mount
# namespace with its own /var/log; and one collector rsyslogd running the
# shipped collector recipe (only its port and root directory changed). On
# device dev-a a USB stick is plugged between two passes, and its log, full
# from an earlier day, rotates at the service's first record; on dev-b
# nothing changes. The collector's files are rotated with the shipped
# logrotate recipe (its root, size and signal changed), and dev-b's service
# starts again. Then:
#  - the collector holds, for each device, exactly the records of that
#    device's backup and log, byte for byte but for the colour sequences, in
#    its rotated file and its new one;
#  - tallowfen-history --fleet on the collector's root shows the plug on
#    dev-a at the time of the record that holds it, and nothing but its
#    starts and first baselines on dev-b;
#  - hostnames that try to leave the root ("../../x", "..", ".") write inside
#    it.
#
# Usage: fleet_test.sh <tallowfen binary> <tallowfen-history binary>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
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
  done
  echo "collector said:"; cat "$collector/out" 2>/dev/null || true
}
fail() { echo "FAIL: $*"; diagnose; exit 1; }
check_config() {  # check_config <dir> <what>
  "$rsyslogd" -N1 -f "$1/rsyslog.conf" > "$1/check" 2>&1 ||
    { cat "$1/check"; fail "$2 does not pass rsyslogd -N1"; }
}

# --- the collector: the shipped recipe, its port and root replaced.
collector=$work/collector
fleet=$collector/fleet
mkdir -p "$collector" "$fleet"
sed "s|port=\"514\"|port=\"0\" address=\"127.0.0.1\" listenPortFileName=\"$collector/port\"|;
     s|/var/log/tallowfen-fleet/|$fleet/|" "$collector_recipe" > "$collector/collector.conf"
grep -q "string=\"$fleet/%hostname:::secpath-replace%/log.log\"" "$collector/collector.conf" ||
  fail "the collector recipe names no root directory to replace"
printf 'global(workDirectory="%s")\ninclude(file="%s")\n' "$collector" "$collector/collector.conf" \
  > "$collector/rsyslog.conf"
check_config "$collector" "the collector recipe"
run_rsyslogd "$collector"
collector_pid=$pid
wait_for "the collector's port" test -s "$collector/port"
port=$(cat "$collector/port")
echo "collector on 127.0.0.1:$port, root $fleet"

# --- the devices. in_device <dir> <command...>: runs the command in a mount
# namespace of its own with <dir>/varlog on /var/log.
in_device=(unshare -m --propagation private bash -c 'mount --bind "$0" /var/log && exec "$@"')
device_log() { echo "$work/$1/varlog/brenmoor/tallowfen/log.log"; }
device_dir() { echo "$work/$1/varlog/brenmoor/tallowfen"; }
setup_device() {  # setup_device <name>
  local dir=$work/$1
  mkdir -p "$dir/varlog" "$dir/rsyslog"
  chmod 755 "$dir/varlog"
  sed "s/collector\.example\.net/127.0.0.1/; s/port=\"514\"/port=\"$port\"/" "$forward_recipe" \
    > "$dir/rsyslog/forward.conf"
  grep -q "target=\"127.0.0.1\" port=\"$port\"" "$dir/rsyslog/forward.conf" ||
    fail "the forwarding recipe names no collector to replace"
  printf 'global(workDirectory="%s" localHostname="%s")\ninclude(file="%s")\n' \
    "$dir/rsyslog" "$1" "$dir/rsyslog/forward.conf" > "$dir/rsyslog/rsyslog.conf"
  check_config "$dir/rsyslog" "the forwarding recipe"
  fakes "$dir"
}
# at_collector <device>: what the collector holds of the device, its
# backups (plain, as the first rotation leaves them) then its log.
at_collector() {
  local f
  for f in "$fleet/$1"/log-*.log "$fleet/$1/log.log"; do [ -f "$f" ] && cat "$f"; done
  return 0
}
collected() { at_collector "$1" | grep -ac '^[A-Z]\{4\}\[' || true; }
has_records_in() { [ "$(record_count "$1")" -ge "$2" ]; }
collected_at_least() { [ "$(collected "$1")" -ge "$2" ]; }
# The device's backup and log as the collector must store them: the colour
# sequences of each record's first line dropped, nothing else changed.
uncoloured() {
  local dir
  dir=$(device_dir "$1")
  { for f in "$dir"/log-*.log.gz; do [ -e "$f" ] && zcat "$f"; done
    cat "$dir/log.log"; } | sed "s/^${esc}\[[0-9]*m\([A-Z]\{4\}\)${esc}\[0m\[/\1[/"
}
device_records() {
  uncoloured "$1" | grep -ac '^[A-Z]\{4\}\[' || true
}

setup_device dev-a
setup_device dev-b

# lsusb -t of both boards; a stick on port 3 of dev-a's hub from its third
# pass on.
tree=$'/:  Bus 02.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 5000M\n/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/1p, 480M\n    |__ Port 1: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M\n        |__ Port 1: Dev 3, If 0, Class=Vendor Specific Class, Driver=lan78xx, 480M\n'
stick=$'        |__ Port 3: Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M\n'
kernel=$'[    3.120114] brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Oct 28 2021\n'
for d in dev-a dev-b; do
  printf '%s' "$tree" > "$work/$d/seq/lsusb.default"
  printf '%s' "$kernel" > "$work/$d/seq/dmesg.default"
done
printf '%s' "$tree" > "$work/dev-a/seq/lsusb.1"
printf '%s' "$tree" > "$work/dev-a/seq/lsusb.2"
printf '%s%s' "$tree" "$stick" > "$work/dev-a/seq/lsusb.default"

# dev-a's log from the day before, 5 MiB less a few bytes, as the service
# lays records out: a start, the same USB tree as today, then the kernel's
# list growing by a line a record (about 45 kB each). The service's first
# record rotates it.
mkdir -p "$(device_dir dev-a)"
awk -v esc="$esc" -v target=$((5242880 - 50)) -v tree="${tree%$'\n'}" 'BEGIN {
  t = 1700000000
  list = "[    3.120114] brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Oct 28 2021"
  for (i = 0; i < 600; i++) list = list sprintf("\n[%5d.%06d] hwmon hwmon1: Undervoltage detected! (%d)", 10 + i, i * 131 % 1000000, i)
  size = 0
  put(t, sprintf("%-44s", "<Startup> Logging system was initialized. Logging level is set to: info"))
  put(t + 7, tree)
  for (n = 0; ; n++) {
    list = list sprintf("\n[%5d.%06d] usb 1-1.2: device descriptor read/64, error -71 (%d)", 9000 + n, n * 977 % 1000000, n)
    if (size + length(list) + 38 > target - 200) break
    put(t + 900 * (n + 1), list)
  }
  # The last record fills the file to the byte: one line of the kernel.
  fill = "[    3.120114] brcmfmac: brcmf_c_preinit_dcmds: Firmware: BCM4345/6 wl0: Oct 28 2021\n[99999.000000] mmc0: card stuck in programming state! "
  while (length(fill) < target - size - 38) fill = fill "x"
  put(t + 900 * (n + 1), fill)
}
function put(at, message) {
  rec = esc "[36mINFO" esc "[0m[" strftime("%Y-%m-%dT%H:%M:%SZ", at, 1) "] " message " \n"
  printf "%s", rec
  size += length(rec)
}' > "$(device_log dev-a)"
check "dev-a's log is 50 bytes short of the limit" test "$(stat -c %s "$(device_log dev-a)")" -eq $((5242880 - 50))
# Today dev-a's kernel lists what it listed last: nothing new for the fleet.
records "$(device_log dev-a)" | tail -n 1 | cut -f3 | sed 's/\\n/\n/g' > "$work/dev-a/seq/dmesg.default"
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

echo "--- hostile hostnames"
# send <hostname> <text>: one octet-counted RFC 5424 message, as a device
# would send it.
send() {
  local m="<30>1 2026-12-16T10:00:00Z $1 tallowfen - - - $2"
  printf '%d %s' "${#m}" "$m"
}
hostile_record="INFO[2026-12-16T10:00:00Z] <Startup> Logging system was initialized. Logging level is set to: info "
{ send '../../escaped' "$hostile_record"; send '..' "$hostile_record"; send '.' "$hostile_record"
  send '/etc/cron.d' "$hostile_record"; } > "/dev/tcp/127.0.0.1/$port"
wait_for "the hostile names' records" test -f "$fleet/_etc_cron.d/log.log"
sleep 1
quit "$forward_a"
quit "$forward_b"
quit "$collector_pid"

found=$(cd "$collector" && find . -name log.log | LC_ALL=C sort | tr '\n' ' ')
check "every log the collector wrote is one directory below its root ($found)" \
  test "$found" = "./fleet/.._.._escaped/log.log ./fleet/_./log.log ./fleet/_/log.log ./fleet/_etc_cron.d/log.log ./fleet/dev-b/log.log "
check "nothing outside the root: no $work/escaped" test ! -e "$work/escaped" -a ! -e "$collector/escaped"
rm -rf "$fleet/.._.._escaped" "$fleet/_." "$fleet/_" "$fleet/_etc_cron.d"

for d in dev-a dev-b; do
  uncoloured "$d" > "$work/$d.expected"
  at_collector "$d" > "$work/$d.collected"
  if ! cmp -s "$work/$d.expected" "$work/$d.collected"; then
    echo "the device's records vs the collector's, first differences (cut at 160 bytes):"
    diff "$work/$d.expected" "$work/$d.collected" | cut -c1-160 | head -n 20 || true
    fail "the collector's $d/ is not $d's backup and log without colours"
  fi
  echo "ok: the collector holds $d's $(device_records "$d") records byte for byte, colours aside"
done

echo "--- tallowfen-history --fleet $fleet"
status=0
"$history" --fleet "$fleet" > "$work/fleet" 2> "$work/fleet.err" || status=$?
"$history" --fleet "$fleet" --json > "$work/fleet.json" 2>> "$work/fleet.err" || status=$?
cat "$work/fleet.err"
check "exit status 0 and nothing on standard error" [ "$status" -eq 0 -a ! -s "$work/fleet.err" ]

# The plug: the first record of dev-a's log whose tree holds the stick.
plug_time=$(records "$(device_log dev-a)" | awk -F'\t' '/Mass Storage/ && t == "" { t = $2 } END { print t }')
first_today=$(records "$(device_log dev-a)" | awk -F'\t' 'NR == 1 { t = $2 } END { print t }')
echo "today's part of the fleet's timeline (--since $first_today):"
"$history" --fleet "$fleet" --since "$first_today" | tee "$work/today"
plug='"device":"dev-a","kind":"usb-change","across_restart":false,"removed":[],"added":[{"path":"1-1.3","line":"Dev 4, If 0, Class=Mass Storage, Driver=usb-storage, 480M"'
check "one USB change in the fleet: the stick on dev-a at $plug_time" \
  test "$(grep -c '"kind":"usb-change"' "$work/fleet.json")" -eq 1
check "... with the stick plugged, on dev-a, at the time of its record" \
  grep -qF "{\"time\":\"$plug_time\",$plug" "$work/fleet.json"
check "the text names the device in its column" \
  grep -qE "^$plug_time  dev-a  usb +1 added, 0 removed\$" "$work/fleet"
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
echo "PASS"
