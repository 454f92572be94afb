/* Sound output. sound_open starts a thread of the output that calls
 * cb(user, buffer, bytes) again and again, whatever it returns; the buffer is
 * silence before each call, so whatever the callback leaves unwritten plays
 * as silence. Samples are signed 16-bit, interleaved.
 * Each buffer plays in the channel count and rate set for it: a format set
 * from inside cb applies to the buffer cb is filling (set it before writing
 * audio in it); one set from another thread applies from the next buffer
 * on. When a buffer's format differs from the one before, the audio before
 * it plays out in its own format first. The output plays every rate at that
 * rate: the device is opened at the audio's rate when it takes it, and
 * otherwise (or for the WAV file's fixed rate) a resampler converts.
 * sound_reset drops the queued audio and may be called from inside cb.
 * A reset from another thread also drops the buffer that cb is filling at
 * that moment (it may hold audio from before the reset); a reset from
 * inside cb keeps what cb writes into its buffer, so that a callback which
 * resets before it writes new audio loses none of it.
 * Back-ends (VELK_AUDIO): sdl, null (consumed at real-time pace), wav:PATH
 * (written to a 44100 Hz stereo WAV file at real-time pace, before the
 * volume). */
#ifndef VELK_SOUND_H
#define VELK_SOUND_H

#include "platform/export.h"

VELK_BEGIN_DECLS

typedef int (*sound_callback)(void *user, void *buffer, unsigned int bytes);

VELK_EXPORT extern int sound_rate;    /* rate last set in Hz (44100 at first) */
VELK_EXPORT extern int sound_chans;   /* channel count last set (2 at first) */

VELK_EXPORT int sound_open(sound_callback cb, void *user);
VELK_EXPORT int sound_close(void);
VELK_EXPORT int sound_reset(void);
/* Milliseconds of audio queued and not yet played. */
VELK_EXPORT int sound_get_buffer_remaining(void);
/* Underruns since sound_open: times the consumer (the device, or the pace of
 * the null and WAV back-ends) needed audio and less was queued, while the
 * callback had kept the queue filled since the last reset. A callback that
 * takes too long shows here; a reset or a change of rate does not. */
VELK_EXPORT unsigned int sound_get_underruns(void);
/* Volume 0..100 per channel; set clamps the values in place. */
VELK_EXPORT int sound_get_volume(int *left, int *right);
VELK_EXPORT int sound_set_volume(int *left, int *right);
/* 0 when the output plays that format (16 bits, 1 or 2 channels, 8000 to
 * 192000 Hz), else -1; changes nothing. */
VELK_EXPORT int sound_check_format(int bits, int channels, int rate);
VELK_EXPORT int sound_set_format(int bits);      /* 16 only */
VELK_EXPORT int sound_set_channels(int channels); /* 1 or 2 */
VELK_EXPORT int sound_set_rate(int rate);         /* 8000..192000 */

VELK_END_DECLS

#endif
