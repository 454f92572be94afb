/* The ID3v2 frame walk of libvelk-audio (see id3v2.h): a cursor over one
 * tag's body at a time, with a small buffer, that undoes a whole tag's
 * unsynchronisation as it reads and otherwise steps over what nobody reads
 * by offset. Owns nothing beyond one call; any thread. */
#include "libs/audio/id3v2.h"

#include <string.h>

/* Bytes read from the source at a time: frame headers and small texts. */
#define ID3V2_PIECE 512

struct id3v2_walk {
  const id3v2_source *source;
  int64_t pos;  /* of the source byte behind buf */
  int64_t end;  /* of the tag's body */
  int unsync;   /* the body is unsynchronised whole (version 2.2, 2.3) */
  int after_ff; /* the last body byte read was 0xff */
  unsigned char buf[ID3V2_PIECE];
  unsigned long have, at;
  /* The current frame: body bytes of it not yet read, and whether its
   * content is unsynchronised on its own (version 2.4). */
  uint32_t frame_left;
  int frame_unsync;
  int frame_after_ff;
};

/* The next byte of the tag's body (a whole tag's unsynchronisation
 * undone), or -1 at its end. */
static int body_byte(id3v2_walk *w)
{
  for (;;) {
    if (w->at == w->have) {
      int64_t left = w->end - w->pos;
      if (left <= 0)
        return -1;
      unsigned long n = left < ID3V2_PIECE ? (unsigned long)left : ID3V2_PIECE;
      long got = w->source->read_at(w->source->ctx, w->pos, w->buf, n);
      if (got <= 0) {
        w->end = w->pos;
        return -1;
      }
      w->pos += got;
      w->have = (unsigned long)got;
      w->at = 0;
    }
    int c = w->buf[w->at++];
    if (w->unsync && w->after_ff && c == 0) {
      w->after_ff = 0;
      continue;
    }
    w->after_ff = c == 0xff;
    return c;
  }
}

/* Reads n body bytes into out; the count read. */
static unsigned long body_read(id3v2_walk *w, unsigned char *out, unsigned long n)
{
  unsigned long k = 0;
  for (int c; k < n && (c = body_byte(w)) >= 0; k++)
    out[k] = (unsigned char)c;
  return k;
}

/* Steps over n body bytes: by offset, unless the body must be read to know
 * where its bytes end. 0, or -1 when the body ends first. */
static int body_skip(id3v2_walk *w, uint32_t n)
{
  if (w->unsync) {
    for (; n > 0; n--)
      if (body_byte(w) < 0)
        return -1;
    return 0;
  }
  unsigned long buffered = w->have - w->at;
  if (n <= buffered) {
    w->at += n;
    return 0;
  }
  n -= (uint32_t)buffered;
  w->at = w->have = 0;
  if ((int64_t)n > w->end - w->pos) {
    w->pos = w->end;
    return -1;
  }
  w->pos += n;
  return 0;
}

int32_t id3v2_synchsafe(const unsigned char *b)
{
  if ((b[0] | b[1] | b[2] | b[3]) & 0x80)
    return -1;
  return (int32_t)((uint32_t)b[0] << 21 | (uint32_t)b[1] << 14 | (uint32_t)b[2] << 7 | b[3]);
}

static uint32_t be(const unsigned char *b, int n)
{
  uint32_t v = 0;
  for (int k = 0; k < n; k++)
    v = v << 8 | b[k];
  return v;
}

/* Whether head starts an ID3v2 tag; its body size then in *size. */
static int tag_header(const unsigned char *head, uint32_t *size)
{
  if (memcmp(head, "ID3", 3) != 0 || head[3] == 0xff || head[4] == 0xff)
    return 0;
  int32_t body = id3v2_synchsafe(head + 6);
  if (body < 0)
    return 0;
  *size = (uint32_t)body;
  return 1;
}

/* The footer's bytes behind the body of a tag whose header is head. */
static uint32_t tag_footer(const unsigned char *head)
{
  return head[3] == 4 && (head[5] & 0x10) ? 10 : 0;
}

int id3v2_tag_size(const unsigned char *head, uint32_t *size)
{
  uint32_t body;
  if (!tag_header(head, &body))
    return 0;
  *size = 10 + body + tag_footer(head);
  return 1;
}

static int frame_id_valid(const unsigned char *id, int len)
{
  for (int k = 0; k < len; k++)
    if (!((id[k] >= 'A' && id[k] <= 'Z') || (id[k] >= '0' && id[k] <= '9')))
      return 0;
  return 1;
}

/* Offers the frames of the tag whose body is w's; nonzero when fn ended
 * the walk. */
static int walk_frames(id3v2_walk *w, int version, int flags, int tag, id3v2_frame_fn fn, void *arg)
{
  unsigned char b[10];
  if (flags & 0x40) {
    /* The extended header: its size counts itself in version 2.4. */
    if (version == 2 || body_read(w, b, 4) != 4)
      return 0;
    int32_t synchsafe = id3v2_synchsafe(b);
    uint32_t size = version == 4 ? (uint32_t)synchsafe : be(b, 4);
    if (version == 4 && (synchsafe < 0 || size < 4))
      return 0;
    if (body_skip(w, version == 4 ? size - 4 : size) != 0)
      return 0;
  }
  int head_len = version == 2 ? 6 : 10;
  for (;;) {
    if (body_read(w, b, (unsigned long)head_len) != (unsigned long)head_len)
      return 0;
    int id_len = version == 2 ? 3 : 4;
    if (!frame_id_valid(b, id_len))
      return 0;  /* padding, or a broken frame: the tag ends */
    uint32_t size;
    if (version == 2)
      size = be(b + 3, 3);
    else if (version == 3)
      size = be(b + 4, 4);
    else {
      int32_t synchsafe = id3v2_synchsafe(b + 4);
      if (synchsafe < 0)
        return 0;
      size = (uint32_t)synchsafe;
    }
    /* A frame that reaches past its tag ends the tag (unsynchronised, its
     * content takes fewer bytes than are left, never more). */
    if ((int64_t)size > w->end - w->pos + (int64_t)(w->have - w->at))
      return 0;
    unsigned char format = version == 2 ? 0 : b[9];
    uint32_t prefix = 0;
    int skip = 0;
    int frame_unsync = 0;
    if (version == 3) {
      skip = (format & 0xc0) != 0;  /* compressed, encrypted */
      prefix = (format & 0x20) ? 1 : 0;  /* group */
    } else if (version == 4) {
      skip = (format & 0x0c) != 0;
      prefix = ((format & 0x40) ? 1 : 0) + ((format & 0x01) ? 4 : 0);  /* group, length */
      frame_unsync = (format & 0x02) || (flags & 0x80);
    }
    if (skip || prefix > size) {
      if (body_skip(w, size) != 0)
        return 0;
      continue;
    }
    if (body_skip(w, prefix) != 0)
      return 0;
    id3v2_frame f;
    memcpy(f.id, b, (size_t)id_len);
    f.id[id_len] = '\0';
    f.version = version;
    f.tag = tag;
    f.size = size - prefix;
    w->frame_left = f.size;
    w->frame_unsync = frame_unsync;
    w->frame_after_ff = 0;
    if (fn(arg, w, &f) != 0)
      return 1;
    if (body_skip(w, w->frame_left) != 0)
      return 0;
  }
}

int64_t id3v2_walk_tags(const id3v2_source *source, uint32_t tag_max, int tags_max,
                        id3v2_frame_fn fn, void *arg)
{
  unsigned char head[10];
  int64_t at = 0;
  int tags = 0;
  uint32_t size = 0;
  /* The run's headers first, so that a run past its bounds offers nothing. */
  while (source->read_at(source->ctx, at, head, sizeof head) == (long)sizeof head &&
         tag_header(head, &size)) {
    if (size > tag_max || ++tags > tags_max)
      return -1;
    at += 10 + (int64_t)size + tag_footer(head);
  }
  int64_t run_end = at;

  id3v2_walk w;
  at = 0;
  for (int tag = 0; tag < tags; tag++) {
    if (source->read_at(source->ctx, at, head, sizeof head) != (long)sizeof head ||
        !tag_header(head, &size))
      break;
    int version = head[3];
    int flags = head[5];
    memset(&w, 0, sizeof w);
    w.source = source;
    w.pos = at + 10;
    w.end = w.pos + size;
    w.unsync = version <= 3 && (flags & 0x80);
    /* Version 2.2's compression has no defined scheme: such a tag is not
     * read; other versions are not known. */
    int readable = version >= 2 && version <= 4 && !(version == 2 && (flags & 0x40));
    if (readable && walk_frames(&w, version, flags, tag, fn, arg))
      break;
    at += 10 + (int64_t)size + tag_footer(head);
  }
  return run_end;
}

long id3v2_frame_read(id3v2_walk *w, void *buf, unsigned long n)
{
  unsigned char *out = (unsigned char *)buf;
  unsigned long k = 0;
  while (k < n && w->frame_left > 0) {
    int c = body_byte(w);
    if (c < 0) {
      w->frame_left = 0;
      break;
    }
    w->frame_left--;
    if (w->frame_unsync && w->frame_after_ff && c == 0) {
      w->frame_after_ff = 0;
      continue;
    }
    w->frame_after_ff = c == 0xff;
    out[k++] = (unsigned char)c;
  }
  return (long)k;
}

long id3v2_text_end(const unsigned char *b, unsigned long n, unsigned long at, int encoding)
{
  if (encoding == 1 || encoding == 2) {
    for (unsigned long k = at; k + 1 < n; k += 2)
      if (b[k] == 0 && b[k + 1] == 0)
        return (long)(k + 2);
    return -1;
  }
  for (unsigned long k = at; k < n; k++)
    if (b[k] == 0)
      return (long)(k + 1);
  return -1;
}
