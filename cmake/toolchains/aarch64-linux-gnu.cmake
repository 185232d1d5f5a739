# 64-bit ARM (Debian arm64) with Debian's cross compiler.
set(TALLOWFEN_CROSS_TRIPLE aarch64-linux-gnu)
set(TALLOWFEN_CROSS_PROCESSOR aarch64)
set(TALLOWFEN_CROSS_QEMU qemu-aarch64)
set(TALLOWFEN_DEB_ARCH arm64 CACHE STRING "Debian architecture of the package")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
