/* Registry of libvelk-audio: extension lookup, and the start and end of all
 * decoders with a failing one arranged through the registry seam. */
#include "tests/audio/audio_test_util.h"
#include "libs/audio/audio_test.h"

TEST(AudioRegistry, PicksDecoderByExtension)
{
  // A path matches only when a known extension, in any letter case, is its very end: "song.mp"
  // falls short, "song.mp3x" runs on, and the dot in "album.mp3/cover" belongs to a directory.
  static const struct {
    const char *path;
    const decoder *expected;
  } cases[] = {
    {"music/Song.MP3", &decoder_mp3},
    {"song.mp3", &decoder_mp3},
    {"/a/b/track.flac", &decoder_flac},
    {"Track.FLAC", &decoder_flac},
    {"tune.Ogg", &decoder_vorbis},
    {"README", nullptr},
    {"sound.wav", nullptr},
    {"album.mp3/cover", nullptr},
    {"song.mp", nullptr},
    {"song.mp3x", nullptr},
  };
  for (const auto &c : cases)
    EXPECT_EQ(audio_get_decoder(c.path), c.expected) << c.path;
  EXPECT_EQ(audio_get_decoder(nullptr), nullptr);
}

TEST(AudioRegistry, ObjectsHoldTheirExtensions)
{
  const decoder *all[] = {&decoder_mp3, &decoder_vorbis, &decoder_flac};
  const char *ext[] = {".mp3", ".ogg", ".flac"};
  for (int i = 0; i < 3; i++) {
    // The count leaves out the closing null: one extension at index 0, the null at index 1.
    EXPECT_EQ(all[i]->ext_count, 1u);
    EXPECT_STREQ(all[i]->exts[0], ext[i]);
    EXPECT_EQ(all[i]->exts[1], nullptr);
  }
}

/* Counting stand-ins around the real decoders. */
static int registry_inits[3];
static int registry_exits[3];
// Index of the decoder whose init is to fail; -1 matches no index, so all succeed.
static int registry_fail_init = -1;
static int registry_fail_exit = -1;

// The position here is the index used by the counters, the failure settings and the fixture's
// table alike.
static const decoder *const registry_real[3] = {&decoder_mp3, &decoder_vorbis, &decoder_flac};

static int registry_init(int i)
{
  // Counted before the failure check, so a refused call shows up too; the real init is then not
  // run.
  registry_inits[i]++;
  if (i == registry_fail_init)
    return -1;
  return registry_real[i]->init();
}

static int registry_exit(int i)
{
  registry_exits[i]++;
  if (i == registry_fail_exit)
    return -1;
  return registry_real[i]->exit();
}

// The init and exit pointers take no argument, so every index needs a function of its own.
static int init0() { return registry_init(0); }
static int init1() { return registry_init(1); }
static int init2() { return registry_init(2); }
static int exit0() { return registry_exit(0); }
static int exit1() { return registry_exit(1); }
static int exit2() { return registry_exit(2); }

class AudioRegistrySeam : public ::testing::Test {
protected:
  void SetUp() override
  {
    memset(registry_inits, 0, sizeof(registry_inits));
    memset(registry_exits, 0, sizeof(registry_exits));
    registry_fail_init = -1;
    registry_fail_exit = -1;
    int (*inits[3])() = {init0, init1, init2};
    int (*exits[3])() = {exit0, exit1, exit2};
    for (int i = 0; i < 3; i++) {
      // The full copy keeps the extensions and the other operations real; only init and exit are
      // replaced below.
      fakes_[i] = *registry_real[i];
      fakes_[i].init = inits[i];
      fakes_[i].exit = exits[i];
      table_[i] = &fakes_[i];
    }
    audio_test_set_registry(table_);
  }
  // The table dies with the fixture, so the registry must not go on pointing at it.
  void TearDown() override { audio_test_set_registry(nullptr); }

  decoder fakes_[3];
  const decoder *table_[3];
};

TEST_F(AudioRegistrySeam, FailedInitEndsTheDecodersBeforeIt)
{
  for (int failing = 0; failing < 3; failing++) {
    memset(registry_inits, 0, sizeof(registry_inits));
    memset(registry_exits, 0, sizeof(registry_exits));
    registry_fail_init = failing;
    EXPECT_EQ(audio_init(), -1) << failing;
    for (int i = 0; i < 3; i++) {
      // With failing = 1 the inits count 1, 1, 0 and the exits 1, 0, 0: the decoder that failed is
      // not ended itself, and the one after it is never started.
      EXPECT_EQ(registry_inits[i], i <= failing ? 1 : 0) << failing << " init " << i;
      EXPECT_EQ(registry_exits[i], i < failing ? 1 : 0) << failing << " exit " << i;
    }
  }
  /* The MP3 library was ended again each time: a fresh start works. */
  registry_fail_init = -1;
  EXPECT_EQ(audio_init(), 0);
  EXPECT_EQ(audio_exit(), 0);
}

TEST_F(AudioRegistrySeam, ExitStopsAtTheFirstFailure)
{
  ASSERT_EQ(audio_init(), 0);
  registry_fail_exit = 1;
  EXPECT_EQ(audio_exit(), -1);
  EXPECT_EQ(registry_exits[0], 1);
  EXPECT_EQ(registry_exits[1], 1);
  EXPECT_EQ(registry_exits[2], 0);
  registry_fail_exit = -1;
}

TEST_F(AudioRegistrySeam, LookupSearchesTheRegistry)
{
  // The fakes have addresses of their own, so a lookup in the built-in decoders could not give
  // these results.
  EXPECT_EQ(audio_get_decoder("a.mp3"), &fakes_[0]);
  EXPECT_EQ(audio_get_decoder("a.OGG"), &fakes_[1]);
}
