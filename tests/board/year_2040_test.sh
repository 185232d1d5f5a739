#!/usr/bin/env bash
# A board's package with the board's wall clock past 2038:
#   year_2040_test.sh <board> <tallowfen_*_<arch>.deb> <work dir>
# The board installs the package, lets its first pass run in the present,
# then sets the clock to 2040-01-01 and starts the service twice: first beside
# a lone backup named in 2026, which the age rule (31 days) must prune; then
# with the log filled to just under the limit, so that its first record
# rotates. Checked here: every record written after the clock change carries
# a 2040 time; the rotation names its backup with the 2040 time, compresses
# it whole and keeps it; tallowfen-history, run on the board, reads the log
# directory with its times in order. On 32-bit ARM this is the C library, the
# C++ library and the kernel of a real board at a time a 32-bit time_t
# cannot hold. The log stays in <work dir>/year-2040-log.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

board_enter "$1" "$2" "$3/year-2040.run"
out=$3
disk=$work/varlog.img
new_disk "$disk"

say "booting the board (install, then two starts at 2040)"
board_boot year2040 "$disk" board.mode=year2040
while :; do
  await 2400 'phase *' 'clock *' 'end *'
  case $line in
    'phase '* | 'clock '*) say "$line" ;;
    'end ok') break ;;
    *) fail "the board ended with: $line" ;;
  esac
done
board_facts y2040-log year-2040-log

echo "--- the log directory before the start at $(cat "$facts/y2040.now" | cut -c1-4):"
cat "$facts/y2040.before.ls"
echo "--- after the first start at 2040:"
cat "$facts/y2040.started.ls"
check "the backup named in 2026 is pruned as older than 31 days" \
  bash -c "! grep -q '^log-2026-' '$facts/y2040.started.ls'"

# The records of the first start at 2040: in the log from the install mark to
# the started mark, which the rotation has since moved into the backup.
echo "--- after the start with a full log:"
cat "$facts/y2040.rotated.ls"
mapfile -t backups < <(grep -E '^log-.*\.log\.gz$' "$facts/y2040.rotated.ls" || true)
check "the rotation left one compressed backup and no uncompressed one" \
  test "${#backups[@]}" = 1 -a -z "$(grep -E '^log-.*\.log$' "$facts/y2040.rotated.ls" || true)"
check "  ... named with the 2040 time (${backups[0]:-none})" \
  bash -c "[[ '${backups[0]:-}' =~ ^log-2040-01-01T[0-9]{2}-[0-9]{2}-[0-9]{2}\.[0-9]{3}\.log\.gz$ ]]"
check "  ... holding the full log's bytes, whole" \
  test "$(cat "$facts/y2040.gz.sha")" = "$(cat "$facts/y2040.full.sha")"
zcat "$out/year-2040-log/${backups[0]}" > "$work/backup.log"
head -c "$(offset started)" "$work/backup.log" | tail -c +$(($(offset install) + 1)) > "$work/at-2040"
records "$work/at-2040" | cut -f2 > "$work/times"
records "$out/year-2040-log/log.log" | cut -f2 >> "$work/times"
echo "--- the times of the records written after the clock change:"
cat "$work/times"
check "records were written at 2040, in both starts" test "$(wc -l < "$work/times")" -ge 4
check "  ... every one of them dated 2040-01-01" \
  test -z "$(grep -v '^2040-01-01T[0-9:]*Z$' "$work/times" || true)"
check "  ... in order" bash -c "LC_ALL=C sort -c '$work/times'"

echo "--- tallowfen-history on the board, on this log directory:"
cat "$facts/y2040.history" "$facts/y2040.history.err"
check "tallowfen-history reads it whole (status $(cat "$facts/y2040.history.status"))" \
  test "$(cat "$facts/y2040.history.status")" = 0 -a ! -s "$facts/y2040.history.err"
sed -n 's/^\([0-9][^ ]*\)  .*/\1/p' "$facts/y2040.history" > "$work/history.times"
check "  ... its entries in time order" bash -c "LC_ALL=C sort -c '$work/history.times'"
check "  ... the last of them at 2040, the restarts there among them" \
  test "$(tail -n 1 "$work/history.times" | cut -c1-4)" = 2040 \
  -a "$(grep -c '^2040-[^ ]*  restart  ' "$facts/y2040.history")" -ge 1
echo "the log is kept in $out/year-2040-log"
echo "1 passed, 0 failed"
