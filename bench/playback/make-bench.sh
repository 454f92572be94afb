#!/bin/sh
# Makes the 30-second MP3 of the playback benchmark in the folder given:
# two tones over pink noise, busier than a sine, like music for the coder.
set -eu
mkdir -p "$1"
cd "$1"
sox -D -n -r 44100 -c 2 -b 16 bench30.wav synth 30 sine 440 sine 660 pinknoise vol 0.3
lame --quiet -b 192 bench30.wav bench30.mp3
rm -f bench30.wav
