/* The now-playing screen, view_play: draws the playing track from the
 * "play" part of the skin whenever something shown changed (track, second,
 * minute, lyrics line, redraw), asks for the track's cover and lyrics at
 * each change of track, chooses among the part's pages by whether they have
 * loaded, and turns keys and touch buttons into playback actions. Main thread only; reads of the engine hold play_lock,
 * the page choice and the lyrics and cover state hold view_play_lock
 * (always taken before play_lock; the whole order: docs/threads.md). */
#include "player/playback/view_play.h"
#include "player/playback/view_play_internal.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "libs/font/font.h"
#include "platform/clock.h"
#include "platform/fb.h"
#include "platform/file.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/text.h"
#include "player/lists/list.h"
#include "player/lists/list_cur_playlist.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/playback/view_play_cover.h"
#include "player/playback/view_play_lyrics.h"
#include "player/shell/config.h"
#include "player/shell/program.h"
#include "player/shell/resume.h"
#include "player/skin/skin_names.h"

static int view_play_init(void);
static int view_play_exit(void);
static int view_play_input(view *v);
static int view_play_draw(view *v, framebuffer *target);

static view view_play_view = {
    view_play_init,
    view_play_exit,
    view_play_input,
    view_play_draw,
    nullptr, nullptr, 1, 0, 0, 0,
};
view *view_play = &view_play_view;

/* Made recursive at load time (as play_lock) and never destroyed: the skin
 * load at init takes it before init could create it, and the lyrics and
 * cover threads, never joined, may still take it after exit. */
pthread_mutex_t view_play_lock;
__attribute__((constructor)) static void view_play_lock_create(void)
{
    play_lock_make_recursive(&view_play_lock);
}
SkinPart *view_play_part;
SkinPage *view_play_page;
unsigned int view_play_page_index = (unsigned int)-1;
unsigned int view_play_page_wanted = (unsigned int)-1;

/* What the page shown has that changes by itself, so that the screen
 * redraws only when something it shows changed (SHOWS_ bits; written under
 * view_play_lock, read by the main thread without it). */
enum { SHOWS_POSITION = 1, SHOWS_CLOCK = 2, SHOWS_LYRICS = 4 };
static int view_play_page_shows;

static unsigned int view_play_last_id = (unsigned int)-1;
/* A part was loaded since the loads were last asked for. Main thread. */
static bool view_play_part_new;
static int view_play_last_sec = -1;
static int view_play_last_min = -1;
static bool view_play_last_open;
static uint8_t view_play_touch_captured;
static SkinElement *view_play_pressed;

static bool word_is(const char *word, const char *what)
{
    return word != nullptr && strcmp(word, what) == 0;
}

// The answer is a snapshot: the lock is free again on return, and the sound thread may close or
// change the track right after. Code that uses the handle must test it again under its own lock.
static bool track_open(void)
{
    Lock guard(&play_lock);
    return play_handle != nullptr;
}

/* A page is allowed by what has loaded; it starts no load. */
static bool page_allowed(unsigned int i)
{
    const SkinPage *page = &view_play_part->pages[i];
    if (word_is(page->show, "album_cover") && !view_play_cover_loaded())
        return false;
    if (word_is(page->show, "lyrics") && !view_play_lyrics_loaded())
        return false;
    if (word_is(page->hide, "album_cover"))
        return !view_play_cover_loaded();
    if (word_is(page->hide, "lyrics"))
        return !view_play_lyrics_loaded();
    return true;
}

/* The part needs what (a cover, lyrics): a page or an element shown or
 * hidden by it, or an element that draws it. */
static bool part_uses(const SkinPart *part, const char *what)
{
    for (uint32_t p = 0; part != nullptr && p < part->page_count; p++) {
        const SkinPage *page = &part->pages[p];
        if (word_is(page->show, what) || word_is(page->hide, what))
            return true;
        for (uint32_t i = 0; i < page->element_count; i++) {
            const SkinElement *e = &page->elements[i];
            if (strcmp(e->name, what) == 0 || word_is(e->show, what) || word_is(e->hide, what))
                return true;
        }
    }
    return false;
}

/* Asks for the loads the part needs for the playing track: at the change
 * of track and of part, never from the page choice (which the loaders'
 * threads make too). Each load is asked for once per track. Main thread,
 * under view_play_lock. */
static void request_loads(void)
{
    if (part_uses(view_play_part, "lyrics"))
        view_play_request_lyrics();
    if (part_uses(view_play_part, "album_cover"))
        view_play_request_cover();
}

static const char *const *play_keywords(void);

/* The SHOWS_ bits of a text format: the position's keywords, the clock's
 * and the battery's (both looked at again each minute). */
static int format_shows(const char *format)
{
    int shows = 0;
    for (const char *p = strchr(format, '$'); p != nullptr; p = strchr(p + 1, '$')) {
        switch (skin_match_keyword(play_keywords(), p + 1)) {
        case SKIN_PLAY_MINS:
        case SKIN_PLAY_SECS:
        case SKIN_PLAY_02MINS:
        case SKIN_PLAY_02SECS:
            shows |= SHOWS_POSITION;
            break;
        case SKIN_PLAY_TIME:
        case SKIN_PLAY_BATTERY:
            shows |= SHOWS_CLOCK;
            break;
        default:
            break;
        }
    }
    return shows;
}

/* The SHOWS_ bits of a page, whether its elements are hidden now or not. */
static int page_shows(const SkinPage *page)
{
    int shows = 0;
    for (uint32_t i = 0; i < page->element_count; i++) {
        const SkinElement *e = &page->elements[i];
        if (strcmp(e->name, "text") == 0 && e->format != nullptr)
            shows |= format_shows(e->format);
        else if (strcmp(e->name, "scroll") == 0 && word_is(e->action, "play"))
            shows |= SHOWS_POSITION;
        else if (strcmp(e->name, "scroll") == 0 && word_is(e->action, "battery"))
            shows |= SHOWS_CLOCK;
        else if (strcmp(e->name, "lyrics") == 0)
            shows |= SHOWS_LYRICS;
    }
    return shows;
}

unsigned int view_play_choose_page(int start)
{
    Lock guard(&view_play_lock);
    if (view_play_part == nullptr || view_play_part->page_count == 0)
        return 0;
    unsigned int n = view_play_part->page_count;
    unsigned int s;
    if (start == -1)
        s = view_play_page_wanted < n && page_allowed(view_play_page_wanted) ? view_play_page_wanted : 0;
    else
        s = (unsigned int)start % n;
    unsigned int chosen = 0;
    for (unsigned int k = 0; k < n; k++) {
        unsigned int i = (s + k) % n;
        if (page_allowed(i)) {
            chosen = i;
            break;
        }
    }
    view_play_page_index = chosen;
    view_play_page = &view_play_part->pages[chosen];
    __atomic_store_n(&view_play_page_shows, page_shows(view_play_page), __ATOMIC_RELAXED);
    view_play_free_scaled_cover();
    return chosen;
}

int view_play_load_skin(const char *path)
{
    SkinPart *part = skin_read_part(path, "play");
    if (part == nullptr) {
        cfg_set_default_skin_part(cfg_skin_play, sizeof cfg_skin_play, "play");
        part = skin_read_part(cfg_skin_play, "play");
    }
    if (part == nullptr && cfg_find_available_skin_part(cfg_skin_play, sizeof cfg_skin_play, "play") == 0)
        part = skin_read_part(cfg_skin_play, "play");
    if (part == nullptr)
        return -1;
    {
        Lock guard(&view_play_lock);
        if (view_play_part != nullptr)
            skin_free_part(view_play_part);
        view_play_part = part;
        view_play_part_new = true;
        view_play_page_wanted = 0;
        view_play_choose_page(0);
    }
    view_set_redraw(view_play);
    return 0;
}

/* {==== text templates */

namespace {

/* What a keyword inserts, read once per expansion under play_lock. */
struct TrackValues {
    bool open;
    int32_t pos;
    int64_t length_ms;   /* negative when unknown */
    char title[512];
    char artist[512];
    char album[512];
    char file[512];      /* file name without folder and extension */
};

/* The values the keywords insert and the clock's time, for insert. */
struct Expansion {
    const TrackValues *track;
    time_t now;
};

}  // namespace

/* The now-playing screen's keywords as the shared table holds them, in its
 * match order; the checker reads the same table. */
static const char *const *play_keywords(void)
{
    // Looked up once, at the first call, and kept for the rest of the run.
    static const char *const *table = skin_screen_of("play")->keywords;
    return table;
}

static void tag_text(char *dst, size_t size, const char *value)
{
    if (value == nullptr || value[0] == '\0')
        snprintf(dst, size, "(%s)", "未知");
    else
        utf8_copy(dst, size, value);
}

/* The length of an open track in ms; -1 when unknown (or beyond reason). */
static int64_t length_ms(const decoder_handle *h)
{
    // The last test keeps length * 1000 within 64 bits, and the rate test prevents a division by
    // zero. A length of 441000 frames at 44100 gives 10000 ms.
    if (h->length < 0 || h->rate <= 0 || h->length > INT64_MAX / 1000)
        return -1;
    return h->length * 1000 / h->rate;
}

/* The file name of path without its folder and its extension. */
static void file_title(char *dst, size_t size, const char *path)
{
    // file_basename and file_get_ext work on a writable string, so they get a copy, cut to 511
    // bytes, and play_fpath stays untouched.
    char copy[512];
    snprintf(copy, sizeof copy, "%s", path);
    char *name = file_basename(copy);
    char *ext = file_get_ext(name);
    int n = ext != nullptr ? (int)(ext - name) : (int)strlen(name);
    snprintf(dst, size, "%.*s", n, name);
}

// Copies everything out under play_lock, because the tag strings hang on the open handle and the
// sound thread may close it at the end of a track. With no track open the file name is empty and
// the length unknown, while the tags get the placeholder, which insert leaves out.
static void read_track(TrackValues *t)
{
    Lock guard(&play_lock);
    t->open = play_handle != nullptr;
    t->pos = play_pos;
    t->length_ms = t->open ? length_ms(play_handle) : -1;
    const decoder_tag *tag = t->open ? play_handle->tag : nullptr;
    tag_text(t->title, sizeof t->title, tag != nullptr ? tag->title : nullptr);
    tag_text(t->artist, sizeof t->artist, tag != nullptr ? tag->artist : nullptr);
    tag_text(t->album, sizeof t->album, tag != nullptr ? tag->album : nullptr);
    file_title(t->file, sizeof t->file, t->open ? play_fpath : "");
}

/* The whole minutes of ms, or its seconds within the minute, with at least
 * two digits when asked; nothing when not shown or negative (unknown). */
static void put_clock_part(SkinText *out, bool shown, int64_t ms, bool minutes, bool two_digits)
{
    if (!shown || ms < 0)
        return;
    char num[32];
    int v = (int)(minutes ? ms / 60000 : (ms / 1000) % 60);
    snprintf(num, sizeof num, two_digits ? "%02d" : "%d", v);
    skin_text_puts(out, num);
}

/* What the keyword of the shared table at index k inserts. */
static void insert(SkinText *out, int k, void *screen)
{
    const TrackValues *t = ((const Expansion *)screen)->track;
    time_t now = ((const Expansion *)screen)->now;
    switch (k) {
    case SKIN_PLAY_TITLE:
        if (t->open)
            skin_text_puts(out, t->title);
        break;
    case SKIN_PLAY_ARTIST:
        if (t->open)
            skin_text_puts(out, t->artist);
        break;
    case SKIN_PLAY_ALBUM:
        if (t->open)
            skin_text_puts(out, t->album);
        break;
    case SKIN_PLAY_MINS:
        put_clock_part(out, t->open, t->pos, true, false);
        break;
    case SKIN_PLAY_SECS:
        put_clock_part(out, t->open, t->pos, false, false);
        break;
    case SKIN_PLAY_02MINS:
        put_clock_part(out, t->open, t->pos, true, true);
        break;
    case SKIN_PLAY_02SECS:
        put_clock_part(out, t->open, t->pos, false, true);
        break;
    case SKIN_PLAY_STOPPED:
        if (!t->open)
            skin_text_puts(out, "Stopped");
        break;
    case SKIN_PLAY_TIME:
        skin_text_clock(out, now);
        break;
    case SKIN_PLAY_BATTERY:
        skin_text_percent(out, program_get_battery_level());
        break;
    case SKIN_PLAY_LMINS:
        put_clock_part(out, t->open, t->length_ms, true, false);
        break;
    case SKIN_PLAY_LSECS:
        put_clock_part(out, t->open, t->length_ms, false, false);
        break;
    case SKIN_PLAY_02LMINS:
        put_clock_part(out, t->open, t->length_ms, true, true);
        break;
    case SKIN_PLAY_02LSECS:
        put_clock_part(out, t->open, t->length_ms, false, true);
        break;
    case SKIN_PLAY_FILE:
        if (t->open)
            skin_text_puts(out, t->file);
        break;
    case SKIN_PLAY_TITLE_LABEL:
    case SKIN_PLAY_ARTIST_LABEL:
    case SKIN_PLAY_ALBUM_LABEL:
    case SKIN_PLAY_TIME_LABEL:
    case SKIN_PLAY_BATTERY_LABEL:
        skin_text_puts(out, play_keywords()[k]);   /* the labels insert themselves */
        break;
    default:
        break;
    }
}

static bool is_length_keyword(int k)
{
    return k == SKIN_PLAY_LMINS || k == SKIN_PLAY_LSECS || k == SKIN_PLAY_02LMINS || k == SKIN_PLAY_02LSECS;
}

/* Where a track's length is unknown, nothing shows where it would: its
 * keywords and the text around them ("/ " and ":" of "$02mins:$02secs /
 * $02lmins:$02lsecs") up to the keywords beside them are left out. The
 * stretch as [*from, *to) of format; false when it holds no length keyword. */
static bool length_stretch(const char *format, size_t *from, size_t *to)
{
    size_t before = 0;      /* end of the last other keyword so far */
    bool found = false;
    const char *p = format;
    while (*p != '\0') {
        const char *dollar = strchr(p, '$');
        if (dollar == nullptr)
            break;
        p = dollar + 1;
        int k = skin_match_keyword(play_keywords(), p);
        if (k < 0)
            continue;
        p += strlen(play_keywords()[k]);
        if (is_length_keyword(k)) {
            if (!found)
                *from = before;
            found = true;
            *to = strlen(format);
        } else if (found) {
            *to = (size_t)(dollar - format);
            return true;
        } else {
            before = (size_t)(p - format);
        }
    }
    return found;
}

void view_play_format(const char *format, char *buf, unsigned int size, time_t now)
{
    if (size == 0)
        return;
    buf[0] = '\0';
    if (strcmp(format, "$mins분 $secs초") == 0 && strcmp(lang_selected, "ko") != 0)
        format = "$02mins:$02secs";
    TrackValues t;
    read_track(&t);
    std::string without_length;
    size_t from = 0, to = 0;
    if (t.open && t.length_ms < 0 && length_stretch(format, &from, &to)) {
        without_length.assign(format, from);
        without_length += format + to;
        format = without_length.c_str();
    }
    Expansion e = {&t, now};
    skin_expand(play_keywords(), format, buf, size < 1024 ? size : 1024, insert, &e);
}

/* }==== */

int32_t view_play_seek_permillage(int64_t length, int32_t rate, int32_t pos)
{
    // Covers an unknown (negative) length as well, and keeps the divisor length - 1 above zero.
    if (length <= 1)
        return 0;
    int64_t p = ((int64_t)rate * pos + length / 2) / (length - 1);
    if (p < 0)
        return 0;
    return p > 1000 ? 1000 : (int32_t)p;
}

/* The page shown now; the lyrics and cover threads change it under the
 * lock when they choose the page again. */
static SkinPage *shown_page(void)
{
    // The lock covers only the read of the pointer. The page itself lives as long as its part,
    // which only view_play_load_skin and view_play_exit free, both on the main thread like the
    // callers here.
    Lock guard(&view_play_lock);
    return view_play_page;
}

/* Element visibility of page by the show and hide words, before drawing and
 * touch. */
static void update_visibility(SkinPage *page)
{
    if (page == nullptr)
        return;
    bool open, paused;
    {
        Lock guard(&play_lock);
        open = play_handle != nullptr;
        paused = play_paused != 0;
    }
    Lock guard(&view_play_lock);
    bool cover = view_play_cover_loaded() != 0, lyrics = view_play_lyrics_loaded() != 0;
    for (uint32_t i = 0; i < page->element_count; i++) {
        SkinElement *e = &page->elements[i];
        if (e->show != nullptr) {
            if (word_is(e->show, "play"))
                e->hidden = !open;
            else if (word_is(e->show, "pause"))
                e->hidden = !paused;
            else if (word_is(e->show, "album_cover"))
                e->hidden = !cover;
            else if (word_is(e->show, "lyrics"))
                e->hidden = !lyrics;
            if (e->hidden)
                continue;
        }
        if (e->hide != nullptr) {
            if (word_is(e->hide, "play"))
                e->hidden = open;
            else if (word_is(e->hide, "pause"))
                e->hidden = paused;
            else if (word_is(e->hide, "album_cover"))
                e->hidden = cover;
            else if (word_is(e->hide, "lyrics"))
                e->hidden = lyrics;
        }
    }
}

/* Asks the main loop to run again when the next lyrics line is due, while
 * the track plays. Under view_play_lock. */
static void wake_for_lyrics(int32_t pos)
{
    if (view_play_lyrics == nullptr || view_play_lyrics_next >= view_play_lyrics_count)
        return;
    int32_t due = view_play_lyrics_times[view_play_lyrics_next] - pos;
    if (due < 0)
        due = 0;
    program_wake_at(clock_msec() + (due > 60000 ? 60000 : due) + 1);
}

namespace {

/* What the engine plays, read at once under play_lock for one draw. */
struct PlayState {
    bool open, paused;
    int64_t length;
    int32_t rate, pos;
    uint32_t id;
};

}  // namespace

static void read_play_state(PlayState *s)
{
    s->length = 0;
    s->rate = 0;
    Lock guard(&play_lock);
    s->open = play_handle != nullptr;
    if (s->open) {
        s->length = play_handle->length;
        s->rate = play_handle->rate;
    }
    s->id = play_handle_id;
    s->pos = play_pos;
    s->paused = play_paused != 0;
}

/* Most passes nothing shown has changed: the track and its second are
 * looked at without the lock, which is taken only when there may be
 * something to draw. */
static bool nothing_changed(view *v, int shows, int minute, bool lyrics)
{
    return !view_get_redraw(v) && __atomic_load_n(&play_handle_id, __ATOMIC_ACQUIRE) == view_play_last_id &&
           (!view_play_last_open || (shows & SHOWS_POSITION) == 0 ||
            __atomic_load_n(&play_pos, __ATOMIC_RELAXED) / 1000 == view_play_last_sec) &&
           !lyrics && ((shows & SHOWS_CLOCK) == 0 || minute == view_play_last_min);
}

/* Forgets the last track's lyrics and cover at a change of track, asks for
 * the loads once the track or the part is new, and asks for a redraw when
 * the second, the lyrics line or the minute shown moved on. */
static void note_changes(view *v, const PlayState *s, int shows, int minute, bool lyrics)
{
    view_play_last_open = s->open;
    if (s->id != view_play_last_id) {
        view_play_last_id = s->id;
        {
            Lock guard(&view_play_lock);
            view_play_free_lyrics();
            view_play_free_cover();
            view_play_choose_page(-1);
        }
        view_set_redraw(v);
        view_play_part_new = true;
    }
    if (view_play_part_new) {
        view_play_part_new = false;
        Lock guard(&view_play_lock);
        request_loads();
    }
    if (s->open) {
        if (s->pos / 1000 != view_play_last_sec) {
            view_play_last_sec = s->pos / 1000;
            if (shows & SHOWS_POSITION)
                view_set_redraw(v);
        }
        if (lyrics) {
            Lock guard(&view_play_lock);
            if (view_play_lyrics_loaded()) {
                for (int k = 0; k < 3; k++)
                    if (view_play_lyrics_update())
                        view_set_redraw(v);
                if (!s->paused)
                    wake_for_lyrics(s->pos);
            }
        }
    }
    if (minute != view_play_last_min) {
        view_play_last_min = minute;
        if (shows & SHOWS_CLOCK)
            view_set_redraw(v);
    }
}

static void draw_element(framebuffer *fb, SkinElement *e, const PlayState *s, time_t now)
{
    if (strcmp(e->name, "scroll") == 0 && e->action != nullptr) {
        if (word_is(e->action, "play"))
            e->permillage = s->open ? view_play_seek_permillage(s->length, s->rate, s->pos) : 0;
        else if (word_is(e->action, "battery"))
            e->permillage = program_get_battery_level() * 10;
    }
    if (skin_common_behavior(e, fb) != 0)
        return;
    if (strcmp(e->name, "lyrics") == 0) {
        if (s->open)
            view_play_lyrics_draw(fb, e);
    } else if (strcmp(e->name, "text") == 0) {
        if (e->format != nullptr) {
            char text[1024];
            view_play_format(e->format, text, sizeof text, now);
            fb_draw_text(fb, text, e->x, e->y, e->width, e->height, e->font_size, e->font_color,
                         e->text_align);
        }
    } else if (strcmp(e->name, "album_cover") == 0) {
        view_play_cover_draw(fb, e);
    }
}

/* The outline of each element shown, for a skin's author. */
static void draw_outlines(framebuffer *fb, const SkinPage *page)
{
    for (uint32_t i = 0; i < page->element_count; i++) {
        const SkinElement *e = &page->elements[i];
        if (e->hidden || e->width == 0 || e->height == 0)
            continue;
        int x2 = e->x + e->width - 1, y2 = e->y + e->height - 1;
        fb_draw_line(fb, e->x, e->y, x2, e->y, COLOUR_RED);
        fb_draw_line(fb, x2, e->y, x2, y2, COLOUR_RED);
        fb_draw_line(fb, x2, y2, e->x, y2, COLOUR_RED);
        fb_draw_line(fb, e->x, y2, e->x, e->y, COLOUR_RED);
    }
}

static int view_play_draw(view *v, framebuffer *target)
{
    (void)target;
    int shows = __atomic_load_n(&view_play_page_shows, __ATOMIC_RELAXED);
    int minute = (int)(time(nullptr) / 60);
    bool lyrics = (shows & SHOWS_LYRICS) != 0 && view_play_lyrics_loaded();
    if (nothing_changed(v, shows, minute, lyrics))
        return 0;
    PlayState s;
    read_play_state(&s);
    note_changes(v, &s, shows, minute, lyrics);
    time_t now = time(nullptr);
    /* The flag is taken before rendering: a redraw asked meanwhile by the
     * lyrics or cover threads stays for the next draw. */
    if (!view_take_redraw(v))
        return 0;

    framebuffer *fb = v->canvas;
    fb_clear(fb, COLOUR_WHITE);
    SkinPage *page = shown_page();
    update_visibility(page);
    for (uint32_t i = 0; page != nullptr && i < page->element_count; i++)
        if (!page->elements[i].hidden)
            draw_element(fb, &page->elements[i], &s, now);
    if (page != nullptr && (cfg_debug > 0 || page->debug > 0))
        draw_outlines(fb, page);
    fb_copy(v->frame, fb, 0, 0, (int)fb->width, (int)fb->height, 0, 0);
    v->updated = 1;
    return 0;
}

/* {==== input */

static void show_playlist(void)
{
    view_list_select(list_cur_playlist);
    // The cursor moves to the playing track only if the list really became the selected page. The
    // lock keeps play_fpath from changing under list_cur_playlist_select when the sound thread
    // moves on to the next track.
    if (track_open() && list_page_selected == list_cur_playlist) {
        Lock guard(&play_lock);
        list_cur_playlist_select(play_fpath);
    }
    view_select(view_list);
}

static void previous(void)
{
    bool restart;
    {
        Lock guard(&play_lock);
        restart = play_handle != nullptr && play_pos >= PLAY_BEGUN_MS;
    }
    if (restart)
        play_seek(0);
    else
        list_cur_playlist_go(-1);
}

static void seek_by(int seconds)
{
    int64_t target;
    {
        Lock guard(&play_lock);
        if (play_handle == nullptr)
            return;
        target = play_decoder->tell(play_handle) + (int64_t)seconds * play_handle->rate;
        if (target < 0)
            target = 0;
        if (play_handle->length >= 0 && target >= play_handle->length)
            target = play_handle->length > 0 ? play_handle->length - 1 : 0;
    }
    play_seek(target);
}

/* Starts the last track again (play with no track open). The track put
 * back at start-up starts at its kept position; a position past its end or
 * a seek that fails leaves it at the start. */
static void start_last(void)
{
    int32_t kept;
    {
        Lock guard(&play_lock);
        kept = resume_position(play_fpath);
    }
    play_begin_at(play_fpath, kept);
}

static int keys(view *v)
{
    if (input_key[0] & KEY_SWITCH) {
        show_playlist();
    } else if (input_key[0] & KEY_A) {
        if (play_toggle_pause() < 0)
            start_last();
        else
            view_set_redraw(v);
    } else if (input_key[0] & KEY_X) {
        /* The lyrics and cover threads choose the page too, under the lock. */
        Lock guard(&view_play_lock);
        if (view_play_part != nullptr && view_play_part->page_count > 0)
            view_play_page_wanted = view_play_choose_page(
                (int)((view_play_page_index + 1) % view_play_part->page_count));
        view_set_redraw(v);
    } else if (input_key[2] & KEY_LEFT) {
        seek_by(-5);
    } else if (input_key[2] & KEY_RIGHT) {
        seek_by(5);
    } else if (input_key[0] & KEY_PAGE_UP) {
        previous();
    } else if (input_key[0] & KEY_PAGE_DOWN) {
        list_cur_playlist_go(+1);
    } else if (input_key[0] & KEY_MENU) {
        view_list_select(list_main);
        view_select(view_list);
        return -1;
    } else if (input_key[0] & KEY_Y) {
        if (view_play_load_skin(cfg_skin_play) == 0)
            return -1;
    } else if (input_key[2] & (KEY_UP | KEY_DOWN)) {
        program_change_volume((input_key[2] & KEY_UP) ? PROGRAM_VOLUME_STEP : -PROGRAM_VOLUME_STEP);
    }
    return 0;
}

static bool hits(const SkinElement *e, int x, int y)
{
    // The right and bottom edges lie outside: x 10 with width 20 covers 10 to 29. A hidden element
    // is never hit.
    return !e->hidden && e->x <= x && x < e->x + e->width && e->y <= y && y < e->y + e->height;
}

static void perform(view *v, const char *action)
{
    if (word_is(action, "pause")) {
        if (play_pause(1) == 0)
            view_set_redraw(v);
    } else if (word_is(action, "play")) {
        if (play_pause(0) != 0)
            start_last();
        else
            view_set_redraw(v);
    } else if (word_is(action, "stop")) {
        if (track_open())
            play_end();
    } else if (word_is(action, "prev")) {
        previous();
    } else if (word_is(action, "next")) {
        list_cur_playlist_go(+1);
    } else if (word_is(action, "list")) {
        show_playlist();
    }
}

static void touch(view *v)
{
    SkinPage *page = shown_page();
    if (page == nullptr)
        return;
    update_visibility(page);
    int x = input_touch_x, y = input_touch_y, type = input_touch_type;
    if (!view_play_touch_captured && (type == 1 || type == 3)) {
        for (uint32_t i = 0; i < page->element_count; i++) {
            SkinElement *e = &page->elements[i];
            if (strcmp(e->name, "scroll") != 0 || !hits(e, x, y))
                continue;
            view_play_touch_captured = 1;
            if (e->type == nullptr || e->action == nullptr)
                continue;
            int p = skin_get_scroll_permillage(e, x, y);
            if (p != -1 && word_is(e->action, "play")) {
                int64_t length = 0;
                bool open;
                {
                    Lock guard(&play_lock);
                    open = play_handle != nullptr;
                    if (open)
                        length = play_handle->length;
                }
                if (open)
                    play_seek(((int64_t)p * (length - 1) + 500) / 1000);
            }
        }
    }
    if (!view_play_touch_captured && type == 1) {
        for (uint32_t i = 0; i < page->element_count; i++) {
            SkinElement *e = &page->elements[i];
            if (e->action != nullptr && hits(e, x, y)) {
                view_play_pressed = e;
                view_play_touch_captured = 1;
                break;
            }
        }
    }
    if (type == 2) {
        SkinElement *e = view_play_pressed;
        view_play_pressed = nullptr;
        if (e != nullptr && e->action != nullptr && hits(e, x, y))
            perform(v, e->action);
        view_play_touch_captured = 0;
    }
}

static int view_play_input(view *v)
{
    if (v->key_checked && keys(v) != 0)
        return -1;
    // A key may have opened another screen; the touch must then not act on this one.
    if (view_selected != view_play)
        return -1;
    if (view_anime_started != 0)
        return -1;
    if (!v->touch_checked)
        return 0;
    touch(v);
    return view_selected != view_play ? -1 : 0;
}

/* }==== */

static int view_play_init(void)
{
    // The skin comes first, since without a page there is nothing to draw; if no skin at all can
    // be loaded, the init fails before any canvas is made.
    if (view_play_load_skin(cfg_skin_play) != 0)
        return -1;
    view_play->canvas = fb_create((int)fb_cur->width, (int)fb_cur->height);
    view_play->frame = fb_create((int)fb_cur->width, (int)fb_cur->height);
    if (view_play->canvas == nullptr || view_play->frame == nullptr)
        return -1;
    view_set_redraw(view_play);
    return 0;
}

static int view_play_exit(void)
{
    // A lyrics or cover thread may still choose a page after this. With the part set to null under
    // the lock, view_play_choose_page returns at once and never touches freed pages.
    Lock guard(&view_play_lock);
    if (view_play_part != nullptr)
        skin_free_part(view_play_part);
    view_play_part = nullptr;
    view_play_page = nullptr;
    view_play_pressed = nullptr;
    fb_free(view_play->canvas);
    fb_free(view_play->frame);
    view_play->canvas = nullptr;
    view_play->frame = nullptr;
    view_play_free_scaled_cover();
    view_play_free_cover();
    view_play_free_lyrics();
    return 0;
}
