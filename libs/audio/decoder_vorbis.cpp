/* Ogg Vorbis decoder of libvelk-audio: a thin layer over Tremor, the integer
 * Vorbis decoder, opened on a stdio stream; and the Vorbis comment parser
 * that the FLAC decoder shares. Each handle is used by one thread at a time
 * (playback or library scan); no state is shared between handles. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <tremor/ivorbisfile.h>

#include "libs/audio/audio.h"
#include "libs/audio/audio_internal.h"
#include "platform/file.h"

char *decoder_vorbis_parse_tag(const char *comment, decoder_tag *tag, int copy)
{
  static const struct {
    const char *prefix;
    size_t offset;
  } keys[] = {
    {"TITLE=", offsetof(decoder_tag, title)},
    {"ARTIST=", offsetof(decoder_tag, artist)},
    {"ALBUM=", offsetof(decoder_tag, album)},
    {"YEAR=", offsetof(decoder_tag, year)},
    {"GENRE=", offsetof(decoder_tag, genre)},
    {"DESCRIPTION=", offsetof(decoder_tag, description)},
  };
  if (!comment || !tag)
    return NULL;
  for (const auto &key : keys) {
    size_t n = strlen(key.prefix);
    if (strncmp(comment, key.prefix, n) != 0)
      continue;
    char **field = (char **)((char *)tag + key.offset);
    const char *value = comment + n;
    if ((copy & 0xff) == 0) {
      *field = (char *)value;
      return *field;
    }
    char *dup = strdup(value);
    if (!dup)
      return NULL;
    /* A later comment with the same key wins; the earlier copy goes. */
    free(*field);
    *field = dup;
    return dup;
  }
  return NULL;
}

static int vorbis_init(void)
{
  return 0;
}

static int vorbis_exit(void)
{
  return 0;
}

static decoder_handle *vorbis_open(const char *path)
{
  if (!path)
    return NULL;
  FILE *stream = file_fopen(path, "rb");
  if (!stream)
    return NULL;
  OggVorbis_File *vf = (OggVorbis_File *)calloc(1, sizeof(*vf));
  if (!vf) {
    fclose(stream);
    return NULL;
  }
  if (ov_open(stream, vf, NULL, 0) != 0) {
    /* A failed ov_open leaves the stream to its caller. */
    fclose(stream);
    ov_clear(vf);
    free(vf);
    return NULL;
  }

  decoder_tag *tag = NULL;
  decoder_handle *h = NULL;
  vorbis_info *info = ov_info(vf, -1);
  if (!info)
    goto fail;
  if (audio_sound_configure(info->channels, (int)info->rate) != 0)
    goto fail;
  {
    vorbis_comment *vc = ov_comment(vf, -1);
    if (vc) {
      tag = (decoder_tag *)calloc(1, sizeof(*tag));
      if (!tag)
        goto fail;
      /* The values point into Tremor's comment data, which lives as long as
       * the file object. */
      for (int i = 0; i < vc->comments; i++)
        if (vc->user_comments[i])
          decoder_vorbis_parse_tag(vc->user_comments[i], tag, 0);
    }
  }
  h = audio_handle_new(vf, ov_pcm_total(vf, -1), (int)info->rate, info->channels, tag, -1);
  if (!h)
    goto fail;
  return h;

fail:
  free(tag);
  ov_clear(vf);
  free(vf);
  return NULL;
}

static int vorbis_close(decoder_handle *h)
{
  if (!h)
    return 0;
  OggVorbis_File *vf = (OggVorbis_File *)h->state;
  ov_clear(vf);
  free(vf);
  /* The texts belong to the file object; only the record is ours. */
  free(h->tag);
  free(h);
  return 0;
}

static int vorbis_read(decoder_handle *h, void *buffer, unsigned int size)
{
  int section = 0;
  if (size > AUDIO_READ_MAX)
    size = AUDIO_READ_MAX;
  long n = ov_read((OggVorbis_File *)h->state, (char *)buffer, (int)size, &section);
  return n < 0 ? -1 : (int)n;
}

static int vorbis_seek(decoder_handle *h, int64_t frame)
{
  return ov_pcm_seek((OggVorbis_File *)h->state, frame) == 0 ? 0 : -1;
}

static int64_t vorbis_tell(decoder_handle *h)
{
  return ov_pcm_tell((OggVorbis_File *)h->state);
}

static const char *decoder_vorbis_exts[] = {".ogg", NULL};

const decoder decoder_vorbis = {
  .exts = decoder_vorbis_exts,
  .ext_count = 1,
  .init = vorbis_init,
  .exit = vorbis_exit,
  .open = vorbis_open,
  .close = vorbis_close,
  .read = vorbis_read,
  .seek = vorbis_seek,
  .tell = vorbis_tell,
};
