/* Lyrics of the now-playing screen. Lyrics are not read yet: every track
 * has none, so the screen shows its "no lyrics" text and pages that need
 * lyrics are skipped. Main thread; state under view_play_lock. */
#include "player/playback/view_play.h"

void view_play_request_lyrics(void)
{
}

int view_play_lyrics_loaded(void)
{
    return 0;
}

void view_play_free_lyrics(void)
{
}

int view_play_lyrics_update(void)
{
    return 0;
}

int view_play_lyrics_lines(const char **lines, int max)
{
    (void)lines;
    (void)max;
    return 0;
}
