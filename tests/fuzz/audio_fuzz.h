/* Shared body of the audio fuzz targets (mp3, vorbis, flac): the input is a
 * bare file of the format. It is put in an anonymous memory file (nothing is
 * written to disk) and opened by its /proc/self/fd path through the
 * decoder's own open, then driven through read, tell and seek to positions
 * taken from the input, and its tag texts are read, before it is closed.
 * Decoding stops after a bounded amount of PCM so that every input runs
 * quickly. The sound output's format is reset before each input, since
 * every open sets it. */
#ifndef ORVO_FUZZ_AUDIO_FUZZ_H
#define ORVO_FUZZ_AUDIO_FUZZ_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "libs/audio/audio.h"
#include "platform/sound.h"

/* PCM decoded per input at most, in bytes (a few seconds of stereo). */
static const size_t AUDIO_FUZZ_PCM_MAX = 1u << 20;

static size_t audio_fuzz_text(const char *text)
{
  return text ? strlen(text) : 0;
}

static void audio_fuzz_read(const decoder *d, decoder_handle *h, size_t most)
{
  /* The decoders write 16-bit samples: on MIPS a halfword store to an odd
     address traps (SIGBUS under qemu-user, a slow fix-up by the kernel on
     the console), and a byte array may be placed at one. */
  alignas(4) static unsigned char pcm[4096];
  size_t done = 0;
  while (done < most) {
    int n = d->read(h, pcm, sizeof(pcm));
    if (n <= 0)
      break;
    if ((size_t)n > sizeof(pcm))
      abort(); /* more than asked for */
    done += (size_t)n;
  }
}

static int audio_fuzz_run(const decoder *d, const uint8_t *data, size_t size)
{
  static int started;
  if (!started) {
    if (audio_init() != 0)
      abort();
    started = 1;
  }
  sound_set_format(16);
  sound_set_channels(2);
  sound_set_rate(44100);

  int fd = memfd_create("orvo-fuzz-audio", MFD_CLOEXEC);
  if (fd < 0)
    return 0;
  size_t off = 0;
  while (off < size) {
    ssize_t n = write(fd, data + off, size - off);
    if (n <= 0)
      break;
    off += (size_t)n;
  }
  char path[64];
  snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  decoder_handle *h = off == size ? d->open(path) : NULL;
  if (h) {
    size_t texts = 0;
    if (h->tag)
      texts = audio_fuzz_text(h->tag->title) + audio_fuzz_text(h->tag->artist) +
              audio_fuzz_text(h->tag->album) + audio_fuzz_text(h->tag->year) +
              audio_fuzz_text(h->tag->genre) + audio_fuzz_text(h->tag->description);
    (void)texts;
    audio_fuzz_read(d, h, AUDIO_FUZZ_PCM_MAX / 2);
    (void)d->tell(h);
    /* Positions from the input: its last eight bytes, and the edges of the
     * stream's length. */
    uint64_t pick = 0;
    for (size_t k = size >= 8 ? size - 8 : 0; k < size; k++)
      pick = pick << 8 | data[k];
    int64_t targets[4] = {0, h->length > 0 ? h->length - 1 : 0, h->length,
                          h->length > 0 ? (int64_t)(pick % (uint64_t)h->length) : (int64_t)pick};
    for (int64_t t : targets) {
      if (d->seek(h, t) == 0 && d->tell(h) < 0)
        abort(); /* a stream that stands somewhere reports where */
      audio_fuzz_read(d, h, AUDIO_FUZZ_PCM_MAX / 8);
    }
    d->close(h);
  }
  close(fd);
  return 0;
}

#endif
