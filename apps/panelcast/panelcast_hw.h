/* The one door of panelcast to the hardware: the framebuffer driver
 * "/dev/fb0" and its private requests, the register blocks mapped from
 * "/dev/mem", and the shell for i2cset. A record that begins with its table
 * of operations; panelcast_hw_real() gives the console's implementation and
 * the tests give one that records every step. Single-threaded. */
#ifndef PANELCAST_HW_H
#define PANELCAST_HW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The mapped register blocks, in mapping order. */
enum { PANELCAST_LCD, PANELCAST_LCDD, PANELCAST_CPM, PANELCAST_GPIO, PANELCAST_IO, PANELCAST_BLOCKS };

struct panelcast_hw;

struct panelcast_hw_ops {
  /* 0, or -1 with errno set. */
  int (*fb_open)(struct panelcast_hw *hw, const char *path);
  /* A private request of the framebuffer driver (ioctl); 0, or -1 with errno. */
  int (*fb_request)(struct panelcast_hw *hw, unsigned long request, void *arg);
  void (*fb_close)(struct panelcast_hw *hw);
  /* 0, or -1 with errno set. */
  int (*mem_open)(struct panelcast_hw *hw, const char *path);
  /* Maps bytes of physical memory at phys as block; 0, or -1 with errno. */
  int (*map)(struct panelcast_hw *hw, int block, uint32_t phys, uint32_t bytes);
  uint32_t (*read)(struct panelcast_hw *hw, int block, uint32_t offset);
  void (*write)(struct panelcast_hw *hw, int block, uint32_t offset, uint32_t value);
  /* Runs a shell command; its result. */
  int (*run)(struct panelcast_hw *hw, const char *command);
  /* Unmaps every block and closes "/dev/mem". */
  void (*release)(struct panelcast_hw *hw);
};

struct panelcast_hw {
  const struct panelcast_hw_ops *ops;
};

/* The console's hardware: open, ioctl, mmap of "/dev/mem", system. */
struct panelcast_hw *panelcast_hw_real(void);

#ifdef __cplusplus
}
#endif

#endif
