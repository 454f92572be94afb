/* orvo-library: brings the library.db of the working folder up to date with
 * the music under FOLDER, as the player's main menu does (the update that
 * reads only files that are new or whose time or size changed), or with
 * --full as the player's settings do (the full rebuild, reading every
 * file). Prints how many tracks, artists, albums and playlists the library
 * then holds and the milliseconds it took. The same library code as the
 * player's: on the console's build, run under the instruction counter, it
 * measures what an update costs there. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "libs/audio/audio.h"
#include "libs/db/db.h"
#include "player/library/library.h"
#include "player/shell/config.h"

static int64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static long count_of(const char *table)
{
    char sql[128];
    db_res *res = NULL;
    long count = -1;
    snprintf(sql, sizeof sql, "SELECT count(*) FROM %s;", table);
    if (db_exec(library_db, sql, &res) == 0 && res->row_count == 1 && res->rows[0][0])
        count = strtol(res->rows[0][0], NULL, 10);
    db_free_res(res);
    return count;
}

int main(int argc, char **argv)
{
    int full = argc == 3 && strcmp(argv[1], "--full") == 0;
    if (argc != 2 + full || argv[argc - 1][0] == '-') {
        fprintf(stderr, "usage: orvo-library [--full] FOLDER\n");
        return 2;
    }
    snprintf(cfg_library_path, sizeof cfg_library_path, "%s", argv[argc - 1]);
    if (audio_init() != 0) {
        fprintf(stderr, "orvo-library: the decoders did not start\n");
        return 1;
    }
    if (library_open() != 0) {
        fprintf(stderr, "orvo-library: library.db cannot be opened: %s\n", db_err_msg);
        library_close();
        audio_exit();
        return 1;
    }
    int64_t start = now_ms();
    int result = full ? library_scan() : library_update();
    int64_t took = now_ms() - start;
    printf("%s: %ld tracks, %ld artists, %ld albums, %ld playlists, %lld ms\n",
           full ? "full rebuild" : "update", count_of("orvop_tracks"), count_of("orvop_artists"),
           count_of("orvop_albums"), count_of("orvop_playlists"), (long long)took);
    library_close();
    audio_exit();
    if (result != 0)
        fprintf(stderr, "orvo-library: the library was not updated\n");
    return result == 0 ? 0 : 1;
}
