#!/usr/bin/env bash
# SIGKILL at random moments while the backup pass compresses a large backup,
# many times over. After every kill the backup exists whole: either still
# uncompressed, byte for byte (perhaps beside a partial .gz, which counts as
# its twin), or as a complete .gz that decompresses to the same bytes. The
# next start always finishes the job.
#
# Usage: kill_compression_test.sh <tallowfen binary> [rounds]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
e2e_enter "$@"
rounds=${2:-30}

mount_varlog -t tmpfs -o size=64m tmpfs
mkdir -p "$logdir"
# A full-size backup of lines that compress slowly enough to be caught at it.
head -c $((4 * 1024 * 1024)) /dev/urandom | base64 > "$work/big"
truncate -s $((5 * 1024 * 1024)) "$work/big"
backup=$logdir/log-$(stamp "now - 1 hour").log
a=$work/a
fakes "$a"
printf 'usb\n' > "$a/seq/lsusb.default"
printf 'kernel\n' > "$a/seq/dmesg.default"

reset() {
  rm -rf "${logdir:?}"/*
  cp "$work/big" "$backup"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
compressed() { [ ! -e "$backup" ]; }
started_compressing() { [ -e "$backup.gz" ]; }

# One undisturbed run shows when compression starts and how long it takes.
reset
begin=$(now_ms)
start "$a" "$a/out" "$a/err"
wait_for "compression to start" started_compressing
first=$(($(now_ms) - begin))
wait_for "compression to end" compressed
took=$(($(now_ms) - begin - first))
stop "$pid"
check "an undisturbed run compresses the backup whole" cmp -s <(gzip -dc "$backup.gz") "$work/big"
echo "compression starts after ${first} ms and takes ${took} ms"

during=0
for ((round = 1; round <= rounds; round++)); do
  reset
  # Anywhere from just before compression starts to a little after it ends.
  span=$((first + took + took / 2 + 1))
  delay=$((first / 2 + RANDOM % span))
  start "$a" "$a/out" "$a/err"
  sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  stop "$pid"
  if [ -e "$backup" ]; then
    cmp -s "$backup" "$work/big" || fail "round $round: the uncompressed backup is not whole"
    if [ -e "$backup.gz" ]; then during=$((during + 1)); fi
    # The next start finishes the job.
    start "$a" "$a/out" "$a/err"
    wait_for "round $round: the next start to compress" compressed
    stop "$pid"
  fi
  gzip -t "$backup.gz" 2>/dev/null || fail "round $round: the compressed backup is not complete"
  cmp -s <(gzip -dc "$backup.gz") "$work/big" ||
    fail "round $round: the compressed backup does not hold the same bytes"
  [ "$(backups)" = "$(basename "$backup").gz" ] || fail "round $round: other backups: $(backups)"
done
echo "ok: $rounds kills, $during of them half-way through compressing; the backup was whole every time"
check "some kills landed half-way through compressing" [ "$during" -gt 0 ]
check "nothing was reported" [ ! -s "$a/err" ]

echo "PASS"
