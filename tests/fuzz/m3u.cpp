/* Fuzz target "m3u": bytes through the playlist file reader. Every entry
 * must be a path without a line end or a zero byte, no longer than a line
 * with the folder in front, and absolute; there cannot be more entries
 * than lines. The target aborts when not. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>


#include "player/lists/m3u.h"

namespace {

const char fuzz_folder[] = "/music/lists";

struct Entries {
    unsigned int count;
    unsigned int longest;
};

void check_entry(const char *path, void *user)
{
    Entries *e = (Entries *)user;
    size_t n = strlen(path);
    if (n == 0 || path[0] != '/' || strchr(path, '\r') != nullptr || strchr(path, '\n') != nullptr)
        abort();
    if (n > sizeof fuzz_folder + M3U_MAX_LINE)
        abort();
    e->count++;
    if (n > e->longest)
        e->longest = (unsigned int)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > M3U_MAX_BYTES)
        return 0;
    Entries e = {0, 0};
    m3u_parse((const char *)data, (unsigned int)size, fuzz_folder, check_entry, &e);
    /* Each entry ends at a line end or after M3U_MAX_LINE bytes. */
    unsigned int lines = 0, run = 0;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\r' || data[i] == '\n') {
            run = 0;
            continue;
        }
        if (run == 0)
            lines++;
        run = run + 1 == M3U_MAX_LINE ? 0 : run + 1;
    }
    if (e.count > lines)
        abort();
    return 0;
}
