/* The current playlist, the queue the player plays from: its entries,
 * adding and removing, the choice of the next entry and "current.m3u". Main
 * thread, except list_cur_playlist_choose, which the playback engine's ahead
 * thread calls: the queue is changed only on the main thread, each change
 * under play_lock, and the main thread reads it without the lock. Its list
 * screen is list_cur_playlist_view.h, included here for the callers that
 * queue and show. */
#ifndef ORVO_LISTS_LIST_CUR_PLAYLIST_H
#define ORVO_LISTS_LIST_CUR_PLAYLIST_H

#include "platform/container.h"
#include "player/lists/list_cur_playlist_view.h"
#include "player/lists/m3u.h"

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

/* Reads "current.m3u" into the queue, and leaves the file as it is: it is
 * written at the first change. list_cur_playlist's init. */
void list_cur_playlist_start(void);
/* Empties the queue without saving it: the player's end, when the queue
 * saved last stays in "current.m3u". list_cur_playlist's exit. */
void list_cur_playlist_stop(void);
/* Appends path with a label from name and artist (either may be none);
 * -1 when the path is already queued, longer than M3U_MAX_LINE, holds a
 * line break or the queue is full (a message says so for the last two),
 * else 0. The caller calls list_cur_playlist_changed after its adds. */
int list_cur_playlist_add(const char *path, const char *name, const char *artist);
/* The queue changed: "current.m3u" is saved, the entry that follows the
 * playing track is chosen again, the screen shows the queue. Load, remove
 * and clear call it themselves. */
void list_cur_playlist_changed(void);
/* The index of the entry with path, or -1. */
int list_cur_playlist_find(const char *path);
/* Out of memory in the current playlist: a message on standard error while
 * the player starts, the player's report after. */
void list_cur_playlist_no_memory(const char *where);
/* Reads an M3U file (replacing the playlist unless append is set); the
 * first entry read goes into first (size bytes) when first is given and
 * still empty. Entries that would hold a line break (a relative entry in a
 * folder whose name has one) are skipped with one message. -1 when the file cannot be opened, is no regular file or is
 * larger than M3U_MAX_BYTES (nothing changes; a message says why unless the
 * file is missing), else 0. The file is read in pieces; a read error part of
 * the way keeps the entries read before it, with a message. */
int list_cur_playlist_load(const char *file, int append, char *first, unsigned int size);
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

#endif
