#!/bin/sh
# Makes the audio files of the cover tests in the folder given, with sox,
# flac and oggenc: a short tone as FLAC and as Ogg Vorbis (the tests add
# their pictures with metaflac and vorbiscomment), and an 8-second FLAC for
# the now-playing screen.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
sox -D -n -r 44100 -c 2 -b 16 short.wav synth 0.2 sine 440 vol 0.5
flac -s -f short.wav -o short.flac
oggenc -Q -s 201 short.wav -o short.ogg
sox -D -n -r 44100 -c 2 -b 16 long.wav synth 8 sine 660 vol 0.5
flac -s -f long.wav -o long.flac
rm -f short.wav long.wav
