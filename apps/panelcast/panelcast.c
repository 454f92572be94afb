/* panelcast's sequences: option reading, map_io, the TV encoder on and off
 * over I2C (i2cset through the shell), the LCD controller programmed for
 * NTSC or PAL timing, its shutdown, the debug dump and the register console.
 * Called by main.c and the tests on one thread; all hardware access goes
 * through the panelcast_hw operations. */
#include "apps/panelcast/panelcast.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

static const char panelcast_usage[] =
  "Usage: panelcast [OPTION...]\n\n"
  "  --ntsc        output NTSC-M signal\n"
  "  --pal         output PAL-B/D/G/H/K/I signal\n"
  "  --off         turn off TV output and re-enable the SLCD\n"
  "  --debug       print debug output to stderr\n"
  "  --help        display this help and exit\n";

static const char *const panelcast_block_name[PANELCAST_BLOCKS] = {"lcd", "lcdd", "cpm", "gpio",
                                                                   "io"};

/* TV encoder registers and their NTSC and PAL values, in writing order.
 * Register 0x2b is always register 0x28 plus 3. */
static const struct {
  uint8_t reg;
  uint8_t ntsc;
  uint8_t pal;
} panelcast_encoder[] = {
  {0x04, 0xc1, 0xc1}, {0x0a, 0x10, 0x13}, {0x0b, 0x03, 0x03}, {0x0d, 0x03, 0x03},
  {0x0e, 0x00, 0x00}, {0x11, 0x11, 0x19}, {0x13, 0xe0, 0x6c}, {0x17, 0x04, 0x04},
  {0x19, 0x10, 0x12}, {0x1f, 0x41, 0x41}, {0x23, 0x7f, 0x7a}, {0x28, 0x18, 0x1d},
  {0x29, 0x60, 0x7c}, {0x2a, 0x40, 0x00}, {0x2b, 0x1b, 0x20}, {0x2c, 0x7e, 0xf5},
  {0x2d, 0x48, 0x80}, {0x2e, 0x38, 0x38}, {0x30, 0x12, 0x12}, {0x31, 0x13, 0x13},
  {0x33, 0x00, 0x00}, {0x39, 0x12, 0x12}, {0x63, 0xc2, 0xc2}, {0x04, 0x00, 0x00},
};

/* LCD controller timing words at 0x08, 0x0c, 0x10, 0x14. */
static const uint32_t panelcast_timing[2][4] = {
  {0x0000003c, 0x02e00110, 0x019902d9, 0x001d010d}, /* NTSC */
  {0x0000007d, 0x036c0112, 0x02240364, 0x001b010b}, /* PAL */
};

int panelcast_read_options(int argc, char **argv, struct panelcast_options *opt, FILE *err,
                           int *status)
{
  int i;

  memset(opt, 0, sizeof *opt);
  for (i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--ntsc") == 0) {
      opt->pal = 0;
    } else if (strcmp(argv[i], "--pal") == 0) {
      opt->pal = 1;
    } else if (strcmp(argv[i], "--off") == 0) {
      opt->off = 1;
    } else if (strcmp(argv[i], "--debug") == 0) {
      opt->debug = 1;
    } else if (strcmp(argv[i], "--help") == 0) {
      fputs(panelcast_usage, err);
      *status = 0;
      return -1;
    } else {
      fprintf(err, "Unknown option %s\n", argv[i]);
      *status = 1;
      return -1;
    }
  }
  return 0;
}

static void panelcast_perror(FILE *err, const char *what)
{
  fprintf(err, "%s: %s\n", what, strerror(errno));
}

/* Opens the framebuffer and reads fb_info, opens "/dev/mem" and maps the
 * five blocks. Returns 0, or the exit status of the failure. Without
 * fb_info the descriptor's address is unknown, so nothing is mapped then. */
static int map_io(struct panelcast_hw *hw, const struct panelcast_options *opt,
                  struct panelcast_fb_info *info, FILE *err)
{
  const struct panelcast_hw_ops *ops = hw->ops;
  uint32_t phys[PANELCAST_BLOCKS];
  static const uint32_t bytes[PANELCAST_BLOCKS] = {96, 16, 120, 4096, PANELCAST_IO_BYTES};
  int i;

  if (ops->fb_open(hw, "/dev/fb0") < 0) {
    panelcast_perror(err, "/dev/fb0");
    return 1;
  }
  if (ops->fb_request(hw, PANELCAST_FB_GET_INFO, info) < 0) {
    panelcast_perror(err, "/dev/fb0");
    ops->fb_close(hw);
    return 1;
  }
  if (opt->debug)
    fprintf(err, "FB at 0x%x, len %d, LCDDA at 0x%x\n", info->fb_addr, (int)info->fb_len,
            info->lcdda);
  if (ops->mem_open(hw, "/dev/mem") < 0) {
    panelcast_perror(err, "/dev/mem");
    ops->fb_close(hw);
    return 1;
  }
  phys[PANELCAST_LCD] = PANELCAST_LCD_PHYS;
  phys[PANELCAST_LCDD] = info->lcdda;
  phys[PANELCAST_CPM] = PANELCAST_CPM_PHYS;
  phys[PANELCAST_GPIO] = PANELCAST_GPIO_PHYS;
  phys[PANELCAST_IO] = PANELCAST_IO_PHYS;
  for (i = 0; i < PANELCAST_BLOCKS; i++) {
    if (ops->map(hw, i, phys[i], bytes[i]) < 0) {
      panelcast_perror(err, panelcast_block_name[i]);
      ops->release(hw);
      ops->fb_close(hw);
      return 2 + i;
    }
  }
  return 0;
}

static void panelcast_i2c(struct panelcast_hw *hw, unsigned reg, unsigned value)
{
  char command[80];

  snprintf(command, sizeof command, "i2cset -y i2c-gpio0 0x76 0x%x 0x%x", reg, value);
  (void)hw->ops->run(hw, command); /* a missing i2cset only leaves the TV dark */
}

static void ctel_off(struct panelcast_hw *hw)
{
  panelcast_i2c(hw, 0x04, 0xc1);
}

static void ctel_on(struct panelcast_hw *hw, int pal)
{
  size_t i;

  for (i = 0; i < sizeof panelcast_encoder / sizeof panelcast_encoder[0]; i++)
    panelcast_i2c(hw, panelcast_encoder[i].reg,
                  pal ? panelcast_encoder[i].pal : panelcast_encoder[i].ntsc);
}

static void lcdc_on(struct panelcast_hw *hw, const struct panelcast_fb_info *info, int pal,
                    int debug, FILE *err)
{
  const struct panelcast_hw_ops *ops = hw->ops;
  static const uint32_t zeroed[] = {0x18, 0x1c, 0x20, 0x24, 0x34};
  static const struct {
    uint32_t offset, value;
  } gpio[] = {
    {0x228, 0x00020000}, {0x244, 0x00080000}, {0x264, 0x00200000},
    {0x234, 0x00280000}, {0x214, 0x00200000},
  };
  size_t i;

  if (debug) {
    uint32_t cpccr = ops->read(hw, PANELCAST_CPM, 0x00);
    uint32_t cppcr = ops->read(hw, PANELCAST_CPM, 0x10);
    uint32_t lpcdr = ops->read(hw, PANELCAST_CPM, 0x64);
    fprintf(err, "cpccr 0x%x cppcr 0x%x lpcdr 0x%x\n", cpccr, cppcr, lpcdr);
  }
  ops->write(hw, PANELCAST_CPM, 0x00, 0x40432220);
  ops->write(hw, PANELCAST_CPM, 0x64, 0x0000000d);
  ops->write(hw, PANELCAST_CPM, 0x10, 0x1b000520);

  /* The descriptor points at itself; 0x9600 words are one 320 x 240 frame
   * of 16-bit pixels. */
  ops->write(hw, PANELCAST_LCDD, 0x0, info->lcdda);
  ops->write(hw, PANELCAST_LCDD, 0xc, 0xc0009600);
  ops->write(hw, PANELCAST_LCDD, 0x4, info->fb_addr);
  ops->write(hw, PANELCAST_LCDD, 0x8, 0xdeadbeef);

  ops->write(hw, PANELCAST_LCD, 0x00, 0x00000900);
  ops->write(hw, PANELCAST_LCD, 0x04, 0x0000000a);
  for (i = 0; i < 4; i++)
    ops->write(hw, PANELCAST_LCD, (uint32_t)(0x08 + 4 * i), panelcast_timing[pal ? 1 : 0][i]);
  for (i = 0; i < sizeof zeroed / sizeof zeroed[0]; i++)
    ops->write(hw, PANELCAST_LCD, zeroed[i], 0);
  for (i = 0; i < sizeof gpio / sizeof gpio[0]; i++)
    ops->write(hw, PANELCAST_GPIO, gpio[i].offset, gpio[i].value);
  ops->write(hw, PANELCAST_LCD, 0x40, info->lcdda);
  ops->write(hw, PANELCAST_LCD, 0x30, 0x2000000c); /* last: starts the controller */
}

static void lcdc_off(struct panelcast_hw *hw)
{
  hw->ops->write(hw, PANELCAST_LCD, 0x00, 0x80000000);
}

/* Failures of the panel requests are ignored: the picture simply stays. */
static void slcd_off(struct panelcast_hw *hw)
{
  (void)hw->ops->fb_request(hw, PANELCAST_FB_SLCD_OFF, NULL);
}

static void slcd_on(struct panelcast_hw *hw)
{
  (void)hw->ops->fb_request(hw, PANELCAST_FB_SLCD_ON_1, NULL);
  (void)hw->ops->fb_request(hw, PANELCAST_FB_SLCD_ON_2, NULL);
}

static void panelcast_dump(struct panelcast_hw *hw, FILE *err)
{
  uint32_t offset;

  for (offset = 0; offset < 24 * 4; offset += 4)
    fprintf(err, "0x%x: 0x%x\n", PANELCAST_LCD_PHYS + offset,
            hw->ops->read(hw, PANELCAST_LCD, offset));
}

void panelcast_console(struct panelcast_hw *hw, FILE *in, FILE *out, FILE *err)
{
  char command[8], offset_word[20], value_word[20];

  while (fscanf(in, "%7s %19s %19s", command, offset_word, value_word) == 3) {
    unsigned long offset = strtoul(offset_word, NULL, 0) & ~3UL;
    uint32_t value = (uint32_t)strtoul(value_word, NULL, 0);
    uint32_t phys;

    /* Past the window lies unmapped memory: refuse rather than fault. */
    if (offset >= PANELCAST_IO_BYTES) {
      fprintf(err, "Offset 0x%lx is outside the io window (0x0 to 0x%x)\n", offset,
              PANELCAST_IO_BYTES - 4);
      continue;
    }
    phys = PANELCAST_IO_PHYS + (uint32_t)offset;
    if (command[0] == 'w') {
      fprintf(out, "0x%08x = 0x%x\n", phys, value);
      fflush(out);
      hw->ops->write(hw, PANELCAST_IO, (uint32_t)offset, value);
    } else {
      fprintf(out, "0x%08x: 0x%08x\n", phys, hw->ops->read(hw, PANELCAST_IO, (uint32_t)offset));
      fflush(out);
    }
  }
}

int panelcast_run(int argc, char **argv, struct panelcast_hw *hw, FILE *in, FILE *out, FILE *err)
{
  struct panelcast_options opt;
  struct panelcast_fb_info info = {0, 0, 0};
  int status = 0;

  if (panelcast_read_options(argc, argv, &opt, err, &status) < 0)
    return status;
  status = map_io(hw, &opt, &info, err);
  if (status)
    return status;
  ctel_off(hw);

  if (!opt.off) {
    slcd_off(hw);
    lcdc_on(hw, &info, opt.pal, opt.debug, err);
    ctel_on(hw, opt.pal);
  } else if (!(hw->ops->read(hw, PANELCAST_LCD, 0x00) & 0x80000000u)) {
    /* Bit 31 clear: the controller is running and is stopped here. */
    if (opt.debug)
      fputs("SHUTTING DOWN!\n", err);
    lcdc_off(hw);
    slcd_on(hw);
  }

  if (opt.debug) {
    panelcast_dump(hw, err);
    panelcast_console(hw, in, out, err);
  }
  hw->ops->fb_close(hw);
  hw->ops->release(hw);
  return 0;
}
