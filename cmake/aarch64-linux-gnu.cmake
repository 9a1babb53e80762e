# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu, whose C library and libstdc++ live in
# /usr/aarch64-linux-gnu). The tests run under qemu-user, which finds the
# target's dynamic loader and libraries there too:
#
#   cmake -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake \
#         -DLUMETER_GTEST_SOURCE=/usr/src/googletest -DLUMETER_LINE_EDITING=OFF
#   cmake --build build-aarch64 && ctest --test-dir build-aarch64

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(LUMETER_TARGET_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, headers and packages of the target only, never the host's;
# programs (the emulator) of the host.
set(CMAKE_FIND_ROOT_PATH ${LUMETER_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No binfmt handler is assumed: ctest, test discovery and the tests that
# start the program themselves put the emulator in front of the binary.
find_program(LUMETER_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(LUMETER_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMETER_QEMU_AARCH64} -L ${LUMETER_TARGET_ROOT})
endif()
