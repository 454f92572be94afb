/* The current playlist, the queue the player plays from, and its list
 * screen. Main thread, except list_cur_playlist_choose, which the playback
 * engine's ahead thread calls: the queue is changed only on the main thread,
 * each change under play_lock, and the main thread reads it without the
 * lock. */
#ifndef ORVO_LISTS_LIST_CUR_PLAYLIST_H
#define ORVO_LISTS_LIST_CUR_PLAYLIST_H

#include "platform/container.h"
#include "player/lists/list.h"

/* A playlist file larger than this is not read. 2 MiB holds the longest
 * queue below in extended M3U (a "#EXTINF" line beside each path) and keeps
 * a hostile file from tying up the console; current.m3u never grows past
 * it, because the queue itself is held to it (see below). */
#define M3U_MAX_BYTES (2 * 1024 * 1024)
/* Bytes of one playlist line; the rest of a longer line is a line of its
 * own, so a queued path is at most this long or it could not be read back. */
#define M3U_MAX_LINE 1023
/* Entries the current playlist holds: a large SD card's whole library, while
 * the queue, its labels and the list's copies stay within a few MB of the
 * console's 32 MB and the duplicate test of every add stays quick. The
 * queue's paths together (with CR LF each) also stay within M3U_MAX_BYTES,
 * so that "current.m3u" can always be read back. */
#define LIST_CUR_PLAYLIST_MAX 5000

/* One queued track; both strings are owned by the playlist. */
typedef struct list_cur_playlist_entry {
    char *label;    /* "track (artist)", "track", or the file name */
    char *path;     /* as added; unique within the playlist */
} list_cur_playlist_entry;

/* Elements are list_cur_playlist_entry records, in playing order. */
extern dynamic_array list_cur_playlist_cur[1];
extern list *list_cur_playlist;

/* Whether a playlist line can hold path: it has no CR or LF, which would
 * end the line and make two entries of it. 1 or 0. */
int list_cur_playlist_path_fits(const char *path);
/* Appends path with a label from name and artist (either may be none);
 * -1 when the path is already queued, longer than M3U_MAX_LINE, holds a
 * line break or the queue is full (a message says so for the last two),
 * else 0. Does not refresh the screen. */
int list_cur_playlist_add(const char *path, const char *name, const char *artist);
/* Reads an M3U file (replacing the playlist unless append is set); the
 * first entry read goes into first (size bytes) when first is given and
 * still empty. Entries that would hold a line break (a relative entry in a
 * folder whose name has one) are skipped with one message. -1 when the file cannot be opened, is no regular file or is
 * larger than M3U_MAX_BYTES (nothing changes; a message says why unless the
 * file is missing), else 0. The file is read in pieces; a read error part of
 * the way keeps the entries read before it, with a message. */
int list_cur_playlist_load(const char *file, int append, char *first, unsigned int size);
/* Cursor on the entry with path; 0, or -1 when it is not queued. */
int list_cur_playlist_select(const char *path);
/* Entries that one press of next or previous steps over when they do not
 * open: each is an open of a file, on the main thread. A further press
 * carries on from the last one tried. */
#define LIST_CUR_PLAYLIST_SKIP_MAX 32

/* Starts the entry after (+1) or before (-1) play_fpath in the playback
 * order, the listener's next and previous: an entry that does not open is
 * stepped over (in repeat order too, to the entry beside it), with a
 * message naming it, up to LIST_CUR_PLAYLIST_SKIP_MAX entries and never one
 * twice; after a step that found none that opens, the next one carries on
 * from the last entry tried. 0 (whether one opened or not), or -1 when no
 * track was started or it is not queued. Main thread. */
int list_cur_playlist_go(int step);
/* The path of that entry into out (size bytes), chosen under play_lock;
 * 0, or -1 as above. Any thread. */
int list_cur_playlist_choose(int step, char *out, unsigned int size);
void list_cur_playlist_clear(void);
/* Removes the entry at index; 0, or -1 outside the playlist. */
int list_cur_playlist_remove(int index);
/* The playlist file reader alone: calls add(path, user) for every entry of
 * the M3U bytes, relative entries resolved against folder. Entries are at
 * most M3U_MAX_LINE bytes before the folder is put in front. */
void list_cur_playlist_parse(const char *bytes, unsigned int count, const char *folder,
                             void (*add)(const char *path, void *user), void *user);

#endif
