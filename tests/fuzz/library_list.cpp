/* Fuzz target "library_list": bytes are the library's file list as a
 * library.db from the card may hold it, one line of orvop_file_state per
 * text line, its fields split by tabs: path, mtime, size, kind, artist,
 * album, genre, year (a field left out is SQL NULL; each goes in as text, so
 * a number becomes an integer and anything else stays text). A path that
 * begins with "$/" names a file of the target's own library folder: two
 * tagged MP3 files with one artist in two spellings, an untagged one and a
 * playlist. The list replaces the one a first update wrote; then the update
 * runs on it. Whatever the list holds, the update succeeds and leaves
 * exactly what a full rebuild of the folder gives, list included, and a
 * second update opens no file; the target aborts when not. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libs/audio/audio.h"
#include "libs/db/db.h"
#include "platform/file.h"
#include "platform/velk_test.h"
#include "player/library/library.h"
#include "player/shell/config.h"
#include "tests/library/id3_tag.h"
#include "tests/library/library_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::string fuzz_music;                        /* the library folder */
std::vector<library_test::Rows> fuzz_rebuilt;  /* what a full rebuild gives */
int fuzz_opens;

void count_open(const char *path)
{
    (void)path;
    fuzz_opens++;
}

void put(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        abort();
    fclose(f);
}

/* Eight silent MPEG-1 layer III frames, 128 kbit/s at 44.1 kHz. */
std::string silent_frames()
{
    std::string frame("\xFF\xFB\x90\x64", 4);
    frame.resize(417, '\0');
    std::string out;
    for (int i = 0; i < 8; i++)
        out += frame;
    return out;
}

/* The working folder with library.db and the library folder, made once. */
void set_up()
{
    char templ[] = "/tmp/orvo-fuzz-library-XXXXXX";
    if (!mkdtemp(templ) || chdir(templ) != 0)
        abort();
    fuzz_music = std::string(templ) + "/music";
    if (file_mkdir((fuzz_music + "/b").c_str()) != 0)
        abort();
    put(fuzz_music + "/a.mp3",
        library_test::id3v2({"A", "The Band", "First", "Rock", "2001"}) + silent_frames());
    put(fuzz_music + "/b/c.mp3",
        library_test::id3v2({"C", "THE BAND", "first", "rock", "2001"}) + silent_frames());
    put(fuzz_music + "/b/untagged.mp3", silent_frames());
    put(fuzz_music + "/list.m3u", "a.mp3\n");
    snprintf(cfg_library_path, sizeof cfg_library_path, "%s", fuzz_music.c_str());
    if (audio_init() != 0 || library_open() != 0 || library_scan() != 0)
        abort();
    fuzz_rebuilt = library_test::library_content(library_db);
    library_close();
    file_test_set_open_hook(count_open);
}

/* The fields of one line: text up to each tab, none where the line ends
 * first. */
std::vector<std::string> fields(const std::string &line, std::vector<bool> *present)
{
    std::vector<std::string> out(8);
    present->assign(8, false);
    size_t at = 0;
    for (size_t i = 0; i < 8 && at <= line.size(); i++) {
        size_t tab = line.find('\t', at);
        size_t end = tab == std::string::npos ? line.size() : tab;
        out[i] = line.substr(at, end - at);
        (*present)[i] = true;
        at = end + 1;
    }
    if (out[0].compare(0, 2, "$/") == 0)
        out[0] = fuzz_music + out[0].substr(1);
    return out;
}

/* Puts the lines of the input in place of the list; false when SQLite
 * refuses them (two lines of one path, say). */
bool replace_list(const std::string &text)
{
    if (db_exec(library_db, "DELETE FROM orvop_file_state;", NULL) != 0)
        abort();
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        std::vector<bool> present;
        std::vector<std::string> f = fields(line, &present);
        const char *v[8];
        for (int i = 0; i < 8; i++)
            v[i] = present[(size_t)i] ? f[(size_t)i].c_str() : NULL;
        char *sql = db_mprintf("INSERT INTO orvop_file_state(path, mtime, size, kind, artist, "
                               "album, genre, year) VALUES(%Q, %Q, %Q, %Q, %Q, %Q, %Q, %Q);",
                               v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        int result = db_exec(library_db, sql, NULL);
        db_free(sql);
        if (result != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzz_music.empty())
        set_up();
    unlink("library.db");
    if (library_open() != 0 || library_update() != 0)
        abort();
    std::string text((const char *)data, size);
    if (text.find('\0') == std::string::npos && replace_list(text)) {
        fuzz_opens = 0;
        if (library_update() != 0 || library_test::library_content(library_db) != fuzz_rebuilt)
            abort();
        fuzz_opens = 0;
        if (library_update() != 0 || fuzz_opens != 0)
            abort();
    }
    library_close();
    return 0;
}
