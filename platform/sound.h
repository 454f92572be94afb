/* Sound output. sound_open starts a thread of the output that calls
 * cb(user, buffer, bytes) again and again, whatever it returns; the buffer is
 * silence before each call, so whatever the callback leaves unwritten plays
 * as silence. Samples are signed 16-bit, interleaved, at the format, channel
 * count and rate last set; a change applies to the audio that follows.
 * sound_reset drops the queued audio and may be called from inside cb.
 * A reset from another thread also drops the buffer that cb is filling at
 * that moment (it may hold audio from before the reset); a reset from
 * inside cb keeps what cb writes into its buffer, so that a callback which
 * resets before it writes new audio loses none of it.
 * Back-ends (VELK_AUDIO): sdl, null (consumed at real-time pace), wav:PATH
 * (written to a WAV file at real-time pace, before the volume). */
#ifndef VELK_SOUND_H
#define VELK_SOUND_H

#include "platform/export.h"

VELK_BEGIN_DECLS

typedef int (*sound_callback)(void *user, void *buffer, unsigned int bytes);

VELK_EXPORT extern int sound_rate;    /* current rate in Hz (44100 at first) */
VELK_EXPORT extern int sound_chans;   /* current channel count (2 at first) */

VELK_EXPORT int sound_open(sound_callback cb, void *user);
VELK_EXPORT int sound_close(void);
VELK_EXPORT int sound_reset(void);
/* Milliseconds of audio queued and not yet played. */
VELK_EXPORT int sound_get_buffer_remaining(void);
/* Volume 0..100 per channel; set clamps the values in place. */
VELK_EXPORT int sound_get_volume(int *left, int *right);
VELK_EXPORT int sound_set_volume(int *left, int *right);
VELK_EXPORT int sound_set_format(int bits);      /* 16 only */
VELK_EXPORT int sound_set_channels(int channels); /* 1 or 2 */
VELK_EXPORT int sound_set_rate(int rate);         /* 8000..192000 */

VELK_END_DECLS

#endif
