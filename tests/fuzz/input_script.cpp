/* Fuzz target: the scripted input format (VELK_INPUT) through its parser,
 * then its events through the key and touch polls on the fake clock, which
 * runs in growing steps up to the end of the clock's range within a bounded
 * number of polls.
 *
 * Screenshot lines write a picture each, so only the first one of the
 * polled script stays; its picture goes to a folder of this process, which
 * must then hold nothing but plain "<name>.png" files. The whole input is
 * parsed as it is first.
 *
 * Checked: refused lines are no more than lines, and no more once lines
 * are blanked; keys reported as gone
 * down are among the keys reported down or repeating; touch events have a
 * known kind and are no more than the script's lines. Afterwards every key
 * is released and every queue drained, so each input starts alike. */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/input.h"
#include "platform/velk_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

const int kPolls = 256;          /* key polls per input */
const int kTouchesPerPoll = 8;   /* touch polls after each key poll */
const int kFirstStepMs = 16;     /* clock step, doubled every 8 polls */

char script_shots[] = "/tmp/orvo-fuzz-shots-XXXXXX";
bool script_ready;

/* Removes the pictures; with remove_dir the folder too. Aborts on anything
 * that a screenshot line should never have made. */
void shots_clean(bool remove_dir)
{
    DIR *d = opendir(script_shots);
    if (!d)
        abort();
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = std::string(script_shots) + "/" + name;
        if (name[0] == '.' || name.size() < 5 || name.compare(name.size() - 4, 4, ".png") != 0 ||
            unlink(path.c_str()) != 0)
            abort();
    }
    closedir(d);
    if (remove_dir)
        rmdir(script_shots);
}

void shots_remove(void)
{
    shots_clean(true);
}

void set_up(void)
{
    if (!mkdtemp(script_shots))
        abort();
    setenv("VELK_SHOTS", script_shots, 1);
    atexit(shots_remove);
    script_ready = true;
}

/* Words of one line as the parser splits them, without its comment. */
bool is_shot_line(const std::string &line)
{
    std::string text = line.substr(0, line.find('#'));
    size_t i = 0;
    int word = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
            i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
            i++;
        if (i > start && ++word == 2)
            return text.compare(start, i - start, "shot") == 0;
    }
    return false;
}

/* The script with every screenshot line after the first blanked; *lines
 * gets the count of lines. */
std::string keep_one_shot(const std::string &script, size_t *lines)
{
    std::string out = script;
    bool shot_seen = false;
    size_t pos = 0;
    *lines = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        ++*lines;
        if (is_shot_line(out.substr(pos, end - pos))) {
            if (shot_seen)
                out.replace(pos, end - pos, end - pos, ' ');
            shot_seen = true;
        }
        pos = end + 1;
    }
    return out;
}

/* Releases every key and empties both queues. */
void input_drain(void)
{
    uint32_t keys[4];
    int x, y, type;
    velk_test_input_script(nullptr, 0);
    velk_test_key_up(0xFFFFFFFFu);
    key_check(keys);
    while (touch_check(&x, &y, &type)) {
    }
    if (keys[3] != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!script_ready)
        set_up();
    std::string script(reinterpret_cast<const char *>(data), size);
    size_t lines = 0;
    std::string polled = keep_one_shot(script, &lines);

    int refused = velk_test_input_script(script.data(), (unsigned int)script.size());
    if (refused < 0 || (size_t)refused > lines)
        abort();
    /* Blanked lines are gone, refused ones among them. */
    if (velk_test_input_script(polled.data(), (unsigned int)polled.size()) > refused)
        abort();

    velk_test_clock(1);
    size_t touches = 0;
    for (int i = 0; i < kPolls; i++) {
        uint32_t keys[4];
        key_check(keys);
        if ((keys[0] & keys[2]) != keys[0])
            abort();
        int x, y, type;
        for (int t = 0; t < kTouchesPerPoll && touch_check(&x, &y, &type); t++) {
            if (type != TOUCH_DOWN && type != TOUCH_MOVE && type != TOUCH_UP)
                abort();
            if (++touches > lines)
                abort();
        }
        int shift = i / 8 < 26 ? i / 8 : 26;
        velk_test_clock_advance(kFirstStepMs << shift);
    }
    input_drain();
    shots_clean(false);
    velk_test_clock(0);
    return 0;
}
