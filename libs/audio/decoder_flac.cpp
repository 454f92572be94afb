/* FLAC decoder of libvelk-audio over libFLAC's stream decoder: decoded
 * frames become interleaved signed 16-bit stereo (mono doubled, channels
 * beyond two dropped) in a buffer of two blocks, from which read serves any
 * size. Tags come from the first VORBIS_COMMENT block. The decoder reads the
 * file through callbacks of its own, which bound what a seek may read (see
 * flac_seek). Each handle is used by one thread at a time (playback or
 * library scan); libFLAC calls the callbacks below on that thread, from
 * inside process_single and seek. */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <FLAC/stream_decoder.h>

#include "libs/audio/audio.h"
#include "libs/audio/audio_internal.h"
#include "libs/audio/flac_meta.h"
#include "libs/audio/id3v2.h"
#include "platform/file.h"

/* libFLAC reads a VORBIS_COMMENT block that it delivers whole into memory,
 * and it always reads the SEEKTABLE block (24 bytes per 18-byte point),
 * whatever is delivered; a block length may say up to 16 MB. Real comment
 * blocks are a few KB (pictures have blocks of their own, which are skipped
 * unread); past this the tags are not read and the stream still plays. */
#define FLAC_COMMENT_MAX (1u << 20)
/* A seek point every 10 s takes 6.5 KB per hour of audio; past this the
 * stream is refused. */
#define FLAC_SEEKTABLE_MAX (256u << 10)
/* Metadata blocks walked before the first frame; more refuse the stream. */
#define FLAC_BLOCKS_MAX 1024
/* Bytes one seek may read. libFLAC's search moves through the file by
 * bisection and reads on from each guess until it finds a frame; where no
 * frame follows (a file grown past its audio, junk at its end) it would read
 * to the end of the file, on the thread that seeks. A seek in a real file
 * reads some 40 KB (a 30-minute file without a seek table); past this it fails, and the stream goes on
 * where it stood. */
#define FLAC_SEEK_READ_MAX (1u << 20)
/* Bytes read past the last frame decoded before the stream counts as ended:
 * between frames a real file holds a tag at most (ID3v1, APE: a few KB),
 * and no frame of 16-bit samples is larger than 256 KB; libFLAC would read
 * on for a frame through whatever follows, to the end of the file. Frames
 * of a stream of known length end with its last sample; this bounds the
 * end of one whose length is unknown. */
#define FLAC_GAP_READ_MAX (1u << 20)
/* Zero bytes at the end of the extent hold no frame (a file grown with
 * truncate, or filled with zeros by a copy that failed), yet libFLAC's
 * search would read through them again and again. Before the first seek the
 * extent is cut back to this many bytes after the last byte that is not
 * zero (a frame may end in a few zero bytes: its CRC, silent samples),
 * looked for backwards over at most FLAC_SEEK_READ_MAX bytes. */
#define FLAC_ZERO_TAIL_KEPT 64

/* The handle's state. */
struct flac_stream {
  FLAC__StreamDecoder *decoder;
  FILE *file;             /* read through the callbacks below; closed with the stream */
  unsigned char *samples; /* interleaved 16-bit stereo, at the first frame */
  uint32_t fill;          /* bytes waiting in samples */
  uint32_t capacity;      /* bytes of samples: two of the largest blocks */
  int64_t total;          /* STREAMINFO total samples; -1 until seen */
  int32_t rate;           /* STREAMINFO; -1 until seen */
  int32_t channels;       /* STREAMINFO; -1 until seen, 2 once open */
  int32_t bits;           /* STREAMINFO bits per sample; -1 until seen */
  int64_t frame_end;      /* sample after the newest decoded frame */
  decoder_tag *tags;      /* from the first VORBIS_COMMENT block, or null */
  uint32_t min_block;     /* STREAMINFO's smallest and largest block, in samples */
  uint32_t max_block;
  uint32_t min_frame;     /* STREAMINFO's smallest and largest frame in bytes; 0 unknown */
  uint32_t max_frame;
  off_t extent;           /* bytes of the file that may hold frames (see flac_open) */
  int seeking;            /* inside FLAC__stream_decoder_seek_absolute */
  int trimmed;            /* the extent's zero tail has been cut */
  int in_frames;          /* the metadata has been read */
  uint32_t gap_read;      /* bytes read since the last frame decoded (in_frames) */
  uint32_t seek_read;     /* bytes read by the seek under way */
};

static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                 const FLAC__int32 *const buffer[], void *data)
{
  flac_stream *s = (flac_stream *)data;
  uint32_t n = frame->header.blocksize;
  if (!s->samples) {
    /* Sized from STREAMINFO, not from this frame: the first frame may be a
     * short one (the partial block after a seek, or a variable-size
     * stream), and a later, larger block must still fit. */
    uint32_t block = s->max_block > n ? s->max_block : n;
    s->samples = (unsigned char *)malloc((size_t)8 * block);
    if (!s->samples)
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    s->capacity = 8 * block;
  }
  if ((uint64_t)s->fill + 4 * (uint64_t)n > s->capacity)
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;

  const FLAC__int32 *left = buffer[0];
  const FLAC__int32 *right = frame->header.channels > 1 ? buffer[1] : buffer[0];
  unsigned char *out = s->samples + s->fill;
  for (uint32_t i = 0; i < n; i++) {
    int16_t pair[2] = {(int16_t)left[i], (int16_t)right[i]};
    memcpy(out, pair, sizeof(pair));
    out += sizeof(pair);
  }
  s->fill += 4 * n;
  s->gap_read = 0;
  /* After a seek libFLAC hands over the target frame from the target sample
   * on, with its number and size moved to match. */
  s->frame_end = (int64_t)(frame->header.number.sample_number + n);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

/* Comment i of a VORBIS_COMMENT block; libFLAC ends each with a NUL. */
static const char *flac_comment_at(const void *comments, uint32_t i)
{
  return (const char *)((const FLAC__StreamMetadata_VorbisComment_Entry *)comments)[i].entry;
}

static void flac_metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *data)
{
  flac_stream *s = (flac_stream *)data;
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
    const FLAC__StreamMetadata_StreamInfo *info = &metadata->data.stream_info;
    s->total = (int64_t)info->total_samples;
    s->rate = (int32_t)info->sample_rate;
    s->channels = (int32_t)info->channels;
    s->bits = (int32_t)info->bits_per_sample;
    s->min_block = info->min_blocksize;
    s->max_block = info->max_blocksize;
    s->min_frame = info->min_framesize;
    s->max_frame = info->max_framesize;
  } else if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !s->tags) {
    decoder_tag *tag = (decoder_tag *)calloc(1, sizeof(*tag));
    if (!tag)
      return;
    const FLAC__StreamMetadata_VorbisComment *vc = &metadata->data.vorbis_comment;
    audio_vorbis_read_comments(tag, vc->comments, vc->num_comments, flac_comment_at, 1, NULL);
    s->tags = tag;
  }
}

/* libFLAC finds the next frame by itself. */
static void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)
{
}

/* {==== the file under libFLAC: while a seek runs, it ends at the stream's
 * extent and reads at most FLAC_SEEK_READ_MAX bytes */

static FLAC__StreamDecoderReadStatus flac_source_read(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                                      size_t *bytes, void *data)
{
  flac_stream *s = (flac_stream *)data;
  size_t want = *bytes;
  *bytes = 0;
  if (s->in_frames && !s->seeking) {
    if (s->gap_read >= FLAC_GAP_READ_MAX)
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    if (want > FLAC_GAP_READ_MAX - s->gap_read)
      want = FLAC_GAP_READ_MAX - s->gap_read;
  }
  if (s->seeking) {
    if (s->seek_read >= FLAC_SEEK_READ_MAX)
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    off_t at = ftello(s->file);
    if (at < 0)
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    if (at >= s->extent)
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    if ((uint64_t)want > (uint64_t)(s->extent - at))
      want = (size_t)(s->extent - at);
    if (want > FLAC_SEEK_READ_MAX - s->seek_read)
      want = FLAC_SEEK_READ_MAX - s->seek_read;
  }
  if (want == 0)
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  size_t got = fread(buffer, 1, want, s->file);
  *bytes = got;
  if (s->seeking)
    s->seek_read += (uint32_t)got;
  else if (s->in_frames)
    s->gap_read += (uint32_t)got;
  if (got > 0)
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  return ferror(s->file) ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

static FLAC__StreamDecoderSeekStatus flac_source_seek(const FLAC__StreamDecoder *, FLAC__uint64 offset, void *data)
{
  flac_stream *s = (flac_stream *)data;
  if (offset > (FLAC__uint64)INT64_MAX || fseeko(s->file, (off_t)offset, SEEK_SET) != 0)
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

static FLAC__StreamDecoderTellStatus flac_source_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *data)
{
  off_t at = ftello(((flac_stream *)data)->file);
  if (at < 0)
    return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  *offset = (FLAC__uint64)at;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

/* libFLAC's search takes this as the end of the frames. */
static FLAC__StreamDecoderLengthStatus flac_source_length(const FLAC__StreamDecoder *, FLAC__uint64 *length,
                                                          void *data)
{
  flac_stream *s = (flac_stream *)data;
  if (s->extent <= 0)
    return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *length = (FLAC__uint64)s->extent;
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

static FLAC__bool flac_source_eof(const FLAC__StreamDecoder *, void *data)
{
  flac_stream *s = (flac_stream *)data;
  if (s->seeking) {
    off_t at = ftello(s->file);
    if (at < 0 || at >= s->extent)
      return true;
  }
  return feof(s->file) ? true : false;
}

/* }==== */

/* Whether a file whose frames take audio_bytes can hold total samples: no
 * frame holds more than the stream's largest block, and none is smaller
 * than its smallest frame, nor than the least a frame of 16-bit samples
 * takes (a header of 6 bytes with its CRC-8, a constant subframe of 3 bytes
 * a channel, the CRC-16). */
static int flac_length_fits(const flac_stream *s, uint64_t total, uint64_t audio_bytes)
{
  uint64_t least = 8 + 3 * (uint64_t)s->channels;
  uint64_t frame = s->min_frame > least ? s->min_frame : least;
  uint64_t block = s->max_block > 0 ? s->max_block : 65535;
  uint64_t frames_needed = total / block + (total % block != 0);
  return frames_needed <= audio_bytes / frame;
}

/* The bytes of the file from its start up to the end of the last frame
 * the stream's length allows: no frame is smaller than the smallest block
 * nor larger than the largest frame (when unknown: the samples uncoded, the
 * side channel's extra bit, the largest header and the CRC-16). */
static uint64_t flac_extent(const flac_stream *s, uint64_t total, uint64_t audio_start, uint64_t file_size)
{
  uint64_t block = s->min_block >= 16 ? s->min_block : 16;
  uint64_t frame = s->max_frame;
  if (frame == 0) {
    uint64_t samples = s->max_block > 0 ? s->max_block : 65535;
    frame = 18 + (uint64_t)s->channels * (2 + (samples * 17 + 7) / 8);
  }
  uint64_t frames = total / block + 1;
  if (frames > (file_size - audio_start) / frame)
    return file_size;
  return audio_start + frames * frame;
}

static void flac_stream_free(flac_stream *s)
{
  if (s->file)
    fclose(s->file);
  free(s->samples);
  audio_tag_free(s->tags);
  free(s);
}

/* What flac_check_metadata has seen of the blocks so far. */
struct flac_block_check {
  int seen_comment;
  int *comments;
};

/* A block libFLAC would hold: a seek table larger than allowed ends the
 * walk (and refuses the stream); the first comment block, larger than
 * allowed, leaves the tags unread. */
static int flac_check_block(void *arg, FILE *file, const flac_meta_block *block)
{
  (void)file;
  flac_block_check *check = (flac_block_check *)arg;
  if (block->type == FLAC__METADATA_TYPE_SEEKTABLE && block->length > FLAC_SEEKTABLE_MAX)
    return 1;
  if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !check->seen_comment) {
    check->seen_comment = 1;
    if (block->length > FLAC_COMMENT_MAX)
      *check->comments = 0;
  }
  return 0;
}

/* Walks the metadata block headers of the stream (after any ID3v2 tags at
 * its start, which libFLAC skips too) without reading the blocks: -1 when
 * the stream is not FLAC or holds a block libFLAC would read into memory that
 * is larger than allowed; otherwise 0, with *comments 0 when the first
 * VORBIS_COMMENT block is too large to be read. The stream is left at its
 * start. */
static int flac_check_metadata(FILE *file, int *comments)
{
  *comments = 1;
  unsigned char head[10];
  int result = -1;
  off_t at = 0;
  for (int n = 0;; n++) {
    if (n == FLAC_BLOCKS_MAX || fseeko(file, at, SEEK_SET) != 0 || fread(head, 1, 10, file) != 10)
      goto done;
    uint32_t size;
    if (!id3v2_tag_size(head, &size))
      break;
    at += (off_t)size;
  }
  if (memcmp(head, "fLaC", 4) != 0)
    goto done;
  {
    flac_block_check check = {0, comments};
    if (flac_meta_walk(file, at + 4, FLAC_BLOCKS_MAX, flac_check_block, &check) == 1)
      result = 0;
  }
done:
  if (fseeko(file, 0, SEEK_SET) != 0)
    result = -1;
  return result;
}

static int flac_init(void)
{
  return 0;
}

static int flac_exit(void)
{
  return 0;
}

static decoder_handle *flac_open(const char *path)
{
  if (!path)
    return NULL;
  FLAC__StreamDecoder *dec = FLAC__stream_decoder_new();
  if (!dec)
    return NULL;
  /* Regular files only: a FIFO or device would block the caller. */
  FILE *file = file_fopen_regular(path);
  if (!file) {
    FLAC__stream_decoder_delete(dec);
    return NULL;
  }
  int comments = 0;
  struct stat st;
  if (flac_check_metadata(file, &comments) != 0 || fstat(fileno(file), &st) != 0) {
    fclose(file);
    FLAC__stream_decoder_delete(dec);
    return NULL;
  }
  flac_stream *s = (flac_stream *)calloc(1, sizeof(*s));
  if (!s) {
    fclose(file);
    FLAC__stream_decoder_delete(dec);
    return NULL;
  }
  s->decoder = dec;
  s->file = file;
  s->extent = st.st_size;
  s->total = -1;
  s->rate = -1;
  s->channels = -1;
  s->bits = -1;
  if (comments)
    FLAC__stream_decoder_set_metadata_respond(dec, FLAC__METADATA_TYPE_VORBIS_COMMENT);

  decoder_handle *h = NULL;
  FLAC__uint64 audio_start = 0;
  int64_t length = -1;
  FLAC__StreamDecoderInitStatus status =
      FLAC__stream_decoder_init_stream(dec, flac_source_read, flac_source_seek, flac_source_tell,
                                       flac_source_length, flac_source_eof, flac_write, flac_metadata,
                                       flac_error, s);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    goto fail;
  if (!FLAC__stream_decoder_process_until_end_of_metadata(dec))
    goto fail;
  if (s->total == -1 || s->rate == -1 || s->channels == -1 || s->bits != 16)
    goto fail;
  if (!FLAC__stream_decoder_get_decode_position(dec, &audio_start) ||
      audio_start > (FLAC__uint64)st.st_size)
    audio_start = 0;
  /* A length is told only where the file can hold it: STREAMINFO may say 0
   * (unknown) or more samples than the frames that fit in the file. The
   * frames of a length the file can hold end within the extent, and seeks
   * look no further. */
  if (s->total > 0 && flac_length_fits(s, (uint64_t)s->total, (uint64_t)st.st_size - audio_start)) {
    length = s->total;
    s->extent = (off_t)flac_extent(s, (uint64_t)s->total, audio_start, (uint64_t)st.st_size);
  }
  s->in_frames = 1;
  s->channels = 2;
  if (audio_sound_check(2, s->rate) != 0)
    goto fail;
  h = audio_handle_new(s, length, s->rate, 2, s->tags, -1);
  if (!h)
    goto fail;
  return h;

fail:
  FLAC__stream_decoder_delete(dec);
  flac_stream_free(s);
  return NULL;
}

static int flac_close(decoder_handle *h)
{
  if (!h)
    return 0;
  flac_stream *s = (flac_stream *)h->state;
  FLAC__stream_decoder_finish(s->decoder);
  FLAC__stream_decoder_delete(s->decoder);
  flac_stream_free(s);
  free(h);
  return 0;
}

static int flac_read(decoder_handle *h, void *buffer, unsigned int size)
{
  flac_stream *s = (flac_stream *)h->state;
  unsigned char *out = (unsigned char *)buffer;
  if (size == 0)
    return 0;
  if (size > AUDIO_READ_MAX)
    size = AUDIO_READ_MAX;
  uint32_t done = 0;
  while (done < size) {
    uint32_t need = size - done;
    /* With its length known the stream ends at its last sample: libFLAC
     * would read on for a frame through whatever follows. */
    int last = h->length >= 0 && s->frame_end >= h->length;
    if (s->fill < need && !last && !FLAC__stream_decoder_process_single(s->decoder))
      return -1;
    if (s->fill == 0)
      return (int)done; /* end of stream */
    uint32_t n = need < s->fill ? need : s->fill;
    memcpy(out + done, s->samples, n);
    memmove(s->samples, s->samples + n, s->fill - n);
    s->fill -= n;
    done += n;
  }
  return (int)size;
}

/* Cuts the zero bytes at the end of the extent (FLAC_ZERO_TAIL_KEPT); the
 * file stands where it stood. */
static void flac_trim_extent(flac_stream *s)
{
  s->trimmed = 1;
  off_t back = ftello(s->file);
  if (back < 0)
    return;
  unsigned char buf[4096];
  off_t end = s->extent;
  off_t floor = end > (off_t)FLAC_SEEK_READ_MAX ? end - (off_t)FLAC_SEEK_READ_MAX : 0;
  while (end > floor) {
    size_t n = end - floor < (off_t)sizeof buf ? (size_t)(end - floor) : sizeof buf;
    if (fseeko(s->file, end - (off_t)n, SEEK_SET) != 0 || fread(buf, 1, n, s->file) != n)
      break;
    size_t i = n;
    while (i > 0 && buf[i - 1] == 0)
      i--;
    end -= (off_t)(n - i);
    if (i > 0)
      break;
  }
  if (end + FLAC_ZERO_TAIL_KEPT < s->extent)
    s->extent = end + FLAC_ZERO_TAIL_KEPT;
  /* Should the file not go back, the reads that follow fail. */
  fseeko(s->file, back, SEEK_SET);
}

/* libFLAC's search reads the file within the stream's extent and at most
 * FLAC_SEEK_READ_MAX bytes; a seek that fails so (or otherwise) leaves the
 * stream where it stood: the samples waiting stay, and decoding goes on
 * with the frame after them. */
static int flac_seek(decoder_handle *h, int64_t frame)
{
  flac_stream *s = (flac_stream *)h->state;
  /* Refused positions leave the stream where it stands. */
  if (frame < 0 || (h->length >= 0 && frame >= h->length))
    return -1;
  FLAC__uint64 resume = 0;
  if (!FLAC__stream_decoder_get_decode_position(s->decoder, &resume))
    return -1;
  if (!s->trimmed)
    flac_trim_extent(s);
  uint32_t waiting = s->fill;
  s->fill = 0;
  s->seeking = 1;
  s->seek_read = 0;
  s->gap_read = 0;
  FLAC__bool ok = FLAC__stream_decoder_seek_absolute(s->decoder, (FLAC__uint64)frame);
  s->seeking = 0;
  if (ok)
    return 0;
  /* No frame was written: the search hands over only the target's. */
  s->fill = waiting;
  if (!FLAC__stream_decoder_flush(s->decoder) || flac_source_seek(s->decoder, resume, s) != FLAC__STREAM_DECODER_SEEK_STATUS_OK)
    s->fill = 0;
  return -1;
}

/* The sample that read delivers next: the newest frame's end less the
 * samples still waiting. */
static int64_t flac_tell(decoder_handle *h)
{
  flac_stream *s = (flac_stream *)h->state;
  int64_t pos = s->frame_end - (int64_t)(s->fill / 2 / (uint32_t)h->channels);
  return pos < 0 ? 0 : pos;
}

static const char *decoder_flac_exts[] = {".flac", NULL};

const decoder decoder_flac = {
  .exts = decoder_flac_exts,
  .ext_count = 1,
  .init = flac_init,
  .exit = flac_exit,
  .open = flac_open,
  .close = flac_close,
  .read = flac_read,
  .seek = flac_seek,
  .tell = flac_tell,
};
