/* Tracks that follow each other with the same rate and channel count join
 * without a gap: a continuous sweep cut in two files, played in a row by the
 * real orvo-player into a WAV file, comes out as one sweep again. The seam
 * is looked at three ways: the two decoded files lie back to back in the
 * output, the sweep's second half sits where its first half says it must
 * (MP3 through the encoder delay and padding lame wrote), and no silence or
 * jump lies at the seam. Each run prints the gap it measured. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/audio/audio.h"
#include "tests/common/fixtures.h"
#include "tests/common/player_test.h"
#include "tests/common/decode.h"

using orvo_test::read_file;
using orvo_test::playback_fixture;

namespace {

/* Frames in the sweep's first half (make-gapless-fixtures.sh). */
const long kCut = 35281;
/* Frames by which the alignment with the sweep is searched either way:
 * more than a whole sound buffer of silence plus an MP3's untrimmed
 * encoder delay and padding. */
const long kSearch = 4096;
/* Frames compared for an alignment, well inside one half. */
const long kWindow = 4096;
/* A sample this close to zero counts as quiet. */
const int kQuiet = 64;

std::vector<int16_t> raw_samples(const std::string &path)
{
    std::string bytes = read_file(path);
    std::vector<int16_t> out(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

/* Frame index in hay, at or after frame from, where needle (a decoded
 * track) begins, or -1. The frames compared lie a little into the track,
 * clear of any silence at its start. */
long find_frames(const std::vector<int16_t> &hay, const std::vector<int16_t> &needle, long from)
{
    const long skip = 2048, count = 256;
    if (needle.size() < (size_t)(skip + count) * 2 || (size_t)(from + skip) * 2 > hay.size())
        return -1;
    auto first = needle.begin() + skip * 2, last = first + count * 2;
    auto it = std::search(hay.begin() + (from + skip) * 2, hay.end(), first, last);
    while (it != hay.end() && (it - hay.begin()) % 2 != 0)
        it = std::search(it + 1, hay.end(), first, last);
    return it == hay.end() ? -1 : (long)(it - hay.begin()) / 2 - skip;
}

/* The output frame near guess where sweep frame at sits: the offset within
 * kSearch that matches kWindow frames of the left channel best. */
long align(const std::vector<int16_t> &out, const std::vector<int16_t> &sweep, long at, long guess)
{
    long best = -1;
    int64_t best_ssd = INT64_MAX;
    for (long d = -kSearch; d <= kSearch; d++) {
        long o = guess + d;
        if (o < 0 || (size_t)(o + kWindow) * 2 > out.size())
            continue;
        int64_t ssd = 0;
        for (long j = 0; j < kWindow && ssd < best_ssd; j++) {
            int64_t e = out[(o + j) * 2] - sweep[(at + j) * 2];
            ssd += e * e;
        }
        if (ssd < best_ssd) {
            best_ssd = ssd;
            best = o;
        }
    }
    return best;
}

/* Largest difference between neighbouring left samples in [from, to). */
int largest_step(const std::vector<int16_t> &s, long from, long to)
{
    int step = 0;
    for (long f = std::max(from, 1L); f < to && (size_t)f * 2 < s.size(); f++)
        step = std::max(step, abs(s[f * 2] - s[(f - 1) * 2]));
    return step;
}

/* Longest run of quiet left samples in [from, to). */
long longest_quiet(const std::vector<int16_t> &s, long from, long to)
{
    long run = 0, best = 0;
    for (long f = std::max(from, 0L); f < to && (size_t)f * 2 < s.size(); f++) {
        run = abs(s[f * 2]) < kQuiet ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

/* Largest difference from the sweep over kWindow frames: output frame o
 * against sweep frame at. */
int largest_error(const std::vector<int16_t> &out, const std::vector<int16_t> &sweep, long o, long at)
{
    int err = 0;
    for (long j = 0; j < kWindow; j++)
        err = std::max(err, abs(out[(o + j) * 2] - sweep[(at + j) * 2]));
    return err;
}

struct Format {
    const char *ext;
    long max_gap;   /* frames the sweep's halves may stand apart at the seam */
};

void PrintTo(const Format &fmt, std::ostream *os)
{
    *os << fmt.ext;
}

class Gapless : public orvo_test::PlayerTestOf<::testing::TestWithParam<Format>> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PlayerTestOf::SetUp());
        configure(orvo_test::test_config(dir.path()));
        ASSERT_EQ(audio_init(), 0);
    }
    void TearDown() override { audio_exit(); }
};

TEST_P(Gapless, HalvesOfASweepJoinWithoutGapOrJump)
{
    const Format &fmt = GetParam();
    const std::string a = playback_fixture(std::string("part1") + fmt.ext);
    const std::string b = playback_fixture(std::string("part2") + fmt.ext);
    /* The command line queues both and plays its last file, a; b follows
     * in normal order. The player quits once both have played. */
    const std::string wav = dir / "out.wav";
    ASSERT_EQ(run_script({b, a}, orvo_test::kQuitAfterTwoTracks, {{"VELK_AUDIO", "wav:" + wav}}), 0) << err;
    std::vector<int16_t> s = orvo_test::wav_samples(wav), pa = orvo_test::decode_file(a), pb = orvo_test::decode_file(b);
    std::vector<int16_t> sweep = raw_samples(playback_fixture("sweep.raw"));
    ASSERT_GT(pa.size(), 2u * 8192u);
    ASSERT_GT(pb.size(), 2u * 8192u);
    ASSERT_EQ(sweep.size(), 2u * 70560u);

    /* The first track, every sample of it, then the second. */
    long at = find_frames(s, pa, 0);
    ASSERT_GE(at, 0) << "the first track is not in the output";
    long seam = at + (long)pa.size() / 2;
    ASSERT_LE((size_t)seam * 2, s.size());
    ASSERT_TRUE(std::equal(pa.begin(), pa.end(), s.begin() + at * 2));
    long next = find_frames(s, pb, seam);
    ASSERT_GE(next, 0) << "the second track is not in the output";
    ASSERT_LE((size_t)(next * 2) + pb.size(), s.size());

    /* Where the sweep's halves sit in the output. */
    long first = align(s, sweep, kCut / 2, at + kCut / 2) - kCut / 2;
    long second = align(s, sweep, kCut + 8192, seam + 8192) - 8192;
    long gap = second - first - kCut;
    printf("[ gap      ] %s: %ld frames between the decoded tracks, %ld frames off the sweep "
           "at the seam (first track %ld frames, second %ld, cut at %ld of %zu)\n",
           fmt.ext, next - seam, gap, (long)pa.size() / 2, (long)pb.size() / 2, kCut,
           sweep.size() / 2);
    EXPECT_EQ(next, seam) << "something lies between the two tracks";
    EXPECT_LE(labs(gap), fmt.max_gap);

    /* No silence and no jump at the seam beyond what the sweep has and the
     * codec's error away from the seam explains. */
    int codec = std::max(largest_error(s, sweep, first + kCut / 2, kCut / 2),
                         largest_error(s, sweep, second + 8192, kCut + 8192));
    int sweep_step = largest_step(sweep, 0, (long)sweep.size() / 2);
    EXPECT_LE(largest_step(s, seam - 16, seam + 16), sweep_step + 2 * codec)
        << "codec error " << codec;
    EXPECT_LE(longest_quiet(s, seam - 1024, seam + 1024), longest_quiet(sweep, 1, kCut * 2) + 2);
}

/* FLAC and Ogg Vorbis keep the exact sample count; an MP3 comes back through
 * the encoder delay and padding that lame wrote, within a few frames. */
INSTANTIATE_TEST_SUITE_P(Formats, Gapless,
                         ::testing::Values(Format{".flac", 0}, Format{".ogg", 0}, Format{".mp3", 4}),
                         [](const ::testing::TestParamInfo<Format> &param) {
                             return std::string(param.param.ext + 1);
                         });

}  // namespace
