/* Private seams between the parts of libvelk; not installed, not exported. */
#ifndef VELK_INTERNAL_H
#define VELK_INTERNAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Input (input.cpp): load the VELK_INPUT script and VELK_SHOTS folder at
 * sys_init; release at sys_exit. */
void velk_input_sys_init(void);
void velk_input_sys_exit(void);

/* Scripted input (input_script.cpp): sys_init starts it (VELK_INPUT,
 * VELK_SHOTS), the input's reset clears it, sys_exit releases it; the key
 * poll advances it to now; velk_script_next_at gives the clock_msec of its
 * next line or scripted release, -1 for none. */
void velk_script_start(void);
void velk_script_clear(void);
void velk_script_release(void);
void velk_script_advance(int now);
int64_t velk_script_next_at(int now);

/* The main loop's wait (sys_wait.cpp): forgets a wake asked before. */
void velk_wait_reset(void);

/* Input queues (input.cpp), for the script and the wait: an event queued
 * for the next poll (any thread); nonzero while one is queued; the
 * clock_msec of the next repeat of a held key, -1 for none. */
void velk_input_push_key(int down, uint32_t mask);
void velk_input_push_touch(int type, int x, int y);
int velk_input_queued(void);
int64_t velk_input_next_repeat_at(void);

/* Keys (input.cpp), for the sources of key events: a key of the bit mask
 * went down or up (several keys may share a bit: it goes up with the last);
 * the bits held now; and the held bits of mask released at once (the keys
 * that hold them count as up). */
void velk_input_key(uint32_t mask, int down);
uint32_t velk_input_held(void);
void velk_input_release(uint32_t mask);

/* The console's buttons (input_evdev.cpp): key_open opens the devices,
 * key_close closes them, the key poll pumps them at now (clock_msec);
 * sys_wait waits on their descriptors. velk_evdev_decode takes one event
 * of record_bytes (16: the 32-bit layout, 24: the 64-bit one); 0 or -1. */
struct pollfd;
int velk_evdev_open(void);
void velk_evdev_close(void);
void velk_evdev_pump(int now);
int velk_evdev_count(void);
int velk_evdev_poll_fds(struct pollfd *fds, int max);
int velk_evdev_decode(const unsigned char *rec, unsigned int record_bytes, unsigned int *type,
                      unsigned int *code, int *value);
uint32_t velk_evdev_key_bit(unsigned int code);

/* Sound (sound.cpp): stop the output if sys_exit finds it still open. */
void velk_sound_sys_exit(void);
/* The quality of the sound output's resampler (speexdsp's, 0..10). 8 keeps
 * 100 dB of stop band and a pass band to 96 % of the lower Nyquist
 * frequency; 9 and 10 widen the pass band at twice the work and come no
 * closer to sox's own converter (bench-sound prints the comparison). */
#define SOUND_RESAMPLE_QUALITY 8

/* Video (fb.cpp): close the window if sys_exit finds it still open. */
void velk_video_sys_exit(void);

/* Video back-end choice (fb.cpp): nonzero when the screen is, or would be,
 * shown in an SDL window; the sound output follows it by default. */
int velk_video_is_sdl(void);
/* Window scale (fb.cpp): screen pixels to window pixels, at least 1. */
int velk_video_scale(void);
/* Shows the last flipped picture again after the window was exposed. */
void velk_video_refresh(void);
/* Writes the picture last flipped (black before the first flip) as PNG. */
int velk_video_shot(const char *path);

/* The SDL module (fb.cpp): velk_sdl_load loads it on first use and returns
 * its operations, or none when it cannot be loaded; velk_sdl_loaded returns
 * them only when it is loaded already, and never loads it. velk_sdl_error
 * tells why the last SDL call, or the loading, failed. */
struct velk_sdl_ops;
const struct velk_sdl_ops *velk_sdl_load(void);
const struct velk_sdl_ops *velk_sdl_loaded(void);
const char *velk_sdl_error(void);

/* Framebuffers (draw.cpp): a new zeroed framebuffer, or none for sizes
 * out of range or when memory runs out. */
struct framebuffer;
struct framebuffer *velk_fb_alloc(int width, int height);

/* Clock (clock.cpp): sys_init makes clock_msec count from now;
 * velk_clock_is_fake is nonzero while the test clock is on. */
void velk_clock_start(void);
int velk_clock_is_fake(void);

/* Test seams (fault.cpp): the level set by velk_test_battery, or -1. */
int velk_battery_override(void);

#ifdef __cplusplus
}
#endif

#endif
