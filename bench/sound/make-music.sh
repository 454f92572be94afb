#!/bin/sh
# Makes the music of the resampler benchmark in the folder given, with sox:
# 6 s at 48000 Hz stereo of a sawtooth chord, a square lead with tremolo, a
# bass, pink noise and drum hits (noise bursts and a falling kick), mastered
# to -1 dB, once as recordings and encoders leave music (nothing above
# 20 kHz) and once with the full band up to 24 kHz; and sox's very high
# quality conversion of each to 44100 Hz as 32-bit floating point, the
# reference.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
r=48000
sox -D -n -r $r -c 2 -b 16 pad.wav synth 6 sawtooth 220 sawtooth 277.18 remix 1,2 1,2 vol 0.25 lowpass 6000
sox -D -n -r $r -c 2 -b 16 lead.wav synth 6 square 659.25 remix 1 1 vol 0.12 lowpass 8000 tremolo 5 60
sox -D -n -r $r -c 2 -b 16 bass.wav synth 6 sine 55 sine 110 remix 1,2 1,2 vol 0.3
sox -D -n -r $r -c 2 -b 16 hiss.wav synth 6 pinknoise pinknoise vol 0.05
sox -D -n -r $r -c 2 -b 16 hit.wav synth 0.25 whitenoise fade q 0.002 0.25 0.24 vol 0.6 pad 0 0.25 repeat 11
sox -D -n -r $r -c 2 -b 16 kick.wav synth 0.2 sine 150:40 fade q 0.001 0.2 0.19 vol 0.8 pad 0.25 0.05 repeat 11
sox -D -m -v 0.4 pad.wav -v 0.4 lead.wav -v 0.4 bass.wav -v 0.4 hiss.wav -v 0.4 hit.wav -v 0.4 kick.wav \
  music-fullband.wav gain -n -1
sox -D music-fullband.wav music.wav gain -6 sinc -20000 gain -n -1
for f in music music-fullband; do
  sox -D "$f.wav" -e floating-point -b 32 "$f-ref.wav" rate -v 44100
done
rm -f pad.wav lead.wav bass.wav hiss.wav hit.wav kick.wav
