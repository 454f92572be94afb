/* The screen's back-ends: each a table of operations; fb.cpp keeps the
 * screen fb_cur and the picture last flipped and shows it through one of
 * them (the SDL window and headless memory in fb.cpp, the console's
 * framebuffer device in fb_fbdev.cpp). Main thread only. Private to
 * libvelk. */
#ifndef VELK_VIDEO_BACKEND_H
#define VELK_VIDEO_BACKEND_H

#include "platform/fb.h"

typedef struct video_ops {
    const char *name;
    /* 0, or -1 with a message on standard error. */
    int (*open)(int width, int height);
    void (*close)(void);
    /* Shows the picture (black when none); on: display power. */
    void (*present)(const framebuffer *shown, int on);
} video_ops;

extern const video_ops video_fbdev;
/* Nonzero when the framebuffer device's node is there (fb_fbdev.cpp). */
int velk_fbdev_present(void);

#endif
