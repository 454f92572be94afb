/* The sound output's back-ends: each is a table of operations in a file of
 * its own (sound_null.cpp, sound_wav.cpp, sound_sdl.cpp, sound_oss.cpp,
 * sound_alsa.cpp); sound.cpp keeps the ring, the converter, the producer
 * and the threads that take the ring, and calls a back-end only through its
 * table. open, close and set_rate run on the thread that opens and closes
 * the output, or on the producer while the consumer is stopped; write on
 * the consumer's thread (sound.cpp's pacer or writer). Private to libvelk. */
#ifndef VELK_SOUND_BACKEND_H
#define VELK_SOUND_BACKEND_H

#include <stdint.h>

/* How the ring is taken. */
enum {
    SOUND_PACED = 1,   /* sound.cpp's pacer takes it by the clock and hands it to write */
    SOUND_PUSHED,      /* sound.cpp's writer hands it to write, which blocks as the device plays */
    SOUND_PULLED       /* the device's own thread takes it (velk_sound_fill) */
};

typedef struct sound_ops {
    const char *name;
    int consumer;   /* SOUND_PACED, SOUND_PUSHED or SOUND_PULLED */
    /* Opens the output for stereo 16-bit audio at rate (arg: what followed
     * "NAME:" in VELK_AUDIO, or none); the rate it plays at, or -1 with a
     * message on standard error. A pulled device starts paused. */
    int (*open)(const char *arg, int rate);
    /* Nonzero when the device is there to be tried by default (its node
     * exists); none: always. */
    int (*present)(void);
    /* A pulled device: starts its calls once the threads run; or none. */
    void (*start)(void);
    /* Closes it; 0, or -1 when what it wrote is incomplete. Safe when not open. */
    int (*close)(void);
    /* The output again at rate, once everything queued has been handed to
     * it: the rate it plays at, or -1 when it opens at no rate (the sound
     * then goes nowhere). None: the rate is only a number (null, WAV). */
    int (*set_rate)(int rate);
    /* The rate the output runs at for audio of rate (a resampler converts
     * between them). */
    int (*out_rate)(int rate);
    /* Takes count stereo frames: PACED with none to take means discard,
     * PUSHED blocks while the device plays; 0, or -1 when the frames went
     * nowhere. */
    int (*write)(const int16_t *frames, unsigned int count);
    /* PUSHED: frames per write (a device period), at most SOUND_WRITE_MAX. */
    unsigned int period;
    /* Nonzero: the volume is applied to what write gets. */
    int volume;
} sound_ops;

#define SOUND_WRITE_MAX 4096

extern const sound_ops sound_null_ops;
extern const sound_ops sound_wav_ops;
extern const sound_ops sound_sdl_ops;
extern const sound_ops sound_oss_ops;
extern const sound_ops sound_alsa_ops;

/* sound.cpp, for the back-ends: takes frames from the ring into out, with
 * the volume applied, silence after what was queued (an underrun when the
 * producer had kept up); what a pulling device's thread or the writer calls. */
void velk_sound_fill(int16_t *out, unsigned int frames, int volume);
/* The frames the device itself holds, for sound_get_buffer_remaining. */
void velk_sound_device_frames(int frames);

/* The nine rates of the console's codec (8 to 48 kHz); nonzero when rate
 * is one. */
int velk_sound_codec_rate(int rate);
/* The codec's rate for audio of rate: rate itself when it is one of the
 * nine, else 44100 for multiples of 11025 Hz and 48000 for the rest. */
int velk_sound_codec_out_rate(int rate);

#endif
