/* Lyrics of the now-playing screen: the state of the lines of the playing
 * track, the LRC reader, the line selection and the loading thread. The
 * screen asks for lyrics from the main thread while it draws; one detached
 * thread per track reads the ".lrc" file beside the audio file, or fetches it
 * from the lyrics server by a fingerprint of the audio and stores it there.
 * All state is under view_play_lock. */
#include "player/playback/view_play_lyrics.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/file.h"
#include "platform/md5.h"
#include "platform/net.h"
#include "player/playback/play.h"
#include "player/playback/view_play.h"
#include "player/playback/view_play_internal.h"
#include "player/shell/program.h"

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

static unsigned int view_play_lyrics_last_request = (unsigned int)-1;

/* The fingerprint covers at most this much audio after the tags. */
static const long LYRICS_HASH_BYTES = 0x28000;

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

void view_play_free_lyrics(void)
{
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

unsigned int view_play_lyrics_read(FILE *f)
{
    Lock guard(&view_play_lock);
    view_play_free_lyrics();
    char line[1024];
    unsigned int lines = 0;
    while (fgets(line, sizeof line, f) != nullptr)
        lines++;
    rewind(f);
    char **texts = (char **)calloc(lines ? lines : 1, sizeof *texts);
    int32_t *times = (int32_t *)calloc(lines ? lines : 1, sizeof *times);
    unsigned int count = 0;
    if (texts != nullptr && times != nullptr) {
        while (count < lines && fgets(line, sizeof line, f) != nullptr) {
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
    int32_t pos = play_pos;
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
            view_play->redraw = 1;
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

int view_play_lyrics_fingerprint(const char *path, char hex[33])
{
    FILE *f = file_fopen(path, "rb");
    if (f == nullptr)
        return -1;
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
        if ((head[6] | head[7] | head[8] | head[9]) & 0x80) {
            fclose(f);
            return -1;
        }
        long size = ((long)head[6] << 21) | ((long)head[7] << 14) | ((long)head[8] << 7) | head[9];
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

int view_play_lyrics_fetch(const char *fingerprint, const char *lrc_path)
{
    const char *host = getenv("ORVO_LYRICS_HOST");
    if (host == nullptr || host[0] == '\0')
        host = ORVO_LYRICS_HOST_DEFAULT;
    /* A host that is not a plain name and port would change the request. */
    if (!program_host_valid(host))
        return -1;
    char url[1024];
    snprintf(url, sizeof url, "http://%s/live-lyrics/fetch/%s", host, fingerprint);
    sock *s = http_open(url);
    if (s == nullptr)
        return -1;
    /* The answer goes to a file of its own first: a ".lrc" is only ever a
     * complete body, since every later start takes it as the lyrics. */
    char tmp[600];
    snprintf(tmp, sizeof tmp, "%s.XXXXXX", lrc_path);
    int fd = mkstemp(tmp);
    if (fd < 0) {
        sock_close(s);
        return -1;
    }
    fchmod(fd, 0644);
    FILE *out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        unlink(tmp);
        sock_close(s);
        return -1;
    }
    char piece[1024];
    int got;
    bool ok = true;
    while ((got = sock_read(s, piece, sizeof piece)) > 0)
        if (fwrite(piece, 1, (size_t)got, out) != (size_t)got)
            ok = false;
    if (got < 0)
        ok = false;
    sock_close(s);
    if (fclose(out) != 0)
        ok = false;
    if (!ok || rename(tmp, lrc_path) != 0) {
        unlink(tmp);
        return -1;
    }
    return 0;
}

void *view_play_lyrics_thread(void *arg)
{
    view_play_lyrics_request *req = (view_play_lyrics_request *)arg;
    FILE *f = file_fopen(req->lrc, "rb");
    if (f == nullptr) {
        char hex[33];
        if (view_play_lyrics_fingerprint(req->audio, hex) != 0 ||
            view_play_lyrics_fetch(hex, req->lrc) != 0 ||
            (f = file_fopen(req->lrc, "rb")) == nullptr) {
            free(req);
            return nullptr;
        }
    }
    if (req->id != play_handle_id) {
        fclose(f);
        free(req);
        return nullptr;
    }
    {
        Lock guard(&view_play_lock);
        /* The track may have changed while the file was read. */
        if (req->id == play_handle_id)
            view_play_lyrics_read(f);
    }
    view_play_choose_page(-1);
    fclose(f);
    free(req);
    return nullptr;
}

void view_play_request_lyrics(void)
{
    view_play_lyrics_request *req;
    {
        Lock guard(&play_lock);
        if (play_handle_id == view_play_lyrics_last_request)
            return;
        view_play_lyrics_last_request = play_handle_id;
        if (play_handle == nullptr)
            return;
        req = (view_play_lyrics_request *)calloc(1, sizeof *req);
        if (req == nullptr)
            return;
        req->id = play_handle_id;
        snprintf(req->audio, sizeof req->audio, "%s", play_fpath);
        snprintf(req->lrc, sizeof req->lrc, "%.511s", play_fpath);
        char *ext = file_get_ext(req->lrc);
        size_t at = ext != nullptr ? (size_t)(ext - req->lrc) : strlen(req->lrc);
        snprintf(req->lrc + at, sizeof req->lrc - at, ".lrc");
    }
    if (view_play_start_thread(view_play_lyrics_thread, req) != 0)
        free(req);
}
