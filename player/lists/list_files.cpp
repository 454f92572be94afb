/* The file browser's file rules: the listing filter of audio files,
 * playlists and folders, and the playlist test. Called on the main thread
 * and on the library scan thread; no state. */
#include "player/lists/list_files.h"

#include <strings.h>

#include "platform/file.h"

int media_file_filter(const char *name, const char *path, const struct stat *st)
{
    (void)path;
    if (st && S_ISDIR(st->st_mode))
        return 1;
    const char *ext = file_get_ext(name);
    if (!ext)
        return 0;
    return strcasecmp(ext, ".mp3") == 0 || strcasecmp(ext, ".ogg") == 0 ||
           strcasecmp(ext, ".flac") == 0 || strcasecmp(ext, ".m3u") == 0;
}

int is_playlist_file(const char *path)
{
    const char *ext = file_get_ext(path);
    return ext && strcasecmp(ext, ".m3u") == 0;
}
