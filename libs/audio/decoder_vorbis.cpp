/* Ogg Vorbis decoder of libvelk-audio: a thin layer over Tremor, the integer
 * Vorbis decoder, opened on a stdio stream (a chained file one stream after
 * the other); and the Vorbis comment parser that the FLAC decoder shares. Each handle is used by one thread at a time
 * (playback or library scan); no state is shared between handles. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ogg/ogg.h>
#include <tremor/ivorbisfile.h>

#include "libs/audio/audio.h"
#include "libs/audio/audio_internal.h"
#include "libs/audio/audio_test.h"
#include "platform/file.h"

size_t decoder_vorbis_comment_key(const char *comment, size_t len, const char *key)
{
  size_t n = 0;
  for (; key[n] != '\0'; n++) {
    if (n == len)
      return 0;
    unsigned char c = (unsigned char)comment[n];
    if (c >= 'a' && c <= 'z')
      c = (unsigned char)(c - 'a' + 'A');
    if (c != (unsigned char)key[n])
      return 0;
  }
  return n < len && comment[n] == '=' ? n + 1 : 0;
}

/* The key of a NUL-ended comment. */
static size_t comment_key(const char *comment, const char *key)
{
  return decoder_vorbis_comment_key(comment, SIZE_MAX, key);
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

/* Tremor keeps every header packet of the stream in memory (those of each
 * link of a chained file too), and a packet may span any number of pages.
 * Opening may read this much of the file; real headers, a cover picture in
 * the comments included, stay well below it. A stream that needs more to
 * open is refused, so that a hostile header cannot take the console's
 * 32 MB. */
#define VORBIS_OPEN_READ_MAX (4u << 20)
/* Comments a stream may declare. Tremor keeps each as an allocation of
 * its own until the headers are in: tens of thousands of small ones within
 * the budget above would scatter megabytes over the heap of whichever
 * thread opens the file. Real files hold a few dozen. */
#define VORBIS_COMMENTS_MAX 1024
/* Bytes read to find that count: the first two pages of a stream, with a
 * vendor string of any real length. */
#define VORBIS_PEEK_BYTES (64u << 10)
/* Room kept in the stream's packet buffer beyond what it holds, once the
 * headers are in: an audio page or two. */
#define VORBIS_BODY_SLACK (16 << 10)

/* The stream under Tremor: a stdio stream whose reads are counted against
 * the budget above while ov_open_callbacks runs. A chained file is handed
 * over one link at a time (walk): the source reads the pages itself and
 * ends the stream before the first page of the next link, which is opened
 * as a stream of its own (see vorbis_read). */
struct vorbis_source {
  FILE *file;
  size_t budget;  /* bytes that may still be read while limited */
  int limited;    /* opening: reads count against budget */
  int walk;       /* hand over the pages of one link only */
  int raw;        /* walking met bytes that are no page: the rest goes as it is */
  int seam;       /* walking reached the next link's first page: all of this link is handed over */
  off_t next_link;          /* where that page starts */
  uint32_t link_pages;      /* pages of the link handed over after its first ones */
  size_t head_len;          /* the page header waiting in head */
  size_t head_pos;          /* bytes of it handed over */
  uint32_t body_left;       /* bytes of the page's body still to hand over */
  unsigned char head[27 + 255];
};

/* Walking: reads the header of the page at the file's position, to be
 * handed over with its body; or marks the seam when it is the first page of
 * the next link (a page that begins a stream, after pages that did not). */
static void vorbis_walk_page(vorbis_source *src)
{
  src->head_len = 0;
  src->head_pos = 0;
  src->body_left = 0;
  unsigned char *head = src->head;
  off_t at = ftello(src->file);
  size_t got = fread(head, 1, 27, src->file);
  if (got == 27 && memcmp(head, "OggS", 4) == 0) {
    size_t segments = head[26];
    size_t more = fread(head + 27, 1, segments, src->file);
    got += more;
    if (more == segments) {
      uint32_t body = 0;
      for (size_t k = 0; k < segments; k++)
        body += head[27 + k];
      int first = (head[5] & 0x02) != 0;
      if (first && src->link_pages > 0 && at >= 0) {
        src->seam = 1;
        src->next_link = at;
        return;
      }
      if (!first)
        src->link_pages++;
      src->head_len = got;
      src->body_left = body;
      return;
    }
  }
  /* No page here: Tremor gets the bytes as they are, and finds its way. */
  src->head_len = got;
  src->raw = 1;
}

/* Starts walking a link at offset. */
static int vorbis_walk_from(vorbis_source *src, off_t offset)
{
  src->walk = 1;
  src->raw = 0;
  src->seam = 0;
  src->link_pages = 0;
  src->head_len = src->head_pos = 0;
  src->body_left = 0;
  if (fseeko(src->file, offset, SEEK_SET) != 0)
    return -1;
  vorbis_walk_page(src);
  return 0;
}

/* Walking: up to want bytes of the link into out. */
static size_t vorbis_walk_read(vorbis_source *src, unsigned char *out, size_t want)
{
  size_t done = 0;
  while (done < want) {
    if (src->head_pos < src->head_len) {
      size_t n = src->head_len - src->head_pos;
      if (n > want - done)
        n = want - done;
      memcpy(out + done, src->head + src->head_pos, n);
      src->head_pos += n;
      done += n;
      continue;
    }
    if (src->seam)
      break;
    size_t n = want - done;
    if (!src->raw && n > src->body_left)
      n = src->body_left;
    size_t got = n > 0 ? fread(out + done, 1, n, src->file) : 0;
    done += got;
    if (!src->raw)
      src->body_left -= (uint32_t)got;
    if (got < n || src->raw)
      break;
    if (src->body_left > 0)
      continue;
    /* The next header at once: when this page is the link's last, the
     * seam is known as soon as the page is handed over. */
    vorbis_walk_page(src);
  }
  return done;
}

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
  size_t got;
  if (src->walk)
    got = size == 1 ? vorbis_walk_read(src, (unsigned char *)ptr, nmemb) : 0;
  else
    got = fread(ptr, size, nmemb, src->file);
  if (src->limited)
    src->budget -= got * size;
  return got;
}

static int vorbis_source_seek(void *data, ogg_int64_t offset, int whence)
{
  return fseeko(((vorbis_source *)data)->file, (off_t)offset, whence);
}

static long vorbis_source_tell(void *data)
{
  return (long)ftello(((vorbis_source *)data)->file);
}

/* Tremor's step when it searches backwards for the last page of the file. */
#define VORBIS_TAIL_CHUNK 65535

/* The n bytes (VORBIS_TAIL_CHUNK at most) of the file from begin on, read
 * into a sync state of libogg's that the caller clears; -1 when they
 * cannot be read or held (nothing to clear then). */
static int vorbis_tail_sync(FILE *file, off_t begin, size_t n, ogg_sync_state *sync)
{
  ogg_sync_init(sync);
  char *buf = ogg_sync_buffer(sync, (long)n);
  if (!buf || fseeko(file, begin, SEEK_SET) != 0 || fread(buf, 1, n, file) != n ||
      ogg_sync_wrote(sync, (long)n) != 0) {
    ogg_sync_clear(sync);
    return -1;
  }
  return 0;
}

/* Whether a whole page with a valid checksum begins at offset at of the
 * bytes sync holds: libogg's page check, asked at that one offset (the sync
 * state's read position is public, and libogg moves it the same way). */
static bool vorbis_page_at(ogg_sync_state *sync, size_t at)
{
  sync->returned = (int)at;
  sync->unsynced = 0;
  sync->headerbytes = 0;
  sync->bodybytes = 0;
  return ogg_sync_pageseek(sync, NULL) > 0;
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
  ogg_sync_state sync;
  if (vorbis_tail_sync(src->file, begin, (size_t)(end - begin), &sync) != 0)
    return -1;
  int found = 0;
  uint32_t serial = 0;
  ogg_page page;
  long size;
  /* Negative: bytes that hold no whole page with a valid checksum were
   * skipped up to the next "O"; 0: the rest is no whole page. */
  while ((size = ogg_sync_pageseek(&sync, &page)) != 0) {
    if (size > 0) {
      found = 1;
      serial = (uint32_t)ogg_page_serialno(&page);
    }
  }
  ogg_sync_clear(&sync);
  /* serialnos: the current serial number, the count, then the serial
   * numbers of the link's first pages. */
  int result = -1;
  for (ogg_uint32_t k = 0; found && k < vf->serialnos[1]; k++)
    if (vf->serialnos[2 + k] == serial)
      result = 0;
  return result;
}

/* Bytes of one link held back at its end (see vorbis_read): at most one of
 * Tremor's reads, which never gives more than one packet's samples. */
#define VORBIS_CARRY_BYTES 4096

/* The handle's state. */
struct vorbis_stream {
  OggVorbis_File *vf;     /* Tremor's file object of the link that plays */
  vorbis_source src;      /* the file under it; closed with the stream */
  int chained;            /* played link by link, straight through */
  int finished;           /* chained: no further link plays; read gives 0 */
  int failed;             /* chained: the link's end brought a decoding error */
  int64_t base;           /* chained: the frames of the links before, at this link's rate */
  uint32_t carry_len;     /* bytes held in carry, of the link that plays */
  unsigned char carry[VORBIS_CARRY_BYTES];
};

static const ov_callbacks vorbis_seekable = {vorbis_source_read, vorbis_source_seek, NULL,
                                             vorbis_source_tell};
static const ov_callbacks vorbis_streamed = {vorbis_source_read, NULL, NULL, NULL};

static int vorbis_init(void)
{
  return 0;
}

static int vorbis_exit(void)
{
  return 0;
}

/* A new file object for the link at offset of a chained file, opened with
 * its headers read within the budget and its format one the sound output
 * plays; null otherwise. */
/* Once a link's headers are in, what only opening needed goes: the
 * comments (a tag record has copies of what it keeps) and the room the
 * stream's packet buffer grew to for the largest header, a comment packet
 * of up to VORBIS_OPEN_READ_MAX. libogg keeps that room as long as the
 * stream lives and would hold it beside every other open handle. The
 * buffer keeps what it holds still unread, moved to its front as libogg
 * itself does when a page comes in. */
static void vorbis_release_headers(OggVorbis_File *vf)
{
  for (int i = 0; vf->vc && i < vf->links; i++)
    vorbis_comment_clear(&vf->vc[i]);
  ogg_stream_state *os = &vf->os;
  long left = os->body_fill - os->body_returned;
  if (!os->body_data || os->body_storage - left <= VORBIS_BODY_SLACK)
    return;
  if (os->body_returned > 0 && left > 0)
    memmove(os->body_data, os->body_data + os->body_returned, (size_t)left);
  os->body_fill = left;
  os->body_returned = 0;
  void *smaller = realloc(os->body_data, (size_t)(left + VORBIS_BODY_SLACK));
  if (smaller) {
    os->body_data = (unsigned char *)smaller;
    os->body_storage = left + VORBIS_BODY_SLACK;
  }
}

static uint32_t le32(const unsigned char *b)
{
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

/* Whether the comment header of the Vorbis stream that begins at offset
 * keeps to the bounds as far as the stream's second page, where it starts,
 * tells: at most VORBIS_COMMENTS_MAX comments, and none of the vendor
 * string and the comments whose lengths the page holds reaching past
 * VORBIS_OPEN_READ_MAX. A header that would be refused after megabytes of
 * reading is refused here, before any. -1 when it does not keep to them;
 * 0 when it does or that cannot be told here (opening then finds what it
 * finds). The file's position is offset again. */
static int vorbis_comments_bounded(FILE *f, off_t offset)
{
  int result = 0;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char *buf = ogg_sync_buffer(&sync, VORBIS_PEEK_BYTES);
  size_t got = buf && fseeko(f, offset, SEEK_SET) == 0 ? fread(buf, 1, VORBIS_PEEK_BYTES, f) : 0;
  ogg_sync_wrote(&sync, (long)got);
  ogg_page page;
  int res;
  long serial = -1;
  while ((res = ogg_sync_pageout(&sync, &page)) != 0) {
    if (res < 0)
      continue;
    if (serial < 0) {
      if (ogg_page_bos(&page))
        serial = ogg_page_serialno(&page);
      continue;
    }
    if (ogg_page_serialno(&page) != serial)
      continue;
    const unsigned char *b = page.body;
    unsigned long n = (unsigned long)page.body_len;
    if (n >= 11 && b[0] == 3 && memcmp(b + 1, "vorbis", 6) == 0) {
      /* Offsets into the packet, which begins with the page's body. */
      uint64_t at = 11 + (uint64_t)le32(b + 7);
      if (at > VORBIS_OPEN_READ_MAX)
        result = -1;
      else if (at + 4 <= n) {
        uint32_t count = le32(b + at);
        at += 4;
        if (count > VORBIS_COMMENTS_MAX)
          result = -1;
        for (uint32_t i = 0; result == 0 && i < count && at + 4 <= n; i++) {
          at += 4 + (uint64_t)le32(b + at);
          if (at > VORBIS_OPEN_READ_MAX)
            result = -1;
        }
      }
    }
    break;
  }
  ogg_sync_clear(&sync);
  if (fseeko(f, offset, SEEK_SET) != 0)
    result = -1;
  return result;
}

static OggVorbis_File *vorbis_open_link(vorbis_stream *s, off_t offset)
{
  OggVorbis_File *vf = (OggVorbis_File *)calloc(1, sizeof(*vf));
  if (!vf)
    return NULL;
  s->src.budget = VORBIS_OPEN_READ_MAX;
  s->src.limited = 1;
  int r = vorbis_comments_bounded(s->src.file, offset) == 0 && vorbis_walk_from(&s->src, offset) == 0 ? ov_open_callbacks(&s->src, vf, NULL, 0, vorbis_streamed)
                                                 : -1;
  s->src.limited = 0;
  vorbis_info *info = r == 0 ? ov_info(vf, -1) : NULL;
  if (!info || audio_sound_check(info->channels, (int)info->rate) != 0) {
    ov_clear(vf);
    free(vf);
    return NULL;
  }
  return vf;
}

static void vorbis_stream_free(vorbis_stream *s)
{
  if (s->vf) {
    ov_clear(s->vf);
    free(s->vf);
  }
  if (s->src.file)
    fclose(s->src.file);
  free(s);
}

/* Reads the headers of the file of s (s->src.file) within the open's read
 * budget: into vf for a file of one link, or into a link of its own for a
 * chained file. Then s->vf is set; 0 or -1, and vf is gone unless it is
 * s->vf. */
static int vorbis_open_headers(vorbis_stream *s, OggVorbis_File *vf)
{
  vorbis_source *src = &s->src;
  src->budget = VORBIS_OPEN_READ_MAX;
  src->limited = 1;
  /* The file is closed by this decoder, never by Tremor (no close_func). */
  if (vorbis_comments_bounded(src->file, 0) != 0 || ov_test_callbacks(src, vf, NULL, 0, vorbis_seekable) != 0)
    goto fail;
  if (vorbis_single_link(src, vf) == 0) {
    /* The link's own searches get the budget afresh. */
    src->budget = VORBIS_OPEN_READ_MAX;
    if (ov_test_open(vf) != 0)
      goto fail;
    s->vf = vf;
    return 0;
  }
  /* A chained file (or one whose end is not the first link's): Tremor
   * would walk it link by link, and it loses memory when a later link's
   * headers are bad; its own streaming fails at the first link's end.
   * The links are opened one after the other instead, as streams of
   * their own, and the file plays straight through, without a length and
   * without seeking (but back to its start). */
  ov_clear(vf);
  free(vf);
  src->limited = 0;
  s->vf = vorbis_open_link(s, 0);
  s->chained = 1;
  return s->vf ? 0 : -1;

fail:
  /* A failed open has cleared the file object. */
  ov_clear(vf);
  free(vf);
  return -1;
}

/* The tag record of the comments of vf's link in *out (none without
 * comments), and Tremor's copy of the headers released; -1 when memory runs
 * out. The record's texts are copies, so that Tremor's comments (which may
 * hold megabytes of pictures) go at once, and a chained file's with its
 * first link. */
static int vorbis_take_tag(OggVorbis_File *vf, decoder_tag **out)
{
  vorbis_comment *vc = ov_comment(vf, -1);
  if (vc) {
    *out = (decoder_tag *)calloc(1, sizeof(**out));
    if (!*out)
      return -1;
    audio_vorbis_read_comments(*out, vc->user_comments, vc->comments > 0 ? (uint32_t)vc->comments : 0,
                               comment_of_array, 1, NULL);
  }
  vorbis_release_headers(vf);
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
  vorbis_stream *s = (vorbis_stream *)calloc(1, sizeof(*s));
  OggVorbis_File *vf = (OggVorbis_File *)calloc(1, sizeof(*vf));
  if (!s || !vf) {
    free(s);
    free(vf);
    fclose(stream);
    return NULL;
  }
  decoder_tag *tag = NULL;
  decoder_handle *h = NULL;
  vorbis_info *info = NULL;
  s->src.file = stream;
  if (vorbis_open_headers(s, vf) != 0)
    goto fail;
  /* Headers are in; decoding reads the rest of the file freely. */
  s->src.limited = 0;
  info = ov_info(s->vf, -1);
  if (!info)
    goto fail;
  if (audio_sound_check(info->channels, (int)info->rate) != 0)
    goto fail;
  if (vorbis_take_tag(s->vf, &tag) != 0)
    goto fail;
  {
    /* A stream played straight through has no length. */
    ogg_int64_t length = s->chained ? -1 : ov_pcm_total(s->vf, -1);
    h = audio_handle_new(s, length < 0 ? -1 : length, (int)info->rate, info->channels, tag, -1);
  }
  if (!h)
    goto fail;
  return h;

fail:
  audio_tag_free(tag);
  vorbis_stream_free(s);
  return NULL;
}

static int vorbis_close(decoder_handle *h)
{
  if (!h)
    return 0;
  vorbis_stream *s = (vorbis_stream *)h->state;
  audio_tag_free(h->tag);
  vorbis_stream_free(s);
  free(h);
  return 0;
}

/* Whether a gap that Tremor met while it played a file opened as one
 * stream is the start of a further link: a chained file whose last link has
 * the first one's serial number (cat a.ogg a.ogg; oggenc takes its serial
 * numbers from the clock) looks like one stream to the check at open. The
 * link begins at the last page that begins a stream, with a valid checksum,
 * in the last VORBIS_TAIL_CHUNK bytes Tremor has read; its offset goes to
 * the source as the seam. */
static bool vorbis_found_link(vorbis_stream *s)
{
  vorbis_source *src = &s->src;
  off_t end = ftello(src->file);
  if (end <= 0)
    return false;
  off_t begin = end > VORBIS_TAIL_CHUNK ? end - VORBIS_TAIL_CHUNK : 0;
  size_t n = (size_t)(end - begin);
  ogg_sync_state sync;
  bool found = false;
  /* Pages that begin streams before the first link's audio are its own. */
  off_t audio = s->vf->dataoffsets ? (off_t)s->vf->dataoffsets[0] : 0;
  if (vorbis_tail_sync(src->file, begin, n, &sync) == 0) {
    const unsigned char *buf = sync.data;
    for (size_t p = 0; p + 27 <= n; p++) {
      if (memcmp(buf + p, "OggS", 4) != 0 || !(buf[p + 5] & 0x02) || begin + (off_t)p <= audio)
        continue;
      if (vorbis_page_at(&sync, p)) {
        found = true;
        src->next_link = begin + (off_t)p;
      }
    }
    ogg_sync_clear(&sync);
  }
  src->seam = found;
  return found;
}

/* Chained: the link that follows the one that plays takes its place; the
 * handle's rate and channels become its own, for the reads after this one.
 * The position goes on from where the link before ended, counted at the new
 * rate. -1 when no link follows (or it does not open): the stream ends. */
static int vorbis_next_link(decoder_handle *h)
{
  vorbis_stream *s = (vorbis_stream *)h->state;
  if (!s->src.seam)
    return -1;
  ogg_int64_t played = ov_pcm_tell(s->vf);
  OggVorbis_File *next = vorbis_open_link(s, s->src.next_link);
  if (!next)
    return -1;
  /* The tags stay the first link's. */
  vorbis_release_headers(next);
  vorbis_info *info = ov_info(next, -1);
  int64_t frames = s->base + (played > 0 ? played : 0);
  /* Once a link: no division per sample. */
  s->base = h->rate > 0 ? frames * info->rate / h->rate : 0;
  ov_clear(s->vf);
  free(s->vf);
  s->vf = next;
  s->carry_len = 0;
  h->rate = (int32_t)info->rate;
  h->channels = info->channels;
  return 0;
}

/* A read delivers the samples of one link only, and a change of rate or
 * channels between links falls between two reads: the handle tells the
 * format of what the next read delivers. Once the last page of a link has
 * been handed to Tremor, each read looks one of Tremor's reads ahead
 * (carry), so that the read that delivers the link's last samples knows it
 * and puts the next link in place before it returns. */
static int vorbis_read(decoder_handle *h, void *buffer, unsigned int size)
{
  vorbis_stream *s = (vorbis_stream *)h->state;
  int section = 0;
  if (size > AUDIO_READ_MAX)
    size = AUDIO_READ_MAX;
  if (size == 0)
    return 0;
  for (;;) {
    long n;
    if (s->carry_len > 0) {
      n = size < s->carry_len ? size : s->carry_len;
      memcpy(buffer, s->carry, (size_t)n);
      memmove(s->carry, s->carry + n, s->carry_len - (size_t)n);
      s->carry_len -= (uint32_t)n;
    } else if (s->failed) {
      return -1;
    } else if (s->finished) {
      return 0;
    } else {
      n = ov_read(s->vf, (char *)buffer, (int)size, &section);
    }
    if (n == OV_HOLE && !s->chained && vorbis_found_link(s)) {
      /* A chained file taken for one stream: from here on link by link. */
      s->chained = 1;
      h->length = -1;
      n = 0;
    }
    if (n < 0)
      return -1;
    if (!s->chained)
      return (int)n;
    if (n > 0) {
      if (!s->src.seam || s->carry_len > 0)
        return (int)n;
      long m = ov_read(s->vf, (char *)s->carry, sizeof s->carry, &section);
      if (m > 0)
        s->carry_len = (uint32_t)m;
      else if (m < 0)
        s->failed = 1;
      else if (vorbis_next_link(h) != 0)
        s->finished = 1;
      return (int)n;
    }
    /* The link ended with no read ahead of it (no sample after its last
     * page came in). */
    int32_t rate = h->rate, channels = h->channels;
    if (vorbis_next_link(h) != 0) {
      s->finished = 1;
      return 0;
    }
    if (h->rate == rate && h->channels == channels)
      continue;
    /* The format changes here: one silent frame of the link before ends
     * its reads. */
    unsigned int frame = 2u * (unsigned int)channels;
    if (frame > size)
      frame = size;
    memset(buffer, 0, frame);
    return (int)frame;
  }
}

static int vorbis_seek(decoder_handle *h, int64_t frame)
{
  vorbis_stream *s = (vorbis_stream *)h->state;
  if (!s->chained)
    return ov_pcm_seek(s->vf, frame) == 0 ? 0 : -1;
  /* Straight through, but back to its start. */
  if (frame != 0)
    return -1;
  OggVorbis_File *first = vorbis_open_link(s, 0);
  if (!first)
    return -1;
  vorbis_info *info = ov_info(first, -1);
  ov_clear(s->vf);
  free(s->vf);
  s->vf = first;
  s->carry_len = 0;
  s->base = 0;
  s->finished = 0;
  s->failed = 0;
  h->rate = (int32_t)info->rate;
  h->channels = info->channels;
  return 0;
}

static int64_t vorbis_tell(decoder_handle *h)
{
  vorbis_stream *s = (vorbis_stream *)h->state;
  ogg_int64_t pos = ov_pcm_tell(s->vf);
  if (!s->chained || pos < 0)
    return pos;
  return s->base + pos - (int64_t)(s->carry_len / (2u * (uint32_t)h->channels));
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
