/* The resume file: the track that played at shutdown and its position, put
 * back as the stopped last track at the next start. See resume.h for the
 * format. The file comes from the disk like any outside data: only a
 * regular file of at most RESUME_MAX_BYTES in the exact format is taken,
 * and its track only while it is a regular file in the current playlist;
 * anything else changes nothing. */
#include "player/shell/resume.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "player/lists/list_cur_playlist.h"
#include "player/playback/play.h"
#include "player/shell/program.h"

/* Digits of a position: 2147483647 ms, the largest play_pos. */
#define RESUME_POS_DIGITS 10

static char resume_file[1024];           /* the file of this run */
static uint8_t resume_started;           /* resume_start ran; resume_stop not yet */
static uint32_t resume_start_id;         /* play_handle_id at start */
static char resume_track[512];           /* track put back at start, or "" */
static int32_t resume_pos;               /* its kept position in ms */

/* What the file holds, as far as this run knows. */
enum { RESUME_AS_FOUND, RESUME_POINT, RESUME_NONE };
static int resume_kept;
static char resume_kept_track[512];      /* with RESUME_POINT */
static int32_t resume_kept_pos;
/* The open track's point was written or tried, at this position: the
 * minute rule follows it (also after a write that failed). */
static bool resume_following;
static int32_t resume_ref_pos;
/* The engine as resume_update last saw it, and the second it last looked
 * at the position. */
/* The point kept by resume_end_keeping stays while play_handle_id is
 * still resume_held_id, that is until a track is opened again. */
static bool resume_held;
static uint32_t resume_held_id;
static uint32_t resume_seen_id;
static uint8_t resume_seen_paused;
static int resume_seen_sec;

int resume_file_for(const char *cfg_path, char *out, unsigned int size)
{
    char folder[1024];
    if (snprintf(folder, sizeof folder, "%s", cfg_path) >= (int)sizeof folder)
        return -1;
    int n = snprintf(out, size, "%s/%s", file_dirname(folder), RESUME_FILE_NAME);
    return n >= 0 && (unsigned int)n < size ? 0 : -1;
}

int resume_write(const char *file, const char *track, int32_t pos)
{
    size_t len = strlen(track);
    if (len == 0 || len >= sizeof resume_track || strpbrk(track, "\r\n") != nullptr)
        return -1;
    char text[RESUME_MAX_BYTES];
    int n = snprintf(text, sizeof text, "%s%d\n%s\n", RESUME_HEADER, pos < 0 ? 0 : (int)pos, track);
    if (n < 0 || n >= (int)sizeof text)
        return -1;
    return file_write_durable(file, text, (size_t)n);
}

/* The bytes of a regular file of at most RESUME_MAX_BYTES; false otherwise. */
static bool read_small_file(const char *file, std::string &out)
{
    int fd = file_open_regular(file);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size <= RESUME_MAX_BYTES;
    char buf[RESUME_MAX_BYTES + 1];
    size_t got = 0;
    while (ok) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        else if (n == 0)
            break;
        else if ((got += (size_t)n) > RESUME_MAX_BYTES)
            ok = false;   /* it grew while it was read */
    }
    close(fd);
    if (ok)
        out.assign(buf, got);
    return ok;
}

/* The position line: 1 to RESUME_POS_DIGITS digits, at most INT32_MAX. */
static bool parse_pos(const std::string &text, int32_t *pos)
{
    if (text.empty() || text.size() > RESUME_POS_DIGITS)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT32_MAX)
        return false;
    *pos = (int32_t)v;
    return true;
}

int resume_parse(const char *data, unsigned int count, char *track, unsigned int size, int32_t *pos)
{
    try {
        if (count > RESUME_MAX_BYTES)
            return -1;
        std::string bytes(data, count);
        size_t head = strlen(RESUME_HEADER);
        if (bytes.compare(0, head, RESUME_HEADER) != 0)
            return -1;
        size_t end_pos = bytes.find('\n', head);
        if (end_pos == std::string::npos)
            return -1;
        size_t end_path = bytes.find('\n', end_pos + 1);
        /* The path line ends the file, with its line end. */
        if (end_path == std::string::npos || end_path + 1 != bytes.size())
            return -1;
        std::string path = bytes.substr(end_pos + 1, end_path - end_pos - 1);
        int32_t p;
        if (!parse_pos(bytes.substr(head, end_pos - head), &p))
            return -1;
        if (path.empty() || path.size() >= size || path.size() >= sizeof resume_track ||
            path.find('\0') != std::string::npos || path.find('\r') != std::string::npos)
            return -1;
        snprintf(track, size, "%s", path.c_str());
        *pos = p;
        return 0;
    } catch (const std::bad_alloc &) {
        program_perror("out of memory: resume.txt");
        return -1;
    }
}

int resume_read(const char *file, char *track, unsigned int size, int32_t *pos)
{
    try {
        std::string bytes;
        if (!read_small_file(file, bytes))
            return -1;
        char path[sizeof resume_track];
        int32_t p;
        if (resume_parse(bytes.data(), (unsigned int)bytes.size(), path, sizeof path, &p) != 0 ||
            strlen(path) >= size)
            return -1;
        /* A track that is gone, or is now a folder or a device, is stale. */
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        snprintf(track, size, "%s", path);
        *pos = p;
        return 0;
    } catch (const std::bad_alloc &) {
        program_perror("out of memory: resume.txt");
        return -1;
    }
}

void resume_start(const char *cfg_path, int use_file)
{
    {
        Lock guard(&play_lock);
        resume_track[0] = '\0';
        resume_pos = 0;
        resume_start_id = play_handle_id;
        resume_seen_id = play_handle_id;
        resume_seen_paused = play_paused;
    }
    resume_kept = RESUME_AS_FOUND;
    resume_held = false;
    resume_following = false;
    resume_ref_pos = 0;
    resume_seen_sec = clock_sec();
    resume_started = resume_file_for(cfg_path, resume_file, sizeof resume_file) == 0;
    if (!resume_started || !use_file)
        return;
    char track[512];
    int32_t pos;
    if (resume_read(resume_file, track, sizeof track, &pos) != 0)
        return;
    Lock guard(&play_lock);
    /* Only a track of the current playlist: the playlist moves on from it.
     * A track opened meanwhile (none is, at start-up) would win. */
    if (play_handle_id != resume_start_id || list_cur_playlist_select(track) != 0)
        return;
    snprintf(resume_track, sizeof resume_track, "%s", track);
    resume_pos = pos;
    snprintf(play_fpath, sizeof play_fpath, "%s", track);
}

int32_t resume_position(const char *path)
{
    Lock guard(&play_lock);
    if (resume_track[0] == '\0' || play_handle_id != resume_start_id || strcmp(path, resume_track) != 0)
        return -1;
    return resume_pos;
}

/* Keeps track and pos in the file, unless it holds them already. A point
 * that cannot be written takes the old one away, which would be wrong now
 * (another track, or a position long past). */
static void keep_point(const char *track, int32_t pos)
{
    resume_following = true;
    resume_ref_pos = pos;
    if (resume_kept == RESUME_POINT && resume_kept_pos == pos && strcmp(resume_kept_track, track) == 0)
        return;
    if (resume_write(resume_file, track, pos) == 0) {
        resume_kept = RESUME_POINT;
        snprintf(resume_kept_track, sizeof resume_kept_track, "%s", track);
        resume_kept_pos = pos;
    } else {
        file_remove(resume_file);
        resume_kept = RESUME_NONE;
    }
}

/* Whether the stop seen with handle id id was resume_end_keeping's. */
static bool held_at(uint32_t id)
{
    return resume_held && id == resume_held_id;
}

/* Playback stopped after playing something: no point to resume, unless
 * the stop was one that keeps it (st_id: the engine's id after the stop). */
static void drop_point(uint32_t st_id)
{
    if (held_at(st_id))
        return;
    resume_held = false;
    resume_following = false;
    if (resume_kept != RESUME_NONE)
        file_remove(resume_file);
    resume_kept = RESUME_NONE;
}

/* The state of the engine that decides what the file holds. */
struct ResumeState {
    bool open;        /* a track is open, playing or paused */
    bool played;      /* a track was opened or closed in this run */
    uint8_t paused;
    uint32_t id;
    int32_t pos;
    char track[512];
};

static void take_state(ResumeState *st)
{
    Lock guard(&play_lock);
    st->open = play_handle != nullptr;
    st->played = play_handle_id != resume_start_id;
    st->paused = play_paused;
    st->id = play_handle_id;
    st->pos = play_pos;
    snprintf(st->track, sizeof st->track, "%s", play_fpath);
}

/* Whether pos lies a minute or more from the point last kept or tried. */
static bool moved_a_minute(int32_t pos)
{
    int64_t d = (int64_t)pos - resume_ref_pos;
    return (d < 0 ? -d : d) >= RESUME_EVERY_MS;
}

void resume_update(void)
{
    if (!resume_started)
        return;
    /* Most passes end here, without the lock: nothing changed, and the
     * position was looked at in this second already. */
    uint32_t id = __atomic_load_n(&play_handle_id, __ATOMIC_ACQUIRE);
    uint8_t paused = __atomic_load_n(&play_paused, __ATOMIC_ACQUIRE);
    bool event = id != resume_seen_id || paused != resume_seen_paused;
    int now = clock_sec();
    if (!event) {
        if (now == resume_seen_sec)
            return;
        resume_seen_sec = now;
        int32_t pos = __atomic_load_n(&play_pos, __ATOMIC_RELAXED);
        if (!resume_following || !moved_a_minute(pos))
            return;
    }
    ResumeState st;
    take_state(&st);
    bool new_track = st.id != resume_seen_id;
    bool paused_now = st.paused && !resume_seen_paused;
    resume_seen_id = st.id;
    resume_seen_paused = st.paused;
    resume_seen_sec = now;
    if (!st.open) {
        if (st.played)
            drop_point(st.id);
        return;
    }
    /* A change of track, a pause, or a minute away from the last point;
     * going on after a pause changes nothing. */
    if (new_track || paused_now || moved_a_minute(st.pos))
        keep_point(st.track, st.pos);
}

void resume_end_keeping(void)
{
    ResumeState st;
    uint32_t after;
    {
        /* The state and the stop in one hold of the lock: the sound thread
         * cannot move to another track in between. */
        Lock guard(&play_lock);
        take_state(&st);
        play_end();
        after = play_handle_id;
    }
    if (!resume_started || !st.open)
        return;
    keep_point(st.track, st.pos);
    /* Nothing plays now: no minute to follow. */
    resume_following = false;
    resume_held = true;
    resume_held_id = after;
}

void resume_stop(void)
{
    if (!resume_started)
        return;
    resume_started = 0;
    ResumeState st;
    take_state(&st);
    {
        Lock guard(&play_lock);
        resume_track[0] = '\0';
    }
    if (st.open)
        keep_point(st.track, st.pos);
    else if (st.played)
        drop_point(st.id);
    /* Stopped without having played anything: the kept point stays. */
}
