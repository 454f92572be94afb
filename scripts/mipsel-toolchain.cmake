# CMake tool chain for the console: 32-bit little-endian MIPS with Debian's
# cross compiler, against the mipsel libraries that scripts/install-target-deps
# unpacked into ORVO_TARGET_SYSROOT. The project's own code is compiled for the
# oldest MIPS32, as the console's processor is; Debian's libraries keep theirs.
# Programs of the build run under qemu-user (tests, and the picture maker of
# the skins at build time).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

if(NOT ORVO_TARGET_SYSROOT)
  if(DEFINED ENV{ORVO_TARGET_SYSROOT})
    set(ORVO_TARGET_SYSROOT $ENV{ORVO_TARGET_SYSROOT})
  else()
    set(ORVO_TARGET_SYSROOT /opt/orvo-mipsel/sysroot)
  endif()
endif()
set(ORVO_TARGET_SYSROOT ${ORVO_TARGET_SYSROOT} CACHE PATH "Unpacked mipsel packages of the dependencies")
# try_compile projects see the tool chain file again, with the root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVO_TARGET_SYSROOT)

set(_root ${ORVO_TARGET_SYSROOT})
set(_lib ${_root}/usr/lib/mipsel-linux-gnu)
set(_slib ${_root}/lib/mipsel-linux-gnu)

# The cross compiler's own C library and C++ headers come first; the
# dependencies' headers after them, so that nothing there shadows the
# compiler's.
set(_flags "-march=mips32 -idirafter ${_root}/usr/include -idirafter ${_root}/usr/include/mipsel-linux-gnu")
set(CMAKE_C_FLAGS_INIT "${_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_flags}")
# The libraries' own dependencies are looked up here too (PulseAudio keeps a
# private one in a folder of its own).
set(_link "-L${_lib} -L${_slib} -Wl,-rpath-link,${_lib}:${_slib}:${_lib}/pulseaudio")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_link}")

set(CMAKE_FIND_ROOT_PATH ${_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

set(ENV{PKG_CONFIG_LIBDIR} "${_lib}/pkgconfig:${_root}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_root}")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel-static -L ${_root})
