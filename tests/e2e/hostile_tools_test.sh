#!/usr/bin/env bash
# The service against tools that misbehave, pass by pass:
#   1. lsusb prints 3 MB of random bytes (NULs, broken UTF-8) between two
#      markers; dmesg floods its standard error with 20 MB, then prints a line;
#   2. lsusb never ends; dmesg is killed by a signal after printing a line;
#   3. lsusb forks a background child that keeps the pipes open, and exits 0;
#      dmesg prints a line;
#   4. lsusb prints a line.
# A hung run ends at the 120 s bound (1.2 s here, with the clock 100 times
# faster), counts as failed and leaves no process behind; so does the one
# whose child holds the pipes. Then the service started with SIGCHLD ignored
# still learns its children's exit status and records their outputs.
#
# Usage: hostile_tools_test.sh <tallowfen binary>
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_enter "$@"
mount_varlog

a=$work/a
fakes "$a"
{
  printf 'BEGIN-BLOB\n'
  head -c $((3 * 1024 * 1024)) /dev/urandom
  printf '\n\xff\xfe\xc3(\xe2\x82 \xf0\x28\x8c\x28\0\0END-BLOB\n'
} > "$a/seq/lsusb.1"
cat > "$a/seq/dmesg.1.sh" <<'EOF'
head -c $((20 * 1024 * 1024)) /dev/zero | tr '\0' 'e' >&2
printf 'kernel after a flood\n'
EOF
touch "$a/seq/lsusb.2.hang"
cat > "$a/seq/dmesg.2.sh" <<'EOF'
printf 'kernel, then killed\n'
kill -SEGV $$
EOF
cat > "$a/seq/lsusb.3.sh" <<EOF
sleep 100000 &
echo \$! > '$a/background.pid'
printf 'usb from a tool that left a child behind\n'
exit 0
EOF
printf 'kernel three\n' > "$a/seq/dmesg.3"
printf 'usb four\n' > "$a/seq/lsusb.default"
printf 'kernel three\n' > "$a/seq/dmesg.default"
start "$a" "$a/out" "$a/err"
service=$pid
wait_for "pass 1" at_least "$a" dmesg 1
wait_for "the records of pass 4" at_least "$a" lsusb 4
wait_for "the records of pass 4" has_records 9

blob=$a/seq/lsusb.1
at=$(grep -abo -m1 'BEGIN-BLOB' "$log" | head -n1 | cut -d: -f1)
size=$(stat -c %s "$blob")
check "the 3 MB output is in the log byte for byte (less its final line feed)" \
  cmp -s -n $((size - 1)) -i "$at:0" "$log" "$blob"
check "... followed by the closing space and line feed" \
  [ "$(tail -c +$((at + size)) "$log" | head -c 2 | od -An -c | tr -d ' ')" = '\n' ]
contents 2>/dev/null | grep -av '^INFO BEGIN-BLOB' > "$work/rest" || true
expected="$startup
INFO kernel after a flood
ERRO getLsUsb error
INFO 
INFO 
ERRO getLsUsb error
INFO kernel three
INFO usb four"
check "the other records, in order: a hung or abandoned run fails, a killed tool counts as empty" \
  [ "$(cat "$work/rest")" = "$expected" ]
check "the flood reached neither the log nor the service's output" \
  [ ! -s "$a/err" -a ! -s "$a/out" -a -z "$(grep -a eeeeeeee "$log" | head -c1)" ]
gone() { ! kill -0 "$1" 2>/dev/null; }
check "the hung tool is gone" gone "$(cat "$a/hang.pid")"
check "the background child is gone" gone "$(cat "$a/background.pid")"
no_children() { [ -z "$(cat /proc/"$service"/task/*/children 2>/dev/null | tr -d ' ')" ]; }
wait_for "the pass to end" at_least "$a" dmesg 4
wait_for "no child of the service" no_children
check "the service keeps running" kill -0 "$service"
stop "$service"

echo "--- started with SIGCHLD ignored"
check "the launcher really starts it with SIGCHLD ignored" \
  [ $(( 0x$(bash -c "trap '' CHLD; exec grep SigIgn /proc/self/status" | cut -f2) & (1 << 16) )) -ne 0 ]
mount_varlog
b=$work/b
fakes "$b"
printf 'usb\n' > "$b/seq/lsusb.default"
printf 'kernel\n' > "$b/seq/dmesg.default"
launcher=(bash -c "trap '' CHLD; exec \"\$@\"" with-sigchld-ignored)
start "$b" "$b/out" "$b/err"
launcher=()
wait_for "the records of pass 1" has_records 3
check "the probes' outputs are recorded, no getLsUsb error" \
  [ "$(contents)" = "$startup
INFO usb
INFO kernel" ]
stop "$pid"

echo "PASS"
