/* Ogg Vorbis decoder of libvelk-audio: a thin layer over Tremor, the integer
 * Vorbis decoder, opened on a stdio stream; and the Vorbis comment parser
 * that the FLAC decoder shares. Each handle is used by one thread at a time
 * (playback or library scan); no state is shared between handles. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tremor/ivorbisfile.h>

#include "libs/audio/audio.h"
#include "libs/audio/audio_internal.h"
#include "libs/audio/audio_test.h"
#include "platform/file.h"

/* Length of "KEY=" when comment begins with key (upper case) followed by
 * "=", the key compared ignoring ASCII case as comment field names are
 * (oggenc writes title=, metaflac keeps the case it is given); else 0. */
static size_t comment_key(const char *comment, const char *key)
{
  size_t n = 0;
  for (; key[n] != '\0'; n++) {
    unsigned char c = (unsigned char)comment[n];
    if (c >= 'a' && c <= 'z')
      c = (unsigned char)(c - 'a' + 'A');
    if (c != (unsigned char)key[n])
      return 0;
  }
  return comment[n] == '=' ? n + 1 : 0;
}

char *decoder_vorbis_parse_tag(const char *comment, decoder_tag *tag, int copy)
{
  static const struct {
    const char *key;
    size_t offset;
  } keys[] = {
    {"TITLE", offsetof(decoder_tag, title)},
    {"ARTIST", offsetof(decoder_tag, artist)},
    {"ALBUM", offsetof(decoder_tag, album)},
    {"YEAR", offsetof(decoder_tag, year)},
    {"GENRE", offsetof(decoder_tag, genre)},
    {"DESCRIPTION", offsetof(decoder_tag, description)},
  };
  if (!comment || !tag)
    return NULL;
  for (const auto &key : keys) {
    size_t n = comment_key(comment, key.key);
    if (n == 0)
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

static bool is_digit(char c)
{
  return c >= '0' && c <= '9';
}

void audio_vorbis_read_comments(decoder_tag *tag, const void *comments, uint32_t count,
                                const char *(*at)(const void *comments, uint32_t i), int copy,
                                char *year_room)
{
  const char *date = NULL;
  for (uint32_t i = 0; i < count; i++) {
    const char *comment = at(comments, i);
    if (!comment)
      continue;
    decoder_vorbis_parse_tag(comment, tag, copy);
    size_t n = comment_key(comment, "DATE");
    if (n != 0)
      date = comment + n;
  }
  /* A YEAR comment wins; else the last DATE gives the year. The year is
   * kept as the other formats give it, four digits: those that begin a
   * date ("2019" of "2019-05-04"); any other date stays whole. */
  if (tag->year || !date)
    return;
  bool cut = is_digit(date[0]) && is_digit(date[1]) && is_digit(date[2]) && is_digit(date[3]) &&
             date[4] != '\0';
  if ((copy & 0xff) != 0) {
    tag->year = cut ? strndup(date, 4) : strdup(date);
  } else if (cut) {
    memcpy(year_room, date, 4);
    year_room[4] = '\0';
    tag->year = year_room;
  } else {
    tag->year = (char *)date;
  }
}

static const char *comment_of_array(const void *comments, uint32_t i)
{
  return ((const char *const *)comments)[i];
}

#ifdef VELK_AUDIO_TEST_SEAM
void audio_test_read_comments(decoder_tag *tag, const char *const *comments, unsigned int count,
                              int copy, char *year_room)
{
  audio_vorbis_read_comments(tag, comments, count, comment_of_array, copy, year_room);
}
#endif

/* The tag record of a Vorbis handle, freed as one block: its texts point
 * into Tremor's comment data, but for a year cut from a date. */
struct vorbis_tag {
  decoder_tag tag; /* first: the handle's tag is the block */
  char year[AUDIO_YEAR_ROOM];
};
static_assert(offsetof(vorbis_tag, tag) == 0, "the handle's tag is the record");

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

/* Tremor's step when it searches backwards for the last page of the file. */
#define VORBIS_TAIL_CHUNK 65535

/* The Ogg page checksum (polynomial 0x04c11db7, not reflected) of len
 * bytes, with the page's own checksum field taken as zero. */
static uint32_t vorbis_page_crc(const unsigned char *page, size_t len)
{
  uint32_t crc = 0;
  for (size_t i = 0; i < len; i++) {
    unsigned char byte = (i >= 22 && i < 26) ? 0 : page[i];
    crc ^= (uint32_t)byte << 24;
    for (int b = 0; b < 8; b++)
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return crc;
}

/* 0 when the last page of the file, as Tremor finds it when it opens a
 * seekable stream, belongs to the link whose headers vf holds after
 * ov_test_callbacks; -1 otherwise (a chained file, a foreign or damaged
 * page at the end, or a read error). Then Tremor would search the file for
 * further links, which this decoder avoids (see vorbis_open). The search is
 * Tremor's: whole pages with a valid checksum that start in the last chunk,
 * synchronising forwards from the chunk's start, the last one found wins. */
static int vorbis_single_link(vorbis_source *src, const OggVorbis_File *vf)
{
  if (!vf->serialnos || fseeko(src->file, 0, SEEK_END) != 0)
    return -1;
  off_t end = ftello(src->file);
  if (end <= 0)
    return -1;
  off_t begin = end > VORBIS_TAIL_CHUNK ? end - VORBIS_TAIL_CHUNK : 0;
  size_t n = (size_t)(end - begin);
  unsigned char *buf = (unsigned char *)malloc(n);
  if (!buf)
    return -1;
  int result = -1;
  if (fseeko(src->file, begin, SEEK_SET) == 0 && fread(buf, 1, n, src->file) == n) {
    int found = 0;
    uint32_t serial = 0;
    size_t p = 0;
    while (n - p >= 27) {
      if (memcmp(buf + p, "OggS", 4) == 0) {
        size_t header = 27 + (size_t)buf[p + 26];
        if (n - p < header)
          break;
        size_t body = 0;
        for (size_t k = 27; k < header; k++)
          body += buf[p + k];
        if (n - p < header + body)
          break;
        const unsigned char *page = buf + p;
        uint32_t stored = (uint32_t)page[22] | (uint32_t)page[23] << 8 |
                          (uint32_t)page[24] << 16 | (uint32_t)page[25] << 24;
        if (vorbis_page_crc(page, header + body) == stored) {
          found = 1;
          serial = (uint32_t)page[14] | (uint32_t)page[15] << 8 | (uint32_t)page[16] << 16 |
                   (uint32_t)page[17] << 24;
          p += header + body;
          continue;
        }
      }
      const void *next = memchr(buf + p + 1, 'O', n - p - 1);
      p = next ? (size_t)((const unsigned char *)next - buf) : n;
    }
    /* serialnos: the current serial number, the count, then the serial
     * numbers of the link's first pages. */
    for (ogg_uint32_t k = 0; found && k < vf->serialnos[1]; k++)
      if (vf->serialnos[2 + k] == serial)
        result = 0;
  }
  free(buf);
  return result;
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
  decoder_tag *tag = NULL;
  decoder_handle *h = NULL;
  vorbis_info *info = NULL;
  src->file = stream;
  src->budget = VORBIS_OPEN_READ_MAX;
  src->limited = 1;
  /* Closing stays with this function until the open has succeeded. */
  static const ov_callbacks seekable = {vorbis_source_read, vorbis_source_seek, NULL,
                                        vorbis_source_tell};
  static const ov_callbacks streamed = {vorbis_source_read, NULL, NULL, NULL};
  if (ov_test_callbacks(src, vf, NULL, 0, seekable) != 0)
    goto refused;
  if (vorbis_single_link(src, vf) == 0) {
    /* The link's own searches get the budget afresh. */
    src->budget = VORBIS_OPEN_READ_MAX;
    if (ov_test_open(vf) != 0)
      goto refused;
  } else {
    /* A chained file (or one whose end is not the first link's) would be
     * walked link by link, and Tremor loses memory when a later link's
     * headers are bad; it is played straight through instead, without a
     * length and without seeking. */
    ov_clear(vf);
    src->budget = VORBIS_OPEN_READ_MAX;
    if (fseeko(stream, 0, SEEK_SET) != 0 || ov_open_callbacks(src, vf, NULL, 0, streamed) != 0)
      goto refused;
  }
  vf->callbacks.close_func = vorbis_source_close;
  /* Headers are in; decoding reads the rest of the file freely. */
  src->limited = 0;
  info = ov_info(vf, -1);
  if (!info)
    goto fail;
  if (audio_sound_check(info->channels, (int)info->rate) != 0)
    goto fail;
  {
    vorbis_comment *vc = ov_comment(vf, -1);
    if (vc) {
      vorbis_tag *own = (vorbis_tag *)calloc(1, sizeof(*own));
      if (!own)
        goto fail;
      tag = &own->tag;
      /* The values point into Tremor's comment data, which lives as long as
       * the file object; a year cut from a date lives in the record. */
      audio_vorbis_read_comments(tag, vc->user_comments, vc->comments > 0 ? (uint32_t)vc->comments : 0,
                                 comment_of_array, 0, own->year);
    }
  }
  {
    /* A stream played straight through has no length. */
    ogg_int64_t length = ov_pcm_total(vf, -1);
    h = audio_handle_new(vf, length < 0 ? -1 : length, (int)info->rate, info->channels, tag, -1);
  }
  if (!h)
    goto fail;
  return h;

fail:
  free(tag);
  ov_clear(vf);
  free(vf);
  return NULL;

refused:
  /* A failed open has cleared the file object and left the stream here. */
  ov_clear(vf);
  free(vf);
  vorbis_source_close(src);
  return NULL;
}

static int vorbis_close(decoder_handle *h)
{
  if (!h)
    return 0;
  OggVorbis_File *vf = (OggVorbis_File *)h->state;
  ov_clear(vf);
  free(vf);
  /* The texts belong to the file object; only the record (with the room
   * of a year cut from a date) is ours. */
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
