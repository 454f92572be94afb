/* The playback engine: one track at a time, pulled by the sound output's
 * callback on its own thread, with the entry that follows it in the current
 * playlist opened ahead on a thread of the engine. Every play_ global below
 * is written under play_lock (recursive; usable from program start, since
 * the sound output may call back before play_init); play_pos, play_paused
 * and play_handle_id are also stored atomically, so that a screen may look
 * at them without the lock. Threads: sound output, main, the engine's
 * ahead thread, library update (play_end); see docs/threads.md. */
#ifndef ORVO_PLAYBACK_PLAY_H
#define ORVO_PLAYBACK_PLAY_H

#include <pthread.h>
#include <stdint.h>

#include "libs/audio/audio.h"
#include "player/playback/lock.h"  /* Lock, with which play_lock is taken */

extern pthread_mutex_t play_lock;

/* Makes the unlocked mutex *m recursive. For play_lock and view_play_lock,
 * called at load time by their modules, which hold no lock yet. */
void play_lock_make_recursive(pthread_mutex_t *m);

extern const decoder *play_decoder;  /* decoder of the current file, or none */
extern decoder_handle *play_handle;  /* open handle; none while stopped */
extern int32_t play_pos;            /* position in ms; 0 when stopped */
extern uint8_t play_paused;         /* 1 while paused, stopped or switching */
extern char play_fpath[512];        /* last file opened successfully */
extern uint32_t play_handle_id;     /* +1 at every close and open */

/* From this position a track counts as begun: "previous" starts it again
 * rather than going back an entry, and a read error counts as its end
 * (the next entry follows) rather than stopping playback. */
#define PLAY_BEGUN_MS 3000

/* Starts the engine's ahead thread, which opens the entry after the
 * playing track; 0, or -1 when it cannot be started. */
int play_init(void);
/* Stops playback and the ahead thread; 0. */
int play_exit(void);
/* Plays path from its start; 0, or -1 when no decoder takes or opens it.
 * The queued audio is dropped; the file is opened without play_lock held,
 * so callers must not hold it either. */
int play_begin(const char *path);
/* The same, starting at ms into the track: from the start when ms lies at
 * or past its end, or the decoder cannot seek there. */
int play_begin_at(const char *path, int32_t ms);
/* Stops and closes the current track; 0. */
int play_end(void);
/* Pauses (1) or resumes (0) the open track; 0, or -1 when none is open. */
int play_pause(int paused);
/* Pauses a playing track or resumes a paused one, in one step; the new
 * play_paused, or -1 when no track is open. */
int play_toggle_pause(void);
/* Moves the open track to frame; 0, or -1 when none is open or the decoder
 * refuses. The decoder seeks without play_lock held: meanwhile the callback
 * leaves its buffers silent. Main thread (like play_begin and play_end). */
int play_seek(int64_t frame);
/* The current playlist or the playback order changed: the entry opened
 * ahead is dropped and chosen again. Under play_lock. */
void play_forget_next(void);
/* The sound output's callback (user data unused). A track that ends by
 * itself is followed in the same buffer by the next entry when that was
 * opened ahead with the same rate and channel count; in another format it
 * starts at the next buffer. The callback never opens a file: when the
 * next entry is not open yet, the ahead thread starts it. So at most one
 * track joins another within a buffer (the one after it is opened ahead
 * only once the buffer is done): a queue of empty or very short files
 * never keeps the sound output's thread moving on. */
int play_sound_callback(void *user, void *buffer, unsigned int size);

#endif
