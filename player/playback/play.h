/* The playback engine: one track at a time, pulled by the sound output's
 * callback on its own thread. Every play_ global below is guarded by
 * play_lock (recursive; usable from program start, since the sound output
 * may call back before play_init), except play_paused, a byte the main
 * thread writes without it. Threads: sound output, main, library update. */
#ifndef ORVO_PLAYBACK_PLAY_H
#define ORVO_PLAYBACK_PLAY_H

#include <pthread.h>
#include <stdint.h>

#include "libs/audio/audio.h"

/* Tracks that may end within one sound buffer, each followed at once by the
 * next in the rest of it (same rate and channels). A queue of empty or very
 * short files (an empty file in repeat order) would otherwise keep the sound
 * output's thread opening files inside one call; past this the rest of the
 * buffer stays silent and the next call goes on with the track then
 * playing. */
#define PLAY_JOINS_MAX 8

extern pthread_mutex_t play_lock;

#ifdef __cplusplus
/* Holds play_lock for a scope, also when an exception leaves it. */
struct PlayLock {
    PlayLock() { pthread_mutex_lock(&play_lock); }
    ~PlayLock() { pthread_mutex_unlock(&play_lock); }
    PlayLock(const PlayLock &) = delete;
    PlayLock &operator=(const PlayLock &) = delete;
};
#endif
extern const decoder *play_decoder;  /* decoder of the current file, or none */
extern decoder_handle *play_handle;  /* open handle; none while stopped */
extern int32_t play_pos;            /* position in ms; 0 when stopped */
extern uint8_t play_paused;         /* 1 while paused, stopped or switching */
extern char play_fpath[512];        /* last file opened successfully */
extern uint32_t play_handle_id;     /* +1 at every close and open */

int play_init(void);
int play_exit(void);
/* Plays path; 0, or -1 when no decoder takes or opens it. */
int play_begin(const char *path);
/* Stops and closes the current track; 0. */
int play_end(void);
/* Decodes into buffer: 0 filled (or paused), 1 end of stream, -1 error or
 * stopped. Sound output thread only. */
int play_next(void *buffer, unsigned int size);
/* The sound output's callback (user data unused). A track that ends by
 * itself is followed in the same buffer by the next entry when that opens
 * with the same rate and channel count. */
int play_sound_callback(void *user, void *buffer, unsigned int size);

#endif
