/* The file browser's file rules: which folder entries it shows and which
 * files are playlists. The library scan uses the same rules on its own
 * thread, so both functions keep no state. */
#ifndef ORVO_LISTS_LIST_FILES_H
#define ORVO_LISTS_LIST_FILES_H

#include <sys/stat.h>

/* file_list_dir filter: 1 for folders and for files ending in ".mp3",
 * ".ogg", ".flac" or ".m3u" (any case), else 0. */
int media_file_filter(const char *name, const char *path, const struct stat *st);
/* 1 when the path ends in ".m3u" (any case), else 0. */
int is_playlist_file(const char *path);

#endif
