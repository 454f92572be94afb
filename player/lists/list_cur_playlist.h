/* The current playlist, the queue the player plays from, and its list
 * screen. Reads and changes of the playlist are made under play_lock: the
 * sound output's thread reads it through list_cur_playlist_go at the end of
 * a track; everything else runs on the main thread. */
#ifndef ORVO_LISTS_LIST_CUR_PLAYLIST_H
#define ORVO_LISTS_LIST_CUR_PLAYLIST_H

#include "platform/container.h"
#include "player/lists/list.h"

/* One queued track; both strings are owned by the playlist. */
typedef struct list_cur_playlist_entry {
    char *label;    /* "track (artist)", "track", or the file name */
    char *path;     /* as added; unique within the playlist */
} list_cur_playlist_entry;

/* Elements are list_cur_playlist_entry records, in playing order. */
extern dynamic_array list_cur_playlist_cur[1];
extern list *list_cur_playlist;

/* Appends path with a label from name and artist (either may be none);
 * -1 when the path is already queued, else 0. Does not refresh the screen. */
int list_cur_playlist_add(const char *path, const char *name, const char *artist);
/* Reads an M3U file (replacing the playlist unless append is set); the
 * first entry read goes into first (size bytes) when first is given and
 * still empty. -1 when the file cannot be opened (nothing changes), else 0. */
int list_cur_playlist_load(const char *file, int append, char *first, unsigned int size);
/* Cursor on the entry with path; 0, or -1 when it is not queued. */
int list_cur_playlist_select(const char *path);
/* Starts the entry after (+1) or before (-1) play_fpath in the playback
 * order; 0, or -1 when no track was started or it is not queued. */
int list_cur_playlist_go(int step);
void list_cur_playlist_clear(void);
/* Removes the entry at index; 0, or -1 outside the playlist. */
int list_cur_playlist_remove(int index);
/* The playlist file reader alone: calls add(path, user) for every entry of
 * the M3U bytes, relative entries resolved against folder. */
void list_cur_playlist_parse(const char *bytes, unsigned int count, const char *folder,
                             void (*add)(const char *path, void *user), void *user);

#endif
