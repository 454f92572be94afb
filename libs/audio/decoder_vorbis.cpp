/* Ogg Vorbis decoder of libvelk-audio: a thin layer over Tremor, the integer
 * Vorbis decoder, opened on a stdio stream; and the Vorbis comment parser
 * that the FLAC decoder shares. Each handle is used by one thread at a time
 * (playback or library scan); no state is shared between handles. */
#include <stddef.h>
#include <stdio.h>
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

/* Tremor keeps every header packet of the stream in memory (those of each
 * link of a chained file too), and a packet may span any number of pages.
 * Opening may read this much of the file; real headers, a cover picture in
 * the comments included, stay well below it. A stream that needs more to
 * open is refused, so that a hostile header cannot take the console's
 * 32 MB. */
#define VORBIS_OPEN_READ_MAX (4u << 20)

/* The stream under Tremor: a stdio stream whose reads are counted against
 * the budget above while ov_open_callbacks runs. */
struct vorbis_source {
  FILE *file;
  size_t budget;  /* bytes that may still be read while limited */
  int limited;    /* opening: reads count against budget */
};

static size_t vorbis_source_read(void *ptr, size_t size, size_t nmemb, void *data)
{
  vorbis_source *src = (vorbis_source *)data;
  if (size == 0)
    return 0;
  if (src->limited) {
    size_t most = src->budget / size;
    if (nmemb > most)
      nmemb = most;
    if (nmemb == 0)
      return 0;
  }
  size_t got = fread(ptr, size, nmemb, src->file);
  if (src->limited)
    src->budget -= got * size;
  return got;
}

static int vorbis_source_seek(void *data, ogg_int64_t offset, int whence)
{
  return fseeko(((vorbis_source *)data)->file, (off_t)offset, whence);
}

static int vorbis_source_close(void *data)
{
  vorbis_source *src = (vorbis_source *)data;
  int r = fclose(src->file);
  free(src);
  return r;
}

static long vorbis_source_tell(void *data)
{
  return (long)ftello(((vorbis_source *)data)->file);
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
  /* Regular files only: a FIFO or device would block the caller. */
  FILE *stream = file_fopen_regular(path);
  if (!stream)
    return NULL;
  vorbis_source *src = (vorbis_source *)calloc(1, sizeof(*src));
  OggVorbis_File *vf = (OggVorbis_File *)calloc(1, sizeof(*vf));
  if (!src || !vf) {
    free(src);
    free(vf);
    fclose(stream);
    return NULL;
  }
  src->file = stream;
  src->budget = VORBIS_OPEN_READ_MAX;
  src->limited = 1;
  static const ov_callbacks callbacks = {vorbis_source_read, vorbis_source_seek,
                                         vorbis_source_close, vorbis_source_tell};
  if (ov_open_callbacks(src, vf, NULL, 0, callbacks) != 0) {
    /* A failed open leaves the stream to its caller. */
    vorbis_source_close(src);
    ov_clear(vf);
    free(vf);
    return NULL;
  }
  /* Headers are in; decoding reads the rest of the file freely. */
  src->limited = 0;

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
