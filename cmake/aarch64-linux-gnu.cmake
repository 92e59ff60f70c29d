# Cross-builds Linux ARM64 (aarch64) programs with Debian's cross compiler;
# CTest runs them through qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(HUEMILL_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${HUEMILL_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${HUEMILL_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${HUEMILL_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program static, the tests too: an ARM C library installed beside the
# cross one (a multiarch package) would otherwise be found by the loader, and
# a newer one than the cross loader makes programs hang.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(HUEMILL_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(HUEMILL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HUEMILL_QEMU})
endif()
