#!/bin/sh
# Makes steps.mp3 in the folder given, with sox and lame: 20 seconds of sine
# tone at 44100 Hz stereo whose frequency steps up each second, 300 Hz in
# second 0, then 100 Hz more per second, so that the position of any stretch
# of played sound can be read back from its frequency.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
parts=""
k=0
while [ $k -lt 20 ]; do
  sox -D -n -r 44100 -c 2 -b 16 "step$k.wav" synth 1 sine $((300 + 100 * k)) vol 0.5
  parts="$parts step$k.wav"
  k=$((k + 1))
done
# shellcheck disable=SC2086
sox $parts steps.wav
lame --quiet -b 192 steps.wav steps.mp3
rm -f step*.wav steps.wav
