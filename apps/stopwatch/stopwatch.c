/* stopwatch: the SDL side of the stopwatch. Owns the screen, the two fonts
 * (from "font.ttf" in the program's folder), the main loop and the counting
 * loop; maps the console's buttons (A = left Ctrl, R = Backspace, SELECT =
 * Escape) to the keys of stopwatch_logic.c. Single-threaded: no clock is
 * read, a second is a fixed wait of 1000 ms plus the drawing. */
#include <SDL.h>
#include <SDL_ttf.h>
#include <stdio.h>
#include <stdlib.h>

#include "apps/stopwatch/stopwatch_logic.h"

static const char stopwatch_guide[] = "[A] - Start/Stop, [R] - Reset, [SELECT] - Quit";

static SDL_Color color = {255, 255, 255, 0};
static TTF_Font *font;     /* 48 points, the time */
static TTF_Font *helpFont; /* 12 points, the guide line */
static SDL_Surface *screen;

static int initLibs_fail(const char *what)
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

static int initLibs(void)
{
  if (SDL_Init(SDL_INIT_VIDEO) < 0)
    return initLibs_fail("Couldn't set video mode");
  screen = SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE);
  if (!screen)
    return initLibs_fail("Couldn't set video mode");
  if (TTF_Init() < 0)
    return initLibs_fail("TTF_Init");
  SDL_ShowCursor(SDL_DISABLE);
  font = TTF_OpenFont("font.ttf", 48);
  helpFont = TTF_OpenFont("font.ttf", 12);
  if (!font || !helpFont)
    return initLibs_fail("TTF_OpenFont");
  return 0;
}

static void displayGuideText(void)
{
  int w = 0, h = 0;
  SDL_Surface *text;
  SDL_Rect at;

  TTF_SizeText(helpFont, stopwatch_guide, &w, &h);
  at.x = (Sint16)((320 - w) / 2);
  at.y = 0;
  text = TTF_RenderText_Blended(helpFont, stopwatch_guide, color);
  SDL_BlitSurface(text, NULL, screen, &at);
  SDL_FreeSurface(text);
}

static void displayTime(void)
{
  int w = 0, h = 0;
  SDL_Surface *text;
  SDL_Rect at;

  stopwatch_split();
  TTF_SizeText(font, elapsedTimeString, &w, &h);
  SDL_FillRect(screen, NULL, SDL_MapRGB(screen->format, 0, 0, 0));
  at.x = (Sint16)((320 - w) / 2);
  at.y = (Sint16)((240 - h) / 2);
  text = TTF_RenderText_Blended(font, elapsedTimeString, color);
  SDL_BlitSurface(text, NULL, screen, &at);
  SDL_FreeSurface(text);
  displayGuideText();
  SDL_Flip(screen);
}

static void stopwatch_quit(void)
{
  TTF_CloseFont(font);
  TTF_CloseFont(helpFont);
  TTF_Quit();
  SDL_Quit(); /* frees the video surface */
  exit(0);
}

static int stopwatch_map_key(SDLKey sym)
{
  switch (sym) {
  case SDLK_LCTRL: return STOPWATCH_KEY_A;
  case SDLK_BACKSPACE: return STOPWATCH_KEY_R;
  case SDLK_ESCAPE: return STOPWATCH_KEY_SELECT;
  default: return STOPWATCH_KEY_NONE;
  }
}

/* Handles the pending events until the watch starts; the events after a
 * start wait in the queue for the end of the first counted second, and the
 * caller's loop runs the counting. Starting from inside this loop instead
 * would nest one counting loop per stop and start. */
static void eventHandler(void)
{
  SDL_Event event;

  while (SDL_PollEvent(&event)) {
    int key = STOPWATCH_KEY_NONE;
    if (event.type == SDL_QUIT)
      key = STOPWATCH_KEY_SELECT;
    else if (event.type == SDL_KEYDOWN)
      key = stopwatch_map_key(event.key.keysym.sym);
    switch (stopwatch_key(key)) {
    case STOPWATCH_QUIT:
      stopwatch_quit();
      break;
    case STOPWATCH_REDRAW:
      displayTime();
      break;
    case STOPWATCH_START:
      return;
    default:
      break;
    }
  }
}

/* A stop takes effect after the current one-second wait; a stop and a start
 * within that second keep the count going without a pause. */
static void startStopwatch(void)
{
  while (watchRunning == 1) {
    stopwatch_tick();
    displayTime();
    SDL_Delay(1000);
    eventHandler();
  }
}

int main(void)
{
  stopwatch_init();
  if (initLibs())
    return 1;
  displayTime(); /* the first screen: 00:00:00 */
  for (;;) {
    if (watchRunning)
      startStopwatch();
    displayGuideText();
    SDL_Delay(10);
    eventHandler();
  }
}
