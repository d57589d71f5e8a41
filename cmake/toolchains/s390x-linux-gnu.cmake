# Cross build for 64-bit big-endian IBM Z Linux: cmake --preset linux-s390x
# Needs g++-s390x-linux-gnu, qemu-user and the sysroot that
# scripts/internal/make-s390x-sysroot.sh makes (libcrypto and GoogleTest for s390x,
# which cannot be installed beside the host's).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(QOR_CROSS_TRIPLE s390x-linux-gnu)
get_filename_component(_qor_default_sysroot "${CMAKE_CURRENT_LIST_DIR}/../../build/sysroot-s390x" ABSOLUTE)
set(QOR_S390X_SYSROOT "${_qor_default_sysroot}" CACHE PATH "The s390x sysroot (scripts/internal/make-s390x-sysroot.sh)")
if(NOT EXISTS "${QOR_S390X_SYSROOT}/lib/ld64.so.1")
  message(FATAL_ERROR "no s390x sysroot at ${QOR_S390X_SYSROOT}: run scripts/internal/make-s390x-sysroot.sh")
endif()
set(CMAKE_SYSROOT "${QOR_S390X_SYSROOT}")
# The sysroot's lib/ is the cross compiler's runtime, so the programs run
# with the glibc and libstdc++ they were linked against.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L "${QOR_S390X_SYSROOT}")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
