# Helpers shared by the board tests: a Debian package on an emulated board
# (the board's release's kernel, systemd as PID 1; tests/board/boards) driven
# by guest/board-driver. Source it after `set -euo pipefail`, then call
# `board_enter <board> <package.deb> <work dir>`: it skips (exit 77) where the
# machine cannot emulate the board, builds or finds the cached guest assets
# (build-assets) and the initramfs with the package, and sets up
#   $work      the test's directory (emptied first; kept for inspection)
#   $initrd    the guest's initramfs: the cached root file system, then the
#              package and the driver
#   $assets    the cached assets (versions: what the board runs)
# and the board's facts of board.sh (board_arch, board_qemu, ...).
# Whatever ends the script, the board is powered off: no qemu is left behind.

board_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
qemu_pid=
qemu_started=

say() { echo "$(date -u +%H:%M:%S) $*"; }
fail() {
  echo "FAIL: $*"
  if [ -n "${serial:-}" ] && [ -f "$serial" ]; then
    echo "last lines of the board's console ($serial):"
    tail -n 30 "$serial" | cut -c1-200
  fi
  exit 1
}
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

board_enter() {
  board_select "$1" || exit 1
  local deb=$2
  work=$3
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the board test needs root (assets, loop-free disk images, qemu)"
    exit 77
  fi
  if ! command -v "$board_qemu" > /dev/null; then
    echo "skipped: no $board_qemu (Debian package qemu-system-arm) on this machine"
    exit 77
  fi
  [ -f "$deb" ] || fail "no package at $deb (the other Debian release's packages come from scripts/stages/52-other-release)"
  trap board_cleanup EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  trap 'exit 129' HUP

  if ! assets=$(board_assets); then
    fail "could not build the board's assets"
  fi
  rm -rf "$work"
  mkdir -p "$work"

  # The package and the driver go into a second archive after the cached
  # root file system; the kernel unpacks both, the second over the first.
  local overlay=$work/overlay
  mkdir -p "$overlay/root" "$overlay/usr/local/sbin" "$overlay/etc/systemd/system/multi-user.target.wants"
  chmod 700 "$overlay/root"
  cp "$deb" "$overlay/root/tallowfen.deb"
  install -m 755 "$board_dir/guest/board-driver" "$overlay/usr/local/sbin/"
  install -m 644 "$board_dir/guest/board-driver.service" "$overlay/etc/systemd/system/"
  ln -s ../board-driver.service "$overlay/etc/systemd/system/multi-user.target.wants/board-driver.service"
  initrd=$work/initrd.cpio
  cp "$assets/rootfs.cpio" "$initrd"
  (cd "$overlay" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >> "$initrd"
  kernel=$assets/vmlinuz
  say "$board_name: $(tr '\n' ' ' < "$assets/versions")($assets)"
}

# Builds the assets when the cache lacks them. Building needs binfmt_misc for
# the guest's maintainer scripts; a machine without it can use assets built
# elsewhere (TALLOWFEN_BOARD_CACHE) but cannot build them.
board_assets() {
  local cache=${TALLOWFEN_BOARD_CACHE:-/var/cache/tallowfen-board}
  mkdir -p "$cache"
  (
    # One build of a board at a time: its other test waits for it.
    flock 8
    if ! "$board_dir/build-assets" --check "$board_name" > /dev/null 2>&1; then
      if ! board_register_binfmt; then
        echo "skipped: $board_binfmt cannot be registered with binfmt_misc here (qemu-user-static)," \
          "so the board's $board_arch root file system cannot be built" >&2
        exit 77
      fi
    fi
    "$board_dir/build-assets" "$board_name"
  ) 8> "$cache/.lock.$board_name"
  local rc=$?
  if [ "$rc" = 77 ]; then exit 77; fi
  return "$rc"
}

# board_boot <name> <disk image> <kernel arguments> [qemu options...]: starts
# the board with its console in $work/<name>.serial and QMP on a pair of FIFOs
# ($qmp_in/$qmp_out, opened on descriptors 7 and 8). Sets qemu_pid and serial.
board_boot() {
  local name=$1 disk=$2 args=$3
  shift 3
  serial=$work/$name.serial
  rm -f "$serial" "$work/qmp.in" "$work/qmp.out"
  mkfifo "$work/qmp.in" "$work/qmp.out"
  exec 7<> "$work/qmp.in" 8<> "$work/qmp.out"
  # The parent-death signal takes qemu down with this script even when the
  # script itself is killed outright.
  setpriv --pdeathsig KILL -- "$board_qemu" \
    -M "$board_machine" -cpu "$board_cpu" -smp 1 -m 1024 -nic none \
    -display none -monitor none -serial "file:$serial" \
    -chardev "pipe,id=qmp,path=$work/qmp" -mon chardev=qmp,mode=control \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyAMA0 rdinit=/sbin/init loglevel=1 systemd.show_status=false $args" \
    -drive "if=none,id=d0,file=$disk,format=raw,cache=writeback" -device virtio-blk-pci,drive=d0 \
    -device qemu-xhci,id=xhci -no-reboot "$@" \
    > "$work/$name.qemu.out" 2>&1 &
  qemu_pid=$!
  qemu_started=$SECONDS
  # The driver's lines as the console gets them, without polling the file:
  # grep passes a line on only once its newline is there, and tail ends
  # with qemu.
  exec 6< <(exec tail -n +1 -F --pid="$qemu_pid" "$serial" 2> /dev/null |
    grep --line-buffered -a -o '@@BOARD .*')
  board_partial=
  local greeting
  read -r -t 120 -u 8 greeting || fail "qemu did not start (see $work/$name.qemu.out)"
  qmp '{"execute":"qmp_capabilities"}'
}

# qmp <json>: one command; fails on an error answer. Events are skipped.
qmp() {
  local line
  printf '%s\n' "$1" >&7
  while read -r -t 60 -u 8 line; do
    case $line in
      *'"return"'*) return 0 ;;
      *'"error"'*) fail "QMP $1: $line" ;;
    esac
  done
  fail "no answer from QMP to $1"
}

# await <seconds> <pattern...>: waits for the next driver line (after
# "@@BOARD ") that matches one of the glob patterns, and sets $line to it.
# Lines that match none are passed over; a driver failure fails the test.
# The bound only keeps a broken board from hanging the run.
await() {
  local bound=$1 deadline=$((SECONDS + $1)) p status
  shift
  while :; do
    if IFS= read -r -t 1 -u 6 line; then
      line=$board_partial$line
      board_partial=
      line=${line#@@BOARD }
      line=${line%$'\r'}
      case $line in fail*) fail "the board says: $line" ;; esac
      for p in "$@"; do
        # shellcheck disable=SC2053
        [[ $line == $p ]] && return 0
      done
      echo "  board: $line"
      continue
    else
      status=$?
      # A read cut short by its timeout keeps what it had read of a line.
      [ "$status" -le 128 ] || board_partial+=$line
    fi
    kill -0 "$qemu_pid" 2> /dev/null || fail "the board stopped while waiting for: $*"
    # Status 128 or less: the end of the stream, which comes only with qemu's.
    [ "$status" -gt 128 ] || sleep 0.1
    [ "$SECONDS" -lt "$deadline" ] || fail "gave up after $bound s waiting for the board to say: $*"
  done
}

# Waits for qemu to end by itself (the guest powered off), else kills it.
board_wait_off() {
  local i
  for ((i = 0; i < ${1:-300} * 10; i++)); do
    kill -0 "$qemu_pid" 2> /dev/null || break
    sleep 0.1
  done
  board_kill
}
board_kill() {
  if [ -n "$qemu_pid" ]; then
    kill -KILL "$qemu_pid" 2> /dev/null || true
    wait "$qemu_pid" 2> /dev/null || true
    qemu_pid=
  fi
  exec 6<&- 7>&- 8<&- 2> /dev/null || true
}
board_cleanup() {
  board_kill
}

# board_facts <directory on the board> <name>: once the board powers itself
# off, copies out of $disk the facts the driver left in /var/log/board
# ($facts) and keeps the driver's copy of a log directory as $out/<name>.
board_facts() {
  board_wait_off 300
  say "the board is off after $((SECONDS - qemu_started)) s"
  disk_copy "$disk" "$work/facts" /board
  facts=$work/facts/board
  rm -rf "${out:?}/$2"
  cp -a "$facts/$1" "$out/$2"
}
# offset <step>: the log's size when the driver marked that step.
offset() { awk -v m="$1" '$1 == m { print $2 }' "$facts/marks"; }

# A fresh ext4 disk as the guest's /var/log: 4 KiB blocks (a 64 MiB image
# would otherwise get 1 KiB ones, unlike the devices' file systems), and no
# auto_da_alloc, which would otherwise flush a file replaced by rename and
# hide a missing fsync.
new_disk() {
  rm -f "$1"
  truncate -s 64M "$1"
  mkfs.ext4 -q -F -b 4096 "$1"
  tune2fs -E mount_opts=noauto_da_alloc "$1" > /dev/null
}
# disk_copy <image> <dir> <path in the file system>: copies a directory of the
# image out, without mounting it. debugfs splits its request at spaces, and
# says nothing in its status when rdump fails: the copy is made into the
# current directory, and checked for.
disk_copy() {
  local image
  image=$(realpath "$1")
  rm -rf "$2"
  mkdir -p "$2"
  (cd "$2" && debugfs -R "rdump $3 ." "$image") > /dev/null 2>&1 || fail "cannot read $3 from $1"
  [ -d "$2/${3##*/}" ] || fail "cannot read $3 from $1"
}

source "$board_dir/board.sh"
source "$board_dir/../log_records.sh"
