# 32-bit big-endian PowerPC, run under qemu-user. Everything is built for the
# G3 (no vector unit); only the AltiVec kernels in codec/vector get the vector
# flags (see codec/CMakeLists.txt), and the library installs them only on a
# processor that reports the unit.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
set(CMAKE_C_FLAGS_INIT "-mcpu=750")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=750")
set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# binfmt is not registered, so the tests name qemu, through a script that
# emulates a G4 unless QUOR_QEMU_CPU names another model (750 for a G3).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-ppc.sh)
