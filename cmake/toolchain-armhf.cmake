# Cross build for 32-bit ARM (ARMv7, hard float) with Debian's arm-linux-gnueabihf toolchain
# (packages g++-arm-linux-gnueabihf and libc6-dev-armhf-cross). Test programs run under qemu-arm
# with the cross C library as its root, both when CTest runs them and when GoogleTest's discovery
# lists their tests at build time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ORVEX_ARMHF_TRIPLE arm-linux-gnueabihf)
set(ORVEX_ARMHF_SYSROOT /usr/${ORVEX_ARMHF_TRIPLE})

set(CMAKE_C_COMPILER ${ORVEX_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORVEX_ARMHF_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${ORVEX_ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ORVEX_QEMU_ARM NAMES qemu-arm qemu-arm-static)
if(ORVEX_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVEX_QEMU_ARM} -L ${ORVEX_ARMHF_SYSROOT})
endif()
