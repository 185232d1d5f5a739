#!/usr/bin/env bash
# Power cuts on a real kernel and file system, around a rotation:
#   power_cut_test.sh <board> <tallowfen_*_<arch>.deb> <work dir>
# /var/log is an ext4 virtio disk (4 KiB blocks, noauto_da_alloc) that lives
# from boot to boot. In each boot the driver (guest/board-driver) installs the
# package, lets the service finish whatever the last cut left, reports the
# backups, fills the log so that the next record rotates and starts the
# service; it then reports the rotation, the deletion of the uncompressed
# backup and each record once written for good. This script kills qemu (the
# guest's page cache goes, as in a power cut) at a moment of the schedule
# below, measured from the rotation or the deletion as the guest saw them, and
# checks a copy of the disk: e2fsck finds nothing wrong once the journal is
# replayed; the old log's bytes are whole (the uncompressed backup, a
# complete .gz, or the log file the rotation had not yet renamed on disk);
# never a broken .gz alone; every record reported before the cut is in the
# log. The next boot then has to finish the job: one complete .gz with those
# bytes. Plain emulation here: under -icount the guest's writeback and journal
# timers would not match the moment of the cut.
#   TALLOWFEN_BOARD_CUTS  the schedule, "anchor+seconds" words (default below)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

board_enter "$1" "$2" "$3/power-cut.run"
read -r -a schedule <<< "${TALLOWFEN_BOARD_CUTS:-rotated+0 rotated+0.3 rotated+0.8 deleted+0 deleted+0.5 deleted+1 deleted+2 deleted+3 deleted+4 deleted+6}"
disk=$work/varlog.img
new_disk "$disk"

failures=()
problem() {
  echo "PROBLEM (cut $k): $*"
  failures+=("cut $k: $*")
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# The backups the guest reports after finishing the job; the one holding the
# bytes filled before the last cut must be there, whole.
check_finished() {
  # What this boot finds is the previous cut's outcome: report it as that cut's.
  local k=$((k - 1))
  local backups=() found=
  while :; do
    await 2400 'backup *' 'filled *' 'end ok'
    case $line in
      'backup '*) backups+=("${line#backup }") ;;
      *) break ;;
    esac
  done
  if [ -n "$expected" ]; then
    local b
    for b in "${backups[@]}"; do
      case $b in *" $expected") found=$b ;; *" broken") problem "next boot left a broken backup: $b" ;; esac
    done
    if [ -n "$found" ]; then
      echo "ok: the next boot finished the job: ${found%% *} holds the old log's bytes"
    else
      problem "the next boot has no backup with the old log's bytes (backups: ${backups[*]:-none})"
    fi
  fi
}

# check_cut <image>: the state a cut left, read from a copy of the disk.
check_cut() {
  local copy=$work/cut.img dir=$work/cut.$k
  cp --sparse=always "$1" "$copy"
  # Mounting would replay the journal; so does this, and nothing more.
  e2fsck -y -E journal_only "$copy" > "$work/cut.$k.replay" 2>&1 || true
  if e2fsck -fn "$copy" > "$work/cut.$k.fsck" 2>&1; then
    echo "ok: e2fsck -fn finds the file system clean"
  else
    problem "e2fsck -fn: $(tail -n 5 "$work/cut.$k.fsck" | tr '\n' ' ')"
  fi
  disk_copy "$copy" "$dir" /brenmoor/tallowfen
  dir=$dir/tallowfen
  echo "files after the cut: $(cd "$dir" && for f in *; do printf '%s(%s) ' "$f" "$(stat -c %s "$f")"; done)"
  local whole= f gz_bad=
  for f in "$dir"/log-*.log; do
    [ -e "$f" ] || continue
    [ "$(sha256sum < "$f" | cut -d' ' -f1)" = "$expected" ] && whole="uncompressed backup ${f##*/}"
  done
  for f in "$dir"/log-*.log.gz; do
    [ -e "$f" ] || continue
    if gzip -t "$f" 2> /dev/null; then
      [ "$(zcat "$f" | sha256sum | cut -d' ' -f1)" = "$expected" ] && whole="compressed backup ${f##*/}"
    else
      gz_bad=${f##*/}
    fi
  done
  if [ -z "$whole" ] && [ -f "$dir/log.log" ] &&
     [ "$(head -c "$filled_size" "$dir/log.log" | sha256sum | cut -d' ' -f1)" = "$expected" ]; then
    whole="the log file itself (the rename had not reached the disk)"
  fi
  if [ -n "$whole" ]; then
    echo "ok: the old log's bytes are whole: $whole${gz_bad:+ (beside an incomplete $gz_bad)}"
  else
    problem "the old log's bytes are lost${gz_bad:+ (only an incomplete $gz_bad)}"
  fi
  local h missing=0
  for h in "${written[@]}"; do
    if ! sed 's/\x1b\[[0-9]*m//g' "$dir/log.log" 2> /dev/null | grep -F -- "$h" > /dev/null; then
      problem "a record reported written is gone: $h"
      missing=$((missing + 1))
    fi
  done
  [ "$missing" = 0 ] && echo "ok: all ${#written[@]} records reported written before the cut are in the log"
}

expected=
landed=()
for ((k = 1; k <= ${#schedule[@]}; k++)); do
  cut=${schedule[k - 1]}
  anchor=${cut%+*} delay=${cut#*+}
  say "=== cut $k of ${#schedule[@]}: at $cut s"
  board_boot "cut$k" "$disk" "board.mode=powercut board.cut=$k"
  check_finished
  [[ $line == 'filled '* ]] || fail "the board did not fill the log: $line"
  read -r _ expected filled_size <<< "$line"
  await 1200 'rotated *'
  t_rotated=$(now)
  t_deleted=
  if [ "$anchor" = deleted ]; then
    await 1200 'deleted *'
    t_deleted=$(now)
  fi
  sleep "$delay"
  kill -KILL "$qemu_pid"
  t_cut=$(now)
  wait "$qemu_pid" 2> /dev/null || true
  qemu_pid=
  # What the guest reported before the cut is all that reached the console.
  mapfile -t written < <(grep -a -o '@@BOARD written .*' "$serial" | sed 's/^@@BOARD written //; s/\r$//')
  if [ -z "$t_deleted" ] && grep -aq '@@BOARD deleted' "$serial"; then
    where="$(since "$t_rotated" "$t_cut") s after the rotation, just after the delete"
  elif [ -z "$t_deleted" ]; then
    where="$(since "$t_rotated" "$t_cut") s after the rotation, before the delete"
  else
    where="$(since "$t_rotated" "$t_cut") s after the rotation, $(since "$t_deleted" "$t_cut") s after the delete"
  fi
  say "cut $k landed $where; ${#written[@]} records reported written"
  landed+=("cut $k ($cut): $where")
  check_cut "$disk"
done

say "=== a last boot to finish the last cut's job"
board_boot final "$disk" "board.mode=powercut board.final=1"
check_finished
[ "$line" = 'end ok' ] || fail "the last boot ended with: $line"
board_wait_off 300

echo "--- where the cuts landed:"
printf '%s\n' "${landed[@]}"
if [ ${#failures[@]} -gt 0 ]; then
  echo "--- ${#failures[@]} problems:"
  printf '%s\n' "${failures[@]}"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "1 passed, 0 failed"
