#!/usr/bin/env bash
# The service against a log directory that turns hostile:
# - a read-only file system under an existing log, made writable later;
# - the log directory replaced by a file while the service runs;
# - the log file replaced by a directory while the service runs;
# - a log directory the service's user (nobody) may not write to, handed to
#   that user later;
# - links where the log file and backups are expected, under the unit's
#   capabilities: none is followed, nothing outside the directory changes,
#   and no backup is lost.
# Each asserts what is kept, what is reported on standard error, and that
# writing resumes once the fault is gone.
#
# Usage: file_system_test.sh <tallowfen binary>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_enter "$@"

limit=$((5 * 1024 * 1024))
failures() { lines_starting "$1" "Failed to write to log, "; }
has_failures() { [ "$(failures "$1")" -ge "$2" ]; }
# matching <file> <extended regex>: lines of the file that match it whole.
matching() { grep -cxE "$2" "$1" || true; }
stamp_re='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}\.[0-9]{3}'
# A log from an earlier run, <n> bytes short of the size limit.
previous_log() {
  seq -f 'line %06g of the previous run' 1 200000 > "$log"
  truncate -s $((limit - $1 - 1)) "$log"
  echo >> "$log"
  cp "$log" "$work/previous"
}

echo "--- a read-only file system under the log"
mount_varlog
mkdir -p "$logdir"
printf 'previous run\n' > "$log"
mount -o remount,bind,ro /var/log
a=$work/a
fakes "$a"
printf 'usb one\n' > "$a/seq/lsusb.1"
printf 'usb two\n' > "$a/seq/lsusb.default"
printf 'kernel\n' > "$a/seq/dmesg.default"
start "$a" "$a/out" "$a/err"
ro=$pid
wait_for "pass 1" at_least "$a" dmesg 1
wait_for "the failures of pass 1" has_failures "$a/err" 3
check "one line per record: the file cannot be opened, and is not moved aside" \
  [ "$(matching "$a/err" "Failed to write to log, open $log: read-only file system")" -eq 3 ]
check "the old log is untouched" [ "$(cat "$log")" = "previous run" -a "$(ls "$logdir")" = log.log ]
mount -o remount,bind,rw /var/log
wait_for "the change of pass 2" has_records 1
check "once writable, the next change is appended to the old log" \
  [ "$(head -n1 "$log")" = "previous run" -a "$(contents)" = "INFO usb two" ]
check "no backup was made" [ "$(ls "$logdir")" = log.log ]
check "no more failures" [ "$(failures "$a/err")" -eq 3 ]
check "the service kept running" kill -0 "$ro"
stop "$ro"

echo "--- the log directory replaced by a file"
mount_varlog
mkdir -p "$logdir"
previous_log 500
b=$work/b
fakes "$b"
printf 'usb one\n' > "$b/seq/lsusb.1"
printf '%400s\n' 'usb two, too big for the file' > "$b/seq/lsusb.2"
printf 'usb three\n' > "$b/seq/lsusb.default"
printf 'kernel one\n' > "$b/seq/dmesg.1"
printf 'kernel two\n' > "$b/seq/dmesg.default"
start "$b" "$b/out" "$b/err"
dir_file=$pid
wait_for "the records of pass 1" has_records 3
mv "$logdir" /var/log/brenmoor/moved
printf 'in the way\n' > "$logdir"
wait_for "the failures of pass 2" has_failures "$b/err" 2
check "the rotation cannot make the directory, the next record cannot look at the file" \
  [ "$(cat "$b/err")" = "Failed to write to log, can't make directories for new logfile: mkdir $logdir: not a directory
Failed to write to log, error getting log file info: stat $log: not a directory" ]
moved=/var/log/brenmoor/moved/log.log
check "the moved directory keeps the old log whole" \
  cmp -s -n $((limit - 500)) "$moved" "$work/previous"
check "... with the records made before the fault" \
  [ "$(contents "$moved")" = "$startup
INFO usb one
INFO kernel one" ]
check "the file in the way is untouched" [ "$(cat "$logdir")" = "in the way" ]
rm "$logdir"
wait_for "the change of pass 3" has_records 1
check "once the way is clear, the next change makes the directory and the file" \
  [ "$(contents)" = "INFO usb three" ]
check "two failures in all" [ "$(failures "$b/err")" -eq 2 ]
stop "$dir_file"

echo "--- the log file replaced by a directory"
mount_varlog
mkdir -p "$logdir"
previous_log 500
c=$work/c
fakes "$c"
printf 'usb one\n' > "$c/seq/lsusb.1"
printf '%400s\n' 'usb two, too big for the file' > "$c/seq/lsusb.default"
printf 'kernel\n' > "$c/seq/dmesg.default"
start "$c" "$c/out" "$c/err"
file_dir=$pid
wait_for "the records of pass 1" has_records 3
mv "$log" "$logdir/moved.log"
mkdir "$log"
printf 'keep me\n' > "$log/inside"
wait_for "pass 2" at_least "$c" dmesg 2
wait_for "the record of pass 2" test -f "$log"
check "the directory was moved aside under a backup name, whole" \
  [ "$(matching <(ls -p "$logdir") "log-$stamp_re\.log/")" -eq 1 ]
moved_dir=$(ls -d "$logdir"/log-*.log)
check "... with what it held" [ "$(cat "$moved_dir/inside")" = "keep me" ]
check "the record of pass 2 is in a new log file" \
  [ "$(contents)" = "INFO $(printf '%400s' 'usb two, too big for the file')" ]
check "the records before it stayed with the moved file" \
  [ "$(contents "$logdir/moved.log")" = "$startup
INFO usb one
INFO kernel" ]
check "nothing was reported" [ ! -s "$c/err" ]
check "the backup pass left the directory alone" [ -d "$moved_dir" ]
stop "$file_dir"

echo "--- a log directory the service's user may not write to"
mount_varlog
mkdir -p "$logdir"
printf 'previous run, root'"'"'s\n' > "$log"
d=$work/d
fakes "$d"
chmod 777 "$d"
printf 'usb one\n' > "$d/seq/lsusb.1"
printf 'usb two\n' > "$d/seq/lsusb.default"
printf 'kernel one\n' > "$d/seq/dmesg.1"
printf 'kernel two\n' > "$d/seq/dmesg.default"
# A copy the other user can surely reach, wherever the build tree lives.
install -m 755 "$binary" "$work/tallowfen"
binary=$work/tallowfen
launcher=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
start "$d" "$d/out" "$d/err"
launcher=()
unwritable=$pid
wait_for "the failures of pass 1" has_failures "$d/err" 3
check "the service runs as nobody" [ "$(stat -c %U /proc/"$unwritable")" = nobody ]
check "one line per record: the old file cannot be appended to nor moved aside" \
  [ "$(matching "$d/err" "Failed to write to log, can't rename log file: rename $log $logdir/log-$stamp_re\.log: permission denied")" -eq 3 ]
check "the old log is untouched" [ "$(ls "$logdir")" = log.log ]
chown nobody "$logdir"
wait_for "the record of pass 2" has_records 1
check "with the directory its own, the USB record of pass 2 is lost: the new file cannot be given root's ownership" \
  [ "$(tail -n1 "$d/err")" = "Failed to write to log, chown $log: operation not permitted" -a "$(failures "$d/err")" -eq 4 ]
check "the kernel record of the same pass is written to the new file" \
  [ "$(contents)" = "INFO kernel two" -a "$(stat -c %U "$log")" = nobody ]
mapfile -t left < <(backups)
check "the old log is the backup, whole, and stays uncompressed (nobody cannot give the copy root's ownership)" \
  [ "${#left[@]}" -ge 1 -a "$(cat "$logdir/${left[0]}")" = "previous run, root's" ]
check "... beside it at most the empty twin the failed compression made" \
  [ "${#left[@]}" -eq 1 -o \( "${#left[@]}" -eq 2 -a "${left[1]:-}" = "${left[0]}.gz" -a ! -s "$logdir/${left[1]:-}" \) ]
check "the service kept running" kill -0 "$unwritable"
stop "$unwritable"

echo "--- links where the log file and backups are expected, under the unit's capabilities"
mount_varlog
mkdir -p "$logdir"
printf 'not for the log\n' > /var/log/secret
chmod 0600 /var/log/secret
yesterday=log-$(date -u -d "now - 1 day" +%Y-%m-%dT%H-%M-%S.%3N).log
newer=log-$(date -u -d "now - 1 hour" +%Y-%m-%dT%H-%M-%S.%3N).log
printf 'records of yesterday\n' > "$logdir/$yesterday"
ln -s /var/log/secret "$log"                    # the log file
ln -s /var/log/secret "$logdir/$newer"          # a backup newer than the real one
ln -s /var/log/made.gz "$logdir/$yesterday.gz"  # the real backup's compressed copy
e=$work/e
fakes "$e"
printf 'usb\n' > "$e/seq/lsusb.default"
printf 'kernel\n' > "$e/seq/dmesg.default"
launcher=(setpriv --bounding-set -all,+chown,+dac_override,+syslog --inh-caps -all)
start "$e" "$e/out" "$e/err"
launcher=()
wait_for "the records of pass 1" has_records 3
wait_for "pass 2" at_least "$e" dmesg 2
check "the records are in a new log file, a regular one; nothing was reported" \
  [ -f "$log" -a ! -L "$log" -a "$(contents)" = "$startup
INFO usb
INFO kernel" -a ! -s "$e/err" ]
check "the file outside is untouched, and nothing was made outside" \
  [ "$(cat /var/log/secret)" = "not for the log" -a "$(stat -c %a /var/log/secret)" = 600 -a ! -e /var/log/made.gz ]
moved=$(find "$logdir" -maxdepth 1 -type l -name 'log-*.log' ! -name "$newer")
check "the link that was the log file is moved aside whole" \
  [ -n "$moved" -a "$(readlink "$moved")" = /var/log/secret ]
check "the link named as a newer backup stays, and pushed no backup out" \
  [ "$(readlink "$logdir/$newer")" = /var/log/secret -a "$(cat "$logdir/$yesterday")" = "records of yesterday" ]
check "the backup whose .gz name is a link stays uncompressed, the link as it was" \
  [ "$(readlink "$logdir/$yesterday.gz")" = /var/log/made.gz ]
stop "$pid"

echo "PASS"
