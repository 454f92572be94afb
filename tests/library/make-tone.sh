#!/bin/sh
# Writes a short untagged MP3 (0.2 s of 440 Hz, 44100 Hz stereo) to the path
# given, with Debian's sox and lame. The library tests and the library
# benchmark put ID3v2 tags of their own in front of these frames.
set -eu
out=$1
mkdir -p "$(dirname "$out")"
wav="$out.wav"
sox -D -n -r 44100 -c 2 -b 16 "$wav" synth 0.2 sine 440 vol 0.5
lame --quiet -b 128 "$wav" "$out"
rm -f "$wav"
