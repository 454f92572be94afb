/* The now-playing screen, view_play: the "play" part of the skin, its pages
 * chosen by the presence of a cover and lyrics, the text templates, the
 * seek bar and the keys and touch buttons of playback. Its operations run on
 * the main thread; the lyrics and cover threads (view_play_lyrics.cpp,
 * view_play_cover.cpp) store their results under view_play_lock, which is
 * always taken before play_lock where both are held. */
#ifndef ORVO_PLAYBACK_VIEW_PLAY_H
#define ORVO_PLAYBACK_VIEW_PLAY_H

#include <stdint.h>
#include <time.h>

#include "player/shell/view.h"
#include "player/skin/skin.h"

struct image;

extern view *view_play;
/* Recursive, usable from program start (the skin load at init chooses a
 * page under it); main, lyrics and cover threads. */
extern pthread_mutex_t view_play_lock;
extern SkinPart *view_play_part;           /* the loaded "play" part, owned */
/* The page choice: read and written under view_play_lock (the lyrics and
 * cover threads choose the page again when they have loaded). */
extern SkinPage *view_play_page;           /* the page shown */
extern unsigned int view_play_page_index;  /* its index; -1 before the first */
extern unsigned int view_play_page_wanted; /* the page the user chose */

/* Loads the "play" part of a package, else of the default and of any
 * available package; 0, or -1 with the old part kept. */
int view_play_load_skin(const char *path);
/* Chooses the first allowed page from start (-1: the wanted one, else 0);
 * its index. */
unsigned int view_play_choose_page(int start);
/* Expands a text template with the playing track's values into out. */
void view_play_format(const char *format, char *out, unsigned int size, time_t now);
/* The seek bar's value in thousandths of a track of length frames. */
int32_t view_play_seek_permillage(int64_t length, int32_t rate, int32_t pos);

/* Lyrics of the playing track (view_play_lyrics.cpp); under view_play_lock. */
void view_play_request_lyrics(void);       /* starts loading, once per track */
int view_play_lyrics_loaded(void);
void view_play_free_lyrics(void);
int view_play_lyrics_update(void);         /* picks the lines due; 1 when they changed */
int view_play_lyrics_lines(const char **lines, int max);   /* the lines shown */

/* Album cover of the playing track (view_play_cover.cpp); under view_play_lock. */
void view_play_request_cover(void);        /* starts loading, once per track */
int view_play_cover_loaded(void);
void view_play_free_cover(void);           /* the unscaled picture */
void view_play_free_scaled_cover(void);
/* Scales the cover for the element, once per element; none while scaling. */
void view_play_request_cover_scale(const SkinElement *element);
const struct image *view_play_scaled_cover(void);

#endif
