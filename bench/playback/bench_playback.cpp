/* Playback benchmark. Counts the instructions of the whole player playing a
 * 30-second MP3 headless on the now-playing screen (VELK_AUDIO=null, under
 * callgrind) against those of decoding the same file alone, and measures the
 * player's peak resident memory in a run without instrumentation
 * (/usr/bin/time -v). Goals: at most 10 % more instructions than decoding,
 * at most 16 MB resident. Prints the figures; does not fail on them.
 * Usage: bench-playback DIST FILE.mp3   (bench-playback --decode FILE: the
 * decoding alone, run by the benchmark itself under callgrind). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libs/audio/audio.h"

/* Seconds of audio in the benchmark file; the player plays it once. */
static const int bench_seconds = 30;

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
    spit(prog + "/config.txt",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<cfg version=\"0.1\">\r\n\t<vol>30</vol>\r\n"
         "\t<display_off_timeout>0</display_off_timeout>\r\n\t<lang>en</lang>\r\n"
         "\t<playback_order>normal</playback_order>\r\n\t<library_path>" + tmp +
         "</library_path>\r\n</cfg>\r\n");
    /* Start-up under callgrind takes a few seconds of the script's clock. */
    spit(tmp + "/input.txt", "38000 press 0x100\n");
    const std::string env = "cd '" + prog + "' && VELK_VIDEO=headless VELK_AUDIO=null VELK_INPUT='" + tmp +
                            "/input.txt' ORVO_UPDATE_HOST=127.0.0.1:9 ";
    const std::string args = " '" + tmp + "/missing.mp3' '" + file + "'";

    if (run("valgrind --tool=callgrind --callgrind-out-file=" + tmp + "/cg.decode --log-file=" + tmp +
            "/decode.log '" + self + "' --decode '" + file + "' > /dev/null") != 0)
        return 1;
    if (run(env + "valgrind --tool=callgrind --callgrind-out-file=" + tmp + "/cg.player --log-file=" + tmp +
            "/player.log ./orvo-player" + args + " 2> /dev/null") != 0)
        return 1;
    if (run(env + "/usr/bin/time -v -o '" + tmp + "/time.txt' ./orvo-player" + args + " 2> /dev/null") != 0)
        return 1;

    long long dec = collected(tmp + "/decode.log"), ply = collected(tmp + "/player.log");
    long long kb = peak_kb(tmp + "/time.txt");
    printf("playback of %d s of MP3, headless, now-playing screen\n", bench_seconds);
    printf("  decoding alone:   %lld instructions, %lld per second of audio\n", dec, dec / bench_seconds);
    printf("  whole player:     %lld instructions, %lld per second of audio\n", ply, ply / bench_seconds);
    if (dec > 0)
        printf("  ratio player / decoding: %lld.%03lld (goal at most 1.100)\n", ply / dec,
               (ply % dec) * 1000 / dec);
    printf("  player peak resident memory: %lld kB (goal at most %d kB)\n", kb, 16 * 1024);
    run("rm -rf '" + tmp + "'");
    return 0;
}
