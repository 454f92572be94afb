/* The sound output's null back-end: sound.cpp's pacer takes the ring at
 * real-time pace and drops it, at whatever rate the audio has. */
#include "platform/sound_backend.h"

static int null_open(const char *, int rate)
{
    return rate;
}

static int null_close(void)
{
    return 0;
}

static int null_out_rate(int rate)
{
    return rate;
}

const sound_ops sound_null_ops = {
    "null", SOUND_PACED, null_open, nullptr, nullptr, null_close, nullptr, null_out_rate,
    nullptr, 0, 0,
};
