# CMake tool chain for the console's own system: the tree made by
# scripts/install-console-toolchain (clang 14 for MIPS32 release 1 with soft
# floating point, musl, compiler-rt, libunwind, libc++) and the libraries of
# scripts/install-console-libs. Programs of the build run under qemu-user's
# release-1 CPU without an FPU, so that an instruction the console lacks
# fails there as it would on the console.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

if(NOT ORVO_CONSOLE_ROOT)
  if(DEFINED ENV{ORVO_CONSOLE_ROOT})
    set(ORVO_CONSOLE_ROOT $ENV{ORVO_CONSOLE_ROOT})
  else()
    set(ORVO_CONSOLE_ROOT /opt/orvo-console)
  endif()
endif()
set(ORVO_CONSOLE_ROOT ${ORVO_CONSOLE_ROOT} CACHE PATH "The console's tool chain and libraries")
if(NOT ORVO_CONSOLE_PREFIX)
  if(DEFINED ENV{ORVO_CONSOLE_PREFIX})
    set(ORVO_CONSOLE_PREFIX $ENV{ORVO_CONSOLE_PREFIX})
  else()
    set(ORVO_CONSOLE_PREFIX ${ORVO_CONSOLE_ROOT}/libs)
  endif()
endif()
set(ORVO_CONSOLE_PREFIX ${ORVO_CONSOLE_PREFIX} CACHE PATH "The console's libraries")
# try_compile projects see the tool chain file again, with these.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVO_CONSOLE_ROOT ORVO_CONSOLE_PREFIX)

set(_tc ${ORVO_CONSOLE_ROOT}/toolchain)
set(CMAKE_C_COMPILER ${_tc}/bin/mipsel-linux-musl-clang)
set(CMAKE_CXX_COMPILER ${_tc}/bin/mipsel-linux-musl-clang++)
set(CMAKE_ASM_COMPILER ${_tc}/bin/mipsel-linux-musl-clang)
set(CMAKE_AR /usr/bin/llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_NM /usr/bin/llvm-nm-14 CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/llvm-strip-14 CACHE FILEPATH "")
set(CMAKE_OBJDUMP /usr/bin/llvm-objdump-14 CACHE FILEPATH "")

set(CMAKE_SYSROOT ${_tc}/sysroot)
set(CMAKE_FIND_ROOT_PATH ${ORVO_CONSOLE_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} "${ORVO_CONSOLE_PREFIX}/usr/lib/pkgconfig:${ORVO_CONSOLE_PREFIX}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ORVO_CONSOLE_PREFIX}")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel-static -cpu 4KEcR1 -L ${_tc}/sysroot)
