#!/usr/bin/env bash
# Rotation where records used to be lost:
# - a log file handed to another user (65534:4, mode 0640), with the
#   capabilities of the old unit (CAP_CHOWN and CAP_SYSLOG only: root is then
#   bound by the permission bits) and with those of the unit now
#   (CAP_DAC_OVERRIDE as well): the new file is written through the
#   descriptor that made it, and the old log's bytes are whole in the backup;
# - an empty log file that cannot be opened: it is never made a backup, and
#   the backup that holds records survives every pass;
# - a log file that cannot be opened once, because the system runs out of
#   descriptors or the disk fails for a moment (EMFILE, EIO): that record is
#   reported lost and nothing moves, the next records are appended and the
#   backup stays; refused by the file itself (EACCES), the log is moved aside
#   and a new one started;
# - a backup name already taken at the rotation's millisecond, so that the
#   new backup is named ahead of the clock: its pass keeps it.
#
# Usage: rotation_test.sh <tallowfen binary> <refuse_log_open library>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_enter "$@"
refuse_open=$(preloadable "$(realpath "$2")")

limit=$((5 * 1024 * 1024))
old_caps=+chown,+syslog
unit_caps=+chown,+dac_override,+syslog  # CapabilityBoundingSet= of the unit
failures() { lines_starting "$1" "Failed to write to log, "; }
has_failures() { [ "$(failures "$1")" -ge "$2" ]; }
# A log from an earlier run, <n> bytes short of the size limit, so that the
# start-up record rotates it.
previous_log() {
  seq -f 'line %06g of the previous run' 1 200000 > "$log"
  truncate -s $((limit - $1 - 1)) "$log"
  echo >> "$log"
  cp "$log" "$work/previous"
}
# The bytes of backup <name>, compressed or not.
backup_bytes() { case $1 in *.gz) gzip -dc "$logdir/$1" ;; *) cat "$logdir/$1" ;; esac; }
only_backup() { [ "$(backups)" = "$1" ]; }
owner_mode() { stat -c %u:%g:%a "$1"; }
# A copy that every capability set can reach, wherever the build tree lives.
install -m 755 "$binary" "$work/tallowfen"
binary=$work/tallowfen

for run in old unit; do
  caps=${run}_caps
  echo "--- a full log file owned by another user, capabilities $run ($caps)"
  mount_varlog
  mkdir -p "$logdir"
  previous_log 100
  chown 65534:4 "$log"
  chmod 0640 "$log"
  d=$work/$run
  fakes "$d"
  printf 'usb one\n' > "$d/seq/lsusb.1"
  printf 'usb two\n' > "$d/seq/lsusb.default"
  printf 'kernel\n' > "$d/seq/dmesg.default"
  launcher=(setpriv --bounding-set "-all,${!caps}" --inh-caps -all)
  start "$d" "$d/out" "$d/err"
  wait_for "the records of passes 1 and 2" has_records 4
  check "every record is in the new log file" [ "$(contents)" = "$startup
INFO usb one
INFO kernel
INFO usb two" ]
  check "nothing was reported" [ ! -s "$d/err" ]
  check "the new log file has the old one's owner, group and mode" [ "$(owner_mode "$log")" = 65534:4:640 ]
  if [ "$run" = unit ]; then
    wait_for "the backup compressed" only_backup "$(backups | grep '\.gz$' || true)"
  fi
  mapfile -t left < <(backups)
  check "one backup" [ "${#left[@]}" -eq 1 ]
  check "... holding the old log whole" cmp -s <(backup_bytes "${left[0]}") "$work/previous"
  check "... with the old log's owner, group and mode" [ "$(owner_mode "$logdir/${left[0]}")" = 65534:4:640 ]
  if [ "$run" = old ]; then
    check "without CAP_DAC_OVERRIDE the backup cannot be read, so it stays uncompressed" \
      [ "${left[0]%.log}" != "${left[0]}" ]
  else
    check "with it the backup is compressed" [ "${left[0]%.gz}" != "${left[0]}" ]
    stop "$pid"
    start "$d" "$d/out2" "$d/err2"
    wait_for "the records of the restart" has_records 7
    check "after a restart the log file is appended to, not rotated" \
      [ "$(contents | tail -n 3)" = "$startup
INFO usb two
INFO kernel" -a "$(backups)" = "${left[0]}" -a ! -s "$d/err2" ]
  fi
  launcher=()
  stop "$pid"
done

echo "--- an empty log file owned by another user, capabilities old"
mount_varlog
mkdir -p "$logdir"
: > "$log"
chown 65534:4 "$log"
chmod 0640 "$log"
older=log-$(stamp "now - 1 day").log.gz
printf 'older records\n' | gzip -c > "$logdir/$older"
e=$work/empty
fakes "$e"
printf 'usb\n' > "$e/seq/lsusb.default"
printf 'kernel\n' > "$e/seq/dmesg.default"
launcher=(setpriv --bounding-set "-all,$old_caps" --inh-caps -all)
start "$e" "$e/out" "$e/err"
launcher=()
wait_for "the records of pass 1" has_records 3
wait_for "pass 2" at_least "$e" dmesg 2
check "the empty file was replaced, not made a backup; the records are written" \
  [ "$(contents)" = "$startup
INFO usb
INFO kernel" -a ! -s "$e/err" -a "$(owner_mode "$log")" = 65534:4:640 ]
check "the backup with records stays" [ "$(backups)" = "$older" -a "$(backup_bytes "$older")" = "older records" ]
stop "$pid"

echo "--- an empty log file, and no log file can be opened for writing"
mount_varlog
mkdir -p "$logdir"
: > "$log"
printf 'older records\n' | gzip -c > "$logdir/$older"
r=$work/refused
fakes "$r"
printf 'usb one\n' > "$r/seq/lsusb.1"
printf 'usb two\n' > "$r/seq/lsusb.default"
printf 'kernel\n' > "$r/seq/dmesg.default"
preload=$refuse_open
start "$r" "$r/out" "$r/err"
preload=
wait_for "pass 2" at_least "$r" dmesg 2
wait_for "the failures of pass 2" has_failures "$r/err" 4
check "each record is reported lost" \
  [ "$(grep -cxF "Failed to write to log, can't open new logfile: open $log: permission denied" "$r/err")" -eq "$(failures "$r/err")" ]
check "no backup was made of the empty file: the backup with records stays, alone" \
  [ "$(backups)" = "$older" -a "$(backup_bytes "$older")" = "older records" ]
stop "$pid"

for err in EMFILE EIO EACCES; do
  echo "--- one open of a small log file fails with $err"
  mount_varlog
  mkdir -p "$logdir"
  printf 'a line of the previous run\n' > "$log"
  printf 'older records\n' | gzip -c > "$logdir/$older"
  o=$work/once-$err
  fakes "$o"
  printf 'usb\n' > "$o/seq/lsusb.default"
  printf 'kernel\n' > "$o/seq/dmesg.default"
  preload=$refuse_open
  launcher=(env "REFUSE_LOG_OPEN_ERRNO=$err" REFUSE_LOG_OPEN_COUNT=1)
  start "$o" "$o/out" "$o/err"
  preload=
  launcher=()
  wait_for "the records of pass 1" has_records 2
  wait_for "pass 2" at_least "$o" dmesg 2
  if [ "$err" = EACCES ]; then
    check "refused by the file: nothing reported, all of pass 1 in a new log file" \
      [ ! -s "$o/err" -a "$(contents)" = "$startup
INFO usb
INFO kernel" ]
    one_new_gz() { local b; b=$(backups); [ "$b" != "$older" ] && [ "${b%.log.gz}" != "$b" ] && [ "$(wc -l <<< "$b")" = 1 ]; }
    wait_for "the old log compressed, the backup before it deleted" one_new_gz
    check "... holding the old log" [ "$(backup_bytes "$(backups)")" = "a line of the previous run" ]
  else
    description=$([ "$err" = EMFILE ] && echo "too many open files" || echo "input/output error")
    check "the start-up record is reported lost, with the open's error" \
      [ "$(cat "$o/err")" = "Failed to write to log, open $log: $description" ]
    check "the records of pass 1 are appended to the old log" \
      [ "$(head -n1 "$log")" = "a line of the previous run" -a "$(contents)" = "INFO usb
INFO kernel" ]
    check "no backup was made and the older one stays" \
      [ "$(backups)" = "$older" -a "$(backup_bytes "$older")" = "older records" ]
  fi
  stop "$pid"
done

echo "--- a backup named at the very millisecond of the rotation"
mount_varlog
mkdir -p "$logdir"
previous_log 100
printf 'leftover\n' | gzip -c > "$logdir/log-2024-03-05T14-07-09.000.log.gz"
c=$work/collision
fakes "$c"
printf 'usb\n' > "$c/seq/lsusb.default"
printf 'kernel\n' > "$c/seq/dmesg.default"
# A stopped wall clock: the rotation finds its name taken and takes the next
# millisecond, one ahead of the clock of its pass.
clock=("FAKETIME=2024-03-05 14:07:09" FAKETIME_DONT_FAKE_MONOTONIC=1)
start "$c" "$c/out" "$c/err"
wait_for "the records of pass 1" has_records 3
wait_for "one backup, the rotation's, compressed" only_backup log-2024-03-05T14-07-09.001.log.gz
check "it holds the old log whole" \
  cmp -s <(backup_bytes log-2024-03-05T14-07-09.001.log.gz) "$work/previous"
check "nothing was reported" [ ! -s "$c/err" ]
stop "$pid"

echo "PASS"
