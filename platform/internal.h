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

/* Sound (sound.cpp): stop the output if sys_exit finds it still open. */
void velk_sound_sys_exit(void);

/* Video (fb.cpp): close the window if sys_exit finds it still open. */
void velk_video_sys_exit(void);

#ifdef __cplusplus
}
#endif

#endif
