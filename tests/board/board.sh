# What one emulated board is: `board_select <board>` reads its line from
# tests/board/boards and sets
#   board_suite        the Debian release of its root file system and kernel
#   board_arch         the Debian architecture of its packages
#   board_kernel_meta  the metapackage that names the release's kernel
#   board_qemu         qemu-system binary, with board_machine and board_cpu
#   board_user_qemu    the qemu-user binary that runs its programs here
#   board_binfmt       the binfmt_misc entry mmdebstrap needs for its scripts
# Fails (status 1, a message on standard error) for a board not in the table.
board_table=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/boards

board_names() { awk '!/^#/ && NF { print $1 }' "$board_table"; }

board_select() {
  local line
  line=$(awk -v b="$1" '!/^#/ && $1 == b' "$board_table")
  if [ -z "$line" ]; then
    echo "no board $1 (known: $(board_names | tr '\n' ' '))" >&2
    return 1
  fi
  read -r board_name board_suite board_arch _ <<< "$line"
  case $board_arch in
    arm64)
      board_kernel_meta=linux-image-arm64
      board_qemu=qemu-system-aarch64 board_machine=virt board_cpu=cortex-a53
      board_user_qemu=qemu-aarch64 board_binfmt=qemu-aarch64
      ;;
    armhf)
      # Debian's 32-bit multiplatform kernel (LPAE flavour) on a Cortex-A15,
      # with the machine's memory map kept below 4 GiB for it.
      board_kernel_meta=linux-image-armmp-lpae
      board_qemu=qemu-system-arm board_machine=virt,highmem=off board_cpu=cortex-a15
      board_user_qemu=qemu-arm board_binfmt=qemu-arm
      ;;
    *)
      echo "board $1: no emulation known for $board_arch" >&2
      return 1
      ;;
  esac
}

# board_register_binfmt: makes sure binfmt_misc runs the board's programs
# through qemu-user (the guest's maintainer scripts need it while its root
# file system is built). A machine with systemd as PID 1 registers the
# interpreters when qemu-user-static is installed; elsewhere (a container, a
# chroot) this mounts binfmt_misc and registers the entry that the package
# ships: binfmt-support's (Debian 12) or systemd-binfmt's (Debian 13, whose
# qemu-user-binfmt ships no other). Fails when the entry is still missing.
board_register_binfmt() {
  local misc=/proc/sys/fs/binfmt_misc
  if [ ! -e "$misc/register" ]; then
    mount -t binfmt_misc binfmt_misc "$misc" 2> /dev/null || return 1
  fi
  if [ ! -e "$misc/$board_binfmt" ]; then
    if [ -f "/usr/share/binfmts/$board_binfmt" ]; then
      update-binfmts --import "$board_binfmt" > /dev/null 2>&1 || true
    elif [ -f "/usr/lib/binfmt.d/$board_binfmt.conf" ]; then
      grep -v '^[#;]' "/usr/lib/binfmt.d/$board_binfmt.conf" > "$misc/register" 2> /dev/null || true
    fi
  fi
  [ -e "$misc/$board_binfmt" ] || return 1
  # binfmt-support may have imported it disabled.
  echo 1 > "$misc/$board_binfmt"
}
