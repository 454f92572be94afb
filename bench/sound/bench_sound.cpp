/* Resampler benchmark of the sound output. Converts music of 48000 Hz to
 * the WAV sink's 44100 Hz and prints the signal-to-noise ratio against
 * sox's very high quality converter (`sox rate -v`, kept as floating point):
 *   - speexdsp's resampler alone, before any rounding to 16 bits, at the
 *     qualities around the one the sound output uses;
 *   - the sound output itself: the music played through libvelk's WAV sink
 *     in real time (16-bit, as heard), beside what rounding sox's own
 *     output to 16 bits costs, which no 16-bit output can beat.
 * For music band-limited at 20 kHz (as recordings and encoders leave it) and
 * for the full band, the latter also compared below 20 kHz only (both
 * outputs through sox's low-pass filter), which tells how much of the
 * difference lies in the band where the converters' filters cut off.
 * Prints the figures; does not fail on them. Goal: 90 dB or more for the
 * resampler on the band-limited music.
 * Usage: bench-sound DIR (the files of make-music.sh; sox on the PATH) */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <speex/speex_resampler.h>

#include "platform/internal.h"
#include "platform/sound.h"

/* Frames left out at each end: the converters' edges differ. */
static const long edge_frames = 3000;

/* The samples of a WAV file of 16-bit integers or 32-bit floats, scaled to
 * -1..1, and its rate; empty when it cannot be read. */
static std::vector<float> read_wav(const std::string &path, int *rate)
{
    std::vector<float> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    std::vector<unsigned char> b;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    int bits = 0;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        uint32_t size;
        memcpy(&size, &b[pos + 4], 4);
        if (memcmp(&b[pos], "fmt ", 4) == 0 && pos + 24 <= b.size()) {
            uint32_t r;
            uint16_t bps;
            memcpy(&r, &b[pos + 12], 4);
            memcpy(&bps, &b[pos + 22], 2);
            *rate = (int)r;
            bits = bps;
        } else if (memcmp(&b[pos], "data", 4) == 0) {
            size_t end = pos + 8 + size > b.size() ? b.size() : pos + 8 + size;
            for (size_t at = pos + 8; at + (size_t)bits / 8 <= end; at += (size_t)bits / 8) {
                if (bits == 16) {
                    int16_t v;
                    memcpy(&v, &b[at], 2);
                    out.push_back(v / 32768.0f);
                } else if (bits == 32) {
                    float v;
                    memcpy(&v, &b[at], 4);
                    out.push_back(v);
                }
            }
            break;
        }
        pos += 8 + size + (size & 1);
    }
    return out;
}

/* Signal-to-noise ratio in dB of got against want (stereo), got shifted
 * by shift frames, away from the edges. */
static double snr(const std::vector<float> &want, const std::vector<float> &got, long shift)
{
    double signal = 0, noise = 0;
    long frames = (long)want.size() / 2;
    for (long f = edge_frames; f < frames - edge_frames; f++) {
        for (int c = 0; c < 2; c++) {
            long g = (f + shift) * 2 + c;
            double w = want[f * 2 + c], d = w - (g >= 0 && g < (long)got.size() ? got[g] : 0);
            signal += w * w;
            noise += d * d;
        }
    }
    return noise > 0 ? 10 * log10(signal / noise) : 999;
}

/* The best SNR over shifts of a few frames (an output that starts late). */
static double best_snr(const std::vector<float> &want, const std::vector<float> &got)
{
    double best = -999;
    for (long shift = -4; shift <= 64; shift++) {
        double s = snr(want, got, shift);
        if (s > best)
            best = s;
    }
    return best;
}

/* speexdsp at quality q on floats: no rounding to 16 bits. */
static std::vector<float> resample(const std::vector<float> &in, int from, int to, int q)
{
    int err = 0;
    SpeexResamplerState *st = speex_resampler_init(2, (spx_uint32_t)from, (spx_uint32_t)to, q, &err);
    std::vector<float> out;
    if (st == nullptr)
        return out;
    speex_resampler_skip_zeros(st);
    std::vector<float> padded(in);
    padded.resize(in.size() + 2 * (size_t)speex_resampler_get_input_latency(st) + 64, 0.0f);
    out.resize(padded.size() * (size_t)to / (size_t)from + 64);
    spx_uint32_t in_len = (spx_uint32_t)(padded.size() / 2), out_len = (spx_uint32_t)(out.size() / 2);
    speex_resampler_process_interleaved_float(st, padded.data(), &in_len, out.data(), &out_len);
    out.resize((size_t)out_len * 2);
    speex_resampler_destroy(st);
    return out;
}

static void put32(FILE *f, uint32_t v)
{
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    fwrite(b, 1, 4, f);
}

/* Writes stereo floats as a 32-bit floating-point WAV file of rate. */
static bool write_float_wav(const std::string &path, const std::vector<float> &pcm, int rate)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    uint32_t data = (uint32_t)(pcm.size() * 4);
    fwrite("RIFF", 1, 4, f);
    put32(f, 36 + data);
    fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put32(f, 3 | 2u << 16);                  /* IEEE float, 2 channels */
    put32(f, (uint32_t)rate);
    put32(f, (uint32_t)rate * 8);
    put32(f, 8 | 32u << 16);                 /* 8 bytes a frame, 32 bits */
    fwrite("data", 1, 4, f);
    put32(f, data);
    fwrite(pcm.data(), 4, pcm.size(), f);
    return fclose(f) == 0;
}

/* pcm (44100 Hz) through sox's low-pass filter at 20 kHz; empty when sox
 * fails. */
static std::vector<float> below_20k(const std::vector<float> &pcm, const std::string &dir)
{
    std::string in = dir + "/cut-in.wav", out = dir + "/cut-out.wav";
    std::vector<float> cut;
    if (write_float_wav(in, pcm, 44100) &&
        system(("sox -D -V1 '" + in + "' -e floating-point -b 32 '" + out + "' sinc -20000").c_str()) == 0) {
        int rate = 0;
        cut = read_wav(out, &rate);
    }
    unlink(in.c_str());
    unlink(out.c_str());
    return cut;
}

/* The music fed to the sound output's callback, 4096 bytes a call, then
 * silence. */
struct Feed {
    std::vector<int16_t> pcm;
    size_t at = 0;
    std::atomic<bool> done{false};
};

static int feed_cb(void *user, void *buffer, unsigned int bytes)
{
    Feed *f = (Feed *)user;
    sound_set_channels(2);
    sound_set_rate(48000);
    size_t n = bytes / 2;
    if (f->at + n > f->pcm.size())
        n = f->pcm.size() - f->at;
    memcpy(buffer, f->pcm.data() + f->at, n * 2);
    f->at += n;
    if (f->at >= f->pcm.size())
        f->done = true;
    return 0;
}

/* The music through the real sound output's WAV sink, in real time. */
static std::vector<float> through_wav_sink(const std::vector<float> &music, const std::string &dir)
{
    Feed feed;
    for (float v : music)
        feed.pcm.push_back((int16_t)lrintf(v * 32768.0f));
    std::string wav = dir + "/played.wav";
    setenv("VELK_AUDIO", ("wav:" + wav).c_str(), 1);
    if (sound_open(feed_cb, &feed) != 0)
        return {};
    while (!feed.done)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    /* What was queued plays out. */
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sound_close();
    int rate = 0;
    std::vector<float> out = read_wav(wav, &rate);
    unlink(wav.c_str());
    return out;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR (made by make-music.sh)\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const char *const names[] = {"music", "music-fullband"};
    std::vector<float> music[2], ref[2];
    for (int i = 0; i < 2; i++) {
        int r_music = 0, r_ref = 0;
        music[i] = read_wav(dir + "/" + names[i] + ".wav", &r_music);
        ref[i] = read_wav(dir + "/" + names[i] + "-ref.wav", &r_ref);
        if (music[i].empty() || ref[i].empty() || r_music != 48000 || r_ref != 44100) {
            fprintf(stderr, "cannot read %s/%s.wav (48000 Hz) and its reference (44100 Hz)\n",
                    dir.c_str(), names[i]);
            return 1;
        }
    }

    printf("48000 -> 44100 Hz against sox rate -v: 6 s of music (sawtooth chord, square lead,\n"
           "bass, pink noise, drum hits), signal-to-noise ratio in dB\n\n");
    std::vector<float> ref_cut = below_20k(ref[1], dir);
    printf("%-40s %14s %10s %18s\n", "", "up to 20 kHz", "full band", "... below 20 kHz");
    for (int q = 5; q <= 10; q++) {
        char label[64];
        snprintf(label, sizeof label, "speexdsp quality %d%s", q,
                 q == SOUND_RESAMPLE_QUALITY ? " (the sound output's)" : "");
        std::vector<float> full = resample(music[1], 48000, 44100, q);
        printf("%-40s %14.1f %10.1f %18.1f\n", label, best_snr(ref[0], resample(music[0], 48000, 44100, q)),
               best_snr(ref[1], full), best_snr(ref_cut, below_20k(full, dir)));
    }
    std::vector<float> rounded[2];
    for (int i = 0; i < 2; i++)
        for (float v : ref[i])
            rounded[i].push_back(lrintf(v * 32768.0f) / 32768.0f);
    printf("%-40s %14.1f %10.1f\n", "the sound output, 16 bits (WAV sink)",
           best_snr(ref[0], through_wav_sink(music[0], dir)), best_snr(ref[1], through_wav_sink(music[1], dir)));
    printf("%-40s %14.1f %10.1f\n", "sox's own output rounded to 16 bits", best_snr(ref[0], rounded[0]),
           best_snr(ref[1], rounded[1]));
    printf("\ngoal: 90 dB or more for the resampler up to 20 kHz\n");
    return 0;
}
