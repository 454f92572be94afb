/* Decoder registry of libvelk-audio: starts and ends the three decoders in
 * registry order (MP3, Vorbis, FLAC) and picks one by file extension; also
 * the helpers every decoder shares (the format check, handles, tags).
 * audio_init and audio_exit run on the main thread at start-up and shutdown;
 * audio_get_decoder may be called from any thread. */
#include <stdlib.h>
#include <string.h>

#include "libs/audio/audio.h"
#include "libs/audio/audio_internal.h"
#include "libs/audio/audio_test.h"
#include "platform/file.h"
#include "platform/sound.h"
#include "platform/text.h"

#define AUDIO_DECODER_COUNT 3

static const decoder *const audio_registry_default[AUDIO_DECODER_COUNT] = {
  &decoder_mp3, &decoder_vorbis, &decoder_flac,
};

/* Replaced only by tests, before any other call. */
static const decoder *const *audio_registry = audio_registry_default;

int audio_init(void)
{
  for (int i = 0; i < AUDIO_DECODER_COUNT; i++) {
    if (audio_registry[i]->init() != 0) {
      /* A failed start leaves nothing running. */
      for (int j = 0; j < i; j++)
        audio_registry[j]->exit();
      return -1;
    }
  }
  return 0;
}

int audio_exit(void)
{
  for (int i = 0; i < AUDIO_DECODER_COUNT; i++)
    if (audio_registry[i]->exit() != 0)
      return -1;
  return 0;
}

const decoder *audio_get_decoder(const char *path)
{
  if (!path)
    return NULL;
  const char *ext = file_get_ext(path);
  if (!ext)
    return NULL;
  for (int i = 0; i < AUDIO_DECODER_COUNT; i++) {
    const decoder *d = audio_registry[i];
    for (uint32_t k = 0; k < d->ext_count && d->exts[k]; k++)
      if (str_ascii_casecmp(ext, d->exts[k]) == 0)
        return d;
  }
  return NULL;
}

#ifdef VELK_AUDIO_TEST_SEAM
void audio_test_set_registry(const decoder *const *table)
{
  audio_registry = table ? table : audio_registry_default;
}
#endif

int audio_sound_check(int channels, int rate)
{
  return sound_check_format(16, channels, rate);
}

decoder_handle *audio_handle_new(void *state, int64_t length, int rate, int channels,
                                 decoder_tag *tag, int fd)
{
  decoder_handle *h = (decoder_handle *)malloc(sizeof(*h));
  if (!h)
    return NULL;
  h->state = state;
  h->reserved = 0;
  h->length = length;
  h->rate = rate;
  h->channels = channels;
  h->tag = tag;
  h->fd = fd;
  return h;
}

void audio_tag_free(decoder_tag *tag)
{
  if (!tag)
    return;
  free(tag->title);
  free(tag->artist);
  free(tag->album);
  free(tag->year);
  free(tag->genre);
  free(tag->description);
  free(tag);
}
