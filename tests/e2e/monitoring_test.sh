#!/usr/bin/env bash
# tallowfen-history for the monitoring that fleets already run, end to end,
# on a small collector tree written here (the records as the collector
# stores them) with the clock fixed by libfaketime at 2026-03-04 11:00 UTC:
#  - --attached names the device with a USB stick attached, by class and by
#    driver, and counts the fleet;
#  - --check, run as a monitoring system runs a plugin (a plain process, an
#    empty environment but PATH, no standard input), prints one status line
#    of the plugins' shape (checked against a real plugin's, check_load) and
#    exits 0, 1, 2 or 3 as the state says, with nothing on standard error:
#    WARNING for a silent device, CRITICAL past --critical-silent, UNKNOWN
#    for a root that is not there and for a bad command line; and a real
#    plugin wrapper (negate -s) reads it as a plugin's;
#  - --prometheus, run as the shipped tallowfen-history-metrics.service runs
#    it (its command, output file and rename, only the directories changed),
#    leaves one whole .prom file that promtool check metrics finds clean;
#    Debian's node exporter, on a loopback port with its textfile collector
#    on that directory, serves every tallowfen_ metric with the values of
#    the tree, a hostile name's label included, scraped over HTTP;
#  - the shipped service and timer pass systemd-analyze verify.
#
# Usage: monitoring_test.sh <tallowfen-history binary>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
unit=$here/../../packaging/examples/tallowfen-history-metrics.service
timer=$here/../../packaging/examples/tallowfen-history-metrics.timer
man_page=$here/../../packaging/tallowfen-history.1
. "$here/lib.sh"
e2e_enter "$@"
history=$binary
plugins=/usr/lib/nagios/plugins
for tool in prometheus-node-exporter:prometheus-node-exporter promtool:prometheus curl:curl \
  "$plugins/negate:monitoring-plugins-basic" "$plugins/check_load:monitoring-plugins-basic"; do
  command -v "${tool%%:*}" > /dev/null ||
    fail "${tool%%:*} is not installed (Debian package ${tool##*:})"
done

# The clock every run of the tool reads.
now=(LD_PRELOAD="$faketime_lib" FAKETIME="@2026-03-04 11:00:00" FAKETIME_DONT_FAKE_MONOTONIC=1)
run_history() { env "${now[@]}" "$history" "$@"; }

# --- the tree: a record as the collector stores it, at a time of 2026-03-04
fleet=$work/fleet
rec() { printf '%s[2026-03-04T%sZ] %s \n' "${3:-INFO}" "$1" "$2"; }
startup='<Startup> Logging system was initialized. Logging level is set to: info'
bus='/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M'
hub='    |__ Port 2: Dev 2, If 0, Class=Hub, Driver=hub/4p, 480M'
stick='        |__ Port 1: Dev 5, If 0, Class=Mass Storage, Driver=usb-storage, 480M'
boot='[    2.100000] usb 1-1: new high-speed USB device number 2'
warning='[  905.100000] usb 1-1-port2: over-current condition'
device() {  # device <name> <last heard time>: its directory; the log from stdin
  mkdir -p "$fleet/$1"
  cat > "$fleet/$1/log.log"
  echo "2026-03-04T$2Z heartbeat" > "$fleet/$1/last-heard"
}
# dev-a: a stick plugged at 10:20, a failed USB probe at 10:30 and an
# over-current warning at 10:40, heard at 10:55. dev-b: silent since 09:00.
# dev-ok: nothing but its start, heard at 10:58. A name with a double
# quote, a backslash and a byte that is not UTF-8: silent.
hostile=$'dev"q\\x\xff'
{ rec 08:00:00 "$startup"; rec 08:00:01 "$bus"$'\n'"$hub"; rec 08:00:02 "$boot"
  rec 10:20:00 "$bus"$'\n'"$hub"$'\n'"$stick"; rec 10:30:00 'getLsUsb error' ERRO
  rec 10:35:00 "$bus"$'\n'"$hub"$'\n'"$stick"; rec 10:40:00 "$boot"$'\n'"$warning"
} | device dev-a 10:55:00
{ rec 08:00:00 "$startup"; rec 08:00:01 "$bus"$'\n'"$hub"; rec 08:00:02 "$boot"; } |
  device dev-b 09:00:00
{ rec 08:00:00 "$startup"; rec 08:00:01 "$bus"; rec 08:00:02 "$boot"; } | device dev-ok 10:58:00
{ rec 08:00:00 "$startup"; rec 08:00:01 "$bus"; } | device "$hostile" 08:00:00

# --- --attached
echo "--- --attached --class 'mass storage'"
run_history --fleet "$fleet" --attached --class 'mass storage' --utc | tee "$work/attached"
check "the stick on dev-a, by class" grep -qE \
  '^dev-a +2026-03-04T10:35:00Z +1-2\.1 +5 +480M +0: Mass Storage \(usb-storage\)$' "$work/attached"
check "the fleet's count" grep -qx 'total: 1 USB device on 1 of 4 devices' "$work/attached"
# The hostile name as the text shows it (a name without spaces: the first
# column).
shown=$(run_history --fleet "$fleet" --device "$hostile" --attached | awk 'NR == 2 { print $1 }')
echo "shown as: $shown"
check "the same by driver" test "$(run_history --fleet "$fleet" --attached --driver usb-storage --utc)" = \
  "$(cat "$work/attached")"

# --- --check as a plugin: a plain process, PATH its only environment, no
# standard input. plugin <expected exit> <args...>: sets $first (the first
# line of standard output) and $lines.
plugin() {
  local expected=$1 status=0
  shift
  env -i PATH=/usr/bin:/bin "${now[@]}" "$history" "$@" < /dev/null \
    > "$work/plugin.out" 2> "$work/plugin.err" || status=$?
  first=$(head -n 1 "$work/plugin.out")
  lines=$(wc -l < "$work/plugin.out")
  echo "exit $status: $first"
  [ "$status" = "$expected" ] || fail "exit status $status, not $expected"
  [ ! -s "$work/plugin.err" ] || { cat "$work/plugin.err"; fail "--check wrote to standard error"; }
}
# The plugins' shape: the state (after the service's name, where a plugin
# gives one), text without a "|", then label=value with up to four
# ;-fields each. Ours begins with the state itself.
shape='^([A-Z]+ )?(OK|WARNING|CRITICAL|UNKNOWN)( -|:) [^|]*\|( *[A-Za-z_0-9]+=[0-9.]+[a-zA-Z%]*(;[^; ]*){0,4})+ *$'
load=$("$plugins/check_load" -w 100,100,100 -c 200,200,200 | head -n 1)
echo "check_load: $load"
[[ $load =~ $shape ]] || fail "the shape does not match a real plugin's line"

echo "--- --check"
plugin 1 --fleet "$fleet" --check
[[ $first =~ $shape && $first =~ ^(OK|WARNING|CRITICAL|UNKNOWN)\  ]] ||
  fail "not a plugin's status line"
check "WARNING for the silent devices, the probe's failure" test "$first" = \
  "WARNING - 4 devices: 2 silent ($shown, dev-b), 1 with USB probe failures since 2026-03-04T10:00:00Z (dev-a) | silent=2;0;;0;4 probe_failing=1;0;;0;4 kernel=1;;;0;4 unreadable=0;;;0;4 devices=4;;;0"
check "a line of details for each" test "$lines" = 4
plugin 2 --fleet "$fleet" --check --critical-silent 1 -g over-current
check "CRITICAL past --critical-silent, the pattern counted" grep -q \
  '^CRITICAL - 4 devices: .*, 1 with new kernel messages matching "over-current" since 2026-03-04T10:00:00Z (dev-a) | .* kernel=1;0;;0;4 ' \
  "$work/plugin.out"
plugin 0 --fleet "$fleet" --check --device dev-ok
[[ $first =~ ^OK\ -\ 1\ device:\ none\ silent ]] || fail "dev-ok alone is not OK"
plugin 3 --fleet "$work/none" --check
check "UNKNOWN for a root that is not there, one line" test "$lines" = 1
plugin 3 --fleet "$fleet" --check --warning-silent 5:1
[[ $first =~ ^UNKNOWN\ -\ --warning-silent:\ not\ a\ threshold\ range ]] ||
  fail "a bad range is not UNKNOWN"
check "a bad command line: one line" test "$lines" = 1

echo "--- --check through negate -s"
status=0
out=$(env -i PATH=/usr/bin:/bin "${now[@]}" "$plugins/negate" -s "$history" --fleet "$fleet" \
  --check --device dev-ok < /dev/null) || status=$?
echo "exit $status: $out"
check "negate turns our OK into its CRITICAL" test "$status" = 2
[[ $out =~ ^CRITICAL\ -\ 1\ device: ]] || fail "negate did not read our state"

# --- --prometheus as the shipped unit runs it
textfile=$work/textfile
mkdir -p "$textfile"
from_unit() {  # the value of <key>= in the unit, its directories replaced
  sed -n "s/^$1=//p" "$unit" | sed "s|/usr/bin/tallowfen-history|$history|;
    s|/var/log/tallowfen-fleet|$fleet|g; s|/var/lib/prometheus/node-exporter|$textfile|g"
}
# A command line of the unit as words, split as systemd splits one without
# quotes, before its paths are replaced: the clone's may hold spaces.
unit_words() {
  local -n words=$1
  read -ra words <<< "$(sed -n "s/^$2=//p" "$unit")"
  words=("${words[@]//\/usr\/bin\/tallowfen-history/"$history"}")
  words=("${words[@]//\/var\/log\/tallowfen-fleet/"$fleet"}")
  words=("${words[@]//\/var\/lib\/prometheus\/node-exporter/"$textfile"}")
}
unit_words start_cmd ExecStart
unit_words post_cmd ExecStartPost
output=$(from_unit StandardOutput)
success=$(from_unit SuccessExitStatus)
[[ $output == truncate:$textfile/* && $output != *.prom ]] ||
  fail "the unit does not write beside the *.prom file: $output"
echo "--- ${start_cmd[*]} > ${output#truncate:}; ${post_cmd[*]}"
status=0
env "${now[@]}" "${start_cmd[@]}" > "${output#truncate:}" || status=$?
[ "$status" = 0 ] || [ "$status" = "$success" ] || fail "the unit's command failed: $status"
"${post_cmd[@]}"
prom=$textfile/tallowfen.prom
check "one whole .prom file, nothing else left" test "$(ls "$textfile")" = tallowfen.prom
promtool check metrics < "$prom" > "$work/promtool" 2>&1 || { cat "$work/promtool"; fail "promtool check metrics"; }
check "promtool check metrics: clean" test ! -s "$work/promtool"

echo "--- the node exporter's textfile collector"
exporter_pid=
for port in $((20000 + RANDOM % 20000)) $((20000 + RANDOM % 20000)) $((20000 + RANDOM % 20000)); do
  prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$textfile" > "$work/exporter.log" 2>&1 &
  exporter_pid=$!
  pids+=("$exporter_pid")
  for ((i = 0; i < 200; i++)); do
    curl -sf "http://127.0.0.1:$port/metrics" > "$work/scraped" 2>/dev/null && break 2
    kill -0 "$exporter_pid" 2>/dev/null || break
    sleep 0.05
  done
  stop "$exporter_pid"
  exporter_pid=
done
[ -n "$exporter_pid" ] || { cat "$work/exporter.log"; fail "the node exporter did not serve"; }
echo "scraped 127.0.0.1:$port: $(grep -c '^tallowfen_' "$work/scraped") tallowfen samples"
scraped() {  # scraped <sample name and labels> <value>: the exporter served that value
  want="$1" value="$2" awk '
    index($0, ENVIRON["want"] " ") == 1 { found = 1; if ($NF + 0 != ENVIRON["value"] + 0) bad = 1 }
    END { exit !(found && !bad) }' "$work/scraped" ||
    { grep "^${1%%\{*}" "$work/scraped" || true; fail "not served: $1 $2"; }
  echo "ok: $1 $2"
}
check "the file read without error" grep -qx 'node_textfile_scrape_error 0' "$work/scraped"
scraped 'tallowfen_devices' 4
scraped 'tallowfen_last_heard_timestamp_seconds{device="dev-a"}' "$(date -u -d 2026-03-04T10:55:00Z +%s)"
scraped 'tallowfen_last_record_timestamp_seconds{device="dev-a"}' "$(date -u -d 2026-03-04T10:40:00Z +%s)"
scraped 'tallowfen_usb_devices_attached{device="dev-a"}' 2
scraped 'tallowfen_usb_devices_attached{device="dev-ok"}' 0
scraped 'tallowfen_silent{device="dev-a"}' 0
scraped 'tallowfen_silent{device="dev-b"}' 1
scraped 'tallowfen_usb_probe_failures{device="dev-a"}' 1
scraped 'tallowfen_kernel_messages_new{device="dev-a"}' 1
scraped 'tallowfen_read_complete{device="dev-b"}' 1
# The hostile name's label: the name as the text shows it, with the
# format's own escapes.
label=${shown//\\/\\\\}
scraped "tallowfen_silent{device=\"${label//\"/\\\"}\"}" 1

# --- the shipped units
if command -v systemd-analyze > /dev/null; then
  echo "--- systemd-analyze verify"
  mkdir -p "$work/units" "$work/man/man1" "$work/bin"
  cp "$man_page" "$work/man/man1/"
  # The binary by a path without spaces, which a unit's command line splits.
  ln -s "$history" "$work/bin/tallowfen-history"
  sed "s|/usr/bin/tallowfen-history|$work/bin/tallowfen-history|" "$unit" > "$work/units/${unit##*/}"
  cp "$timer" "$work/units/"
  out=$(cd "$work/units" && MANPATH="$work/man" systemd-analyze verify ./*.service ./*.timer 2>&1) ||
    { echo "$out"; fail "systemd-analyze verify"; }
  [ -z "$out" ] || { echo "$out"; fail "systemd-analyze verify printed warnings"; }
  echo "ok: the service and the timer pass systemd-analyze verify"
fi
echo "PASS"
