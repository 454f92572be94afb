/* The console's side of panelcast's hardware layer: "/dev/fb0" requests
 * through ioctl, register blocks mapped from "/dev/mem" and read and written
 * as volatile 32-bit words, shell commands through system. PANELCAST_FB and
 * PANELCAST_MEM name other files in place of the two devices, so that a
 * test on a machine without the console's hardware sees the tool fail as it
 * would there (the messages keep the devices' names). Used by panelcast's
 * main on its only thread. */
#include "apps/panelcast/panelcast_hw.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

struct panelcast_real {
  struct panelcast_hw hw;
  int fb;                                     /* "/dev/fb0", or -1 */
  int mem;                                    /* "/dev/mem", or -1 */
  volatile uint32_t *block[PANELCAST_BLOCKS]; /* first register of each block */
  void *base[PANELCAST_BLOCKS];               /* the page-aligned mappings */
  size_t length[PANELCAST_BLOCKS];
};

static struct panelcast_real *real_of(struct panelcast_hw *hw)
{
  return (struct panelcast_real *)hw;
}

/* The file standing for the device path: the variable when set. */
static const char *moved(const char *variable, const char *path)
{
  const char *v = getenv(variable);

  return v && *v ? v : path;
}

static int real_fb_open(struct panelcast_hw *hw, const char *path)
{
  real_of(hw)->fb = open(moved("PANELCAST_FB", path), O_RDWR);
  return real_of(hw)->fb < 0 ? -1 : 0;
}

static int real_fb_request(struct panelcast_hw *hw, unsigned long request, void *arg)
{
  return ioctl(real_of(hw)->fb, request, arg) < 0 ? -1 : 0;
}

static void real_fb_close(struct panelcast_hw *hw)
{
  if (real_of(hw)->fb >= 0)
    close(real_of(hw)->fb);
  real_of(hw)->fb = -1;
}

static int real_mem_open(struct panelcast_hw *hw, const char *path)
{
  real_of(hw)->mem = open(moved("PANELCAST_MEM", path), O_RDWR | O_SYNC);
  return real_of(hw)->mem < 0 ? -1 : 0;
}

/* mmap wants a page-aligned offset; the frame descriptor's address need not
 * be one, so the page around it is mapped and the block starts inside. */
static int real_map(struct panelcast_hw *hw, int block, uint32_t phys, uint32_t bytes)
{
  struct panelcast_real *r = real_of(hw);
  uint32_t page = (uint32_t)sysconf(_SC_PAGESIZE);
  uint32_t start = phys & ~(page - 1);
  size_t length = (size_t)(phys - start) + bytes;
  void *base = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, r->mem, (off_t)start);

  if (base == MAP_FAILED)
    return -1;
  r->base[block] = base;
  r->length[block] = length;
  r->block[block] = (volatile uint32_t *)((char *)base + (phys - start));
  return 0;
}

static uint32_t real_read(struct panelcast_hw *hw, int block, uint32_t offset)
{
  return real_of(hw)->block[block][offset / 4];
}

static void real_write(struct panelcast_hw *hw, int block, uint32_t offset, uint32_t value)
{
  real_of(hw)->block[block][offset / 4] = value;
}

static int real_run(struct panelcast_hw *hw, const char *command)
{
  (void)hw;
  return system(command);
}

static void real_release(struct panelcast_hw *hw)
{
  struct panelcast_real *r = real_of(hw);
  int i;

  for (i = 0; i < PANELCAST_BLOCKS; i++) {
    if (r->base[i])
      munmap(r->base[i], r->length[i]);
    r->base[i] = NULL;
    r->block[i] = NULL;
  }
  if (r->mem >= 0)
    close(r->mem);
  r->mem = -1;
}

static const struct panelcast_hw_ops panelcast_real_ops = {
  .fb_open = real_fb_open,
  .fb_request = real_fb_request,
  .fb_close = real_fb_close,
  .mem_open = real_mem_open,
  .map = real_map,
  .read = real_read,
  .write = real_write,
  .run = real_run,
  .release = real_release,
};

static struct panelcast_real panelcast_real_hw = {
  .hw = {&panelcast_real_ops},
  .fb = -1,
  .mem = -1,
};

struct panelcast_hw *panelcast_hw_real(void)
{
  return &panelcast_real_hw.hw;
}
