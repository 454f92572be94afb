/* MP3 decoder of libvelk-audio over libmpg123: PCM at the rate and channel
 * count of the stream's first frame, and the ID3v2 or ID3v1 tag as UTF-8
 * text. Owns the process-wide native tag encoding and its
 * two iconv converters, which every open uses to re-decode legacy texts.
 * A handle is used by one thread at a time (the playback thread, or the
 * library scan on its own thread); the converters are shared between those
 * threads and the language switch, so decoder_mp3_lock guards them. */

/* Selects the 64-bit-offset functions of libmpg123 (mpg123_open_fd_64 ...)
 * whatever the platform's off_t. */
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <errno.h>
#include <iconv.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mpg123.h>

#include "libs/audio/audio.h"
#include "libs/audio/audio_internal.h"
#include "libs/audio/id3v2.h"
#include "platform/file.h"
#include "platform/text.h"

#define MP3_RESYNC_LIMIT 10240
/* ID3v2 tags are read here, not by libmpg123, which would hold a whole tag
 * in memory (cover pictures included) and a copy of each of its frames:
 * only the frames a tag record uses are read, each at most
 * MP3_ID3V2_TEXT_MAX bytes, and the rest is stepped over unread. A tag
 * larger than MP3_ID3V2_MAX, or a run of more than MP3_ID3V2_TAGS_MAX tags
 * before the audio, is not read at all: the stream then plays with its
 * ID3v1 tag, if any. */
#define MP3_ID3V2_MAX (4u << 20)
#define MP3_ID3V2_TAGS_MAX 16
/* Bytes of one text frame read: its encoding byte and 4 KiB of text, of
 * which the record keeps the first line; a longer text is cut there. */
#define MP3_ID3V2_TEXT_MAX (1 + 4096)
/* Bytes of a comment frame read: encoding, language, a description of up
 * to 1 KiB and the text. */
#define MP3_ID3V2_COMMENT_MAX (4 + 1024 + MP3_ID3V2_TEXT_MAX)
/* The smallest frame any bitrate of MPEG audio gives (Layer I, 32 kbit/s at
 * 48 kHz): a file holds at most its size over this many frames. libmpg123
 * turns a frame count into resampled samples one frame at a time, so an
 * Info or Xing frame that declares billions of frames would hold the open
 * for minutes; a count beyond this is ignored and the length estimated from
 * the file's size instead. */
#define MP3_FRAME_BYTES_MIN 32

char decoder_mp3_tag_native_encoding[30];
unsigned char decoder_mp3_use_scan;

static const iconv_t MP3_NO_CD = (iconv_t)-1;

/* Guards both converters and decoder_mp3_tag_native_encoding's writes. */
static pthread_mutex_t decoder_mp3_lock = PTHREAD_MUTEX_INITIALIZER;
/* Native encoding -> UTF-8; set exactly when a native encoding is set. */
static iconv_t decoder_mp3_to_utf8 = MP3_NO_CD;
/* UTF-8 -> ISO-8859-1; set when the native encoding is not ISO-8859-1. */
static iconv_t decoder_mp3_to_latin1 = MP3_NO_CD;

/* Converts len bytes through cd into a new NUL-terminated buffer, grown
 * until the result fits. With whole, a text that is not valid in cd's
 * source encoding (an invalid or unfinished sequence anywhere) gives null,
 * so that the caller can read it another way; without, what was converted
 * before the error remains. Null too when memory runs out. */
static char *convert_text(iconv_t cd, const char *in, size_t len, int whole)
{
  for (size_t size = 2 * len + 16;; size *= 2) {
    char *out = (char *)malloc(size);
    if (!out)
      return NULL;
    char *inp = (char *)in;
    size_t inleft = len;
    char *outp = out;
    size_t outleft = size - 1;
    iconv(cd, NULL, NULL, NULL, NULL);
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    if (r != (size_t)-1)
      r = iconv(cd, NULL, NULL, &outp, &outleft);
    if (r == (size_t)-1 && errno == E2BIG && size < 8 * len + 16) {
      free(out);
      continue;
    }
    if (r == (size_t)-1 && whole) {
      free(out);
      return NULL;
    }
    *outp = '\0';
    return out;
  }
}

/* ISO-8859-1 bytes as a new NUL-terminated UTF-8 text (every byte is a
 * character of its own), or null when memory runs out. */
static char *latin1_to_utf8(const char *in, size_t len)
{
  char *out = (char *)malloc(2 * len + 1);
  if (!out)
    return NULL;
  char *o = out;
  for (size_t k = 0; k < len; k++) {
    unsigned char c = (unsigned char)in[k];
    if (c < 0x80) {
      *o++ = (char)c;
    } else {
      *o++ = (char)(0xc0 | (c >> 6));
      *o++ = (char)(0x80 | (c & 0x3f));
    }
  }
  *o = '\0';
  return out;
}

/* One ID3v2 text field: raw frame text (encoding byte first) -> first line in
 * UTF-8, or null. The converted string replaces the raw one in s, which
 * its owner frees. Caller holds
 * decoder_mp3_lock. */
static char *id3v2_text(mpg123_string *s)
{
  if (!s || !s->p || s->fill == 0)
    return NULL;
  unsigned char enc_byte = (unsigned char)s->p[0];
  mpg123_string utf8;
  mpg123_init_string(&utf8);
  mpg123_store_utf8(&utf8, mpg123_enc_from_id3(enc_byte), (const unsigned char *)s->p + 1,
                    s->fill - 1);
  mpg123_free_string(s);
  *s = utf8;
  if (!s->p || s->fill == 0)
    return NULL;

  /* The first byte never ends the text. */
  size_t end = 1;
  while (end < s->fill && s->p[end] != '\r' && s->p[end] != '\n' && s->p[end] != '\0')
    end++;
  if (end >= s->fill)
    return NULL;
  char *copy = strndup(s->p, end);
  if (!copy)
    return NULL;

  if (enc_byte == 0 && decoder_mp3_to_utf8 != MP3_NO_CD && decoder_mp3_to_latin1 != MP3_NO_CD) {
    /* Declared ISO-8859-1, mostly the native encoding in truth: recover the
     * original bytes and decode them in it. Bytes that are no text of the
     * native encoding were ISO-8859-1 after all ("Caf\xe9" under CP949):
     * the copy, already decoded so, stands. */
    size_t len = strlen(copy);
    char *latin1 = convert_text(decoder_mp3_to_latin1, copy, len, 0);
    if (!latin1)
      return copy;
    char *text = convert_text(decoder_mp3_to_utf8, latin1, strlen(latin1), 1);
    free(latin1);
    if (!text)
      return copy;
    free(copy);
    return text;
  }
  return copy;
}

/* One ID3v1 field of width bytes at offset off of the 128-byte record: in
 * the native encoding when it is text of that encoding, else in ISO-8859-1
 * (ID3v1's own); without a native encoding the bytes as they are. Caller
 * holds decoder_mp3_lock. */
static char *id3v1_field(const unsigned char *record, int off, int width)
{
  char field[32];
  memcpy(field, record + off, width);
  for (int i = width - 1; i >= 0 && field[i] == ' '; i--)
    field[i] = '\0';
  if (field[0] == '\0')
    return NULL;
  size_t len = strnlen(field, width);
  if (decoder_mp3_to_utf8 == MP3_NO_CD)
    return strndup(field, len);
  char *text = convert_text(decoder_mp3_to_utf8, field, len, 1);
  return text ? text : latin1_to_utf8(field, len);
}

/* The texts of the frames a tag record uses, raw as libmpg123 gives them
 * with MPG123_PLAIN_ID3TEXT (encoding byte first), from the last tag of the
 * run that holds any (a later tag replaces an earlier one whole). */
struct mp3_id3v2_texts {
  mpg123_string title, artist, album, year, genre, comment;
  int comment_generic; /* the comment kept has no description */
  int tag;             /* the tag they come from */
};

static void mp3_texts_init(mp3_id3v2_texts *t)
{
  mpg123_string *all[] = {&t->title, &t->artist, &t->album, &t->year, &t->genre, &t->comment};
  for (mpg123_string *s : all)
    mpg123_init_string(s);
  t->comment_generic = 0;
  t->tag = -1;
}

static void mp3_texts_free(mp3_id3v2_texts *t)
{
  mpg123_string *all[] = {&t->title, &t->artist, &t->album, &t->year, &t->genre, &t->comment};
  for (mpg123_string *s : all)
    mpg123_free_string(s);
  t->comment_generic = 0;
}

/* The field of a text frame id (version 2.2 ids of three characters), or
 * null for a frame the record does not use. */
static mpg123_string *mp3_text_field(mp3_id3v2_texts *t, const id3v2_frame *f)
{
  static const char *const ids[][2] = {{"TIT2", "TT2"}, {"TPE1", "TP1"}, {"TALB", "TAL"},
                                       {"TYER", "TYE"}, {"TCON", "TCO"}};
  mpg123_string *fields[] = {&t->title, &t->artist, &t->album, &t->year, &t->genre};
  for (int k = 0; k < 5; k++)
    if (strcmp(f->id, ids[k][f->version == 2]) == 0)
      return fields[k];
  return NULL;
}

/* Where a comment's text starts behind its encoding byte, language and
 * description; 0 when the description does not end. *generic tells
 * whether the description is empty (a byte-order mark alone counts as
 * empty). */
static size_t mp3_comment_text(const unsigned char *b, size_t n, int *generic)
{
  long end = id3v2_text_end(b, n, 4, b[0]);
  if (end < 0)
    return 0;
  int wide = b[0] == 1 || b[0] == 2;
  size_t desc = (size_t)end - 4 - (wide ? 2 : 1);
  *generic = desc == 0 || (wide && desc == 2 && ((b[4] == 0xff && b[5] == 0xfe) ||
                                                 (b[4] == 0xfe && b[5] == 0xff)));
  return (size_t)end;
}

static void mp3_store(mpg123_string *s, const unsigned char *b, size_t n)
{
  if (mpg123_resize_string(s, n) && n > 0) {
    memcpy(s->p, b, n);
    s->fill = n;
  }
}

/* One frame of the walk: the texts the record uses are read, the rest is
 * passed over. The comment kept is the last one without a description,
 * else the last one. */
static int mp3_id3v2_frame(void *arg, id3v2_walk *walk, const id3v2_frame *f)
{
  mp3_id3v2_texts *t = (mp3_id3v2_texts *)arg;
  int comment = strcmp(f->id, f->version == 2 ? "COM" : "COMM") == 0;
  mpg123_string *field = comment ? &t->comment : mp3_text_field(t, f);
  if (!field)
    return 0;
  if (f->tag != t->tag) {
    mp3_texts_free(t);
    t->tag = f->tag;
  }
  size_t cap = comment ? MP3_ID3V2_COMMENT_MAX : MP3_ID3V2_TEXT_MAX;
  unsigned char *b = (unsigned char *)malloc(cap);
  if (!b)
    return 0;
  size_t n = (size_t)id3v2_frame_read(walk, b, cap);
  if (!comment) {
    /* An empty frame changes nothing, as in libmpg123. */
    if (n > 0)
      mp3_store(field, b, n);
  } else if (n > 4) {
    int generic = 0;
    size_t text = mp3_comment_text(b, n, &generic);
    if (text > 0 && (generic || !t->comment_generic)) {
      /* The encoding byte, then the text. */
      b[text - 1] = b[0];
      mp3_store(field, b + text - 1, n - text + 1);
      t->comment_generic = generic;
    }
  }
  free(b);
  return 0;
}

static long mp3_pread(void *ctx, int64_t offset, void *buf, unsigned long n)
{
  return (long)pread(*(int *)ctx, buf, n, (off_t)offset);
}

/* The tag record of an open stream, or null: the ID3v2 texts read from fd
 * (libmpg123 skips those tags), else libmpg123's ID3v1 tag. Problems leave
 * fields null. */
static decoder_tag *mp3_read_tag(mpg123_handle *mh, int fd)
{
  mp3_id3v2_texts v2;
  mp3_texts_init(&v2);
  id3v2_source source = {mp3_pread, &fd};
  id3v2_walk_tags(&source, MP3_ID3V2_MAX, MP3_ID3V2_TAGS_MAX, mp3_id3v2_frame, &v2);

  mpg123_id3v1 *v1 = NULL;
  mpg123_id3v2 *unused = NULL;
  if (!(mpg123_meta_check(mh) & MPG123_ID3) || mpg123_id3(mh, &v1, &unused) != MPG123_OK)
    v1 = NULL;

  pthread_mutex_lock(&decoder_mp3_lock);
  decoder_tag *tag = NULL;
  if (v2.tag >= 0) {
    tag = (decoder_tag *)calloc(1, sizeof(*tag));
    if (tag) {
      tag->title = id3v2_text(&v2.title);
      tag->artist = id3v2_text(&v2.artist);
      tag->album = id3v2_text(&v2.album);
      tag->year = id3v2_text(&v2.year);
      tag->genre = id3v2_text(&v2.genre);
      tag->description = id3v2_text(&v2.comment);
      if (!tag->title && !tag->artist && !tag->album) {
        audio_tag_free(tag);
        tag = NULL;
      }
    }
  }
  mp3_texts_free(&v2);
  if (!tag && v1) {
    const unsigned char *record = (const unsigned char *)v1;
    tag = (decoder_tag *)calloc(1, sizeof(*tag));
    if (tag) {
      tag->title = id3v1_field(record, 3, 30);
      tag->artist = id3v1_field(record, 33, 30);
      tag->album = id3v1_field(record, 63, 30);
      tag->year = id3v1_field(record, 93, 4);
      tag->description = id3v1_field(record, 97, 30);
    }
  }
  pthread_mutex_unlock(&decoder_mp3_lock);
  return tag;
}

/* What the probe of a file found. */
struct mp3_probe_result {
  int length_fits;  /* the declared stream length is one the file can hold */
  long rate;        /* the first frame's format; 0 without a frame */
  int channels;
};

/* Looks at the file with a probe handle: whether the stream length that
 * the file declares (Info or Xing frame count) is one the file can hold,
 * and the first frame's format. The probe does not resample, so the count
 * takes no time whatever it is. Leaves the descriptor at 0; -1 when it
 * cannot be put back. */
static int mp3_probe(int fd, mp3_probe_result *out)
{
  out->length_fits = 0;
  out->rate = 0;
  out->channels = 0;
  struct stat st;
  if (fstat(fd, &st) != 0)
    return lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1;
  int err = MPG123_OK;
  mpg123_handle *probe = mpg123_new(NULL, &err);
  if (probe) {
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_param(probe, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0) == MPG123_OK &&
        mpg123_param(probe, MPG123_RESYNC_LIMIT, MP3_RESYNC_LIMIT, 0) == MPG123_OK &&
        mpg123_open_fd(probe, fd) == MPG123_OK) {
      if (mpg123_getformat(probe, &rate, &channels, &encoding) == MPG123_OK) {
        out->length_fits = mpg123_framelength(probe) <= (off_t)(st.st_size / MP3_FRAME_BYTES_MIN + 1);
        out->rate = rate;
        out->channels = channels;
      }
      mpg123_close(probe);
    }
    mpg123_delete(probe);
  }
  return lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1;
}

static int mp3_init(void)
{
  return mpg123_init() == MPG123_OK ? 0 : -1;
}

static int mp3_exit(void)
{
  mpg123_exit();
  int result = 0;
  pthread_mutex_lock(&decoder_mp3_lock);
  if (decoder_mp3_to_utf8 != MP3_NO_CD) {
    if (iconv_close(decoder_mp3_to_utf8) != 0)
      result = -1;
    else
      decoder_mp3_to_utf8 = MP3_NO_CD;
  }
  if (result == 0 && decoder_mp3_to_latin1 != MP3_NO_CD) {
    if (iconv_close(decoder_mp3_to_latin1) != 0)
      result = -1;
    else
      decoder_mp3_to_latin1 = MP3_NO_CD;
  }
  /* The name goes with its converters, so that a later start agrees. */
  if (result == 0)
    decoder_mp3_tag_native_encoding[0] = '\0';
  pthread_mutex_unlock(&decoder_mp3_lock);
  return result;
}

/* The flags every handle decodes with; -1 when libmpg123 refuses one it
 * must have. */
static int mp3_set_flags(mpg123_handle *mh)
{
  /* ID3v2 tags are stepped over (by seeking: the descriptor is a regular
   * file's) and read by mp3_read_tag; quiet, since a library prints
   * nothing. */
  if (mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_SKIP_ID3V2 | MPG123_QUIET, 0) != MPG123_OK)
    return -1;
  if (mpg123_param(mh, MPG123_RESYNC_LIMIT, MP3_RESYNC_LIMIT, 0) != MPG123_OK)
    return -1;
  /* The encoder delay and padding that an Info (LAME) frame declares are
   * cut from the stream, so that tracks cut from one recording join
   * sample for sample; length, tell and seek then count the samples the
   * recording had. A libmpg123 built without this refuses the flag, and
   * the stream plays with its delay and padding. */
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS, 0);
  return 0;
}

/* Sets what the probe of the file at fd decides: whether its declared
 * length is believed, and the format read delivers. 0 or -1. */
static int mp3_set_probed(mpg123_handle *mh, int fd)
{
  mp3_probe_result probe;
  if (mp3_probe(fd, &probe) != 0)
    return -1;
  if (!probe.length_fits &&
      mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_IGNORE_STREAMLENGTH, 0) != MPG123_OK)
    return -1;
  /* One format from open to close, the first frame's: later frames of
   * another rate or channel count (files joined end to end) are converted
   * by libmpg123, so that the handle's rate and channels always describe
   * what read delivers. At the first frame's own rate libmpg123 decodes
   * without converting. */
  if (probe.rate > 0) {
    if (mpg123_param(mh, MPG123_FORCE_RATE, probe.rate, 0) != MPG123_OK ||
        mpg123_param(mh, MPG123_ADD_FLAGS,
                     probe.channels == 1 ? MPG123_FORCE_MONO : MPG123_FORCE_STEREO, 0) != MPG123_OK)
      return -1;
  }
  return 0;
}

/* The open stream's format in *rate and *channels: -1 unless it is 16-bit
 * PCM the sound output takes. */
static int mp3_get_format(mpg123_handle *mh, long *rate, int *channels)
{
  int encoding = 0;
  if (mpg123_getformat(mh, rate, channels, &encoding) != MPG123_OK)
    return -1;
  if (encoding != MPG123_ENC_SIGNED_16)
    return -1;
  return audio_sound_check(*channels, (int)*rate) != 0 ? -1 : 0;
}

static decoder_handle *mp3_open(const char *path)
{
  if (!path)
    return NULL;
  int err = MPG123_OK;
  mpg123_handle *mh = mpg123_new(NULL, &err);
  if (!mh)
    return NULL;

  int fd = -1;
  long rate = 0;
  int channels = 0;
  decoder_tag *tag = NULL;
  decoder_handle *h = NULL;

  if (mp3_set_flags(mh) != 0)
    goto fail;
  /* Regular files only: a FIFO or device would block the caller. */
  fd = file_open_regular(path);
  if (fd < 0)
    goto fail;
  if (mp3_set_probed(mh, fd) != 0)
    goto fail;
  if (mpg123_open_fd(mh, fd) != MPG123_OK)
    goto fail;
  if (mp3_get_format(mh, &rate, &channels) != 0)
    goto fail;

  tag = mp3_read_tag(mh, fd);
  /* A scan that fails leaves the estimated length; it fails nothing else. */
  if (decoder_mp3_use_scan)
    mpg123_scan(mh);
  h = audio_handle_new(mh, mpg123_length(mh), (int)rate, channels, tag, fd);
  if (!h)
    goto fail;
  return h;

fail:
  audio_tag_free(tag);
  mpg123_close(mh);
  mpg123_delete(mh);
  if (fd >= 0)
    close(fd);
  return NULL;
}

static int mp3_close(decoder_handle *h)
{
  if (!h)
    return 0;
  mpg123_handle *mh = (mpg123_handle *)h->state;
  mpg123_close(mh);
  mpg123_delete(mh);
  audio_tag_free(h->tag);
  if (h->fd >= 0)
    close(h->fd);
  free(h);
  return 0;
}

static int mp3_read(decoder_handle *h, void *buffer, unsigned int size)
{
  mpg123_handle *mh = (mpg123_handle *)h->state;
  if (size > AUDIO_READ_MAX)
    size = AUDIO_READ_MAX;
  for (;;) {
    size_t done = 0;
    int r = mpg123_read(mh, (unsigned char *)buffer, size, &done);
    if (r == MPG123_OK)
      return (int)done;
    /* libmpg123 reports the end together with the last bytes of the
     * stream; those are delivered now and the next call returns 0. */
    if (r == MPG123_DONE)
      return (int)done;
    if (r != MPG123_NEW_FORMAT)
      return -1;

    /* The format is the one forced at open; a stream that cannot keep it
     * cannot be played on. */
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK)
      return -1;
    if (encoding != MPG123_ENC_SIGNED_16 || rate != h->rate || channels != h->channels)
      return -1;
    h->length = mpg123_length(mh);
  }
}

static int mp3_seek(decoder_handle *h, int64_t frame)
{
  /* A stream of unknown length (-1) cannot be sought. */
  if (frame < 0 || frame >= h->length)
    return -1;
  if (mpg123_seek((mpg123_handle *)h->state, (off_t)frame, SEEK_SET) < 0)
    return -1;
  return 0;
}

static int64_t mp3_tell(decoder_handle *h)
{
  return mpg123_tell((mpg123_handle *)h->state);
}

int decoder_mp3_set_tag_native_encoding(const char *name)
{
  int result = 0;
  pthread_mutex_lock(&decoder_mp3_lock);
  if (!name) {
    if (decoder_mp3_to_latin1 != MP3_NO_CD) {
      if (iconv_close(decoder_mp3_to_latin1) != 0) {
        result = -1;
        goto done;
      }
      decoder_mp3_to_latin1 = MP3_NO_CD;
    }
    if (decoder_mp3_to_utf8 != MP3_NO_CD) {
      if (iconv_close(decoder_mp3_to_utf8) != 0) {
        result = -1;
        goto done;
      }
      decoder_mp3_to_utf8 = MP3_NO_CD;
    }
    decoder_mp3_tag_native_encoding[0] = '\0';
    goto done;
  }

  {
    iconv_t fresh = iconv_open("UTF-8", name);
    if (fresh == MP3_NO_CD) {
      result = -1;
      goto done;
    }
    if (str_ascii_casecmp(name, "ISO-8859-1") == 0) {
      /* Latin-1 texts are already right; nothing to re-decode. */
      if (decoder_mp3_to_latin1 != MP3_NO_CD) {
        if (iconv_close(decoder_mp3_to_latin1) != 0) {
          iconv_close(fresh);
          result = -1;
          goto done;
        }
        decoder_mp3_to_latin1 = MP3_NO_CD;
      }
    } else if (decoder_mp3_to_latin1 == MP3_NO_CD) {
      decoder_mp3_to_latin1 = iconv_open("ISO-8859-1", "UTF-8");
      if (decoder_mp3_to_latin1 == MP3_NO_CD) {
        iconv_close(fresh);
        result = -1;
        goto done;
      }
    }
    if (decoder_mp3_to_utf8 != MP3_NO_CD && iconv_close(decoder_mp3_to_utf8) != 0) {
      iconv_close(fresh);
      result = -1;
      goto done;
    }
    decoder_mp3_to_utf8 = fresh;
    snprintf(decoder_mp3_tag_native_encoding, sizeof(decoder_mp3_tag_native_encoding), "%s",
             name);
  }

done:
  pthread_mutex_unlock(&decoder_mp3_lock);
  return result;
}

static const char *decoder_mp3_exts[] = {".mp3", NULL};

const decoder decoder_mp3 = {
  .exts = decoder_mp3_exts,
  .ext_count = 1,
  .init = mp3_init,
  .exit = mp3_exit,
  .open = mp3_open,
  .close = mp3_close,
  .read = mp3_read,
  .seek = mp3_seek,
  .tell = mp3_tell,
};
