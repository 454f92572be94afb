# Sourced by scripts/install-target-deps and scripts/install-console-libs.
# Fixed-point builds of the libraries on the playback path that Debian
# builds with floating point, for the console's oldest MIPS32 like the
# project's own code: configure's options. Our patches
# (scripts/target-patches/SOURCE-*.patch) go on top of Debian's. A change
# of any of this rebuilds what was built with it.
#
# The MP3 library: integer synthesis (REAL_IS_FIXED) with rounding to 16
# bits, only the decoding library, without the analyser's per-frame
# statistics (moreinfo). Functions called once are not inlined: the LAME
# tag's replay gain (floating point, read once a track) would otherwise sit
# in the frame reader, whose every call would then save and restore a
# floating-point register.
MPG123_CONFIGURE=(--with-cpu=generic_nofpu --enable-int-quality --disable-components
                  --enable-libmpg123 --disable-modules --disable-real --disable-equalizer
                  --disable-moreinfo
                  CFLAGS="-O2 -march=mips32 -g -fno-inline-functions-called-once")
# The sound output's resampler, which the console needs only for a track
# above the 48 kHz its codec plays: 16-bit filters and arithmetic.
SPEEXDSP_CONFIGURE=(--enable-fixed-point --disable-examples CFLAGS="-O2 -march=mips32 -g")
