# Shared part of the cross toolchains for Debian's cross compilers. The file
# that includes this one sets TALLOWFEN_CROSS_TRIPLE (the GNU triplet, which is
# also Debian's multiarch directory name), TALLOWFEN_CROSS_PROCESSOR and
# TALLOWFEN_CROSS_QEMU (the qemu-user program for the target).
#
# Needs: g++-<triple>, zlib1g-dev:<debian arch> (after dpkg --add-architecture)
# and qemu-user for running the tests.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TALLOWFEN_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${TALLOWFEN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TALLOWFEN_CROSS_TRIPLE}-g++)
# Without these, find_program would pick the host's binutils.
set(CMAKE_AR ${TALLOWFEN_CROSS_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TALLOWFEN_CROSS_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${TALLOWFEN_CROSS_TRIPLE}-strip CACHE FILEPATH "")

# Libraries of the target come from Debian's multiarch directories
# (/usr/lib/<triple>, installed with the :arm64 / :armhf packages); headers
# such as zlib.h are shared by all architectures in /usr/include. The compiler's
# own sysroot, /usr/<triple>, holds libc and libstdc++.
set(CMAKE_LIBRARY_ARCHITECTURE ${TALLOWFEN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${TALLOWFEN_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and gtest_discover_tests, which lists the tests by running the
# binary) run through qemu-user. -L points qemu at the target's loader and
# libraries; a static binary needs neither, but a dynamic one would.
find_program(TALLOWFEN_CROSS_QEMU_PATH ${TALLOWFEN_CROSS_QEMU})
if(TALLOWFEN_CROSS_QEMU_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLOWFEN_CROSS_QEMU_PATH} -L /usr/${TALLOWFEN_CROSS_TRIPLE})
endif()
