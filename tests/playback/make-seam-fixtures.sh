#!/bin/sh
# Makes the files of the format seam test in the folder given: a first track
# of 2.04 s of 1 kHz at 44100 Hz and at 48000 Hz (stereo FLAC), and a second
# track of 1 s of 2.5 kHz at 48000 Hz (stereo FLAC), 44100 Hz (stereo FLAC)
# and 22050 Hz (mono Ogg Vorbis). 2.04 s of 44100 Hz leave 876 frames of the
# first track in its last 1024-frame sound buffer. The chained Ogg Vorbis
# files hold the first tone at 44100 Hz and then the second at 22050 Hz mono
# or at 44100 Hz stereo, as two streams in one file.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
tone() {  # name rate channels seconds frequency
  sox -D -n -r "$2" -c "$3" -b 16 "$1.wav" synth "$4" sine "$5" vol 0.5
}
tone seam-a-44k 44100 2 2.04 1000
tone seam-a-48k 48000 2 2.04 1000
tone seam-b-48k 48000 2 1 2500
tone seam-b-44k 44100 2 1 2500
tone seam-b-22k-mono 22050 1 1 2500
for f in seam-a-44k seam-a-48k seam-b-48k seam-b-44k; do
  flac -s -f -o "$f.flac" "$f.wav"
done
oggenc -Q -q 5 -s 2401 -o seam-b-22k-mono.ogg seam-b-22k-mono.wav
oggenc -Q -q 5 -s 2402 -o seam-a-44k.ogg seam-a-44k.wav
oggenc -Q -q 5 -s 2403 -o seam-b-44k.ogg seam-b-44k.wav
cat seam-a-44k.ogg seam-b-22k-mono.ogg > seam-chained-22k-mono.ogg
cat seam-a-44k.ogg seam-b-44k.ogg > seam-chained-44k.ogg
rm -f seam-*.wav
