/* Lyrics of the now-playing screen: the state of the lines of the playing
 * track, the LRC reader, the line selection, the drawing of the shown lines
 * and the loading thread. The screen asks for lyrics from the main thread
 * at the change of track; one job per track (view_play_job.cpp) reads the ".lrc" file beside
 * the audio file, or fetches it from the lyrics server by a fingerprint of
 * the audio and stores it there. All lyrics state is under view_play_lock;
 * the slots of running fetches and their temporary files are under
 * view_play_lyrics_temp_lock (lyrics threads, and the main thread at the
 * screen's exit). A fetch ends soon after its track stops playing. */
#include "player/playback/view_play_lyrics.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "libs/audio/id3v2.h"
#include "libs/font/font.h"
#include "platform/file.h"
#include "platform/md5.h"
#include "platform/net.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/playback/view_play_internal.h"
#include "player/shell/program.h"
#include "player/skin/skin.h"

#ifndef ORVO_LYRICS_HOST_DEFAULT
#define ORVO_LYRICS_HOST_DEFAULT "lyrics.orvo.invalid"
#endif

char **view_play_lyrics;
/* view_play_lyrics is set: lets the screen's every pass skip the lock while
 * a track has no lyrics. Written under view_play_lock. */
static std::atomic<bool> view_play_lyrics_present{false};
int32_t *view_play_lyrics_times;
unsigned int view_play_lyrics_count;
unsigned int view_play_lyrics_next;
unsigned int view_play_lyrics_shown = (unsigned int)-1;
char view_play_lyrics_lines_shown[3][256];
unsigned int view_play_lyrics_nshown;

/* The track the lyrics were last asked for: main thread, under play_lock
 * (view_play_job_request), not view_play_lock. */
static uint32_t view_play_lyrics_last_request = (uint32_t)-1;

/* The fingerprint covers at most this much audio after the tags. */
static const long LYRICS_HASH_BYTES = 0x28000;
/* Bytes of an ".lrc" file that are read: a real one is a few KB (a hundred
 * timed lines), translations included well under 100 KB. Lines past it are
 * ignored, which keeps a huge file from taking the console's 32 MB. */
static const long LYRICS_FILE_MAX = 512L * 1024;
/* Timed lines kept from one file; later ones are ignored. */
static const unsigned int LYRICS_LINES_MAX = 4096;
/* Bytes of the lyrics server's answer that are accepted. Past it the answer
 * is no LRC file (an endless or hostile answer): the fetch is dropped and
 * nothing is stored, so it can never fill the storage. Equal to what is read
 * of a file, so that a stored answer is always read whole. */
static const long LYRICS_ANSWER_MAX = LYRICS_FILE_MAX;
/* Fetches that may run at once, each with its connection and temporary
 * file. A fetch takes its slot before it connects and ends (its connection
 * closed) soon after its track stops playing, so only tracks changed faster
 * than a fetch notices hold more than one; a fetch past it is not started. */
#define LYRICS_FETCHES_MAX 8

/* The running fetches and their temporary files, so that the screen's exit
 * at the end of the program removes them even while a fetch waits in a
 * slow read. A slot is taken (used) before the fetch connects; its path is
 * set once the answer has begun (has_file), and it is dropped once the exit
 * removed the file. */
struct lyrics_temp {
    char path[600];
    bool used;
    bool has_file;
    bool dropped;
};
static pthread_mutex_t view_play_lyrics_temp_lock = PTHREAD_MUTEX_INITIALIZER;
static lyrics_temp view_play_lyrics_temps[LYRICS_FETCHES_MAX];

namespace {


/* A two-digit field at line[at]: strtol must stop exactly two bytes on. */
bool lyrics_field(const char *line, int at, long *value)
{
    char *end;
    *value = strtol(line + at, &end, 10);
    return end == line + at + 2;
}

}  // namespace

int lyrics_parse_line(const char *line, int32_t *ms, const char **text)
{
    if (line[0] != '[')
        return -1;
    /* strtol may skip leading blanks or signs; a stop exactly two bytes on
     * still needs every byte before to exist, so check the length first. */
    for (int k = 1; k < 10; k++)
        if (line[k] == '\0')
            return -1;
    long min, sec, hund;
    if (!lyrics_field(line, 1, &min) || !lyrics_field(line, 4, &sec) ||
        !lyrics_field(line, 7, &hund) || line[9] != ']')
        return -1;
    int32_t t = (int32_t)((min * 60 + sec) * 1000 + hund * 10);
    if (t == 0)
        return -1;
    *ms = t;
    *text = line + 10;
    return 0;
}

/* The program is ending: no fetch may leave its temporary file behind, even
 * one that waits in a read and never comes back before the process ends. */
static void lyrics_temp_drop_all(void)
{
    Lock guard(&view_play_lyrics_temp_lock);
    for (lyrics_temp &t : view_play_lyrics_temps)
        if (t.used && t.has_file && !t.dropped) {
            unlink(t.path);
            t.dropped = true;
        }
}

static bool program_ending(void)
{
    return __atomic_load_n(&program_running, __ATOMIC_RELAXED) == 0;
}

void view_play_free_lyrics(void)
{
    /* Also the screen's exit: at the end of the program, fetches still
     * running lose their temporary files. */
    if (program_ending())
        lyrics_temp_drop_all();
    Lock guard(&view_play_lock);
    if (view_play_lyrics != nullptr)
        for (unsigned int k = 0; k < view_play_lyrics_count; k++)
            free(view_play_lyrics[k]);
    free(view_play_lyrics);
    free(view_play_lyrics_times);
    view_play_lyrics = nullptr;
    view_play_lyrics_present = false;
    view_play_lyrics_times = nullptr;
    view_play_lyrics_count = 0;
    view_play_lyrics_next = 0;
    view_play_lyrics_shown = (unsigned int)-1;
    view_play_lyrics_nshown = 0;
}

/* The next line of the file that lies wholly within its first
 * LYRICS_FILE_MAX bytes, or null at the end or past the bound. A UTF-8
 * byte-order mark at the very start of the file (editors on some systems
 * write one) is not part of the first line. */
static char *lyrics_next_line(char *line, int size, FILE *f)
{
    long start = ftell(f);
    if (fgets(line, size, f) == nullptr)
        return nullptr;
    long at = ftell(f);
    if (at < 0 || at > LYRICS_FILE_MAX)
        return nullptr;
    if (start == 0 && strncmp(line, "\xEF\xBB\xBF", 3) == 0)
        memmove(line, line + 3, strlen(line + 3) + 1);
    return line;
}

unsigned int view_play_lyrics_read(FILE *f)
{
    Lock guard(&view_play_lock);
    view_play_free_lyrics();
    char line[1024];
    /* Two passes: the timed lines are counted first, so that each array is
     * one allocation of the size it needs. */
    unsigned int lines = 0;
    while (lines < LYRICS_LINES_MAX && lyrics_next_line(line, sizeof line, f) != nullptr) {
        int32_t t;
        const char *text;
        if (lyrics_parse_line(line, &t, &text) == 0)
            lines++;
    }
    rewind(f);
    char **texts = (char **)calloc(lines ? lines : 1, sizeof *texts);
    int32_t *times = (int32_t *)calloc(lines ? lines : 1, sizeof *times);
    unsigned int count = 0;
    if (texts != nullptr && times != nullptr) {
        while (count < lines && lyrics_next_line(line, sizeof line, f) != nullptr) {
            int32_t t;
            const char *text;
            if (lyrics_parse_line(line, &t, &text) != 0)
                continue;
            char *copy = strndup(text, strcspn(text, "\r\n"));
            if (copy == nullptr)
                break;
            texts[count] = copy;
            times[count] = t;
            count++;
        }
    }
    if (count == 0) {
        free(texts);
        free(times);
        return 0;
    }
    view_play_lyrics = texts;
    view_play_lyrics_present = true;
    view_play_lyrics_times = times;
    view_play_lyrics_count = count;
    view_play_lyrics_next = 0;
    view_play_lyrics_shown = (unsigned int)-1;
    view_play_lyrics_nshown = 0;
    for (int k = 0; k < 3; k++)
        view_play_lyrics_select();
    return count;
}

unsigned int view_play_lyrics_read_memory(const void *bytes, size_t count)
{
    FILE *f = fmemopen(count ? (void *)bytes : (void *)"", count ? count : 1, "rb");
    if (f == nullptr)
        return 0;
    unsigned int n = count ? view_play_lyrics_read(f) : 0;
    fclose(f);
    return n;
}

int view_play_lyrics_select(void)
{
    Lock guard(&view_play_lock);
    if (view_play_lyrics == nullptr)
        return 0;
    /* Written by the sound thread under play_lock, which is not taken here:
     * a single 32-bit value read atomically. */
    int32_t pos = __atomic_load_n(&play_pos, __ATOMIC_RELAXED);
    const int32_t *t = view_play_lyrics_times;
    unsigned int next = view_play_lyrics_next, count = view_play_lyrics_count;
    if (next > 0 && pos < t[next - 1]) {
        /* Moved back: the group due at pos becomes the next one to show. */
        unsigned int j = next - 1;
        bool found = false;
        while (j-- > 0)
            if (t[j] <= pos) {
                found = true;
                break;
            }
        if (!found) {
            next = 0;
        } else {
            while (j > 0 && t[j - 1] == t[j])
                j--;
            next = j;
        }
        view_play_lyrics_next = next;
    }
    if (next < count && t[next] <= pos) {
        unsigned int end = next + 1;
        while (end < count && t[end] <= pos)
            end++;
        unsigned int first = end - next >= 4 ? end - 3 : next;
        view_play_lyrics_next = end;
        if (first != view_play_lyrics_shown) {
            view_play_lyrics_shown = first;
            for (unsigned int k = first; k < end; k++)
                snprintf(view_play_lyrics_lines_shown[k - first], 256, "%s", view_play_lyrics[k]);
            view_play_lyrics_nshown = end - first;
            view_set_redraw(view_play);
            return 1;
        }
    }
    return 0;
}

int view_play_lyrics_loaded(void)
{
    if (!view_play_lyrics_present.load(std::memory_order_relaxed))
        return 0;
    Lock guard(&view_play_lock);
    return view_play_lyrics != nullptr;
}

int view_play_lyrics_update(void)
{
    return view_play_lyrics_select();
}

int view_play_lyrics_lines(const char **lines, int max)
{
    Lock guard(&view_play_lock);
    int n = 0;
    for (unsigned int k = 0; k < view_play_lyrics_nshown && n < max; k++)
        lines[n++] = view_play_lyrics_lines_shown[k];
    return n;
}

void view_play_lyrics_draw(framebuffer *fb, const SkinElement *e)
{
    Lock guard(&view_play_lock);
    int size = e->font_size;
    if (!view_play_lyrics_loaded()) {
        fb_draw_text(fb, "没有找到歌词", e->x, e->y, e->width, e->height, size, e->font_color,
                     e->text_align);
        return;
    }
    const char *lines[16];
    int n = view_play_lyrics_lines(lines, 16);
    if (n <= 0)
        return;
    /* The shown lines share the element's height, half a font size apart.
     * Skins may hold any 32-bit geometry: worked out in 64 bits, where no
     * sum of these can overflow, and cut back to int for the drawing. */
    int64_t half = (int64_t)size / 2;
    int64_t band = (int64_t)e->height - half * (n - 1);
    for (int k = 0; k < n; k++)
        fb_draw_text(fb, lines[k], e->x, skin_clamp_int((int64_t)e->y + (k * band) / n + half * k),
                     e->width, skin_clamp_int(band / n), size, e->font_color, e->text_align);
}

/* Whether count bytes hold only blanks (spaces, tabs, line ends); at_start
 * when they begin the file, whose UTF-8 byte-order mark is no text either.
 * A mark cut between two pieces of an answer counts as text. */
static bool lyrics_blank(const char *bytes, size_t count, bool at_start)
{
    size_t k = 0;
    if (at_start && count >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        k = 3;
    for (; k < count; k++)
        if (bytes[k] != ' ' && bytes[k] != '\t' && bytes[k] != '\r' && bytes[k] != '\n')
            return false;
    return true;
}

/* Whether an ".lrc" file holds no text at all (empty, or blanks only, as
 * an older player could leave one); the file is read from its start and
 * rewound. */
static bool lyrics_file_blank(FILE *f)
{
    char piece[1024];
    long total = 0;
    bool blank = true;
    /* Read no further than the lines are read: a blank start that long is
     * no lyrics either. */
    while (blank && total < LYRICS_FILE_MAX) {
        size_t got = fread(piece, 1, sizeof piece, f);
        if (got == 0)
            break;
        blank = lyrics_blank(piece, got, total == 0);
        total += (long)got;
    }
    rewind(f);
    return blank;
}

int view_play_lyrics_fingerprint(const char *path, char hex[33])
{
    /* Regular files only: a FIFO or device would block the thread. */
    FILE *f = file_fopen_regular(path);
    if (f == nullptr)
        return -1;
    /* The fingerprint's own rule for the tags it steps over, which the
     * server's fingerprints were made by: any "ID3" header, and its footer
     * whenever the flag is set, unlike id3v2_tag_size. */
    unsigned char head[10];
    for (;;) {
        size_t got = fread(head, 1, sizeof head, f);
        if (got < sizeof head) {
            fseek(f, -(long)got, SEEK_CUR);
            break;
        }
        if (memcmp(head, "ID3", 3) != 0) {
            fseek(f, -10, SEEK_CUR);
            break;
        }
        long size = id3v2_synchsafe(head + 6);
        if (size < 0) {
            fclose(f);
            return -1;
        }
        if (head[5] & 0x10)
            size += 10;
        if (fseek(f, size, SEEK_CUR) != 0) {
            fclose(f);
            return -1;
        }
    }
    int c;
    while ((c = getc(f)) == 0) {
    }
    if (c != EOF)
        ungetc(c, f);
    md5_state_t md5;
    md5_init(&md5);
    uint8_t piece[1024];
    long left = LYRICS_HASH_BYTES;
    while (left > 0) {
        size_t got = fread(piece, 1, left < 1024 ? (size_t)left : sizeof piece, f);
        if (got == 0)
            break;
        md5_append(&md5, piece, (int)got);
        left -= (long)got;
    }
    fclose(f);
    uint8_t digest[16];
    md5_finish(&md5, digest);
    for (int k = 0; k < 16; k++)
        snprintf(hex + 2 * k, 3, "%02x", digest[k]);
    return 0;
}

/* Whether the fetch for the track of this id is to end: the program ends,
 * or another track (or none) plays now. Asked by the connection while it
 * waits for the server. */
static int lyrics_fetch_cancelled(void *user)
{
    uint32_t id = *(const uint32_t *)user;
    return program_ending() || !view_play_job_current(id);
}

/* Takes a free fetch slot, or none when LYRICS_FETCHES_MAX fetches run or
 * the program ends. */
static lyrics_temp *lyrics_slot_take(void)
{
    Lock guard(&view_play_lyrics_temp_lock);
    if (program_ending())
        return nullptr;
    for (lyrics_temp &t : view_play_lyrics_temps)
        if (!t.used) {
            t.used = true;
            t.has_file = false;
            t.dropped = false;
            return &t;
        }
    return nullptr;
}

static void lyrics_slot_give_back(lyrics_temp *slot)
{
    Lock guard(&view_play_lyrics_temp_lock);
    slot->used = false;
    slot->has_file = false;
    slot->dropped = false;
}

/* The address of the lyrics of fingerprint on the lyrics host; -1 when the
 * host is not a plain name and port, which would change the request. */
static int lyrics_url(char *url, size_t size, const char *fingerprint)
{
    const char *host = getenv("ORVO_LYRICS_HOST");
    if (host == nullptr || host[0] == '\0')
        host = ORVO_LYRICS_HOST_DEFAULT;
    if (!program_host_valid(host))
        return -1;
    snprintf(url, size, "http://%s/live-lyrics/fetch/%s", host, fingerprint);
    return 0;
}

/* The answer goes to a file of its own first: a ".lrc" is only ever a
 * complete body, since every later start takes it as the lyrics. The file
 * is made and registered in one step under the lock, so that the exit
 * either sees it or has already marked the program as ending. The file's
 * descriptor, or -1. */
static int lyrics_temp_make(lyrics_temp *slot, const char *lrc_path)
{
    Lock guard(&view_play_lyrics_temp_lock);
    if (program_ending())
        return -1;
    snprintf(slot->path, sizeof slot->path, "%s.XXXXXX", lrc_path);
    int fd = mkstemp(slot->path);
    slot->has_file = fd >= 0;
    return fd;
}

/* Copies the answer from s to out (none when out is null); false on a
 * failed read or write, or an answer longer than any LRC file. Stops at the
 * first failed write (the storage is full), at an answer too long, and when
 * the program ends; the read itself gives up after the connection's idle
 * timeout, or soon after the track stopped playing while the server keeps
 * it waiting. An answer that arrived whole is stored even for a track that
 * changed meanwhile. *blank tells whether the answer holds no lyrics. */
static bool lyrics_copy_answer(sock *s, FILE *out, bool *blank)
{
    char piece[1024];
    long total = 0;
    bool ok = out != nullptr;
    *blank = true;
    while (ok) {
        if (program_ending())
            return false;
        int got = sock_read(s, piece, sizeof piece);
        if (got == 0)
            break;
        if (got < 0 || got > LYRICS_ANSWER_MAX - total ||
            fwrite(piece, 1, (size_t)got, out) != (size_t)got) {
            ok = false;
        } else {
            *blank = *blank && lyrics_blank(piece, (size_t)got, total == 0);
            total += got;
        }
    }
    return ok;
}

/* Renames a complete answer to lrc_path, or removes it, and frees the
 * slot; ok whether the answer is complete and stored. */
static int lyrics_temp_finish(lyrics_temp *slot, const char *lrc_path, bool ok)
{
    Lock guard(&view_play_lyrics_temp_lock);
    /* After the exit removed the file, nothing is renamed into place. */
    if (!ok || slot->dropped || file_replace_synced(slot->path, lrc_path) != 0) {
        if (!slot->dropped)
            unlink(slot->path);
        ok = false;
    }
    slot->used = false;
    slot->has_file = false;
    slot->dropped = false;
    return ok ? 0 : -1;
}

int view_play_lyrics_fetch(const char *fingerprint, const char *lrc_path, uint32_t id)
{
    char url[1024];
    if (lyrics_url(url, sizeof url, fingerprint) != 0)
        return -1;
    /* The slot first: a connection is only ever opened within the bound. */
    lyrics_temp *slot = lyrics_slot_take();
    if (slot == nullptr)
        return -1;
    sock *s = lyrics_fetch_cancelled(&id) ? nullptr : http_open_cancel(url, lyrics_fetch_cancelled, &id);
    if (s == nullptr) {
        lyrics_slot_give_back(slot);
        return -1;
    }
    int fd = lyrics_temp_make(slot, lrc_path);
    if (fd < 0) {
        sock_close(s);
        lyrics_slot_give_back(slot);
        return -1;
    }
    fchmod(fd, 0644);
    FILE *out = fdopen(fd, "w");
    if (out == nullptr)
        close(fd);
    bool blank;
    bool ok = lyrics_copy_answer(s, out, &blank);
    sock_close(s);
    /* An empty answer holds no lyrics, and a blank ".lrc" would be fetched
     * again anyway: nothing is stored. What is stored is on the card before
     * it takes the name. */
    if (blank || (out != nullptr && ok && file_sync(out) != 0))
        ok = false;
    if (out != nullptr && fclose(out) != 0)
        ok = false;
    return lyrics_temp_finish(slot, lrc_path, ok);
}

static void lyrics_load(void *arg)
{
    auto *req = (view_play_lyrics_request *)arg;
    /* Regular files only: a FIFO or device would block the thread. Only a
     * missing or blank file is fetched; another kind of entry is left
     * alone. */
    FILE *f = file_fopen_regular(req->lrc);
    if (f != nullptr && lyrics_file_blank(f)) {
        fclose(f);
        f = nullptr;
        errno = ENOENT;
    }
    if (f == nullptr) {
        /* A track that no longer plays is not fetched for: its thread ends
         * here, which bounds the threads of quick track changes. */
        if (errno != ENOENT || !view_play_job_current(req->id))
            return;
        char hex[33];
        if (view_play_lyrics_fingerprint(req->audio, hex) != 0 ||
            view_play_lyrics_fetch(hex, req->lrc, req->id) != 0 ||
            (f = file_fopen_regular(req->lrc)) == nullptr)
            return;
    }
    if (!view_play_job_current(req->id)) {
        fclose(f);
        return;
    }
    {
        Lock guard(&view_play_lock);
        /* The track may have changed while the file was read. */
        if (view_play_job_current(req->id))
            view_play_lyrics_read(f);
    }
    view_play_choose_page(-1);
    /* The screen draws only on a change: "没有找到歌词" goes and the page
     * and elements that need lyrics come while the track is paused too,
     * even when no line is due yet. */
    view_set_redraw(view_play);
    fclose(f);
}

void *view_play_lyrics_thread(void *arg)
{
    /* Nothing of the lyrics is saved anywhere but the ".lrc" file, which
     * is only ever renamed into place whole: running out of memory just
     * leaves this track without lyrics. */
    return view_play_job_run(arg, lyrics_load, "lyrics");
}

static void lyrics_fill(void *arg, uint32_t id, const char *path)
{
    auto *req = (view_play_lyrics_request *)arg;
    req->id = id;
    snprintf(req->audio, sizeof req->audio, "%s", path);
    snprintf(req->lrc, sizeof req->lrc, "%.511s", path);
    char *ext = file_get_ext(req->lrc);
    size_t at = ext != nullptr ? (size_t)(ext - req->lrc) : strlen(req->lrc);
    snprintf(req->lrc + at, sizeof req->lrc - at, ".lrc");
}

void view_play_request_lyrics(void)
{
    view_play_job_request(&view_play_lyrics_last_request, sizeof(view_play_lyrics_request), lyrics_fill,
                          view_play_lyrics_thread);
}
