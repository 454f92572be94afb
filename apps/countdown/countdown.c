/* countdown: the SDL side of the countdown timer. Owns the screen, the two
 * fonts and the loops of the selection and counting screens; maps the
 * console's buttons (d-pad = arrows, A = left Ctrl, SELECT = Escape) to the
 * keys of countdown_logic.c, which holds the rules. Runs from its own folder
 * ("font.ttf", "alarm.mp3") on a single thread. */
#include <SDL.h>
#include <SDL_ttf.h>
#include <stdio.h>
#include <stdlib.h>

#include "apps/countdown/countdown_logic.h"

static SDL_Color color = {255, 255, 255, 0};
static TTF_Font *font;     /* 72 points, the time */
static TTF_Font *helpFont; /* 16 points, the two help lines */
static SDL_Surface *screen;

/* Start-up failures wait for a key on the console before the program ends,
 * so that the message can be read. */
static int countdown_fail(const char *what)
{
  printf("%s:\n%s\n\nPress [START] to exit.\n", what, SDL_GetError());
  fflush(stdout);
  getchar();
  if (font)
    TTF_CloseFont(font);
  if (helpFont)
    TTF_CloseFont(helpFont);
  if (TTF_WasInit())
    TTF_Quit();
  SDL_Quit();
  return 1;
}

static int countdown_map_key(SDLKey sym)
{
  switch (sym) {
  case SDLK_UP: return COUNTDOWN_KEY_UP;
  case SDLK_DOWN: return COUNTDOWN_KEY_DOWN;
  case SDLK_LEFT: return COUNTDOWN_KEY_LEFT;
  case SDLK_RIGHT: return COUNTDOWN_KEY_RIGHT;
  case SDLK_LCTRL: return COUNTDOWN_KEY_A;
  case SDLK_ESCAPE: return COUNTDOWN_KEY_SELECT;
  default: return COUNTDOWN_KEY_NONE;
  }
}

/* The time, centred, over a black box of its own size. */
static void countdown_draw_time(void)
{
  int w = 0, h = 0;
  SDL_Rect r;
  SDL_Surface *text;

  countdown_text();
  TTF_SizeText(font, countdownString, &w, &h);
  r.x = (Sint16)((320 - w) / 2);
  r.y = (Sint16)((240 - h) / 2);
  r.w = (Uint16)w;
  r.h = (Uint16)h;
  SDL_FillRect(screen, &r, SDL_MapRGB(screen->format, 0, 0, 0));
  text = TTF_RenderText_Blended(font, countdownString, color);
  SDL_BlitSurface(text, NULL, screen, &r);
  SDL_FreeSurface(text);
  SDL_Flip(screen);
}

/* Black screen with the two help lines at the top, one under the other. */
static void countdown_draw_help(const char *first, const char *second)
{
  int w = 0, h = 0;
  SDL_Rect r = {0, 0, 0, 0};
  SDL_Surface *text;

  SDL_FillRect(screen, NULL, SDL_MapRGB(screen->format, 0, 0, 0));
  TTF_SizeText(helpFont, first, &w, &h);
  text = TTF_RenderText_Blended(helpFont, first, color);
  SDL_BlitSurface(text, NULL, screen, &r);
  SDL_FreeSurface(text);
  r.x = 0;
  r.y = (Sint16)h;
  text = TTF_RenderText_Blended(helpFont, second, color);
  SDL_BlitSurface(text, NULL, screen, &r);
  SDL_FreeSurface(text);
}

/* Handles the pending events. Stops once a key switched screens, so that
 * the keys after it reach the new screen. */
static void countdown_events(void)
{
  SDL_Event event;
  int screen_counting = counting;

  while (running && counting == screen_counting && SDL_PollEvent(&event)) {
    int key = COUNTDOWN_KEY_NONE;
    if (event.type == SDL_QUIT)
      key = COUNTDOWN_KEY_SELECT;
    else if (event.type == SDL_KEYDOWN)
      key = countdown_map_key(event.key.keysym.sym);
    if (key != COUNTDOWN_KEY_NONE && countdown_key(key))
      countdown_draw_time();
  }
}

static void countdown_selection(void)
{
  countdown_draw_help("[D-PAD] = Change time, [A] = Start", "[SELECT] = Quit");
  countdown_draw_time();
  while (running && !counting) {
    countdown_events();
    SDL_Delay(10);
  }
}

static int countdown_shell(const char *command)
{
  return system(command);
}

/* No clock is read: a tick is two half-second waits plus the drawing. */
static void countdown_counting(void)
{
  countdown_draw_help("[A] = Back to time select", "[SELECT] = Quit");
  while (counting && running) {
    if (countdown_tick()) {
      countdown_ring(countdown_shell, SDL_Delay);
      return;
    }
    countdown_draw_time();
    SDL_Delay(500);
    countdown_events();
    SDL_Delay(500);
  }
}

int main(void)
{
  countdown_init();
  if (SDL_Init(SDL_INIT_TIMER) < 0)
    return countdown_fail("Couldn't set video mode");
  screen = SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE);
  if (!screen)
    return countdown_fail("Couldn't set video mode");
  if (TTF_Init() < 0)
    return countdown_fail("TTF_Init");
  SDL_ShowCursor(SDL_DISABLE);
  font = TTF_OpenFont("font.ttf", 72);
  helpFont = TTF_OpenFont("font.ttf", 16);
  if (!font || !helpFont)
    return countdown_fail("TTF_OpenFont");

  /* One screen at a time; each returns when it hands over to the other. */
  while (running) {
    if (counting)
      countdown_counting();
    else
      countdown_selection();
  }

  TTF_CloseFont(font);
  TTF_CloseFont(helpFont);
  TTF_Quit();
  SDL_Quit(); /* frees the video surface */
  return 0;
}
