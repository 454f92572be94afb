#!/bin/sh
# Makes the MP3 files of the playback tests in the folder given, with sox and
# lame: sine tones at 44100 Hz stereo, so that the sound output passes them
# through unchanged.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
tone() {  # name seconds frequency [lame options]
  name=$1 secs=$2 freq=$3
  shift 3
  sox -D -n -r 44100 -c 2 -b 16 "$name.wav" synth "$secs" sine "$freq" vol 0.5
  lame --quiet -b 128 "$@" "$name.wav" "$name.mp3"
  rm -f "$name.wav"
}
tone tone-1k 1 1000 --tt Tone --ta Tester
tone low 1 500 --tt Low --ta Tester
tone long 8 1000
tone first 0.7 440
tone second 0.7 880
