/* The file browser list_files and its file rules: which folder entries it
 * shows and which files are playlists. The library scan uses the same rules
 * on its own thread, so media_file_filter and is_playlist_file keep no
 * state; everything else runs on the main thread. */
#ifndef ORVO_LISTS_LIST_FILES_H
#define ORVO_LISTS_LIST_FILES_H

#include <stdint.h>
#include <sys/stat.h>

#include "player/lists/list.h"

extern list *list_files;
extern char list_files_dpath[512];   /* the folder shown, absolute */
extern uint8_t list_files_listed;    /* a listing of list_files_dpath is held */

/* file_list_dir filter: 1 for folders, for the files a decoder takes by
 * their extension (audio_get_decoder: ".mp3", ".ogg", ".flac") and for
 * ".m3u" files (any case), else 0. */
int media_file_filter(const char *name, const char *path, const struct stat *st);
/* 1 when the path ends in ".m3u" (any case), else 0. */
int is_playlist_file(const char *path);
/* Opens the library folder, else "/"; 0, or -1 when neither lists. */
int list_files_set_default_dpath(void);
/* Opens the file's folder with the cursor on it; 0, or -1 when the folder
 * cannot be listed or does not hold the file (nothing changes then). */
int list_files_select_file(const char *path);
/* Folders one queueing of a folder tree lists at most, so that a tree of
 * thousands of empty folders does not hold the main loop for long: a card
 * of 10,000 tracks in albums has about a thousand. */
#define LIST_FILES_QUEUE_FOLDERS_MAX 1024u
/* Queues the audio files of a folder tree, sub-folders before the files
 * beside them, each real folder once however many links lead to it (the
 * first path met is the one queued); the first file queued goes into first
 * (size bytes) when first is given and still empty. Stops when the current
 * playlist is full, and past LIST_FILES_QUEUE_FOLDERS_MAX folders with a
 * message. */
void list_files_add_folder(const char *folder, char *first, unsigned int size);

#endif
