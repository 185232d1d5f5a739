#!/usr/bin/env bash
# The service binary end to end, as it ships: in a private mount namespace
# with a scratch directory bound onto /var/log, fake lsusb and dmesg first in
# PATH whose output changes from call to call, and libfaketime running the
# service's clocks (the 900 s pause included) a hundred times faster.
#
# Usage: service_test.sh <tallowfen binary>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
set -euo pipefail

. "$(dirname "$0")/lib.sh"
e2e_enter "$@"
mount_varlog

usbA=$'Bus 001.Port 001: Dev 001, Class=root_hub, Driver=xhci_hcd/4p, 480M\n    |__ Port 001: Dev 002, If 0, Class=Hub, Driver=hub/4p, 480M\n'
usbB=$'Bus 001.Port 001: Dev 001, Class=root_hub, Driver=xhci_hcd/4p, 480M\n'
kern1=$'[    1.000000] usb 1-1: device descriptor read/64, error -71\n'
kern2=$'[    1.000000] usb 1-1: device descriptor read/64, error -71\n[  902.5] EXT4-fs warning: mounting unchecked fs\n'

echo "--- first run: passes, changes, pauses, SIGTERM in a pause"
a=$work/a
fakes "$a"
printf '%s' "$usbA" > "$a/seq/lsusb.1"
printf '%s' "$usbA" > "$a/seq/lsusb.2"
printf '%s' "$usbB" > "$a/seq/lsusb.default"  # from pass 3 on
printf '%s' "$kern1" > "$a/seq/dmesg.1"
printf '%s' "$kern1" > "$a/seq/dmesg.2"
printf '%s' "$kern1" > "$a/seq/dmesg.3"
printf '%s' "$kern2" > "$a/seq/dmesg.default"  # from pass 4 on
start "$a" "$a/out" "$a/err"
first=$pid

wait_for "the records of the first pass" has_records 3
check "start-up record, then the USB and kernel records of pass 1" \
  [ "$(contents | head -n3)" = "$(printf '%s\n%s\n%s' "$startup" "$(as_record "$usbA")" "$(as_record "$kern1")")" ]
check "the probes ran their command lines" \
  [ "$(head -n1 "$a/calls.lsusb")|$(head -n1 "$a/calls.dmesg")" = "-t|--level=err,warn,crit,alert,emerg" ]
wait_for "the kernel record of pass 4" has_records 5
wait_for "pass 5 to start" at_least "$a" lsusb 5
check "a change is recorded whole in its pass; nothing for unchanged outputs" \
  [ "$(contents)" = "$(printf '%s\n%s\n%s\n%s\n%s' "$startup" "$(as_record "$usbA")" \
       "$(as_record "$kern1")" "$(as_record "$usbB")" "$(as_record "$kern2")")" ]
check "records of passes 1 and 3 are at least two pauses apart" \
  [ $(($(epoch_of 4) - $(epoch_of 3))) -ge 1800 ]
check "records of passes 3 and 4 are at least one pause apart" \
  [ $(($(epoch_of 5) - $(epoch_of 4))) -ge 900 ]

# Pass 5 ran unchanged; a short real wait puts the service a few seconds
# into its 900 s pause.
wait_for "pass 5 to end" at_least "$a" dmesg 5
sleep 0.3
before=$(cat "$log" | md5sum)
kill -TERM "$first"
status=0
wait "$first" || status=$?
check "SIGTERM ends the service by its default action (status $status)" [ "$status" -eq 143 ]
check "no final record" [ "$(cat "$log" | md5sum)" = "$before" ]
check "nothing on standard error while every write succeeds" [ ! -s "$a/err" ]
check "nothing on standard output" [ ! -s "$a/out" ]

echo "--- restart: current outputs recorded again; SIGTERM while a probe runs"
# The fakes keep counting: the new run's second pass hangs in lsusb.
touch "$a/seq/lsusb.$(($(calls "$a" lsusb) + 2)).hang"
start "$a" "$a/out2" "$a/err2"
second=$pid
wait_for "the records of the restart's first pass" has_records 8
check "start-up record, then the unchanged outputs again" \
  [ "$(contents | tail -n3)" = "$(printf '%s\n%s\n%s' "$startup" "$(as_record "$usbB")" "$(as_record "$kern2")")" ]
wait_for "the hanging probe" test -s "$a/hang.pid"
before=$(cat "$log" | md5sum)
kill -TERM "$second"
status=0
wait "$second" || status=$?
check "SIGTERM during a probe ends the service at once (status $status)" [ "$status" -eq 143 ]
check "no record after SIGTERM" [ "$(cat "$log" | md5sum)" = "$before" ]
check "the probe's child is left alone" kill -0 "$(cat "$a/hang.pid")"

echo "--- a log directory that cannot be created; standard error a closed pipe"
mkdir "$work/readonly"
mount_varlog --bind "$work/readonly"
mount -o remount,bind,ro /var/log
c=$work/c
d=$work/d
for dir in "$c" "$d"; do
  fakes "$dir"
  printf 'usb one\n' > "$dir/seq/lsusb.1"
  printf 'usb two\n' > "$dir/seq/lsusb.default"
  printf 'kernel\n' > "$dir/seq/dmesg.default"
done
start "$c" "$c/out" "$c/err"
third=$pid
# The reader of the service's standard error ends at once.
{
  env PATH="$d/bin:$PATH" TZ=UTC LD_PRELOAD="$faketime_lib" FAKETIME="+0 x$speed" \
    ASAN_OPTIONS=verify_asan_link_order=0 "$binary" > /dev/null 2>&3 3>&- &
  echo $! > "$d/pid"
} 3>&1 | true
fourth=$(cat "$d/pid")
pids+=("$fourth")

failure_lines() { grep -c '^Failed to write to log, ' "$c/err" || true; }
has_failure_lines() { [ "$(failure_lines)" -ge "$1" ]; }
wait_for "pass 2 to end" at_least "$c" dmesg 2
wait_for "pass 2 to end" at_least "$d" dmesg 2
sleep 0.3
check "one failure line per record: start-up, two of pass 1, one of pass 2" [ "$(failure_lines)" -eq 4 ]
check "every line of standard error is a failure line ending in a line feed" \
  [ "$(wc -l < "$c/err")" -eq 4 -a "$(tail -c1 "$c/err" | od -An -c | tr -d ' ')" = '\n' ]
check "the failure names the directory" \
  grep -q '^Failed to write to log, can.t make directories for new logfile: .*/var/log/brenmoor' "$c/err"
check "the service keeps running" kill -0 "$third"
check "a closed standard error does not end the service" kill -0 "$fourth"
check "nothing was written under /var/log" [ -z "$(ls -A "$work/readonly")" ]

echo "PASS"
