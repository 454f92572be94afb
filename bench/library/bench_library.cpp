/* Scale benchmark of the media library: makes N tagged MP3 files (one short
 * frame sequence behind ID3v2.3 tags rendered by TagLib) spread over
 * artists, albums, genres, years and a folder tree, rebuilds the library
 * from them with library_scan, then updates it with library_update while no
 * file changed, and prints files per second, the time of the unchanged
 * update against the full rebuild's, the database size, the peak resident
 * memory and the time of the library browser's queries at that size. Each N runs in a child process of its own, so that
 * the peak memory is that run's. A program that prints figures, not a test.
 *
 * Usage: bench-library FRAMES.mp3 [--large] [N...]
 *   N defaults to 1000 and 10000; --large adds 100000. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <taglib/id3v2tag.h>
#include <taglib/tstring.h>

#include "libs/audio/audio.h"
#include "libs/db/db.h"
#include "platform/file.h"
#include "player/library/library.h"
#include "player/shell/config.h"

namespace {

// Together with kAlbumsPerArtist this fixes 50 tracks per artist, so N = 1000 makes 20 artists and
// 100 albums.
const int kTracksPerAlbum = 10;
const int kAlbumsPerArtist = 5;
const int kGenres = 16;
// An odd count gives time_query a true middle value: element 2 of 5 after sorting.
const int kRuns = 5;

/* The browser's queries for one level's first screen, and the queueing
 * query, at the shapes the browser builds them. %d is one artist's id. */
struct BrowserQuery {
    const char *label;
    // Goes through db_mprintf as a format with the artist id as its one argument, so a query may
    // hold one %d or none.
    const char *sql;
};

const BrowserQuery kQueries[] = {
    {"artists",
     "SELECT name, id FROM orvop_artists WHERE id IN (SELECT artist FROM orvop_tracks "
     "WHERE 1) ORDER BY name;"},
    {"albums",
     "SELECT orvop_albums.name, orvop_albums.id, orvop_artists.name FROM orvop_albums "
     "JOIN orvop_artists ON orvop_artists.id = orvop_albums.artist WHERE orvop_albums.id "
     "IN (SELECT album FROM orvop_tracks WHERE 1) ORDER BY orvop_albums.name;"},
    {"albums of 1",
     "SELECT name, id FROM orvop_albums WHERE id IN (SELECT album FROM orvop_tracks "
     "WHERE 1 AND artist = %d) ORDER BY name;"},
    {"tracks",
     "SELECT name, id FROM orvop_tracks WHERE id IN (SELECT id FROM orvop_tracks WHERE 1) "
     "ORDER BY name;"},
    {"queue artist",
     "SELECT orvop_urls.path, orvop_tracks.name, orvop_artists.name FROM orvop_urls JOIN "
     "orvop_tracks ON orvop_urls.id = orvop_tracks.url JOIN orvop_artists ON "
     "orvop_artists.id = orvop_tracks.artist WHERE orvop_urls.id IN (SELECT url FROM "
     "orvop_tracks WHERE 1 AND artist = %d) ORDER BY orvop_tracks.name;"},
};
// Sizes the arrays in RunResult, so a query added to kQueries gets its slot and its printed column
// without further edits.
const int kQueryCount = (int)(sizeof kQueries / sizeof kQueries[0]);

/* What a child reports to the parent through a pipe. */
struct RunResult {
    int ok;
    int n;
    int tracks;
    int artists;
    int albums;
    int64_t make_us;
    int64_t scan_us;
    int64_t update_us;    /* the unchanged update after the scan */
    int update_tracks;    /* tracks after it */
    int64_t db_bytes;
    int64_t rss_kib;
    // Indexed like kQueries. Arrays instead of vectors keep the struct free of pointers, because
    // its raw bytes cross from one process to another.
    int64_t query_us[kQueryCount];
    int query_rows[kQueryCount];
};

int64_t now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, to keep the product in 64 bits. 2 s and 500000000 ns give
    // 2500000.
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// An unreadable file and an empty one both give an empty string; main refuses either.
std::string read_all(const char *path)
{
    std::string out;
    FILE *f = fopen(path, "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, got);
    fclose(f);
    return out;
}

int write_all(const std::string &path, const std::string &a, const std::string &b)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    // && fixes the order: a (the tag) goes in front of b (the frames), and b is not tried when a
    // fails. A short write counts as a failure.
    int result = (write(fd, a.data(), a.size()) == (ssize_t)a.size() &&
                  write(fd, b.data(), b.size()) == (ssize_t)b.size())
                     ? 0
                     : -1;
    close(fd);
    return result;
}

TagLib::String utf8(const std::string &s)
{
    // The encoding must be named, since TagLib otherwise takes a std::string as Latin-1 and the
    // Chinese artist names would be garbled.
    return TagLib::String(s, TagLib::String::UTF8);
}

/* Track i: artist i / 50, album i / 10 (the first album of every artist is
 * called "Greatest Hits", so album names repeat across artists), genre by
 * artist, year by album; every seventh artist has a Chinese name. Folders:
 * music/<letter>/<artist>/<album>/<nn> <title>.mp3. */
int make_files(const std::string &music, int n, const std::string &frames)
{
    std::string last_dir;
    for (int i = 0; i < n; i++) {
        // Example for i = 1234: artist 24, album 123, in_artist 3. As 24 % 7 is 3 the name is the
        // Chinese one with 00024; then "Album 000123", "Genre 08", year 1963, and the file
        // y/artist00024/album000123/04 Track 001234.mp3 under music.
        int artist = i / (kTracksPerAlbum * kAlbumsPerArtist);
        int album = i / kTracksPerAlbum;
        int in_artist = album % kAlbumsPerArtist;
        char artist_name[64], album_name[64], genre[32], title[32], year[8];
        if (artist % 7 == 3)
            snprintf(artist_name, sizeof artist_name, "歌手 %05d", artist);
        else
            snprintf(artist_name, sizeof artist_name, "Artist %05d", artist);
        if (in_artist == 0)
            snprintf(album_name, sizeof album_name, "Greatest Hits");
        else
            snprintf(album_name, sizeof album_name, "Album %06d", album);
        snprintf(genre, sizeof genre, "Genre %02d", artist % kGenres);
        snprintf(title, sizeof title, "Track %06d", i);
        snprintf(year, sizeof year, "%d", 1960 + album % 60);

        TagLib::ID3v2::Tag tag;
        tag.setTitle(utf8(title));
        tag.setArtist(utf8(artist_name));
        tag.setAlbum(utf8(album_name));
        tag.setGenre(utf8(genre));
        tag.setYear((unsigned int)atoi(year));
        /* ID3v2.3 writes the year as TYER, the frame the MP3 decoder reads. */
        TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v3);

        char dir[512];
        // Built from the numbers, not the names, so the many albums called "Greatest Hits" still
        // get a folder each.
        snprintf(dir, sizeof dir, "%s/%c/artist%05d/album%06d", music.c_str(),
                 'a' + artist % 26, artist, album);
        // Tracks of one album follow each other, so comparing with the last folder is enough to
        // make each folder once per ten files. The parents may not exist yet, and file_mkdir is
        // relied on to make them too.
        if (last_dir != dir) {
            if (file_mkdir(dir) != 0)
                return -1;
            last_dir = dir;
        }
        char path[640];
        snprintf(path, sizeof path, "%s/%02d %s.mp3", dir, i % kTracksPerAlbum, title);
        // The rendered tag can contain zero bytes, so its length is passed along instead of
        // relying on a terminator.
        if (write_all(path, std::string(bytes.data(), bytes.size()), frames) != 0)
            return -1;
    }
    return 0;
}

// Returns the first column of a one-row result as an int, or -1 when the query fails, gives
// another number of rows or gives NULL. run_one also uses it to fetch an artist id.
int count_of(const char *sql)
{
    db_res *res = NULL;
    int count = -1;
    if (db_exec(library_db, sql, &res) == 0 && res->row_count == 1 && res->rows[0][0])
        count = atoi(res->rows[0][0]);
    db_free_res(res);
    return count;
}

/* Median time of kRuns runs of one query (building the full result, as
 * the browser does, and freeing it). */
void time_query(const char *format, int artist_id, int64_t *us, int *rows)
{
    // Formatted once and outside the timed part, so the figures hold no formatting cost.
    char *sql = db_mprintf(format, artist_id);
    std::vector<int64_t> times;
    *rows = -1;
    for (int r = 0; r < kRuns; r++) {
        db_res *res = NULL;
        int64_t start = now_us();
        int rc = db_exec(library_db, sql, &res);
        // The clock is read before db_free_res, so the sample covers db_exec with the building of
        // its rows.
        times.push_back(now_us() - start);
        *rows = rc == 0 ? (int)res->row_count : -1;
        db_free_res(res);
    }
    db_free(sql);
    // Times of 9, 4, 5, 4 and 6 sort to 4, 4, 5, 6, 9 and give 5, so one slow first run does not
    // move the figure.
    std::sort(times.begin(), times.end());
    *us = times[times.size() / 2];
}

/* One whole run in the child process. */
void run_one(int n, const std::string &frames, const std::string &base, RunResult *out)
{
    memset(out, 0, sizeof *out);
    out->n = n;
    std::string dir = base + "/n" + std::to_string(n);
    std::string music = dir + "/music";
    file_remove(dir.c_str());
    if (file_mkdir(music.c_str()) != 0 || chdir(dir.c_str()) != 0) {
        fprintf(stderr, "cannot make %s\n", music.c_str());
        return;
    }

    int64_t start = now_us();
    if (make_files(music, n, frames) != 0) {
        fprintf(stderr, "cannot write the files of N = %d\n", n);
        return;
    }
    out->make_us = now_us() - start;

    snprintf(cfg_library_path, sizeof cfg_library_path, "%s", music.c_str());
    if (audio_init() != 0 || library_open() != 0) {
        fprintf(stderr, "cannot start the decoders or open the library\n");
        return;
    }
    start = now_us();
    int scanned = library_scan();
    out->scan_us = now_us() - start;

    out->tracks = count_of("SELECT count(*) FROM orvop_tracks;");
    start = now_us();
    int updated = library_update();
    out->update_us = now_us() - start;
    out->update_tracks = count_of("SELECT count(*) FROM orvop_tracks;");
    out->artists = count_of("SELECT count(*) FROM orvop_artists;");
    out->albums = count_of("SELECT count(*) FROM orvop_albums;");
    /* The artist in the middle of the name order, as a user might pick. */
    int artist_id = count_of("SELECT id FROM orvop_artists ORDER BY name LIMIT 1 "
                             "OFFSET (SELECT count(*) / 2 FROM orvop_artists);");
    for (int q = 0; q < kQueryCount; q++)
        time_query(kQueries[q].sql, artist_id, &out->query_us[q], &out->query_rows[q]);

    library_close();
    audio_exit();
    struct stat st;
    if (stat("library.db", &st) == 0)
        out->db_bytes = st.st_size;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    out->rss_kib = usage.ru_maxrss;
    out->ok = scanned == 0 && out->tracks == n && updated == 0 && out->update_tracks == n;
    if (chdir(base.c_str()) == 0)
        file_remove(dir.c_str());
}

/* Milliseconds with three decimals, from microseconds. */
std::string ms(int64_t us)
{
    char buf[32];
    // The zero padding keeps the decimals right: 5007 gives "5.007". Given milliseconds instead,
    // the same split yields seconds, which main uses for its make and scan columns.
    snprintf(buf, sizeof buf, "%lld.%03lld", (long long)(us / 1000), (long long)(us % 1000));
    return buf;
}

/* A ratio a/b with two decimals. */
std::string ratio(int64_t a, int64_t b)
{
    if (b <= 0)
        return "-";
    // Adding half of b rounds to nearest: 5 / 3 gives (500 + 1) / 3 = 167, printed as "1.67",
    // where plain division would give 1.66.
    int64_t hundredths = (a * 100 + b / 2) / b;
    char buf[32];
    snprintf(buf, sizeof buf, "%lld.%02lld", (long long)(hundredths / 100),
             (long long)(hundredths % 100));
    return buf;
}

} // namespace

int main(int argc, char **argv)
{
    const char *frames_path = NULL;
    std::vector<int> sizes;
    bool large = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--large") == 0)
            large = true;
        else if (!frames_path)
            frames_path = argv[i];
        else if (atoi(argv[i]) > 0)
            sizes.push_back(atoi(argv[i]));
    }
    if (!frames_path) {
        fprintf(stderr, "usage: %s FRAMES.mp3 [--large] [N...]\n", argv[0]);
        return 2;
    }
    if (sizes.empty())
        sizes = {1000, 10000};
    if (large)
        sizes.push_back(100000);
    std::string frames = read_all(frames_path);
    if (frames.empty()) {
        fprintf(stderr, "cannot read %s\n", frames_path);
        return 1;
    }

    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvo-bench-library-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 1;
    }
    std::string base = buf.data();

    std::vector<RunResult> results;
    for (int n : sizes) {
        int fds[2];
        if (pipe(fds) != 0) {
            perror("pipe");
            return 1;
        }
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            RunResult r;
            run_one(n, frames, base, &r);
            ssize_t put = write(fds[1], &r, sizeof r);
            _exit(put == (ssize_t)sizeof r ? 0 : 1);
        }
        close(fds[1]);
        RunResult r;
        memset(&r, 0, sizeof r);
        ssize_t got = read(fds[0], &r, sizeof r);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (got != (ssize_t)sizeof r)
            r.ok = 0;
        r.n = n;
        results.push_back(r);
    }
    file_remove(base.c_str());

    printf("Library scan: %lld-byte MP3 frames behind ID3v2.3 tags; %d tracks per album, "
           "%d albums per artist; files freshly written (in the page cache)\n\n",
           (long long)frames.size(), kTracksPerAlbum, kAlbumsPerArtist);
    printf("%8s %8s %8s %8s %8s %8s %9s %9s %9s %9s %10s %11s %4s\n", "N", "artists",
           "albums", "make s", "scan s", "files/s", "us/file", "vs first", "update s",
           "vs scan", "db KiB", "peak KiB", "ok");
    int64_t first_per_file = 0;
    for (const RunResult &r : results) {
        int64_t per_file = r.n > 0 ? r.scan_us / r.n : 0;
        if (first_per_file == 0)
            first_per_file = per_file;
        int64_t rate = r.scan_us > 0 ? (int64_t)r.n * 1000000 / r.scan_us : 0;
        printf("%8d %8d %8d %8s %8s %8lld %9lld %9s %9s %9s %10lld %11lld %4s\n", r.n,
               r.artists, r.albums, ms(r.make_us / 1000).c_str(), ms(r.scan_us / 1000).c_str(),
               (long long)rate, (long long)per_file, ratio(per_file, first_per_file).c_str(),
               ms(r.update_us / 1000).c_str(), ratio(r.update_us, r.scan_us).c_str(),
               (long long)(r.db_bytes / 1024), (long long)r.rss_kib, r.ok ? "yes" : "NO");
    }

    printf("\nBrowser queries, whole result built as the browser does (median of %d, ms; "
           "rows in brackets)\n\n%8s", kRuns, "N");
    for (int q = 0; q < kQueryCount; q++)
        printf(" %20s", kQueries[q].label);
    printf("\n");
    for (const RunResult &r : results) {
        printf("%8d", r.n);
        for (int q = 0; q < kQueryCount; q++) {
            std::string cell = ms(r.query_us[q]) + " [" + std::to_string(r.query_rows[q]) + "]";
            printf(" %20s", cell.c_str());
        }
        printf("\n");
    }

    printf("\nGoals: >= 2000 files/s at 10000 files; scan time linear in N (us/file steady);"
           " first screen of any level <= 50 ms at 10000 tracks; an update while no file"
           " changed <= 1/10 of the full scan's time at 10000 files\n");
    for (const RunResult &r : results) {
        if (r.n != 10000)
            continue;
        int64_t rate = r.scan_us > 0 ? (int64_t)r.n * 1000000 / r.scan_us : 0;
        int64_t slowest = 0;
        for (int q = 0; q < kQueryCount; q++)
            slowest = std::max(slowest, r.query_us[q]);
        printf("  at 10000: %lld files/s (%s), slowest query %s ms (%s), unchanged update %s s "
               "= %s of the scan (%s)\n",
               (long long)rate, rate >= 2000 ? "met" : "NOT met", ms(slowest).c_str(),
               slowest <= 50000 ? "met" : "NOT met", ms(r.update_us / 1000).c_str(),
               ratio(r.update_us, r.scan_us).c_str(),
               r.update_us * 10 <= r.scan_us ? "met" : "NOT met");
    }
    for (const RunResult &r : results)
        if (!r.ok)
            return 1;
    return 0;
}
