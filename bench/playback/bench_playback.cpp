/* Playback benchmark. Counts the instructions of the whole player (every
 * thread) playing a 30-second MP3 headless on the now-playing screen
 * (VELK_AUDIO=null, under callgrind) against those of decoding the same
 * audio, and measures the player's peak resident memory in a run without
 * instrumentation (/usr/bin/time -v). Prints the figures; does not fail on
 * them. Goals: during playback the player costs at most 10 % more
 * instructions than the decoding it does; at most 16 MB resident.
 * Playback is the stretch from a dump asked for a few seconds in (start-up
 * and the slide to the now-playing screen are over by then) to the end of
 * the track (callgrind dumps before play_end); within it the decoder's own
 * cost is the inclusive cost of mp3_read. Start-up ends with a dump after
 * main_start. Start-up and the
 * whole run are printed beside it. The decoding alone (bench-playback
 * --decode FILE, run under callgrind too) gives the instructions per second
 * of audio that turn the decoding of the stretch into seconds.
 * Usage: bench-playback DIST FILE.mp3 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libs/audio/audio.h"
#include "tests/common/config_text.h"

/* Seconds of audio in the benchmark file; the player plays it once. */
static const int bench_seconds = 30;
/* Wall-clock seconds after which the playback stretch is measured. */
static const int settle_seconds = 8;

static int decode_only(const char *path)
{
    if (audio_init() != 0)
        return 1;
    const decoder *d = audio_get_decoder(path);
    decoder_handle *h = d != nullptr ? d->open(path) : nullptr;
    if (h == nullptr) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    std::vector<char> buf(4096);
    long long bytes = 0;
    int r;
    while ((r = d->read(h, buf.data(), (unsigned int)buf.size())) > 0)
        bytes += r;
    d->close(h);
    audio_exit();
    printf("decoded %lld bytes\n", bytes);
    return 0;
}

static std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

static void spit(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f != nullptr) {
        fputs(text.c_str(), f);
        fclose(f);
    }
}

/* "Collected : N" of a callgrind log; -1 when missing. */
static long long collected(const std::string &log)
{
    std::string s = slurp(log);
    size_t at = s.find("Collected :");
    return at == std::string::npos ? -1 : atoll(s.c_str() + at + 11);
}

/* "Maximum resident set size (kbytes): N" of a time -v report; -1 when missing. */
static long long peak_kb(const std::string &log)
{
    std::string s = slurp(log);
    const char *key = "Maximum resident set size (kbytes):";
    size_t at = s.find(key);
    return at == std::string::npos ? -1 : atoll(s.c_str() + at + strlen(key));
}

/* The figure of the line of a callgrind_annotate report that names fn, or
 * -1 ("1,234,567 (12.3%)  file:fn(...) [object]"). */
static long long annotate_figure(const std::string &report, const std::string &fn)
{
    std::string s = slurp(report);
    size_t at = s.find(":" + fn + "(");
    if (at == std::string::npos)
        return -1;
    size_t line = s.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    long long v = 0;
    bool any = false;
    for (size_t i = line; i < at; i++) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            any = true;
        } else if (c != ',' && c != ' ') {
            break;
        }
    }
    return any ? v : -1;
}

/* "summary: N" or "totals: N" of one callgrind dump file; -1 when missing. */
static long long dump_total(const std::string &path)
{
    std::string s = slurp(path);
    for (const char *key : {"\nsummary: ", "\ntotals: "}) {
        size_t at = s.find(key);
        if (at != std::string::npos)
            return atoll(s.c_str() + at + strlen(key));
    }
    return -1;
}

/* The trigger line of one callgrind dump file ("desc: Trigger: ..."). */
static std::string dump_trigger(const std::string &path)
{
    std::string s = slurp(path);
    size_t at = s.find("desc: Trigger: ");
    if (at == std::string::npos)
        return "";
    size_t end = s.find('\n', at);
    return s.substr(at + 15, end == std::string::npos ? std::string::npos : end - at - 15);
}

static int run(const std::string &cmd)
{
    int r = system(cmd.c_str());
    if (r != 0)
        fprintf(stderr, "failed (%d): %s\n", r, cmd.c_str());
    return r;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--decode") == 0)
        return decode_only(argv[2]);
    if (argc != 3) {
        fprintf(stderr, "usage: %s DIST FILE.mp3\n", argv[0]);
        return 2;
    }
    char templ[] = "/tmp/orvo-bench-playback-XXXXXX";
    if (mkdtemp(templ) == nullptr)
        return 1;
    const std::string tmp = templ, dist = argv[1], file = argv[2], prog = tmp + "/prog";
    char self[1024];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';

    /* The program folder without earlier state; normal order. The entry
     * after the benchmark file cannot be opened, so playback stops after
     * the 30 s and the player idles until the quit key. */
    if (run("cp -r '" + dist + "' '" + prog + "' && rm -f '" + prog + "/config.txt' '" + prog +
            "/current.m3u' '" + prog + "/library.db'") != 0)
        return 1;
    spit(prog + "/config.txt", orvo_test::test_config(tmp).set("lang", "en").text());
    /* Start-up under callgrind takes a few seconds of the script's clock. */
    spit(tmp + "/input.txt", "45000 press 0x100\n");
    const std::string env = "cd '" + prog + "' && VELK_VIDEO=headless VELK_AUDIO=null VELK_INPUT='" + tmp +
                            "/input.txt' ORVO_UPDATE_HOST=127.0.0.1:9 ";
    const std::string args = " '" + tmp + "/missing.mp3' '" + file + "'";

    if (run("valgrind --tool=callgrind --callgrind-out-file=" + tmp + "/cg.decode --log-file=" + tmp +
            "/decode.log '" + self + "' --decode '" + file + "' > /dev/null") != 0)
        return 1;
    if (run("callgrind_annotate --inclusive=yes " + tmp + "/cg.decode > " + tmp + "/decode.txt 2>/dev/null") != 0)
        return 1;
    /* The player under callgrind in the background; a dump asked for once
     * start-up and the slide to the now-playing screen are long over opens
     * the playback stretch (the slide runs the loop without sleeping). */
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        std::string cmd = env + "exec valgrind --tool=callgrind --dump-after='main_start*' "
                                "--dump-before='play_end*' --callgrind-out-file=" + tmp +
                          "/cg.player --log-file=" + tmp + "/player.log ./orvo-player" + args +
                          " 2> /dev/null";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
        _exit(127);
    }
    sleep(settle_seconds);
    run("callgrind_control --dump=playback > /dev/null 2>&1");
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the player under callgrind failed\n");
        return 1;
    }
    if (run(env + "/usr/bin/time -v -o '" + tmp + "/time.txt' ./orvo-player" + args + " 2> /dev/null") != 0)
        return 1;

    /* The dumps in order: cg.player.1, .2, ...; the start-up ends with the
     * one made after main_start, the playback with the next one. */
    long long startup = 0, playback = -1, playback_decode = -1;
    int stage = 0;   /* 0 start-up, 1 settling, 2 playback, 3 done */
    for (int part = 1;; part++) {
        std::string f = tmp + "/cg.player." + std::to_string(part);
        if (access(f.c_str(), R_OK) != 0)
            break;
        std::string trigger = dump_trigger(f);
        if (stage == 0) {
            startup += dump_total(f);
            if (trigger.find("main_start") != std::string::npos)
                stage = 1;
        } else if (stage == 1 && trigger.find("playback") != std::string::npos) {
            stage = 2;
        } else if (stage == 2 && trigger.find("play_end") != std::string::npos) {
            stage = 3;
            playback = dump_total(f);
            if (run("callgrind_annotate --inclusive=yes " + f + " > " + tmp + "/playback.txt 2>/dev/null") == 0)
                playback_decode = annotate_figure(tmp + "/playback.txt", "mp3_read");
        }
    }

    long long dec = collected(tmp + "/decode.log"), ply = collected(tmp + "/player.log");
    long long dec_read = annotate_figure(tmp + "/decode.txt", "mp3_read");
    long long kb = peak_kb(tmp + "/time.txt");
    long long per_sec = dec_read > 0 ? dec_read / bench_seconds : -1;
    printf("playback of %d s of MP3, headless, now-playing screen (instructions counted by callgrind)\n",
           bench_seconds);
    printf("  decoding alone:      %lld instructions in all, %lld in the decoder: %lld per second of audio\n",
           dec, dec_read, per_sec);
    printf("  whole player:        %lld instructions in all; start-up %lld\n", ply, startup);
    if (playback > 0 && playback_decode > 0 && per_sec > 0) {
        long long secs_milli = playback_decode * 1000 / per_sec;
        printf("  during playback:     %lld instructions over %lld.%03lld s of audio, %lld per second "
               "(decoder %lld of them)\n",
               playback, secs_milli / 1000, secs_milli % 1000, playback * 1000 / secs_milli,
               playback_decode * 1000 / secs_milli);
        printf("  ratio player / decoding during playback: %lld.%03lld (goal at most 1.100)\n",
               playback / playback_decode, (playback % playback_decode) * 1000 / playback_decode);
    } else {
        printf("  during playback:     not measured (no dump at the end of the track)\n");
    }
    if (dec > 0)
        printf("  whole run / decoding alone: %lld.%03lld\n", ply / dec, (ply % dec) * 1000 / dec);
    printf("  player peak resident memory: %lld kB (goal at most %d kB)\n", kb, 16 * 1024);
    if (getenv("BENCH_KEEP") == nullptr)
        run("rm -rf '" + tmp + "'");
    else
        printf("  kept: %s\n", tmp.c_str());
    return 0;
}
