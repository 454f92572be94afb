#!/bin/sh
# Makes the files of the gapless playback test in the folder given: one
# continuous sweep (200 Hz rising to 2 kHz, 44100 Hz stereo), the sweep as
# raw samples, and the sweep cut in two at a sample that lies on no block or
# frame boundary of the three formats, each half as FLAC, Ogg Vorbis and MP3
# (lame writes the encoder delay and padding into its Info frame); the second
# half once more at 22050 Hz, and a FLAC of only 100 frames.
set -eu
out=$1
cut=35281   # samples in the first half; not a multiple of 1152, 4096 or 256
mkdir -p "$out"
cd "$out"
sox -D -n -r 44100 -c 2 -b 16 sweep.wav synth 1.6 sine 200-2000 vol 0.5
sox sweep.wav -t raw sweep.raw
sox sweep.wav part1.wav trim 0 "${cut}s"
sox sweep.wav part2.wav trim "${cut}s"
for part in part1 part2; do
  flac -s -f -o "$part.flac" "$part.wav"
  oggenc -Q -q 5 -o "$part.ogg" "$part.wav"
  lame --quiet -b 192 "$part.wav" "$part.mp3"
done
sox part2.wav -r 22050 part2-22k.wav
flac -s -f -o part2-22k.flac part2-22k.wav
sox sweep.wav short.wav trim 0 100s
flac -s -f -o short.flac short.wav
rm -f sweep.wav part1.wav part2.wav part2-22k.wav short.wav
