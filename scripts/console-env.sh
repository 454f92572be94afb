# Sourced by the console's library builds (scripts/install-console-libs) and
# by hand: the console tool chain (scripts/install-console-toolchain) for a
# library's own build system. Autotools take "./configure $CONSOLE_HOST";
# CMake projects take scripts/console-toolchain.cmake instead.
#   ORVO_CONSOLE_ROOT    the root (default /opt/orvo-console)
#   ORVO_CONSOLE_PREFIX  where the libraries are, or are being installed
#                        (default ROOT/libs); pkg-config looks there.
ORVO_CONSOLE_ROOT=${ORVO_CONSOLE_ROOT:-/opt/orvo-console}
ORVO_CONSOLE_PREFIX=${ORVO_CONSOLE_PREFIX:-$ORVO_CONSOLE_ROOT/libs}
export ORVO_CONSOLE_ROOT ORVO_CONSOLE_PREFIX
export CC="$ORVO_CONSOLE_ROOT/toolchain/bin/mipsel-linux-musl-clang"
export CXX="$ORVO_CONSOLE_ROOT/toolchain/bin/mipsel-linux-musl-clang++"
export CPP="$CC -E"
# The compiler itself carries the target (MIPS32 release 1, soft float);
# these are the optimisation and where the libraries already built are.
export CFLAGS="-O2 -g -fPIC"
export CXXFLAGS="-O2 -g -fPIC"
export CPPFLAGS="-I$ORVO_CONSOLE_PREFIX/usr/include"
export LDFLAGS="-L$ORVO_CONSOLE_PREFIX/usr/lib"
export AR=llvm-ar-14 RANLIB=llvm-ranlib-14 NM=llvm-nm-14 STRIP=llvm-strip-14
export OBJDUMP=llvm-objdump-14 READELF=llvm-readelf-14
export PKG_CONFIG_LIBDIR="$ORVO_CONSOLE_PREFIX/usr/lib/pkgconfig:$ORVO_CONSOLE_PREFIX/usr/share/pkgconfig"
export PKG_CONFIG_SYSROOT_DIR="$ORVO_CONSOLE_PREFIX"
export PKG_CONFIG_PATH=""
CONSOLE_HOST="--host=mipsel-linux-musl --build=$(uname -m)-linux-gnu"
