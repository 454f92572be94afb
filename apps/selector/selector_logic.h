/* ROM selector rules: which folder entries are ROMs, the window of ten
 * visible rows over the sorted list with its selection arrow, the launch
 * path, and the glyph of each character in the 8 x 8 glyph strip. Owns the
 * list state `selector`. Called by selector.c (SDL drawing, keys, execl) and
 * by the tests; single-threaded, no SDL inside. */
#ifndef SELECTOR_LOGIC_H
#define SELECTOR_LOGIC_H

#include <dirent.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SELECTOR_ROWS 10      /* rows visible at once */
#define SELECTOR_ROW_BYTES 256
#define SELECTOR_SHOWN_MAX 34 /* characters drawn per row */
#define SELECTOR_ROM_DIR "./roms/"

enum { SELECTOR_SPLASH, SELECTOR_LIST, SELECTOR_LAUNCH, SELECTOR_QUIT };

enum { SELECTOR_KEY_NONE, SELECTOR_KEY_UP, SELECTOR_KEY_DOWN, SELECTOR_KEY_A, SELECTOR_KEY_SELECT };

struct selector_state {
  struct dirent **list; /* the ROMs, sorted; count entries */
  int count;            /* n */
  int start;            /* first listed entry shown */
  int end;              /* one past the last shown; end - start == rows */
  int rows;             /* min(n, 10) */
  int sel;              /* selected visible row, 0 .. rows - 1 */
  char rowText[SELECTOR_ROWS][SELECTOR_ROW_BYTES]; /* names of start .. end - 1 */
};

extern struct selector_state selector;

/* 1 when the part of name from its last dot on is exactly ".ws" or ".wsc". */
int selector_is_rom_name(const char *name);

/* scandir's filter over selector_is_rom_name. */
int isRom(const struct dirent *entry);

/* Reads the ROMs of dir into the list, sorted with alphasort, and shows the
 * first ten. A folder that cannot be read gives an empty list. Returns n. */
int selector_load(const char *dir);

/* Releases the list. */
void selector_free(void);

/* Moves the selection, scrolling the window at its edges. */
void selector_up(void);
void selector_down(void);

/* Top of the arrow for the selected row. */
int selector_arrow_y(void);

/* dir followed by the selected row's full name; -1 when nothing is listed. */
int selector_launch_path(const char *dir, char *buf, size_t size);

/* One key on the list; returns the next state (list, launch or quit). */
int selector_key(int key);

/* Cell index of c in the glyph strip, or -1 for a character drawn blank. */
int selector_glyph(unsigned char c);

/* The text drawn for a row: upper case, at most 34 characters. */
void selector_shown_text(const char *row, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
