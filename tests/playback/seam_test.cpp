/* A track that ends by itself is heard to its last frame at its own pitch
 * when the next one has another rate or channel count: the real orvo-player
 * plays a 2.04 s tone of 1 kHz and then a 1 s tone of 2.5 kHz into a WAV file
 * (44100 Hz stereo), for a table of seams. The output is cut in 10 ms
 * windows whose pitch is measured from the zero crossings: every window of
 * the first tone, its last one included, is at 1 kHz, and every window of
 * the second at 2.5 kHz. Each run prints where the tones lie. The same holds
 * for the two tones as the streams of one chained Ogg Vorbis file. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fixtures.h"
#include "tests/common/player_test.h"

using orvo_test::playback_fixture;

namespace {

const long kOutRate = 44100;          /* the WAV sink's rate */
const long kWindow = kOutRate / 100;  /* 10 ms */
const double kAmplitude = 16384;      /* the tones are at half of full scale */

/* Pitch of the left channel over frames [from, from + kWindow), from the
 * times of its upward zero crossings (between samples, by straight lines);
 * 0 with fewer than two crossings. */
double pitch(const std::vector<int16_t> &s, long from)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (long f = from + 1; f < from + kWindow && (size_t)f * 2 < s.size(); f++) {
        int a = s[(f - 1) * 2], b = s[f * 2];
        /* A sample of exactly 0 is a crossing when the wave goes on up,
         * not when silence follows. */
        bool rises = b > 0 || (b == 0 && (size_t)(f + 1) * 2 < s.size() && s[(f + 1) * 2] > 0);
        if (a < 0 && rises) {
            double t = f - 1 + (double)-a / (b - a);
            if (crossings++ == 0)
                first = t;
            last = t;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) * (double)kOutRate / (last - first);
}

/* Root mean square of the left channel over the window at from. */
double level(const std::vector<int16_t> &s, long from)
{
    double sum = 0;
    for (long f = from; f < from + kWindow && (size_t)f * 2 < s.size(); f++)
        sum += (double)s[f * 2] * s[f * 2];
    return sqrt(sum / kWindow);
}

/* The frame at or after from where a tone starts, or -1: the tones start
 * at phase 0 and reach half their amplitude (a quarter of full scale) 30
 * degrees later, in the fourth frame at 1 kHz and the second at 2.5 kHz. */
long onset(const std::vector<int16_t> &s, long from, double freq)
{
    for (long f = from; (size_t)f * 2 < s.size(); f++)
        if (abs(s[f * 2]) >= 8192)
            return f - (long)(kOutRate / freq / 12 + 0.5);
    return -1;
}

struct Seam {
    const char *first, *second;
    const char *chained;   /* the two in one file, played alone; or none */
};

void PrintTo(const Seam &seam, std::ostream *os)
{
    *os << seam.first << " -> " << seam.second;
    if (seam.chained)
        *os << " chained in " << seam.chained;
}

/* One track to its end, then the quit key. */
const char kQuitAfterOneTrack[] = "0 wait ended 20000\n500 press 0x100\n";

/* Every 10 ms window of [from, to) holds a tone of freq at the tones'
 * level; the first one that does not, or -1. */
long first_wrong_window(const std::vector<int16_t> &s, long from, long to, double freq)
{
    for (long w = from; w + kWindow <= to; w += kWindow) {
        double p = pitch(s, w), l = level(s, w);
        if (fabs(p - freq) > freq * 0.02 || fabs(l - kAmplitude / sqrt(2.0)) > kAmplitude * 0.1)
            return w;
    }
    /* The window that ends exactly at to: the last frames count too. */
    long w = to - kWindow;
    double p = pitch(s, w), l = level(s, w);
    if (fabs(p - freq) > freq * 0.02 || fabs(l - kAmplitude / sqrt(2.0)) > kAmplitude * 0.1)
        return w;
    return -1;
}

class FormatSeam : public orvo_test::PlayerTestOf<::testing::TestWithParam<Seam>> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PlayerTestOf::SetUp());
        configure(orvo_test::test_config(dir.path()));
    }
};

TEST_P(FormatSeam, FirstToneCompleteAtItsPitchThenTheSecond)
{
    const Seam &seam = GetParam();
    /* The command line queues both and plays its last file; the other
     * follows in normal order. */
    const std::string a = playback_fixture(seam.first), b = playback_fixture(seam.second);
    const std::string wav = dir / "out.wav";
    if (seam.chained)
        ASSERT_EQ(run_script({playback_fixture(seam.chained)}, kQuitAfterOneTrack, {{"VELK_AUDIO", "wav:" + wav}}), 0)
            << err;
    else
        ASSERT_EQ(run_script({b, a}, orvo_test::kQuitAfterTwoTracks, {{"VELK_AUDIO", "wav:" + wav}}), 0) << err;
    std::vector<int16_t> s = orvo_test::wav_samples(wav);

    long first = onset(s, 0, 1000);
    ASSERT_GE(first, 0) << "no first tone";
    /* 2.04 s of the first track, as frames of the output. */
    long first_end = first + (long)(2.04 * kOutRate + 0.5);
    long second = onset(s, first_end, 2500);
    ASSERT_GE(second, 0) << "no second tone";
    long second_end = second + kOutRate;
    printf("[ seam     ] %s -> %s: first tone at frame %ld to %ld, second from %ld (gap %ld frames)\n",
           seam.first, seam.second, first, first_end, second, second - first_end);
    ASSERT_LE((size_t)second_end * 2, s.size());

    /* A few frames at each edge of a tone belong to the converter's filter. */
    const long edge = 64;
    long wrong = first_wrong_window(s, first + edge, first_end, 1000);
    EXPECT_EQ(wrong, -1) << "the first tone is not at 1 kHz from frame " << wrong << " ("
                         << (wrong - first) * 1000 / kOutRate << " ms into it) on, pitch "
                         << pitch(s, wrong) << ", level " << level(s, wrong);
    wrong = first_wrong_window(s, second + edge, second_end - edge, 2500);
    EXPECT_EQ(wrong, -1) << "the second tone is not at 2.5 kHz from frame " << wrong << " on";
}

INSTANTIATE_TEST_SUITE_P(Seams, FormatSeam,
                         ::testing::Values(Seam{"seam-a-44k.flac", "seam-b-48k.flac", nullptr},
                                           Seam{"seam-a-44k.flac", "seam-b-22k-mono.ogg", nullptr},
                                           Seam{"seam-a-48k.flac", "seam-b-44k.flac", nullptr},
                                           Seam{"seam-a-44k.ogg", "seam-b-22k-mono.ogg", "seam-chained-22k-mono.ogg"},
                                           Seam{"seam-a-44k.ogg", "seam-b-44k.ogg", "seam-chained-44k.ogg"}),
                         [](const ::testing::TestParamInfo<Seam> &param) {
                             std::string name = param.param.chained ? std::string(param.param.chained)
                                                                    : std::string(param.param.first) + "_to_" + param.param.second;
                             for (char &c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

}  // namespace
