/* ROM selector rules: the ROM filter, the list window and its scrolling,
 * the launch path and the glyph strip's order. Called by selector.c and by
 * the tests on the program's only thread. */
#include "apps/selector/selector_logic.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct selector_state selector;

int selector_is_rom_name(const char *name)
{
  /* Only the last dot counts and case matters: "a.ws.bak" is tested as ".bak" and "A.WS" as ".WS",
     so both are refused. */
  const char *dot = strrchr(name, '.');

  if (!dot)
    return 0;
  return strcmp(dot, ".ws") == 0 || strcmp(dot, ".wsc") == 0;
}

int isRom(const struct dirent *entry)
{
  return selector_is_rom_name(entry->d_name);
}

static void selector_fill_rows(void)
{
  int i;

  /* Clears all ten rows first, so a list shorter than the window leaves no names from an earlier
     one. */
  for (i = 0; i < SELECTOR_ROWS; i++)
    selector.rowText[i][0] = '\0';
  for (i = 0; i < selector.rows; i++)
    snprintf(selector.rowText[i], sizeof selector.rowText[i], "%s",
             selector.list[selector.start + i]->d_name);
}

void selector_free(void)
{
  int i;

  /* scandir allocates each entry and the array separately. Zeroing the state afterwards makes a
     second call harmless. */
  for (i = 0; i < selector.count; i++)
    free(selector.list[i]);
  free(selector.list);
  memset(&selector, 0, sizeof selector);
}

int selector_load(const char *dir)
{
  selector_free();
  selector.count = scandir(dir, &selector.list, isRom, alphasort);
  /* A count of -1 would break the row arithmetic below, so failure becomes an empty list. */
  if (selector.count < 0) {
    selector.count = 0;
    selector.list = NULL;
  }
  selector.rows = selector.count < SELECTOR_ROWS ? selector.count : SELECTOR_ROWS;
  selector.start = 0;
  selector.end = selector.rows;
  selector.sel = 0;
  selector_fill_rows();
  return selector.count;
}

void selector_up(void)
{
  if (selector.sel > 0) {
    selector.sel--;
    return;
  }
  /* The selection stays on row 0 while both ends of the window move together, keeping end - start
     equal to rows. */
  if (selector.start > 0) {
    selector.start--;
    selector.end--;
    selector_fill_rows();
  }
}

void selector_down(void)
{
  if (selector.sel < selector.rows - 1) {
    selector.sel++;
    return;
  }
  /* With 12 ROMs and the last row selected, two presses move the window from 0..10 to 2..12; a
     third does nothing. */
  if (selector.end < selector.count) {
    selector.start++;
    selector.end++;
    selector_fill_rows();
  }
}

int selector_arrow_y(void)
{
  return 37 + 15 * selector.sel;
}

int selector_launch_path(const char *dir, char *buf, size_t size)
{
  int n;

  if (selector.rows == 0)
    return -1;
  /* Uses the name as stored, not the upper-case text drawn, since file names can be
     case-sensitive. */
  n = snprintf(buf, size, "%s%s", dir, selector.rowText[selector.sel]);
  /* A cut path would start the emulator on some other file. */
  return n < 0 || (size_t)n >= size ? -1 : 0;
}

int selector_key(int key)
{
  switch (key) {
  case SELECTOR_KEY_UP:
    selector_up();
    return SELECTOR_LIST;
  case SELECTOR_KEY_DOWN:
    selector_down();
    return SELECTOR_LIST;
  case SELECTOR_KEY_A:
    /* With nothing listed there is nothing to start: stay on the list. */
    return selector.rows > 0 ? SELECTOR_LAUNCH : SELECTOR_LIST;
  case SELECTOR_KEY_SELECT:
    return SELECTOR_QUIT;
  default:
    return SELECTOR_LIST;
  }
}

int selector_glyph(unsigned char c)
{
  static const char marks[] = ">!?[]<";
  const char *mark;

  if (c == '(')
    return 1;
  if (c == ')')
    return 2;
  if (c >= ',' && c <= '/') /* , - . / */
    return 4 + (c - ',');
  if (c >= '0' && c <= '9')
    return 8 + (c - '0');
  if (c == ':')
    return 18;
  if (c == ';')
    return 19;
  if (c >= 'A' && c <= 'Z')
    return 20 + (c - 'A');
  /* strchr also matches the terminator, so without the '\0' test a zero byte would give cell 52. */
  if (c != '\0' && (mark = strchr(marks, c)) != NULL)
    return 46 + (int)(mark - marks);
  return -1;
}

void selector_shown_text(const char *row, char *out, size_t size)
{
  size_t i;

  if (size == 0)
    return;
  /* i + 1 < size keeps a byte for the terminator; the cast is needed because toupper is undefined
     for negative char values. */
  for (i = 0; row[i] && i < SELECTOR_SHOWN_MAX && i + 1 < size; i++)
    out[i] = (char)toupper((unsigned char)row[i]);
  out[i] = '\0';
}
