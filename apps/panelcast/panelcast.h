/* panelcast: moves the console's picture from the built-in LCD panel to a TV
 * (NTSC or PAL) and back. Owns the option reading, the register sequences of
 * the clock, LCD controller and GPIO blocks, the TV encoder's I2C writes and
 * the debug register console. Reaches the hardware only through
 * panelcast_hw; called by main.c and by the tests, single-threaded. */
#ifndef PANELCAST_H
#define PANELCAST_H

#include <stdint.h>
#include <stdio.h>

#include "apps/panelcast/panelcast_hw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Private requests of the console's "/dev/fb0" driver. */
#define PANELCAST_FB_GET_INFO 0x4691UL /* fills fb_info */
#define PANELCAST_FB_SLCD_OFF 0x468eUL
#define PANELCAST_FB_SLCD_ON_1 0x4689UL
#define PANELCAST_FB_SLCD_ON_2 0x468dUL

#define PANELCAST_LCD_PHYS 0x13050000u
#define PANELCAST_CPM_PHYS 0x10000000u
#define PANELCAST_GPIO_PHYS 0x10010000u
#define PANELCAST_IO_PHYS 0x10000000u
#define PANELCAST_IO_BYTES 0x4000000u /* 64 MiB window of the debug console */

struct panelcast_options {
  int pal;   /* 0 NTSC (the default), 1 PAL; the last of the two wins */
  int off;   /* "--off" anywhere: turn TV output off */
  int debug; /* debug output on standard error, then the register console */
};

/* fb_info as the driver fills it: 12 bytes. */
struct panelcast_fb_info {
  uint32_t fb_addr;  /* physical address of the framebuffer */
  uint32_t fb_len;   /* its length in bytes */
  uint32_t lcdda;    /* physical address of the LCD frame descriptor */
};

/* Reads the options left to right. Returns 0 to go on, or -1 with *status
 * set when the program ends at once ("--help": usage, 0; an unknown option:
 * message, 1). Touches no hardware. */
int panelcast_read_options(int argc, char **argv, struct panelcast_options *opt, FILE *err,
                           int *status);

/* The whole tool: options, mapping, TV on or off, debug dump and console.
 * in, out and err stand for the standard streams. Returns the exit status. */
int panelcast_run(int argc, char **argv, struct panelcast_hw *hw, FILE *in, FILE *out, FILE *err);

/* The debug register console over the io block, until in ends. */
void panelcast_console(struct panelcast_hw *hw, FILE *in, FILE *out, FILE *err);

#ifdef __cplusplus
}
#endif

#endif
