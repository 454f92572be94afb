/* Fuzz target "config": bytes are read as the configuration, written back
 * and read again. Whatever the bytes held, the written file must read
 * back whole, with the same values, and write out the same again; the
 * target aborts when not. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "player/shell/config.h"

namespace {

/* Every value of the configuration, as one text. */
std::string snapshot()
{
    std::string s;
    s += cfg_version;
    s += '\n' + std::to_string(cfg_vol);
    s += '\n' + std::string(cfg_skin_play);
    s += '\n' + std::string(cfg_skin_list);
    s += '\n' + std::to_string(cfg_display_off_timeout);
    s += '\n' + std::string(cfg_lang);
    s += '\n' + std::to_string(cfg_playback_order);
    s += '\n' + std::string(cfg_font);
    s += '\n' + std::string(cfg_library_path);
    s += '\n' + std::to_string(cfg_debug);
    return s;
}

char fuzz_saved[CFG_MAX_BYTES];
char fuzz_again[CFG_MAX_BYTES];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cfg_load_default();
    if (size <= CFG_MAX_BYTES)
        cfg_load_bytes((const char *)data, (unsigned int)size);
    const std::string values = snapshot();
    int n = cfg_save_bytes(fuzz_saved, sizeof fuzz_saved);
    if (n < 0)
        abort();

    /* Read back over other values, so that a key left out would show. */
    cfg_load_default();
    cfg_vol = -7;
    cfg_debug = -7;
    cfg_display_off_timeout = -7;
    cfg_playback_order = 1;
    strcpy(cfg_skin_play, "x");
    strcpy(cfg_skin_list, "x");
    strcpy(cfg_lang, "x");
    strcpy(cfg_font, "x");
    strcpy(cfg_library_path, "x");
    if (cfg_load_bytes(fuzz_saved, (unsigned int)n) != 0)
        abort();
    if (snapshot() != values)
        abort();
    int again = cfg_save_bytes(fuzz_again, sizeof fuzz_again);
    if (again != n || memcmp(fuzz_saved, fuzz_again, (size_t)n) != 0)
        abort();
    return 0;
}
