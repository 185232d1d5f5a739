# 32-bit ARM hard-float (Debian armhf) with Debian's cross compiler.
set(TALLOWFEN_CROSS_TRIPLE arm-linux-gnueabihf)
set(TALLOWFEN_CROSS_PROCESSOR arm)
set(TALLOWFEN_CROSS_QEMU qemu-arm)
set(TALLOWFEN_DEB_ARCH armhf CACHE STRING "Debian architecture of the package")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
