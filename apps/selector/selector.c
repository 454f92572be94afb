/* selector: the SDL side of the ROM selector. Owns the screen and the four
 * pictures of the program's folder ("zaleo-splash.png", "background.png",
 * "font.png", "arrow.png"), shows the splash, then redraws the ROM list
 * without pause and reads the keys (d-pad = arrows, A = left Ctrl, SELECT =
 * Escape); on A it shuts SDL down and replaces itself with "./ws". The list
 * rules are in selector_logic.c. Single-threaded. */
#include <SDL.h>
#include <SDL_image.h>
#include <stdio.h>
#include <unistd.h>

#include "apps/selector/selector_logic.h"

#define SELECTOR_SPLASH_PASSES 9990000L

static SDL_Surface *screen;
static SDL_Surface *selector_background;
static SDL_Surface *selector_font;   /* glyph strip of 8 x 8 cells */
static SDL_Surface *selector_arrow;
static SDL_Surface *selector_splash;

static SDL_Surface *selector_image(const char *name)
{
  SDL_Surface *picture = IMG_Load(name);
  if (!picture)
    printf("IMG_Load failed: %s\n", IMG_GetError());
  return picture;
}

static void selector_key_colour(SDL_Surface *picture, Uint8 r, Uint8 g, Uint8 b)
{
  if (picture)
    SDL_SetColorKey(picture, SDL_SRCCOLORKEY | SDL_RLEACCEL, SDL_MapRGB(picture->format, r, g, b));
}

/* One glyph per 8 pixels; characters outside the strip stay blank. */
static void drawText(const char *text, int x, int y)
{
  int i;

  if (!selector_font)
    return;
  for (i = 0; text[i]; i++) {
    int cell = selector_glyph((unsigned char)text[i]);
    SDL_Rect src = {(Sint16)(8 * cell), 0, 8, 8};
    SDL_Rect at = {(Sint16)(x + 8 * i), (Sint16)y, 0, 0};
    if (cell >= 0)
      SDL_BlitSurface(selector_font, &src, screen, &at);
  }
}

static void selector_draw_list(void)
{
  int i;

  if (selector_background)
    SDL_BlitSurface(selector_background, NULL, screen, NULL);
  else
    SDL_FillRect(screen, NULL, SDL_MapRGB(screen->format, 0, 0, 0));
  if (selector.rows == 0) {
    drawText("NO ROM IN ./ROMS/", 60, 45);
  } else {
    for (i = 0; i < selector.rows; i++) {
      char shown[SELECTOR_SHOWN_MAX + 1];
      selector_shown_text(selector.rowText[i], shown, sizeof shown);
      drawText(shown, 60, 45 + 15 * i);
    }
    if (selector_arrow) {
      SDL_Rect at = {35, (Sint16)selector_arrow_y(), 0, 0};
      SDL_BlitSurface(selector_arrow, NULL, screen, &at);
    }
  }
  SDL_Flip(screen);
}

static int selector_map_key(SDLKey sym)
{
  switch (sym) {
  case SDLK_UP: return SELECTOR_KEY_UP;
  case SDLK_DOWN: return SELECTOR_KEY_DOWN;
  case SDLK_LCTRL: return SELECTOR_KEY_A;
  case SDLK_ESCAPE: return SELECTOR_KEY_SELECT;
  default: return SELECTOR_KEY_NONE;
  }
}

/* Key presses only; the quit event and the rest are dropped. */
static int selector_events(void)
{
  SDL_Event event;
  int state = SELECTOR_LIST;

  while (state == SELECTOR_LIST && SDL_PollEvent(&event))
    if (event.type == SDL_KEYDOWN)
      state = selector_key(selector_map_key(event.key.keysym.sym));
  return state;
}

static void selector_release(void)
{
  SDL_Surface **pictures[] = {&selector_background, &selector_font, &selector_arrow,
                              &selector_splash};
  size_t i;

  for (i = 0; i < sizeof pictures / sizeof pictures[0]; i++) {
    if (*pictures[i])
      SDL_FreeSurface(*pictures[i]);
    *pictures[i] = NULL;
  }
  SDL_Quit(); /* frees the video surface */
}

int main(void)
{
  /* A fixed count of passes, not a clock: the splash lasts as long as the
   * processor needs for it. volatile keeps the compiler from dropping it. */
  volatile long pass;
  int state = SELECTOR_SPLASH;
  char path[SELECTOR_ROW_BYTES + sizeof SELECTOR_ROM_DIR];

  SDL_Init(SDL_INIT_VIDEO);
  SDL_ShowCursor(SDL_DISABLE);
  screen = SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE);
  if (!screen) {
    printf("SDL_SetVideoMode failed: %s\n", SDL_GetError());
    SDL_Quit();
    return 1; /* nothing could be shown: a start-up failure */
  }
  selector_background = selector_image("background.png");
  selector_font = selector_image("font.png");
  selector_arrow = selector_image("arrow.png");
  selector_splash = selector_image("zaleo-splash.png");
  selector_key_colour(selector_font, 255, 81, 247);
  selector_key_colour(selector_arrow, 255, 82, 249);

  if (selector_splash)
    SDL_BlitSurface(selector_splash, NULL, screen, NULL);
  SDL_Flip(screen);
  for (pass = 0; pass < SELECTOR_SPLASH_PASSES; pass++)
    ;
  state = SELECTOR_LIST;

  selector_load(SELECTOR_ROM_DIR);
  while (state == SELECTOR_LIST) {
    selector_draw_list();
    state = selector_events();
  }

  if (state == SELECTOR_LAUNCH && selector_launch_path(SELECTOR_ROM_DIR, path, sizeof path) < 0)
    state = SELECTOR_QUIT;
  selector_free();
  selector_release();
  if (state == SELECTOR_LAUNCH) {
    fflush(stdout);
    execl("./ws", "./ws", path, (char *)NULL);
    perror("./ws");
  }
  return 0;
}
