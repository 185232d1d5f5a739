#!/usr/bin/env bash
# The wall clock against the backups: they are judged by the times in their
# names, never by file times, against the wall clock of the moment: with file
# times that say the opposite, and with the service's clock far ahead of or
# behind the names (as after the date was set during a run). The pause itself
# is the monotonic clock's alone; libfaketime cannot move the wall clock
# without moving that one too, so a unit test shows it (monitor_test).
#
# Usage: clock_test.sh <tallowfen binary>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_enter "$@"

echo "--- backups are judged by the times in their names, not by file times"
mount_varlog
mkdir -p "$logdir"
a=$work/a
fakes "$a"
printf 'usb\n' > "$a/seq/lsusb.default"
printf 'kernel\n' > "$a/seq/dmesg.default"
day_old=$logdir/log-$(stamp "now - 1 day").log
two_days_old=$logdir/log-$(stamp "now - 2 days").log.gz
printf 'one day old\n' > "$day_old"
printf 'two days old\n' | gzip -c > "$two_days_old"
touch -d "2000-01-01" "$day_old"   # the file looks ancient
touch -d "now" "$two_days_old"     # and this one fresh
start "$a" "$a/out" "$a/err"
first_pass_done() { [ "$(backups)" = "$(basename "$day_old").gz" ]; }
wait_for "the first pass to keep only the newest name" first_pass_done
check "the newest name stays, compressed, whatever its file time" \
  [ "$(gzip -dc "$day_old.gz")" = "one day old" ]
stop "$pid"

echo "--- the service's clock 40 days ahead of the names"
touch -d "now + 40 days" "$day_old.gz"  # a file time as fresh as the clock
clock=("FAKETIME=+40d x$speed")
start "$a" "$a/out2" "$a/err2"
expired() { [ -z "$(backups)" ]; }
wait_for "the first pass to delete the backup named 41 days before the clock" expired
check "the backup named 41 days before the clock went, however fresh its file time" expired
stop "$pid"

echo "--- the service's clock 400 days behind the names"
previous=$logdir/log-$(stamp "now - 1 hour").log.gz
printf 'made before the clock went back\n' | gzip -c > "$previous"
seq -f 'line %06g before the clock went back' 1 200000 > "$log"
truncate -s $((5 * 1024 * 1024 - 301)) "$log"
echo >> "$log"
printf '%400s\n' 'usb, too big for the file' > "$a/seq/lsusb.$(($(calls "$a" lsusb) + 1))"
clock=("FAKETIME=-400d x$speed")
start "$a" "$a/out3" "$a/err3"
small_log() { [ "$(stat -c %s "$log")" -lt 1000 ]; }
wait_for "the record of pass 1 in a new file" small_log
# The rotation's pass runs right after it; pass 2 is a pause later.
wait_for "pass 2" at_least "$a" dmesg "$(($(calls "$a" dmesg) + 2))"
# The backup just made holds the newest records although its name is 400
# days older: the pass that follows the rotation keeps it whatever its name
# says, so the count rule removes the other one and the new backup is kept
# (and compressed).
just_made=$(backups)
check "one backup stays, the one just made, named in the clock's past" \
  [ "$just_made" != "$(basename "$previous")" -a ! -e "$previous" ]
check "it holds the full log as it was before the rotation" \
  sh -c "gzip -dc '$logdir/$just_made' | head -n 1 | grep -q 'line 000001 before the clock went back'"
check "nothing was reported" [ ! -s "$a/err" -a ! -s "$a/err2" -a ! -s "$a/err3" ]
stop "$pid"

echo "PASS"
