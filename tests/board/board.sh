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
