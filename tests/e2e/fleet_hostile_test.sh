#!/usr/bin/env bash
# tallowfen-history, the real binary, on a collector's root that holds more
# than devices or changes while it is read:
#  - lost+found, dot-directories and a device heard from but with nothing
#    recorded yet are no devices, or no errors: every view ends with status 0;
#  - a device whose clock jumped to 2099 once and came back: what it wrote
#    after is still in its window, and its last record is the last written;
#  - a device directory swapped for a link to another device's directory
#    between the listing and the reading (a preloaded library does it once
#    the root is listed): the summary and the timeline never follow it;
#  - TMPDIR full or missing under a fleet whose timeline needs the temporary
#    file: what fits is shown, in time order, the rest told, status 1; with
#    room, the same fleet is shown whole;
#  - the same fleet under address-space limits from a few MiB up: each view
#    ends with its own status and a message, never killed by a signal (a
#    reading thread that cannot be started, memory that runs out).
#
# Usage: fleet_hostile_test.sh <tallowfen-history binary> <swap library>
# Exits 77 (skipped) when not root or when no mount namespace can be made.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
. "$here/lib.sh"
e2e_enter "$@"
swap_lib=$(preloadable "$(realpath "$2")")
history=$binary

# A record as a collector stores it: level, UTC time, the message, the
# closing space and line feed (the message filled to 44 columns).
record() {  # record <level> <time> <message>
  printf '%s[%s] %-44s \n' "$1" "$2" "$3"
}
startup="<Startup> Logging system was initialized. Logging level is set to: info"
root_hub="/:  Bus 01.Port 1: Dev 1, Class=root_hub, Driver=xhci_hcd/4p, 480M"
stick="$root_hub
    |__ Port 2: Dev 3, If 0, Class=Mass Storage, Driver=usb-storage, 480M"

root=$work/root
mkdir -p "$root"/{dev-a,dev-b,dev-c,lost+found,.snapshots/dev-x,.trash}
{ record INFO 2026-03-04T10:00:00Z "$startup"; record INFO 2026-03-04T10:00:00Z "$root_hub"
  record INFO 2026-03-04T10:15:00Z "$stick"; } > "$root/dev-a/log.log"
echo "2026-03-04T10:20:00Z heartbeat" > "$root/dev-a/last-heard"
# dev-b: a start dated 2099 by a bad real-time clock, then the right time.
{ record INFO 2026-03-04T10:00:00Z "$startup"; record INFO 2026-03-04T10:00:00Z "$root_hub"
  record INFO 2099-01-01T00:00:00Z "$startup"; record INFO 2099-01-01T00:00:00Z "$root_hub"
  record INFO 2026-03-04T10:05:00Z "$startup"; record INFO 2026-03-04T10:05:00Z "$stick"
  record INFO 2026-03-04T10:10:00Z "[    3.100000] usb 1-2: over-current change"; } > "$root/dev-b/log.log"
echo "2026-03-04T10:21:00Z heartbeat" > "$root/dev-b/last-heard"
# dev-c: heard, nothing recorded yet.
echo "2026-03-04T10:22:00Z heartbeat" > "$root/dev-c/last-heard"
# What a file system or a person keeps in the root: not devices.
cp "$root/dev-a/log.log" "$root/lost+found/log.log"
cp "$root/dev-a/log.log" "$root/.snapshots/dev-x/log.log"
cp "$root/dev-a/log.log" "$root/.trash/log.log"
export TZ=UTC

run() {  # run <name> <arguments...>: out in $work/<name>.out, err, status
  local name=$1 status=0
  shift
  "$history" "$@" > "$work/$name.out" 2> "$work/$name.err" || status=$?
  echo "$status" > "$work/$name.status"
  echo "--- tallowfen-history $* (status $status)"
  head -n 30 "$work/$name.out" | cut -c 1-300
  cat "$work/$name.err"
}
status_of() { cat "$work/$1.status"; }

echo "--- lost+found, dot-directories, a device with nothing recorded yet"
FAKETIME="@2026-03-04 10:30:00" LD_PRELOAD=$faketime_lib run summary --fleet "$root" --summary --json
check "the summary: status 0, no message" test "$(status_of summary)" -eq 0 -a ! -s "$work/summary.err"
check "the summary: a row for each of dev-a, dev-b and dev-c, nothing else" \
  test "$(sed -E 's/.*"device":"([^"]*)".*/\1/' "$work/summary.out" | tr '\n' ' ')" = "dev-a dev-b dev-c "
check "dev-c: heard at 10:22, nothing recorded" grep -qxF \
  '{"kind":"summary","device":"dev-c","last_heard":"2026-03-04T10:22:00Z","last_heard_utc":"2026-03-04T10:22:00Z","usb_added_count":0,"usb_removed_count":0,"kernel_new_count":0,"probe_failure_count":0,"silent":false}' \
  "$work/summary.out"
run timeline --fleet "$root"
check "the timeline: status 0, no message, no entry of lost+found or a dot-directory" \
  test "$(status_of timeline)" -eq 0 -a ! -s "$work/timeline.err" -a "$(grep -c ' dev-x \| lost+found \| \.trash ' "$work/timeline.out" || true)" -eq 0
run warnings --fleet "$root" --warnings
check "the warnings: status 0" test "$(status_of warnings)" -eq 0 -a ! -s "$work/warnings.err"

echo "--- a clock that jumped to 2099 and came back"
check "dev-b's last record is the last written, 10:10, its last start 10:05" grep -qF \
  '"device":"dev-b","last_record":"2026-03-04T10:10:00Z","last_record_utc":"2026-03-04T10:10:00Z","last_start":"2026-03-04T10:05:00Z"' "$work/summary.out"
run window --fleet "$root" --device dev-b --utc --since "2026-03-04 10:01" --until "2026-03-04 10:30"
check "within 10:01 to 10:30: dev-b's start at 10:05, the stick and the kernel line after 2099" \
  test "$(grep -c '^2026-03-04T10:\(05\|10\):00Z  dev-b  ' "$work/window.out")" -eq 3
run window-summary --fleet "$root" --device dev-b --summary --json --since "2026-03-04 10:01"
check "the summary's window counts them too" grep -qF \
  '"usb_added_count":1,"usb_removed_count":0,"kernel_new_count":0' "$work/window-summary.out"

echo "--- a device directory swapped for a link once the root is listed"
outside=$work/outside
mkdir -p "$outside"
record INFO 2026-03-04T10:00:00Z "$startup" > "$outside/log.log"
record INFO 2026-03-04T10:00:00Z "/:  Bus 09.Port 1: Dev 1, Class=root_hub, Driver=outside/1p, 480M" >> "$outside/log.log"
echo "2099-01-01T00:00:00Z heartbeat" > "$outside/last-heard"
for view in summary timeline; do
  if [ -L "$root/dev-a" ]; then
    rm "$root/dev-a"
    mv "$root/dev-a.moved" "$root/dev-a"
  fi
  args=(--fleet "$root")
  [ "$view" = summary ] && args+=(--summary --json)
  SWAP_ROOT=$root SWAP_NAME=dev-a SWAP_TARGET=$outside LD_PRELOAD=$swap_lib run "swap-$view" "${args[@]}"
  check "$view: dev-a was swapped for a link" test -L "$root/dev-a"
  check "$view: status 1, dev-a reported as no directory" \
    test "$(status_of "swap-$view")" -eq 1 -a "$(grep -c "open $root/dev-a: \(not a directory\|too many levels of symbolic links\)" "$work/swap-$view.err")" -eq 1
  check "$view: nothing of the link's target read" \
    test "$(grep -c 'Bus 09\|outside/1p\|"last_heard":"2099' "$work/swap-$view.out" || true)" -eq 0
  check "$view: dev-b read as before" grep -q 'dev-b' "$work/swap-$view.out"
done

echo "--- a fleet whose timeline needs the temporary file, TMPDIR full or missing"
big=$work/big
mkdir -p "$big/dev-00000"
{
  record INFO 2026-03-04T10:00:00Z "$startup"
  lines=""
  for i in $(seq 1 100); do
    lines+="[   $i.000000] some driver: a kernel line long enough to fill a list of eight kilobytes, number $i"$'\n'
  done
  record INFO 2026-03-04T10:00:00Z "${lines%$'\n'}"
} > "$big/dev-00000/log.log"
for i in $(seq 1 4999); do
  d=$(printf 'dev-%05d' "$i")
  mkdir "$big/$d"
  ln "$big/dev-00000/log.log" "$big/$d/log.log"
done
mkdir -p "$work/tmp" "$work/full"
mount -t tmpfs -o size=64k tmpfs "$work/full"
TMPDIR=$work/tmp run big-whole --fleet "$big" --json
check "with room: status 0, every device's two entries" \
  test "$(status_of big-whole)" -eq 0 -a "$(wc -l < "$work/big-whole.out")" -eq 10000
for tmp in "$work/full" "$work/missing"; do
  name=big-$(basename "$tmp")
  TMPDIR=$tmp run "$name" --fleet "$big" --json
  shown=$(wc -l < "$work/$name.out")
  check "$name: status 1, the temporary file's failure and what was not shown told" \
    test "$(status_of "$name")" -eq 1 -a "$(grep -c '(temporary file): \(no space left on device\|no such file or directory\)' "$work/$name.err")" -eq 1 \
      -a "$(grep -c "^tallowfen-history: $((10000 - shown)) entries not shown: no room to keep them in time order$" "$work/$name.err")" -eq 1
  check "$name: most of it shown, whole lines in time order" \
    test "$shown" -gt 5000 -a "$shown" -lt 10000 -a "$(grep -vc '^{"time":"2026-03-04T10:00:00Z",.*}$' "$work/$name.out" || true)" -eq 0
done
umount "$work/full"

echo "--- the same fleet under address-space limits"
# grep reads all of ldd's output: with -q it could stop early and, under
# pipefail, ldd's SIGPIPE would make the test say no sanitizer.
if ldd "$history" | grep 'libasan\|libtsan' > /dev/null; then
  echo "(a sanitizer build reserves more address space than any limit leaves: skipped)"
else
  short=0
  for view in "" --summary --warnings; do
    for ((limit = 6144; limit <= 40960; limit += 2048)); do
      status=0
      # shellcheck disable=SC2086 # no argument for the timeline
      (ulimit -v "$limit"; exec "$history" --fleet "$big" $view) > "$work/limited.out" 2> "$work/limited.err" ||
        status=$?
      # Where the dynamic loader itself finds no room, the tool never ran.
      if [ "$status" = 127 ] && grep -q 'error while loading shared libraries' "$work/limited.err"; then
        continue
      fi
      [ "$status" -lt 128 ] || { cat "$work/limited.err"; fail "${view:-timeline} under $limit KiB: killed by signal $((status - 128))"; }
      if [ "$status" != 0 ]; then
        [ -s "$work/limited.err" ] || fail "${view:-timeline} under $limit KiB: status $status and no message"
      fi
      if [ -s "$work/limited.out" ] && [ "$(tail -c 1 "$work/limited.out" | od -An -c | tr -d ' ')" != '\n' ]; then
        fail "${view:-timeline} under $limit KiB: the output ends within a line"
      fi
      grep -q 'out of memory after reading' "$work/limited.err" && short=$((short + 1))
    done
  done
  echo "ok: every view at every limit: its own status, a message, whole lines ($short runs stopped reading when memory ran short)"
fi
echo "PASS"
