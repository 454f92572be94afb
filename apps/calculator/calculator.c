/* calculator: the SDL side of the pocket calculator. Owns the screen, the
 * keypad picture "calc.bmp" and the bitmap font "font10x16.bmp" (both from
 * the program's folder), draws the display and moves the mouse pointer onto
 * the selected key. Keys (d-pad = arrows, A = left Ctrl, SELECT = Escape) go
 * to calculator_logic.c. Single-threaded; sleeps in SDL_WaitEvent. */
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "apps/calculator/calculator_logic.h"

static SDL_Surface *screen;
static SDL_Surface *calc_font;   /* 16 x 16 cells of 10 x 16, white = clear */
static SDL_Surface *calc_keypad; /* the keypad picture */

static SDL_Surface *calc_load(const char *name)
{
  SDL_Surface *picture = SDL_LoadBMP_RW(SDL_RWFromFile(name, "rb"), 1);
  if (!picture)
    fprintf(stderr, "Couldn't load %s: %s\n", name, SDL_GetError());
  return picture;
}

/* One 10 x 16 cell of the font per byte of text. */
static void draw_text(SDL_Surface *dst, const char *text, int x, int y)
{
  size_t i;

  if (!calc_font)
    return;
  for (i = 0; text[i]; i++) {
    unsigned char c = (unsigned char)text[i];
    SDL_Rect src = {(Sint16)(10 * (c % 16)), (Sint16)(16 * (c / 16)), 10, 16};
    SDL_Rect at = {(Sint16)(x + 10 * (int)i), (Sint16)y, 0, 0};
    if (SDL_BlitSurface(calc_font, &src, dst, &at) < 0)
      fprintf(stderr, "BlitSurface error: %s\n", SDL_GetError());
  }
}

static void Draw_Calc(void)
{
  /* Without the keypad picture the screen stays black: the display and
   * the pointer still work. */
  SDL_FillRect(screen, NULL, SDL_MapRGB(screen->format, 0, 0, 0));
  if (calc_keypad) {
    SDL_Rect at = {(Sint16)((320 - calc_keypad->w) / 2), 0, 0, 0};
    SDL_BlitSurface(calc_keypad, NULL, screen, &at);
  }
  draw_text(screen, display, 220 - 10 * (int)strlen(display), 40);
  if (memorySet)
    draw_text(screen, "m", 95, 32);
  SDL_UpdateRect(screen, 0, 0, 0, 0);
  SDL_WarpMouse((Uint16)(cursorX * 30 + 85), (Uint16)(cursorY * 27 + 113));
}

static int calc_map_key(SDLKey sym)
{
  switch (sym) {
  case SDLK_UP: return CALC_KEY_UP;
  case SDLK_DOWN: return CALC_KEY_DOWN;
  case SDLK_LEFT: return CALC_KEY_LEFT;
  case SDLK_RIGHT: return CALC_KEY_RIGHT;
  case SDLK_LCTRL: return CALC_KEY_A;
  case SDLK_ESCAPE: return CALC_KEY_SELECT;
  default: return CALC_KEY_NONE;
  }
}

static void calc_quit(void)
{
  if (calc_font)
    SDL_FreeSurface(calc_font);
  if (calc_keypad)
    SDL_FreeSurface(calc_keypad);
  SDL_Quit();
}

int main(void)
{
  SDL_Event event;

  calculator_init();
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    fprintf(stderr, "Couldn't initialize SDL: %s\n", SDL_GetError());
    return 1;
  }
  screen = SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE);
  if (!screen) {
    fprintf(stderr, "Couldn't set video mode: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  /* The mouse pointer stays visible: it marks the selected key. */
  calc_font = calc_load("font10x16.bmp");
  if (calc_font)
    SDL_SetColorKey(calc_font, SDL_SRCCOLORKEY, SDL_MapRGB(calc_font->format, 255, 255, 255));
  calc_keypad = calc_load("calc.bmp");

  for (;;) {
    Draw_Calc();
    if (!SDL_WaitEvent(&event))
      break;
    if (event.type == SDL_QUIT)
      break;
    if (event.type == SDL_KEYDOWN && Key_Down(calc_map_key(event.key.keysym.sym)))
      break;
  }
  calc_quit();
  return 0;
}
