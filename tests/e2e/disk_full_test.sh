#!/usr/bin/env bash
# The service on a full disk: a small tmpfs on /var/log, filled up.
# - Every record that cannot be written costs one failure line and nothing
#   else; the service keeps running, and once space is freed the next change
#   is written. An output whose record was lost counts as recorded.
# - A record that the disk fills up in the middle of (the end of the log's
#   last page still free, no page after it): the part that got in is cut
#   away again, so the log holds whole records only, and the next record,
#   once there is space, starts a line of its own.
# - A rotation on the full disk: the full log file becomes the backup whole;
#   the pass after it cannot compress it and leaves it as it is (the previous
#   backup goes by the count rule, as after any rotation); the next start,
#   with space again, compresses it to the same bytes.
#
# Usage: disk_full_test.sh <tallowfen binary>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_enter "$@"

# Fills the file system under /var/log to the last page.
fill_disk() {
  dd if=/dev/zero of=/var/log/filler bs=64k 2>/dev/null || true
  [ "$(df --output=avail /var/log | tail -n1 | tr -d ' ')" -eq 0 ]
}
enospc="Failed to write to log, write $log: no space left on device"

echo "--- every record lost on a full disk is reported once; writing resumes"
mount_varlog -t tmpfs -o size=256k tmpfs
mkdir -p "$logdir"
check "the disk is full" fill_disk
a=$work/a
fakes "$a"
printf 'usb one\n' > "$a/seq/lsusb.1"
printf 'usb two\n' > "$a/seq/lsusb.2"
printf 'usb three\n' > "$a/seq/lsusb.default"
printf 'kernel\n' > "$a/seq/dmesg.default"
start "$a" "$a/out" "$a/err"
full=$pid
failures() { lines_starting "$a/err" "Failed to write to log, "; }
has_failures() { [ "$(failures)" -ge "$1" ]; }
wait_for "pass 2" at_least "$a" dmesg 2
wait_for "the failure of pass 2" has_failures 4
check "one failure line per lost record: start-up, usb and kernel of pass 1, usb of pass 2" \
  [ "$(failures)" -eq 4 ]
check "each names the log file and the full disk" \
  [ "$(grep -cxF "$enospc" "$a/err")" -eq 4 -a "$(wc -l < "$a/err")" -eq 4 ]
check "nothing of the lost records reached the file" [ ! -s "$log" ]
check "the service keeps running" kill -0 "$full"
rm /var/log/filler
wait_for "the change of pass 3" has_records 1
wait_for "pass 4" at_least "$a" dmesg 4
check "with space again the next change is written, and only it" \
  [ "$(contents)" = "INFO usb three" ]
check "no failure line after space came back" [ "$(failures)" -eq 4 ]
stop "$full"

echo "--- a record torn by the full disk is cut away: whole records only"
mount_varlog -t tmpfs -o size=256k tmpfs
mkdir -p "$logdir"
t=$work/torn
fakes "$t"
printf 'usb one\n' > "$t/seq/lsusb.1"
# More than the rest of the log's page: the write stops part-way.
seq -f 'usb two, line %04g of a tree too long for the last free page' 1 200 > "$t/seq/lsusb.2"
printf 'usb three\n' > "$t/seq/lsusb.default"
printf 'kernel\n' > "$t/seq/dmesg.default"
start "$t" "$t/out" "$t/err"
torn=$pid
wait_for "the records of pass 1" has_records 3
before=$(stat -c %s "$log")
check "the disk is full but for the rest of the log's page" fill_disk
wait_for "the failure of pass 2" test -s "$t/err"
check "one failure line, as for any lost record" [ "$(cat "$t/err")" = "$enospc" ]
check "the log holds the records of pass 1, whole, and nothing of pass 2" \
  [ "$(contents)" = "$startup
INFO usb one
INFO kernel" -a "$(stat -c %s "$log")" = "$before" ]
rm /var/log/filler
wait_for "the change of pass 3" has_records 4
check "with space again the next record follows, on a line of its own" [ "$(contents)" = "$startup
INFO usb one
INFO kernel
INFO usb three" ]
check "no other failure" [ "$(cat "$t/err")" = "$enospc" ]
stop "$torn"

echo "--- a rotation on a full disk keeps the full file whole as the backup"
mount_varlog -t tmpfs -o size=8m tmpfs
mkdir -p "$logdir"
limit=$((5 * 1024 * 1024))
# The previous run's log, 1000 bytes short of the limit: the start-up record
# still fits, the first USB record rotates.
seq -f 'line %06g of the previous run, to be kept whole through every fault' 1 100000 \
  > "$work/previous"
truncate -s $((limit - 1001)) "$work/previous"
echo >> "$work/previous"
cp "$work/previous" "$log"
old_stamp=$(stamp "now - 1 day")
head -c 65536 /dev/urandom > "$work/random"
gzip -c "$work/random" > "$logdir/log-$old_stamp.log.gz"
# A second name for the previous backup, so that its deletion after the
# rotation frees no space.
ln "$logdir/log-$old_stamp.log.gz" /var/log/previous-backup
check "the disk is full" fill_disk
b=$work/b
fakes "$b"
printf '%2000s\n' 'usb of passes 1 and 2' > "$b/seq/lsusb.1"
cp "$b/seq/lsusb.1" "$b/seq/lsusb.2"
printf 'usb after space came back\n' > "$b/seq/lsusb.default"
: > "$b/seq/dmesg.default"
start "$b" "$b/out" "$b/err"
rotating=$pid
wait_for "the failed record of pass 1" test -s "$b/err"
# The backup pass runs right after the rotation; pass 2 comes a pause later
# and has nothing new.
wait_for "pass 2" at_least "$b" dmesg 2
mapfile -t left < <(backups)
check "one backup, left uncompressed: ${left[*]:-none}" \
  [ "${#left[@]}" -eq 1 -a "${left[0]:-}" != "${left[0]%.log}.log.gz" ]
backup=$logdir/${left[0]}
check "the backup is the previous log whole, then the start-up record" \
  cmp -s -n $((limit - 1000)) "$backup" "$work/previous"
check "... and nothing else" [ "$(contents "$backup")" = "$startup" ]
check "the previous backup went by the count rule" [ ! -e "$logdir/log-$old_stamp.log.gz" ]
check "no partial compressed file is left" [ -z "$(ls "$logdir" | grep '\.gz$' || true)" ]
check "the record that could not be written is the only failure" \
  [ "$(cat "$b/err")" = "$enospc" ]
check "the new log file is empty" [ ! -s "$log" ]
rm /var/log/filler
wait_for "the record of pass 2" has_records 1
check "with space again the next change is written to the new file" \
  [ "$(contents)" = "INFO usb after space came back" ]
cp "$backup" "$work/backup"
stop "$rotating"
start "$b" "$b/out2" "$b/err2"
gone() { [ ! -e "$backup" ]; }
wait_for "the next start to compress the backup" gone
check "the next start compressed it to the same bytes" \
  cmp -s <(gzip -dc "$backup.gz") "$work/backup"
check "no failure at the next start" [ ! -s "$b/err2" ]

echo "PASS"
