# 32-bit big-endian PowerPC G4 with AltiVec, run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_C_FLAGS_INIT "-mcpu=7400 -maltivec -mabi=altivec")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=7400 -maltivec -mabi=altivec")
set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# qemu's default CPU has no AltiVec; binfmt is not registered, so name qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -cpu g4 -L /usr/powerpc-linux-gnu)
