/* Lyrics of the now-playing screen: the LRC reader, the line selection, the
 * drawing of the shown lines and the loading thread with its fingerprint and
 * fetch. Exposed for the screen, tests and fuzzing. */
#ifndef ORVO_PLAYBACK_VIEW_PLAY_LYRICS_H
#define ORVO_PLAYBACK_VIEW_PLAY_LYRICS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct framebuffer;
struct SkinElement;

extern char **view_play_lyrics;
extern int32_t *view_play_lyrics_times;
extern unsigned int view_play_lyrics_count;
extern unsigned int view_play_lyrics_next;
extern unsigned int view_play_lyrics_shown;
extern char view_play_lyrics_lines_shown[3][256];
extern unsigned int view_play_lyrics_nshown;

/* One LRC line: 0 with its time and the start of its text (not cut at the
 * line end), or -1 when the line is ignored. */
int lyrics_parse_line(const char *line, int32_t *ms, const char **text);
/* Replaces the lyrics state with the timed lines of an open LRC file; the
 * number of lines kept. Reads at most the file's first 512 KiB and keeps at
 * most 4096 timed lines. Takes view_play_lock. */
unsigned int view_play_lyrics_read(FILE *f);
/* The same over bytes in memory (the fuzzing entry point). */
unsigned int view_play_lyrics_read_memory(const void *bytes, size_t count);
/* Chooses the shown lines for play_pos; 1 when they changed. */
int view_play_lyrics_select(void);
/* Draws the shown lines into the element's box ("没有找到歌词" while the
 * track has no lyrics); any element geometry is safe. Main thread; takes
 * view_play_lock. */
void view_play_lyrics_draw(struct framebuffer *fb, const struct SkinElement *e);
/* Fingerprint of an audio file: 32 lowercase hex digits and 0, or -1 when
 * the file cannot be read or has a broken ID3v2 size. */
int view_play_lyrics_fingerprint(const char *path, char hex[33]);
/* Fetches the lyrics of a fingerprint, for the track whose play_handle_id
 * is id, into lrc_path through a temporary file that is put on the disk and
 * renamed over lrc_path only once the body is complete (a durable write,
 * platform/file.h); 0 or -1. An answer larger
 * than 512 KiB, a failed write or sync, an answer of blanks only (nothing
 * is stored for it) or the end of the program (program_running cleared)
 * stops it, and the temporary file is removed on every path; the screen's
 * exit at the end of the program removes it even while the fetch still
 * waits for the server. At most LYRICS_FETCHES_MAX (8) run at once, each
 * taking its slot before it connects (-1 at once past it). One whose track
 * no longer plays (id is not play_handle_id) connects to nothing, and ends
 * within about 100 ms while it waits for the server (the look-up of the
 * host, the connection, the answer), storing nothing; an answer that came
 * whole is stored. A blank ".lrc" beside the track counts as none: the
 * loading thread fetches again and replaces it. */
int view_play_lyrics_fetch(const char *fingerprint, const char *lrc_path, uint32_t id);

struct view_play_lyrics_request {
    uint32_t id;
    char lrc[512];
    char audio[512];
};
/* Thread body; frees the request. */
void *view_play_lyrics_thread(void *request);

#endif
