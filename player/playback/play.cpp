/* Placeholder of the playback engine until it is built: the lock and the
 * globals exist, nothing can be opened, and the sound callback finds no
 * track and leaves the output silent. Threads: sound output and main. */
#include "player/playback/play.h"

#include "platform/clock.h"

pthread_mutex_t play_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
int32_t play_pos;
uint8_t play_paused = 1;
char play_fpath[512];
uint32_t play_handle_id = 0xFFFFFFFF;

int play_init(void)
{
    return 0;
}

int play_exit(void)
{
    return play_end();
}

int play_begin(const char *path)
{
    (void)path;
    return -1;
}

int play_end(void)
{
    pthread_mutex_lock(&play_lock);
    play_paused = 1;
    play_pos = 0;
    pthread_mutex_unlock(&play_lock);
    return 0;
}

int play_sound_callback(void *user, void *buffer, unsigned int size)
{
    (void)user;
    (void)buffer;
    (void)size;
    clock_msleep(1);
    return 0;
}
