# Helpers shared by the end-to-end tests of the service binary. Source it from
# a test script after `set -euo pipefail`, then call `e2e_enter "$@"` with the
# script's arguments: it skips (exit 77) without root or a mount namespace,
# re-runs the script in a private mount namespace, and sets up
#   $binary       the service binary (the script's first argument)
#   $work         a scratch directory, removed at exit with everything the
#                 test started
#   $log          /var/log/brenmoor/tallowfen/log.log
#   $faketime_lib libfaketime's preload library
# /var/log itself is left to the script (mount_varlog, or a mount of its own).

speed=100
log=/var/log/brenmoor/tallowfen/log.log
logdir=/var/log/brenmoor/tallowfen

e2e_enter() {
  binary=$(realpath "$1")
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root for a private mount namespace over /var/log"
    exit 77
  fi
  if [ -z "${TALLOWFEN_E2E_INSIDE:-}" ]; then
    if ! unshare -m true 2>/dev/null; then
      echo "skipped: cannot make a private mount namespace here (unshare -m)"
      exit 77
    fi
    TALLOWFEN_E2E_INSIDE=1 exec unshare -m --propagation private "$0" "$@"
  fi
  faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n1 || true)
  if [ -z "$faketime_lib" ]; then
    echo "FAIL: libfaketime is not installed (Debian package libfaketime)"
    exit 1
  fi
  work=$(mktemp -d)
  chmod 755 "$work"
  pids=()
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    { wait "$pid"; } 2>/dev/null || true
  done
  for f in "$work"/*/hang.pid; do
    [ -e "$f" ] && kill -KILL "$(cat "$f")" 2>/dev/null || true
  done
  while umount -R /var/log 2>/dev/null; do :; done
  rm -rf "$work"
}

# preloadable <library>: a path to it that LD_PRELOAD can hold. The loader
# splits that list at spaces and colons, so a library built in a clone whose
# path has either is copied into $work first.
preloadable() {
  case $1 in
    *[\ :]*)
      local copy
      copy=$work/preload.$(basename "$1" | tr ' :' '__')
      cp "$1" "$copy"
      echo "$copy"
      ;;
    *) echo "$1" ;;
  esac
}

# A fresh scratch directory (or a mount given as arguments to `mount`) on
# /var/log, on top of whatever the test mounted there before.
mount_varlog() {
  while umount -R /var/log 2>/dev/null; do :; done
  if [ $# -eq 0 ]; then
    local dir
    dir=$(mktemp -d -p "$work" varlog.XXXX)
    chmod 755 "$dir"
    mount --bind "$dir" /var/log
  else
    mount "$@" /var/log
  fi
}

fail() {
  echo "FAIL: $*"
  if [ -f "$log" ]; then echo "records:"; contents | cut -c1-200; fi
  exit 1
}
check() {  # check <description> <command...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
# Waits for a condition; the bound only keeps a broken service from hanging
# the test run, it measures nothing.
wait_for() {
  local what=$1; shift
  for ((i = 0; i < 2400; i++)); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  fail "gave up waiting for: $what"
}

# fakes <dir> [names...]: fake tools (lsusb and dmesg unless named) in
# <dir>/bin. Call n of <name> runs <dir>/seq/<name>.<n>.sh with bash if it
# exists, else prints <dir>/seq/<name>.<n>, or <name>.default past the
# scripted calls; with a file <name>.<n>.hang it never ends instead. Each
# call adds a line to calls.<name>.
fakes() {
  local dir=$1 name names
  shift
  names=("$@")
  [ ${#names[@]} -gt 0 ] || names=(lsusb dmesg)
  mkdir -p "$dir/bin" "$dir/seq"
  for name in "${names[@]}"; do
    cat > "$dir/bin/$name" <<SCRIPT
#!/bin/bash
echo "\$*" >> '$dir/calls.$name'
n=\$(wc -l < '$dir/calls.$name')
if [ -e '$dir/seq/$name.'\$n.hang ]; then echo \$\$ > '$dir/hang.pid'; exec sleep 100000; fi
if [ -e '$dir/seq/$name.'\$n.sh ]; then exec bash '$dir/seq/$name.'\$n.sh; fi
f='$dir/seq/$name.'\$n
[ -e "\$f" ] || f='$dir/seq/$name.default'
exec cat "\$f"
SCRIPT
    chmod 755 "$dir/bin/$name"
  done
}
calls() { if [ -f "$1/calls.$2" ]; then wc -l < "$1/calls.$2"; else echo 0; fi; }
at_least() { [ "$(calls "$1" "$2")" -ge "$3" ]; }

# start <dir> <stdout> <stderr>: runs the service with the fakes of <dir>
# first in PATH; sets $pid. The array `launcher` goes before the binary (to
# run it as another user, say), `clock` holds libfaketime's settings (by
# default a clock running $speed times faster), and `preload` names a library
# to preload before libfaketime.
launcher=()
clock=("FAKETIME=+0 x$speed")
preload=
start() {
  "${launcher[@]}" env PATH="$1/bin:$PATH" TZ=UTC LD_PRELOAD="${preload:+$preload:}$faketime_lib" "${clock[@]}" \
    ASAN_OPTIONS=verify_asan_link_order=0 "$binary" > "$2" 2> "$3" &
  pid=$!
  pids+=("$pid")
}
# stop <pid>: SIGKILL and reap.
stop() {
  kill -KILL "$1" 2>/dev/null || true
  { wait "$1"; } 2>/dev/null || true
}

source "$(dirname "${BASH_SOURCE[0]}")/../log_records.sh"
record_count() {
  local esc=$'\e' file=${1:-$log}
  [ -f "$file" ] || { echo 0; return; }
  grep -ac "^${esc}\[[0-9]*m[A-Z ]\{4\}${esc}\[0m\[" "$file" || true
}
has_records() { [ "$(record_count)" -ge "$1" ]; }
# "LEVEL message" of each record, without the times.
contents() { records "$@" | cut -f1,3 | tr '\t' ' '; }
epoch_of() { date -u -d "$(records | sed -n "${1}p" | cut -f2)" +%s; }
as_record() { local m=${1%$'\n'}; printf 'INFO %s' "${m//$'\n'/\\n}"; }
startup="INFO <Startup> Logging system was initialized. Logging level is set to: info"

# Lines of <file> that start with <text>.
lines_starting() { grep -c "^$2" "$1" || true; }
# The backup names of the log directory (compressed or not), sorted.
backups() { ls "$logdir" 2>/dev/null | grep -E '^log-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}\.[0-9]{3}\.log(\.gz)?$' || true; }
# The backup stamp for a time `date -d` understands, e.g. "now - 2 days".
stamp() { date -u -d "$1" +%Y-%m-%dT%H-%M-%S.%3N; }
