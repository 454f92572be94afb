#!/bin/sh
# Makes the audio files of the decoder tests (and, with "bench", the
# 60-second files of the decoder benchmark) in the folder given, with Debian's
# sox, lame, flac and oggenc. Sine tones are generated without dither so that
# the raw copies match the lossless files sample for sample. Each Ogg file has
# a serial number of its own: oggenc's default comes from the clock, so two
# files made within one second would share it, and a chain of them would look
# like one stream.
set -eu
out=$1
mode=${2:-tests}
mkdir -p "$out"
cd "$out"

if [ "$mode" = bench ]; then
  # Two tones over pink noise: busier than a sine, like music for the coders.
  sox -D -n -r 44100 -c 2 -b 16 bench.wav synth 60 sine 440 sine 660 pinknoise vol 0.3
  lame --quiet -b 192 bench.wav bench.mp3
  flac --silent -f bench.wav -o bench.flac
  oggenc -Q -s 104 bench.wav -o bench.ogg
  rm -f bench.wav
  exit 0
fi

# 1 kHz on both channels, 1 s, 44100 Hz: the MP3 and Vorbis tone.
sox -D -n -r 44100 -c 2 -b 16 tone-1k.wav synth 1 sine 1000 vol 0.5
lame --quiet -b 128 tone-1k.wav tone-1k.mp3
oggenc -Q -s 101 -c "TITLE=Tone" tone-1k.wav -o tone-1k.ogg
oggenc -Q -s 102 -c "title=lower" -c "ARTIST=First" -c "artist=Second" -c "ALBUM=Album" \
  tone-1k.wav -o tags.ogg
# oggenc's own tag options write their keys in lower case (title=, date=).
sox -D -n -r 44100 -c 2 -b 16 short.wav synth 0.1 sine 1000 vol 0.5
oggenc -Q -s 103 -t "Named Title" -a "Named Artist" -l "Named Album" -G "Folk" -d "2019-05-04" \
  short.wav -o named.ogg

# Mono at 22050 Hz: libmpg123 resamples it to the sound output's rate.
sox -D -n -r 22050 -c 1 -b 16 mono-22k.wav synth 0.5 sine 1000 vol 0.5
lame --quiet -b 64 -m m mono-22k.wav mono-22k.mp3

# FLAC: left 1 kHz, right 1.5 kHz, with the raw samples beside it.
sox -D -n -r 44100 -c 2 -b 16 stereo.wav synth 1 sine 1000 sine 1500 vol 0.5
sox stereo.wav -t raw -e signed -b 16 -L stereo.raw
flac --silent -f -b 4096 -T "TITLE=Stereo" -T "ARTIST=One" -T "ARTIST=Two" \
  stereo.wav -o stereo.flac
sox -D -n -r 44100 -c 1 -b 16 mono.wav synth 1 sine 440 vol 0.5
sox mono.wav -t raw -e signed -b 16 -L mono.raw
flac --silent -f -b 4096 mono.wav -o mono.flac
sox -D -n -r 44100 -c 2 -b 24 deep.flac synth 0.2 sine 1000 vol 0.5
# metaflac keeps the case of the keys as given.
flac --silent -f short.wav -o mixed.flac
metaflac --remove-all-tags --set-tag="Title=Mixed Title" --set-tag="aRtIsT=Mixed Artist" \
  --set-tag="album=Mixed Album" --set-tag="Genre=Jazz" --set-tag="Description=Live" \
  --set-tag="Date=2019-05-04" --set-tag="Year=1999" mixed.flac
flac --silent -f short.wav -o date.flac
metaflac --remove-all-tags --set-tag="Title=Dated" --set-tag="date=2019-05-04" date.flac

# Vorbis comment headers around the bound of what opening may read: one MB
# (a cover picture in the comments) opens, five MB is refused.
for mb in 1 5; do
  python3 -c "import sys; sys.stdout.write('DESCRIPTION=' + 'x' * ($mb * 1048576) + '\\n')" > comment.txt
  vorbiscomment -w -c comment.txt tone-1k.ogg comment-${mb}mb.ogg
done

# Comment counts around the bound (1024 open, 1025 are refused), and a
# 3 MB picture in the comments, which an open handle must not keep.
for n in 1024 1025; do
  python3 -c "import sys; sys.stdout.write(''.join('C%d=x\\n' % i for i in range($n)))" > comment.txt
  vorbiscomment -w -c comment.txt tone-1k.ogg comments-${n}.ogg
done
python3 -c "import sys; sys.stdout.write('TITLE=Tone\nMETADATA_BLOCK_PICTURE=' + 'A' * (3 * 1048576) + '\n')" > comment.txt
vorbiscomment -w -c comment.txt tone-1k.ogg picture-3mb.ogg

# Chained Ogg Vorbis files (streams one after another, as cat makes them):
# a second link at the first one's rate, and links at 22050 Hz mono then
# 44100 Hz stereo again, with each link alone beside them.
sox -D -n -r 44100 -c 2 -b 16 link-44k.wav synth 0.5 sine 1500 vol 0.5
sox -D -n -r 22050 -c 1 -b 16 link-22k.wav synth 0.4 sine 700 vol 0.5
oggenc -Q -s 201 link-44k.wav -o link-44k.ogg
oggenc -Q -s 202 link-22k.wav -o link-22k.ogg
cat tone-1k.ogg link-44k.ogg > chained-same.ogg
cat tone-1k.ogg link-22k.ogg link-44k.ogg > chained-rates.ogg
# Two files oggenc made within one second share a serial number.
cat tone-1k.ogg tone-1k.ogg > chained-one-serial.ogg

rm -f tone-1k.wav short.wav mono-22k.wav stereo.wav mono.wav comment.txt link-44k.wav link-22k.wav
