/* Fuzz target "resume": bytes are parsed as the resume file. A file that
 * parses gives a track that the writer would write again (one line, not
 * empty, no carriage return) and a position that is not negative; the
 * target aborts when not. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "player/shell/resume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char track[512];
    int32_t pos = -1;
    if (size > RESUME_MAX_BYTES)
        return 0;
    if (resume_parse((const char *)data, (unsigned int)size, track, sizeof track, &pos) != 0)
        return 0;
    size_t n = strlen(track);
    if (n == 0 || n >= sizeof track || memchr(track, '\n', n) || memchr(track, '\r', n) || pos < 0)
        abort();
    return 0;
}
