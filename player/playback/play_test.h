/* Test seam of the playback engine: points in the middle of the engine's
 * own steps where a test can run code, to script how the sound output's
 * thread and the main thread interleave, and a look at the entry opened
 * ahead. Only in the testing build of the player's code (orvo_core_testing,
 * ORVO_PLAY_TEST_SEAM), which the tests link; the program has none of it. */
#ifndef ORVO_PLAYBACK_PLAY_TEST_H
#define ORVO_PLAYBACK_PLAY_TEST_H

enum {
    /* Sound output's thread, play_lock held: the playing track has ended by
     * itself (or failed late), and the engine is about to move on. */
    PLAY_POINT_TRACK_END,
    /* Sound output's thread, play_lock held: the next track has taken the
     * ended one's place, and its audio is about to follow in the same
     * buffer. */
    PLAY_POINT_TRACK_JOINED,
    /* play_toggle_pause's thread, play_lock held: a track is open and the
     * new state is decided, not yet written. */
    PLAY_POINT_PAUSE
};

/* Called at every point with its number while set; null (the default)
 * calls nothing. */
extern void (*play_test_point)(int point);

/* 1 when the entry after the playing track has been opened ahead (or found
 * to be none), else 0. */
int play_test_ahead_ready(void);

/* Decodes one buffer of the playing track without moving on at its end
 * (the callback's filling alone): 0 filled (or paused), 1 end of stream,
 * -1 error or stopped. Sound output thread, or a test standing in for it. */
int play_next(void *buffer, unsigned int size);

#endif
