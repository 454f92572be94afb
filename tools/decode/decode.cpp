/* orvo-decode: decodes an audio file with the decoder the player picks for
 * its name (libvelk-audio) and writes the 16-bit PCM as a WAV file, or
 * throws it away when no output is named. Prints the frames, rate and
 * channels decoded. On the console's build, run under the instruction
 * counter, it measures what decoding alone costs, without the player. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "libs/audio/audio.h"

#define DECODE_CHUNK 4096

static void put_le(unsigned char *p, uint32_t v, int bytes)
{
  for (int i = 0; i < bytes; i++)
    p[i] = (unsigned char)(v >> (8 * i));
}

/* A WAV header for 16-bit PCM; the sizes are patched in at the end. */
static void wav_header(unsigned char *h, int rate, int channels, uint32_t data_bytes)
{
  memcpy(h, "RIFF", 4);
  put_le(h + 4, 36 + data_bytes, 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, 1, 2);
  put_le(h + 22, (uint32_t)channels, 2);
  put_le(h + 24, (uint32_t)rate, 4);
  put_le(h + 28, (uint32_t)(rate * channels * 2), 4);
  put_le(h + 32, (uint32_t)(channels * 2), 2);
  put_le(h + 34, 16, 2);
  memcpy(h + 36, "data", 4);
  put_le(h + 40, data_bytes, 4);
}

int main(int argc, char **argv)
{
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    fprintf(stderr, "usage: orvo-decode FILE [OUT.wav]\n");
    return 2;
  }
  if (audio_init() != 0) {
    fprintf(stderr, "orvo-decode: audio_init failed\n");
    return 1;
  }
  int status = 1;
  const decoder *d = audio_get_decoder(argv[1]);
  decoder_handle *h = d ? d->open(argv[1]) : NULL;
  FILE *out = NULL;
  if (!h) {
    fprintf(stderr, "orvo-decode: %s: %s\n", argv[1], d ? "cannot be opened" : "no decoder for its name");
  } else if (argc == 3 && !(out = fopen(argv[2], "wb"))) {
    perror(argv[2]);
  } else {
    unsigned char header[44];
    static unsigned char pcm[DECODE_CHUNK];
    uint64_t bytes = 0;
    int n;
    if (out)
      fwrite(header, 1, sizeof header, out);   /* filled in below */
    /* The handle tells the format of the next read: a chained Ogg file
     * may change it between its streams. Each stretch of one format is
     * printed; the WAV file holds the first. */
    const int first_rate = h->rate, first_channels = h->channels;
    int rate = h->rate, channels = h->channels;
    uint64_t stretch = 0;
    int stretches = 0;
    printf("%s: ", argv[1]);
    for (;;) {
      if (h->rate != rate || h->channels != channels) {
        printf("%s%llu frames at %d Hz, %d channels", stretches > 0 ? ", then " : "",
               (unsigned long long)(stretch / (2 * (channels > 0 ? channels : 1))), rate, channels);
        stretches++;
        rate = h->rate;
        channels = h->channels;
        stretch = 0;
      }
      if ((n = d->read(h, pcm, sizeof pcm)) <= 0)
        break;
      if (stretches == 0) {
        if (out && fwrite(pcm, 1, (size_t)n, out) != (size_t)n)
          break;
        bytes += (uint64_t)n;
      }
      stretch += (uint64_t)n;
    }
    printf("%s%llu frames at %d Hz, %d channels%s%s\n", stretches > 0 ? ", then " : "",
           (unsigned long long)(stretch / (2 * (channels > 0 ? channels : 1))), rate, channels,
           stretches > 0 && out ? " (the WAV file holds the first stretch)" : "",
           n < 0 ? ", ended by a decoding error" : "");
    if (out) {
      wav_header(header, first_rate, first_channels, bytes > 0xffffffd0u ? 0xffffffd0u : (uint32_t)bytes);
      if (fseek(out, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, out) == sizeof header)
        status = n < 0 ? 1 : 0;
    } else {
      status = n < 0 ? 1 : 0;
    }
  }
  if (out && fclose(out) != 0)
    status = 1;
  if (h)
    d->close(h);
  audio_exit();
  return status;
}
