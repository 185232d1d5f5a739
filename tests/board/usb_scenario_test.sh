#!/usr/bin/env bash
# A board's package on the emulated board under systemd, with USB hot-plug:
#   usb_scenario_test.sh <board> <tallowfen_*_<arch>.deb> <work dir>
# The board boots with nothing plugged and installs the package with apt-get;
# the driver inside (guest/board-driver) then asks for a keyboard and a USB
# stick, unplugs the keyboard, lets a pass go by unchanged, asks for a stick
# whose reads fail, restarts, stops and starts the service, kills it with
# SIGKILL and SIGHUP, rotates a log file owned by another user, and removes
# and purges the package with apt-get. It notes the log's size at each step; this script
# plugs what the driver asks for and afterwards checks the records of each
# step, and keeps the log of the USB part in <work dir>/usb-scenario-log,
# which tallowfen-history, run on the board, must read as exactly the plugs
# and unplugs made; the board's own systemd-analyze rates the unit.
# Under -icount with sleep=off the guest clock skips idle time, so the
# service's real 900 s pauses pass in seconds.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

board_enter "$1" "$2" "$3/usb-scenario.run"
out=$3
disk=$work/varlog.img
new_disk "$disk"
# The sticks: a plain image, and one whose every read fails (blkdebug under
# the raw format, which is what reports its reads to blkdebug).
truncate -s 16M "$work/stick.img" "$work/bad.img"

say "booting the board (the scenario takes a few minutes)"
board_boot scenario "$disk" board.mode=scenario -icount shift=auto,sleep=off
while :; do
  await 2400 'phase *' 'plug *' 'unplug *' 'end *'
  case $line in
    'phase '*) say "$line" ;;
    'plug kbd stick')
      say "plugging a keyboard and a stick"
      qmp '{"execute":"device_add","arguments":{"driver":"usb-kbd","bus":"xhci.0","port":"1","id":"kbd"}}'
      qmp '{"execute":"blockdev-add","arguments":{"driver":"raw","node-name":"stick","file":{"driver":"file","filename":"'"$work/stick.img"'"}}}'
      qmp '{"execute":"device_add","arguments":{"driver":"usb-storage","bus":"xhci.0","port":"2","drive":"stick","id":"stick"}}'
      ;;
    'unplug kbd')
      say "unplugging the keyboard"
      qmp '{"execute":"device_del","arguments":{"id":"kbd"}}'
      ;;
    'plug bad')
      say "plugging a stick whose reads fail"
      qmp '{"execute":"blockdev-add","arguments":{"driver":"raw","node-name":"bad","file":{"driver":"blkdebug","inject-error":[{"event":"read_aio","errno":5}],"image":{"driver":"file","filename":"'"$work/bad.img"'"}}}}'
      qmp '{"execute":"device_add","arguments":{"driver":"usb-storage","bus":"xhci.0","port":"3","drive":"bad","id":"bad"}}'
      ;;
    'end ok') break ;;
    *) fail "the board ended with: $line" ;;
  esac
done
board_facts usb-scenario-log usb-scenario-log
log=$out/usb-scenario-log/log.log

# The records between two steps: "kind<TAB>message", kind one of startup,
# tree (lsusb -t), kernel (dmesg) or other.
slice() {
  local from to
  from=$(offset "$1")
  to=$(offset "$2")
  [ -n "$from" ] && [ -n "$to" ] || fail "no mark for $1 or $2"
  head -c "$to" "$log" | tail -c +$((from + 1)) > "$work/slice.$2"
  records "$work/slice.$2" | cut -f1,3 | while IFS=$'\t' read -r level msg; do
    case $msg in
      '<Startup>'*) printf 'startup\t%s\n' "$msg" ;;
      '/:  Bus'*) printf 'tree\t%s\n' "$msg" ;;
      '['*) printf 'kernel\t%s\n' "$msg" ;;
      *) printf 'other\t%s %s\n' "$level" "$msg" ;;
    esac
  done > "$work/records.$2"
}
count() { grep -c "^$2"$'\t' "$work/records.$1" || true; }
message() { grep "^$2"$'\t' "$work/records.$1" | cut -f2-; }
# The tree the driver saw after the step, as the service's record holds it.
tree_of() { awk '{ printf "%s%s", (NR > 1 ? "\\n" : ""), $0 }' "$facts/tree.$1"; }
one_tree() {  # one_tree <step>: exactly one tree record, equal to the tree then
  [ "$(count "$1" tree)" = 1 ] && [ "$(message "$1" tree)" = "$(tree_of "$1")" ]
}
no_other() { [ "$(count "$1" other)" = 0 ]; }
show() { echo "--- records of step $1:"; cut -c1-300 "$work/records.$1"; }

steps=(install first plugged unplugged quiet bad restart stopped started killed hup)
for ((i = 1; i < ${#steps[@]}; i++)); do
  slice "${steps[i - 1]}" "${steps[i]}"
done
for s in "${steps[@]:1}"; do show "$s"; done

warning='board: warning written before the service starts'
kernel_has() { message "$1" kernel | grep -F "$2" > /dev/null; }
new_run() {  # a start-up record, the tree then and the kernel record, once each
  [ "$(count "$1" startup)" = 1 ] && one_tree "$1" && [ "$(count "$1" kernel)" = 1 ] &&
    kernel_has "$1" "$warning" && no_other "$1"
}

echo "--- the board runs:"
cat "$facts/versions"
echo "--- systemd-analyze security on the board:"
tail -n 1 "$facts/security"
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: *\([0-9.]*\).*/\1/p' "$facts/security")
check "the unit's exposure by the board's own systemd is at most 1.5 (${exposure:-none})" \
  awk -v e="$exposure" 'BEGIN { exit !(e != "" && e + 0 <= 1.5) }'
check "first pass under the unit (bash, lsusb and dmesg work): the start-up record, the root hubs' tree and the kernel record" new_run first
echo "--- what the unit leaves the service's processes:"
cat "$facts/confinement"
check "  ... /etc/shadow is hidden from them" \
  awk '$1 == "shadow" && $2 > 0 && $3 == 0 && $4 == 0 { ok = 1 } END { exit !ok }' "$facts/confinement"
check "  ... another service's directory under /var/log/brenmoor is read-only to them" \
  grep -qx 'other read-only' "$facts/confinement"
check "  ... their own log directory is writable, mode 744" \
  bash -c "grep -qx 'own writable' '$facts/confinement' && grep -qx 'mode 744' '$facts/confinement'"
check "the tree at boot holds no device" bash -c "! grep -q 'Driver=usbhid\|Driver=usb-storage' '$facts/tree.first'"
check "keyboard and stick plugged: the whole new tree, once" one_tree plugged
check "  ... it shows the keyboard and the stick" bash -c "grep -q 'Driver=usbhid' '$facts/tree.plugged' && grep -q 'Driver=usb-storage' '$facts/tree.plugged'"
check "  ... and no start-up record" test "$(count plugged startup)" = 0
check "keyboard unplugged: one more tree record" one_tree unplugged
check "  ... without the keyboard" bash -c "! grep -q 'Driver=usbhid' '$facts/tree.unplugged' && grep -q 'Driver=usb-storage' '$facts/tree.unplugged'"
check "a pass with no change: no tree record" test "$(count quiet tree)" = 0
check "  ... and no start-up record" test "$(count quiet startup)" = 0
check "failing stick: its tree record" one_tree bad
# The I/O errors are the lines this step caused; the kernel record may also
# carry warnings of the emulation (hrtimer) that no step asserts on.
io_errors() { message "$1" kernel | sed 's/\\n/\n/g' | grep -E 'error, dev sd[a-z]' || true; }
check "failing stick: its I/O errors in a kernel record" test -n "$(io_errors bad)"
io_errors bad | head -n 3
check "  ... which no earlier record had" test -z "$(io_errors first)$(io_errors plugged)$(io_errors unplugged)$(io_errors quiet)"
check "systemctl restart: the current outputs recorded again" new_run restart
check "systemctl stop: no final record" test ! -s "$work/slice.stopped"
check "  ... and the service stays down" test "$(cat "$facts/stop.state")" = inactive
check "systemctl start: a new run" new_run started
check "SIGKILL: systemd starts the service again ($(cat "$facts/kill.result"))" grep -q '^restarted' "$facts/kill.result"
check "  ... and it records its outputs again" new_run killed
check "SIGHUP: systemd starts the service again ($(cat "$facts/hup.result"))" grep -q '^restarted' "$facts/hup.result"
check "  ... and it records its outputs again" new_run hup
# Within a run a record repeats the previous one of its kind only if an
# output changed and changed back; here no output ever changed back.
repeats() {
  cat "$work"/records.{first,plugged,unplugged,quiet,bad} | awk -F'\t' '
    $1 == "tree" || $1 == "kernel" { if (last[$1] == $2) print $1; last[$1] = $2 }'
}
check "no record repeats the one before it" test -z "$(repeats)"

echo "--- the rotation of a full log file owned by another user (65534:4, 0640):"
cat "$facts/owned.ls"
check "the backup is whole: one .gz with the old log's bytes" \
  test "$(cat "$facts/owned.gz.sha" 2> /dev/null)" = "$(cat "$facts/owned.sha")"
check "the new log file keeps the owner, group and mode" test "$(cat "$facts/owned.owner")" = "65534:4 640"
check "the new log file holds the new run's records" \
  bash -c "source '$board_dir/lib.sh'; records '$facts/owned.log.log' | grep '<Startup>' > /dev/null"
check "no record lost on the way" bash -c "! grep -q 'Failed to write' '$facts/owned.journal'"

echo "--- apt-get install:"
check "the package's scripts enable the unit ($(cat "$facts/install.enabled"))" grep -qx enabled "$facts/install.enabled"
check "  ... and start it: the first pass ran without a systemctl start" test -n "$(offset first)"
echo "--- apt-get remove:"
cat "$facts/removed"
check "apt-get remove stops the service and removes the program" \
  bash -c "grep -qx 'active inactive' '$facts/removed' && ! grep -q 'binary present' '$facts/removed'"
check "  ... and keeps the log" grep -q 'log present' "$facts/removed"
echo "--- apt-get purge:"
cat "$facts/purged"
check "apt-get purge removes the log directory too" \
  bash -c "! grep -q 'present' '$facts/purged' && ! grep -q 'install ok' '$facts/purged'"
check "  ... and leaves another service's logs" grep -qx "other service's log kept" "$facts/purged"
# tallowfen-history, as the board's package ships it and run on the board,
# on the log of the USB part: exactly the plugs and unplugs the host made,
# each at the pass whose tree record holds it; each restart is compared with
# the tree before it, where nothing changed, so it shows as the restart alone.
echo "--- tallowfen-history on the USB scenario's log:"
cp "$facts/history" "$work/history"
history_status=$(cat "$facts/history.status")
cat "$work/history" "$facts/history.err"
check "tallowfen-history reads the log whole (status $history_status)" \
  test "$history_status" = 0 -a ! -s "$facts/history.err"
tree_time() { records "$work/slice.$1" | awk -F'\t' 'index($3, "/:  Bus") == 1 { print $2 }'; }
# A change's line counts devices, each with its interfaces: "1 device added
# (1 interface)", ", 1 device removed (2 interfaces)".
counted_devices='[0-9]+ devices? (added|removed) \([0-9]+ interfaces?\)'
change_times() {
  sed -nE "s/^([^ ]+)  usb      $counted_devices(, $counted_devices)?\$/\1/p" "$work/history"
}
# entry_lines <time> <mark>: the devices marked "+" or "-" of the USB change
# at <time>, a line each.
entry_lines() {
  awk -v t="$1" -v m="  $2 " '/^[^ ]/ { on = ($1 == t && $2 == "usb") } on && index($0, m) == 1' "$work/history"
}
check "  ... USB changes only at the plug, the unplug and the failing stick" \
  test "$(change_times | tr '\n' ' ')" = "$(tree_time plugged) $(tree_time unplugged) $(tree_time bad) "
plugged_at=$(tree_time plugged) unplugged_at=$(tree_time unplugged) bad_at=$(tree_time bad)
keyboard_lines=$(entry_lines "$plugged_at" + | grep 'Driver=usbhid' || true)
stick_path=$(entry_lines "$plugged_at" + | awk '/Driver=usb-storage/ { print $2 }')
check "  ... the plug adds the keyboard and one stick, and nothing else, and removes nothing" \
  test -n "$keyboard_lines" -a "$(entry_lines "$plugged_at" + | grep -c 'Driver=usb-storage')" = 1 \
  -a "$(entry_lines "$plugged_at" + | grep -vc 'Driver=usbhid\|Driver=usb-storage')" = 0 \
  -a -z "$(entry_lines "$plugged_at" -)"
check "  ... the unplug removes the keyboard, and only it" \
  test "$(entry_lines "$unplugged_at" -)" = "${keyboard_lines//  + /  - }" -a -z "$(entry_lines "$unplugged_at" +)"
check "  ... the failing stick is added at a port of its own" \
  test "$(entry_lines "$bad_at" + | grep -c 'Driver=usb-storage')" = 1 \
  -a "$(entry_lines "$bad_at" + | wc -l)" = 1 -a -z "$(entry_lines "$bad_at" -)" \
  -a "$(entry_lines "$bad_at" + | awk '{ print $2 }')" != "$stick_path"
check "  ... a restart for each start of the service, and no note" \
  test "$(grep -c '^[^ ]*  restart  ' "$work/history")" = 5 -a "$(grep -c '^[^ ]*  note  ' "$work/history")" = 0
echo "the USB scenario's log is kept in $out/usb-scenario-log"
echo "1 passed, 0 failed"
