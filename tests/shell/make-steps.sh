#!/bin/sh
# Makes steps.mp3 (20 seconds) and long.mp3 (90 seconds) in the folder given,
# with sox and lame: sine tone at 44100 Hz stereo whose frequency steps up
# each second, 300 Hz in second 0, then 100 Hz more per second, so that the
# position of any stretch of played sound can be read back from its
# frequency.
set -eu
out=$1
mkdir -p "$out"
cd "$out"

# stepped NAME SECONDS
stepped() {
  parts=""
  k=0
  while [ $k -lt "$2" ]; do
    sox -D -n -r 44100 -c 2 -b 16 "step$k.wav" synth 1 sine $((300 + 100 * k)) vol 0.5
    parts="$parts step$k.wav"
    k=$((k + 1))
  done
  # shellcheck disable=SC2086
  sox $parts "$1.wav"
  lame --quiet -b 192 "$1.wav" "$1.mp3"
  rm -f step*.wav "$1.wav"
}

stepped steps 20
stepped long 90
