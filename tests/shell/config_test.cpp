/* Configuration file, skin package helpers, languages and time spans. */
#include <locale.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/audio/audio.h"
#include "platform/velk_test.h"
#include "player/lists/list_cfg.h"
#include "player/lists/list_main.h"
#include "player/shell/config.h"
#include "player/skin/skin.h"
#include "tests/common/config_text.h"
#include "tests/shell/test_util.h"

using shell_test::TempDir;
using shell_test::file_exists;
using shell_test::read_file;
using shell_test::write_file;

namespace {

using orvo_test::config_document;
using orvo_test::config_line;
using orvo_test::kConfigHead;

// Drives the configuration globals through files, then the skin package search, language switching
// and time span texts. The cfg_ variables are shared by the whole process, so the Config tests
// begin from cfg_load_default with injected faults cleared. A test usually puts bytes in
// config.txt inside dir, reads them with load, and compares both the returned status and the
// globals; the saving tests go the other way and compare the file. Statuses are 0 for success and
// -1 for refusal, and cfg_modified tells whether the globals still differ from a saved file.
class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Faults are cleared before the defaults are loaded, so that one armed earlier in the
        // process cannot reach this test.
        velk_test_fault_reset();
        cfg_load_default();
    }
    // Clears a fault that a test armed but did not use up; SkinFolder and the plain tests below do
    // no reset of their own.
    void TearDown() override { velk_test_fault_reset(); }

    // Overwrites the same config.txt on each call, so within a test the latest bytes count, and
    // hands back the status of cfg_load unchanged.
    int load(const std::string &bytes)
    {
        write_file(dir / "config.txt", bytes);
        return cfg_load((dir / "config.txt").c_str());
    }

    TempDir dir;
};

TEST_F(Config, DefaultsAndModifiedFlag)
{
    // Zeroed first, so the 1 expected at the end can only come from cfg_load_default: defaults
    // count as changes not yet saved.
    cfg_modified = 0;
    cfg_load_default();
    EXPECT_STREQ(cfg_version, "0.1");
    EXPECT_EQ(cfg_vol, 30);
    EXPECT_STREQ(cfg_skin_play, "skins/Aqua_Ver0.4.zip");
    EXPECT_STREQ(cfg_skin_list, "skins/Aqua_Ver0.4.zip");
    EXPECT_EQ(cfg_display_off_timeout, 30);
    EXPECT_STREQ(cfg_lang, "ko");
    EXPECT_EQ(cfg_playback_order, 2);
    EXPECT_STREQ(cfg_font, "KestilAquaEJ.ttf");
    // The default library path depends on the machine: "/usr" when it can be read and searched,
    // else empty. The expectation repeats that access test instead of assuming one answer.
    EXPECT_STREQ(cfg_library_path, access("/usr", R_OK | X_OK) == 0 ? "/usr" : "");
    EXPECT_EQ(cfg_debug, 0);
    EXPECT_EQ(cfg_modified, 1);
}

TEST_F(Config, WholeFileReadClearsModified)
{
    // The document leaves out skin_list and carries an element the program does not know. The
    // first must keep its default and the second must not fail the load.
    ASSERT_EQ(load(config_document("\t<vol>55</vol>\r\n\t<lang>en</lang>\r\n\t<skin_play>a/b.zip</skin_play>\r\n"
                                   "\t<display_off_timeout>-1</display_off_timeout>\r\n\t<font>f.ttf</font>\r\n"
                                   "\t<library_path>/music</library_path>\r\n\t<debug>1</debug>\r\n"
                                   "\t<unknown>7</unknown>\r\n")),
              0);
    EXPECT_EQ(cfg_modified, 0);
    EXPECT_EQ(cfg_vol, 55);
    EXPECT_STREQ(cfg_lang, "en");
    EXPECT_STREQ(cfg_skin_play, "a/b.zip");
    EXPECT_STREQ(cfg_skin_list, "skins/Aqua_Ver0.4.zip");
    EXPECT_EQ(cfg_display_off_timeout, -1);
    EXPECT_STREQ(cfg_font, "f.ttf");
    EXPECT_STREQ(cfg_library_path, "/music");
    EXPECT_EQ(cfg_debug, 1);
}

/* Each key text and what the variable reads back. */
TEST_F(Config, KeyTextConversions)
{
    // One of number and string is set in each case. They point at the live globals, so they show
    // the values after the load, and a non-null number selects the integer comparison.
    struct Case {
        const char *element;
        const char *text;
        const int *number;
        const char *string;
        int expected_number;
        const char *expected_string;
    };
    // A number must fill the whole text: "abc", " 5", "5 ", "2x" and a value too large for an int
    // leave the default, while an empty text reads as 0. For playback_order, "normal" is 0,
    // "repeat" is 1, and "random" or nothing ends as 2. Empty strings give the default text. The
    // 12 letters given for lang come back as the first 9.
    const Case cases[] = {
        {"vol", "abc", &cfg_vol, nullptr, 30, nullptr},
        {"vol", "", &cfg_vol, nullptr, 0, nullptr},
        {"vol", "-5", &cfg_vol, nullptr, -5, nullptr},
        {"vol", " 5", &cfg_vol, nullptr, 30, nullptr},
        {"vol", "5 ", &cfg_vol, nullptr, 30, nullptr},
        {"vol", "99999999999", &cfg_vol, nullptr, 30, nullptr},
        {"display_off_timeout", "x", &cfg_display_off_timeout, nullptr, 30, nullptr},
        {"display_off_timeout", "0", &cfg_display_off_timeout, nullptr, 0, nullptr},
        {"debug", "2x", &cfg_debug, nullptr, 0, nullptr},
        {"debug", "3", &cfg_debug, nullptr, 3, nullptr},
        {"playback_order", "normal", &cfg_playback_order, nullptr, 0, nullptr},
        {"playback_order", "repeat", &cfg_playback_order, nullptr, 1, nullptr},
        {"playback_order", "random", &cfg_playback_order, nullptr, 2, nullptr},
        {"playback_order", "", &cfg_playback_order, nullptr, 2, nullptr},
        {"lang", "", nullptr, cfg_lang, 0, "ko"},
        {"lang", "ja", nullptr, cfg_lang, 0, "ja"},
        {"lang", "abcdefghijkl", nullptr, cfg_lang, 0, "abcdefghi"},
        {"skin_play", "", nullptr, cfg_skin_play, 0, "skins/Aqua_Ver0.4.zip"},
        {"skin_list", "", nullptr, cfg_skin_list, 0, "skins/Aqua_Ver0.4.zip"},
        {"skin_list", "skins/R&amp;B &lt;1&gt;.zip", nullptr, cfg_skin_list, 0, "skins/R&B <1>.zip"},
        {"font", "", nullptr, cfg_font, 0, "KestilAquaEJ.ttf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.element) + " = \"" + c.text + "\"");
        // Each case needs fresh defaults: " 5" expects 30, which would be lost if the -5 of the
        // case before it were still in cfg_vol.
        cfg_load_default();
        ASSERT_EQ(load(config_document(config_line(c.element, c.text))), 0);
        if (c.number != nullptr)
            EXPECT_EQ(*c.number, c.expected_number);
        else
            EXPECT_STREQ(c.string, c.expected_string);
    }
}

TEST_F(Config, EmptyLibraryPathFallsBackToUsr)
{
    // A value that is neither empty nor the default shows what happens where /usr is not
    // accessible: the empty element then leaves the earlier path in place.
    snprintf(cfg_library_path, sizeof cfg_library_path, "%s", "/keep");
    ASSERT_EQ(load(config_document("\t<library_path></library_path>\r\n")), 0);
    EXPECT_STREQ(cfg_library_path, access("/usr", R_OK | X_OK) == 0 ? "/usr" : "/keep");
}

TEST_F(Config, LongTextsAreCutToTheVariable)
{
    // 700 characters do not fit: 511 are kept, and the load still succeeds rather than refusing
    // the file.
    std::string path(700, 'p');
    ASSERT_EQ(load(config_document("\t<font>" + path + "</font>\r\n")), 0);
    EXPECT_EQ(strlen(cfg_font), 511u);
    /* A text beyond the 1023-byte parse buffer keeps its first 1023 bytes. */
    std::string huge(3000, 'q');
    // 3000 characters exceed the parse buffer as well as the variable. What is left must be the
    // start of the text, so the overflow may not replace or shift the part already collected.
    ASSERT_EQ(load(config_document("\t<skin_list>" + huge + "</skin_list>\r\n")), 0);
    EXPECT_EQ(std::string(cfg_skin_list), huge.substr(0, 511));
}

TEST_F(Config, FileLargerThanOneBlock)
{
    // The comment pushes the vol element more than 2500 bytes into the file, so 42 is reached only
    // if reading goes on past the first block with the parser state kept.
    std::string body = "\t<!--" + std::string(2500, 'c') + "-->\r\n";
    body += "\t<vol>42</vol>\r\n";
    ASSERT_EQ(load(config_document(body)), 0);
    EXPECT_EQ(cfg_vol, 42);
}

TEST_F(Config, RejectedFiles)
{
    struct Case {
        const char *name;
        std::string bytes;
        int expected_vol;   /* keys read before the error keep their value */
    };
    // The version is checked before any key is applied: the first three cases hold a vol of 5, yet
    // 30 stays. Once the version is accepted, keys take effect as they are met, so the two
    // documents that break off later leave 7 and 8 behind. A status of -1 therefore does not mean
    // that the variables are untouched.
    const Case cases[] = {
        {"no version", "<cfg>\r\n\t<vol>5</vol>\r\n</cfg>\r\n", 30},
        {"other version", "<cfg version=\"0.2\">\r\n\t<vol>5</vol>\r\n</cfg>\r\n", 30},
        {"empty version", "<cfg version=\"\"><vol>5</vol></cfg>", 30},
        {"malformed after a key", std::string(kConfigHead) + "\t<vol>7</vol>\r\n\t<lang>en</lan", 7},
        {"cut short", std::string(kConfigHead) + "\t<vol>8</vol>\r\n", 8},
        {"empty file", "", 30},
        {"not xml", "vol=5\n", 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cfg_load_default();
        EXPECT_EQ(load(c.bytes), -1);
        EXPECT_EQ(cfg_vol, c.expected_vol);
        // The flag is still set from cfg_load_default; a refused file must not clear it as a
        // successful read does.
        EXPECT_EQ(cfg_modified, 1);
        /* The version this program writes stays, so that the file saved at
         * exit can be read at the next start. */
        EXPECT_STREQ(cfg_version, "0.1");
    }
}

TEST_F(Config, MissingFileChangesNothing)
{
    // 12 is neither the default 30 nor the 5 written below, so both a silent reset and a partial
    // read would show.
    cfg_vol = 12;
    EXPECT_EQ(cfg_load((dir / "none.txt").c_str()), -1);
    EXPECT_EQ(cfg_vol, 12);
    // The file written next is valid; only opening it fails. This separates an open error from a
    // parse error.
    velk_test_fault("file_open_regular", 1, 1);
    write_file(dir / "config.txt", config_document("\t<vol>5</vol>\r\n"));
    EXPECT_EQ(cfg_load((dir / "config.txt").c_str()), -1);
    EXPECT_EQ(cfg_vol, 12);
}

TEST_F(Config, SavedFileIsByteExact)
{
    snprintf(cfg_library_path, sizeof cfg_library_path, "%s", "/music");
    cfg_vol = 45;
    // 7 is not a known order, and the expected file below shows it saved as "shuffle".
    cfg_playback_order = 7;
    ASSERT_EQ(cfg_save((dir / "config.txt").c_str()), 0);
    EXPECT_EQ(cfg_modified, 0);
    // The whole file is compared, so the order of the elements, the tabs, the CRLF line ends and
    // the blank line after the declaration are all fixed here. A new key needs its line added at
    // the right place.
    EXPECT_EQ(read_file(dir / "config.txt"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\r\n"
              "<cfg version=\"0.1\">\r\n"
              "\t<vol>45</vol>\r\n"
              "\t<skin_play>skins/Aqua_Ver0.4.zip</skin_play>\r\n"
              "\t<skin_list>skins/Aqua_Ver0.4.zip</skin_list>\r\n"
              "\t<display_off_timeout>30</display_off_timeout>\r\n"
              "\t<lang>ko</lang>\r\n"
              "\t<playback_order>shuffle</playback_order>\r\n"
              "\t<font>KestilAquaEJ.ttf</font>\r\n"
              "\t<library_path>/music</library_path>\r\n"
              "\t<debug>0</debug>\r\n"
              "</cfg>\r\n");
    // The new text goes to config.txt.tmp first and is then renamed, so nothing may be left under
    // that name after a successful save.
    EXPECT_FALSE(file_exists(dir / "config.txt.tmp"));
}

TEST_F(Config, PlaybackOrderWords)
{
    // -1 covers an order out of range: it is written with the same word as 2, so the file holds a
    // known word whatever the variable contains.
    const std::pair<int, const char *> cases[] = {{0, "normal"}, {1, "repeat"}, {2, "shuffle"}, {-1, "shuffle"}};
    for (const auto &c : cases) {
        cfg_playback_order = c.first;
        ASSERT_EQ(cfg_save((dir / "config.txt").c_str()), 0);
        std::string line = std::string("\t<playback_order>") + c.second + "</playback_order>\r\n";
        EXPECT_NE(read_file(dir / "config.txt").find(line), std::string::npos) << c.first;
    }
}

TEST_F(Config, SpecialCharactersRoundTrip)
{
    const char *path = "skins/R&B <live> & more.zip";
    snprintf(cfg_skin_list, sizeof cfg_skin_list, "%s", path);
    snprintf(cfg_library_path, sizeof cfg_library_path, "%s", "/m&m");
    ASSERT_EQ(cfg_save((dir / "config.txt").c_str()), 0);
    // The stored form is checked too, not only the round trip: "&", "<" and ">" must be entities,
    // or the file would not be well-formed XML.
    EXPECT_NE(read_file(dir / "config.txt").find("\t<skin_list>skins/R&amp;B &lt;live&gt; &amp; more.zip</skin_list>\r\n"),
              std::string::npos);
    // Defaults are put back between saving and loading, so that the expected texts have to come
    // from the file and not from what the variables still hold.
    cfg_load_default();
    ASSERT_EQ(cfg_load((dir / "config.txt").c_str()), 0);
    EXPECT_STREQ(cfg_skin_list, path);
    EXPECT_STREQ(cfg_library_path, "/m&m");
}

TEST_F(Config, FailedSaveKeepsTheOldFile)
{
    const std::string old = config_document("\t<vol>11</vol>\r\n");
    write_file(dir / "config.txt", old);
    cfg_modified = 1;

    // The rename is the last step, so the temporary file already exists when it fails. The save
    // has to remove it, leave the old file alone and keep cfg_modified set so the changes still
    // count as unsaved.
    velk_test_fault("file_rename", 1, 1);
    EXPECT_EQ(cfg_save((dir / "config.txt").c_str()), -1);
    EXPECT_EQ(read_file(dir / "config.txt"), old);
    EXPECT_FALSE(file_exists(dir / "config.txt.tmp"));
    EXPECT_EQ(cfg_modified, 1);

    // Here the failure comes earlier, when the file to write is opened.
    velk_test_fault("file_fopen", 1, 1);
    EXPECT_EQ(cfg_save((dir / "config.txt").c_str()), -1);
    EXPECT_EQ(read_file(dir / "config.txt"), old);
    EXPECT_EQ(cfg_modified, 1);

    EXPECT_EQ(cfg_save((dir / "no/such/folder/config.txt").c_str()), -1);
    EXPECT_EQ(cfg_modified, 1);

    /* A disk that fills up while the file is written: the file size limit
     * makes every write past 100 bytes fail. */
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write returns an error instead, which is what cfg_save has to handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The status is kept and judged only after the limit is restored, because the limit covers the
    // whole process and would also hit test output going to a file.
    int r = cfg_save((dir / "config.txt").c_str());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(read_file(dir / "config.txt"), old);
    EXPECT_FALSE(file_exists(dir / "config.txt.tmp"));
    EXPECT_EQ(cfg_modified, 1);
}

/* Paths are bytes: values that are not UTF-8 XML text (a skin package
 * named in Latin-1, broken sequences, control characters) are written so
 * that the file still parses and every value reads back byte for byte. */
TEST_F(Config, EveryValueReadsBackUnchanged)
{
    // The last value tests length as well as bytes: 511 bytes of E9 become 1533 characters when
    // each is written as %E9. That is more than the 1023-byte parse buffer, yet all 511 must come
    // back where the variable can hold them.
    const std::string values[] = {
        "skins/caf\xE9 M\xFCller.zip",            /* Latin-1 */
        "\x80\xBF lone continuation bytes",
        "overlong \xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF",
        "surrogate \xED\xA0\x80 and beyond \xF4\x90\x80\x80 \xF8\x88\x80\x80\x80",
        "not characters \xEF\xBF\xBE \xEF\xBF\xBF",
        "controls \x01\x02\t\r\n\x1B\x1F\x7F end",
        "cut short at the end \xE4\xB8",
        "\xE9",
        "100%\xE9 & <x> \"q\" 'a' ]]>",
        "%41%zz%4 \xFF%",
        "skins/\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 R&B <1> \"x\".zip",   /* plain UTF-8 */
        "100% a%41.zip",
        "\xF0\x9F\x8E\xB5 \xC2\x80 \xEF\xBF\xBD",
        std::string(511, '\xE9'),
    };
    // texts, sizes and the bound of 5 in the loops belong together. The sizes need their own array
    // because a char pointer no longer carries the size of the variable it points to.
    char *const texts[] = {cfg_skin_play, cfg_skin_list, cfg_font, cfg_library_path, cfg_lang};
    const unsigned int sizes[] = {sizeof cfg_skin_play, sizeof cfg_skin_list, sizeof cfg_font,
                                  sizeof cfg_library_path, sizeof cfg_lang};
    for (const std::string &value : values) {
        SCOPED_TRACE(value.substr(0, 60));
        cfg_load_default();
        // Records what each variable held after snprintf cut the value to its size. A short
        // variable such as cfg_lang holds only the start of most values, so comparing with the
        // value itself would fail.
        std::vector<std::string> written;
        for (unsigned int i = 0; i < 5; i++) {
            snprintf(texts[i], sizes[i], "%s", value.c_str());
            written.push_back(texts[i]);
        }
        ASSERT_EQ(cfg_save((dir / "config.txt").c_str()), 0);
        cfg_load_default();
        ASSERT_EQ(cfg_load((dir / "config.txt").c_str()), 0) << read_file(dir / "config.txt");
        for (unsigned int i = 0; i < 5; i++)
            EXPECT_EQ(std::string(texts[i]), written[i]) << i;
    }
}

/* Plain UTF-8 stays as it stands (entities only); other texts are marked
 * and carry their odd bytes, and "%", as %XX. */
TEST_F(Config, EscapedOnlyWhereNeeded)
{
    // The text as a whole decides. "100% a%41.zip" is valid UTF-8, so it is unmarked and its "%"
    // stays. One stray byte marks the text, and then "%" has to become %25 to be told from an
    // escape, as in "50% ". Valid sequences in a marked text are kept: C3 A9 stays as it is, and
    // only the lone C3 after it turns into %C3.
    const std::pair<const char *, const char *> cases[] = {
        {"skins/\xED\x95\x9C R&B.zip", "\t<skin_play>skins/\xED\x95\x9C R&amp;B.zip</skin_play>\r\n"},
        {"100% a%41.zip", "\t<skin_play>100% a%41.zip</skin_play>\r\n"},
        {"\"q\" 'a'", "\t<skin_play>\"q\" 'a'</skin_play>\r\n"},
        {"skins/caf\xE9.zip", "\t<skin_play escaped=\"1\">skins/caf%E9.zip</skin_play>\r\n"},
        {"50% \xE9<&>", "\t<skin_play escaped=\"1\">50%25 %E9&lt;&amp;&gt;</skin_play>\r\n"},
        {"a\tb\r\n", "\t<skin_play escaped=\"1\">a%09b%0D%0A</skin_play>\r\n"},
        {"\xC3\xA9\xC3", "\t<skin_play escaped=\"1\">\xC3\xA9%C3</skin_play>\r\n"},
    };
    for (const auto &c : cases) {
        snprintf(cfg_skin_play, sizeof cfg_skin_play, "%s", c.first);
        ASSERT_EQ(cfg_save((dir / "config.txt").c_str()), 0);
        EXPECT_NE(read_file(dir / "config.txt").find(c.second), std::string::npos)
            << c.second << "\n" << read_file(dir / "config.txt");
    }
}

/* Escaped texts as a person may write them, and split over the parser's
 * blocks: a "%" without two hex digits stands as it is. */
TEST_F(Config, EscapedTextsRead)
{
    // Decoding goes from left to right. In "%zz%%41%" the first "%" has no hex digits after it,
    // the second is followed by "%", "%41" gives "A", and the last stands alone, which makes
    // "%zz%A%". Entities are resolved first, so "&#37;41" also gives "A". Only escaped="1" turns
    // decoding on.
    const std::pair<const char *, const char *> cases[] = {
        {"<font escaped=\"1\">caf%E9%2e%41</font>", "caf\xE9.A"},
        {"<font escaped=\"1\">a%4</font>", "a%4"},
        {"<font escaped=\"1\">%zz%%41%</font>", "%zz%A%"},
        {"<font escaped=\"1\">%4%41</font>", "%4A"},
        {"<font escaped=\"1\">&#37;41&amp;</font>", "A&"},
        {"<font escaped=\"0\">a%41</font>", "a%41"},
        {"<font other=\"1\">a%41</font>", "a%41"},
    };
    for (const auto &c : cases) {
        // The three neighbouring lengths move the same text one byte at a time against the
        // parser's blocks. Wherever an escape or an entity is split, the result must equal that of
        // the unpadded text.
        for (int pad : {0, 1019, 1020, 1021}) {
            SCOPED_TRACE(std::string(c.first) + " after " + std::to_string(pad));
            std::string body = "<!--" + std::string(pad, 'c') + "-->" + c.first;
            ASSERT_EQ(load(config_document(body)), 0);
            EXPECT_STREQ(cfg_font, c.second);
        }
    }
}

/* A configuration that is there but cannot be read is the user's: the save
 * at exit keeps it as config.txt.bad before the new one takes its place. */
TEST_F(Config, UnreadableFileIsKeptBesideTheNewOne)
{
    const std::string path = dir / "config.txt";
    const std::string bad = dir / "config.txt.bad";
    struct Case {
        const char *name;
        std::string bytes;
        const char *fault;   /* a platform operation that fails once */
    };
    // Each case fails for a different reason, but the contents must survive alike. The oversized
    // document has a comment that alone fills CFG_MAX_BYTES, and the last one is valid and fails
    // only through the injected fault.
    const Case cases[] = {
        {"malformed", std::string(kConfigHead) + "\t<vol>7</vol>\r\n\t<lang>en</lan", nullptr},
        {"other version", "<cfg version=\"9\"><vol>5</vol></cfg>", nullptr},
        {"empty", "", nullptr},
        {"larger than the bound", config_document("<!--" + std::string(CFG_MAX_BYTES, 'c') + "-->"), nullptr},
        {"not openable", config_document("\t<vol>5</vol>\r\n"), "file_open_regular"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the copy left by the previous case, so the bytes compared below were kept by
        // this one.
        std::filesystem::remove(bad);
        write_file(path, c.bytes);
        cfg_load_default();
        if (c.fault != nullptr)
            velk_test_fault(c.fault, 1, 1);
        EXPECT_EQ(cfg_load(path.c_str()), -1);
        // Only the first load is meant to fail; the save and the second load run without faults.
        velk_test_fault_reset();
        // Taken after the failed load, since that may have changed it: the malformed file leaves
        // 7, so 7 is saved and must be read back. Setting cfg_vol to 1 before the reload makes
        // sure the number comes from the new file.
        int vol = cfg_vol;
        ASSERT_EQ(cfg_save(path.c_str()), 0);
        EXPECT_EQ(read_file(bad), c.bytes);
        cfg_vol = 1;
        EXPECT_EQ(cfg_load(path.c_str()), 0);
        EXPECT_EQ(cfg_vol, vol);
        /* Once read, it is saved over as usual. */
        std::filesystem::remove(bad);
        ASSERT_EQ(cfg_save(path.c_str()), 0);
        EXPECT_FALSE(file_exists(bad));
    }

    /* No file: nothing to keep. */
    std::filesystem::remove(path);
    // A missing file also returns -1, so the status alone does not tell the save to keep
    // something.
    EXPECT_EQ(cfg_load(path.c_str()), -1);
    ASSERT_EQ(cfg_save(path.c_str()), 0);
    EXPECT_FALSE(file_exists(bad));
}

TEST_F(Config, UnreadableFileThatCannotBeKeptIsNotReplaced)
{
    const std::string path = dir / "config.txt";
    write_file(path, "garbage");
    EXPECT_EQ(cfg_load(path.c_str()), -1);
    // The rename that fails is the one that would move the unreadable file aside. The save must
    // stop there, because going on would overwrite the only copy.
    velk_test_fault("file_rename", 1, 1);
    EXPECT_EQ(cfg_save(path.c_str()), -1);
    EXPECT_EQ(read_file(path), "garbage");
    EXPECT_FALSE(file_exists(dir / "config.txt.bad"));
    EXPECT_FALSE(file_exists(dir / "config.txt.tmp"));
    EXPECT_EQ(cfg_modified, 1);
}

/* A FIFO in place of the configuration does not hold up the start. */
TEST_F(Config, FifoIsRefusedWithoutWaiting)
{
    const std::string path = dir / "config.txt";
    // Nothing opens the other end for writing, so an ordinary blocking open for reading would wait
    // here without end.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    cfg_vol = 12;
    EXPECT_EQ(cfg_load(path.c_str()), -1);
    EXPECT_EQ(cfg_vol, 12);
    ASSERT_EQ(cfg_save(path.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat((dir / "config.txt.bad").c_str(), &st), 0);
    // The FIFO itself was moved aside, not read and copied, and config.txt is now a regular file
    // that the last load accepts.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(cfg_load(path.c_str()), 0);
}

/* The entry point for bytes reads as the file does, and cfg_save_bytes
 * gives the file cfg_save writes. */
TEST_F(Config, BytesInAndOut)
{
    const std::string doc = config_document("\t<vol>44</vol>\r\n\t<font escaped=\"1\">f%E9.ttf</font>\r\n");
    ASSERT_EQ(cfg_load_bytes(doc.data(), (unsigned int)doc.size()), 0);
    EXPECT_EQ(cfg_vol, 44);
    EXPECT_STREQ(cfg_font, "f\xE9.ttf");
    EXPECT_EQ(cfg_modified, 0);
    // Passing a length three bytes short cuts off the end of the document, which must be refused
    // like a file that was cut short.
    EXPECT_EQ(cfg_load_bytes(doc.data(), (unsigned int)doc.size() - 3), -1);

    char out[CFG_MAX_BYTES];
    int n = cfg_save_bytes(out, sizeof out);
    ASSERT_GT(n, 0);
    ASSERT_EQ(cfg_save((dir / "config.txt").c_str()), 0);
    EXPECT_EQ(read_file(dir / "config.txt"), std::string(out, (size_t)n));
    // n counts the bytes of the document, and a buffer of exactly that size is refused. Callers
    // have to provide at least one byte more than the length they expect.
    EXPECT_EQ(cfg_save_bytes(out, (unsigned int)n), -1);
}

TEST_F(Config, DefaultSkinPart)
{
    char dst[512];
    // A part other than "play" and "list" gives an empty text. The "old" placed in dst beforehand
    // shows that it is really cleared and not just left alone.
    const std::pair<const char *, const char *> cases[] = {
        {"play", "skins/Aqua_Ver0.4.zip"}, {"list", "skins/Aqua_Ver0.4.zip"}, {"menu", ""}, {"", ""}};
    for (const auto &c : cases) {
        snprintf(dst, sizeof dst, "%s", "old");
        cfg_set_default_skin_part(dst, sizeof dst, c.first);
        EXPECT_STREQ(dst, c.second) << c.first;
    }
    // A size of 6 leaves room for five characters and the terminator, so the path ends after
    // "skins".
    cfg_set_default_skin_part(dst, 6, "play");
    EXPECT_STREQ(dst, "skins");
}

// Runs the package search inside a temporary folder. The search looks for "skins" relative to the
// working directory, so SetUp moves the process there, and each test builds the packages it needs
// with make_package.
class SkinFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        ASSERT_EQ(skin_init(), 0);
        cfg_load_default();
    }
    void TearDown() override
    {
        skin_exit();
        // The working directory belongs to the whole process; without going back, later tests
        // would run inside this test's folder.
        EXPECT_EQ(chdir(old_cwd), 0);
    }

    /* A folder package holding one valid page of the given part. */
    void make_package(const std::string &name, const std::string &part)
    {
        // Creates "skins" along with the package folder, and does not mind if it is already there
        // from an earlier package.
        std::filesystem::create_directories(dir / ("skins/" + name));
        write_file(dir / ("skins/" + name + "/" + part + ".xml"),
                   "<skin version=\"0.1\"><rect x=\"0\" y=\"0\" width=\"10\" height=\"10\"/></skin>");
    }

    TempDir dir;
    char old_cwd[4096];
};

TEST_F(SkinFolder, PackageWithoutThePart)
{
    char dst[512] = "unchanged";
    make_package("OnlyList", "list");
    // cfg_load_default in SetUp left the flag set, so it has to be cleared before the test can
    // tell which search sets it.
    cfg_modified = 0;
    // A package without the wanted page is passed over. When none is left, neither dst nor the
    // flag may change, so the caller keeps its present skin path.
    EXPECT_EQ(cfg_find_available_skin_part(dst, sizeof dst, "play"), -1);
    EXPECT_STREQ(dst, "unchanged");
    EXPECT_EQ(cfg_modified, 0);

    EXPECT_EQ(cfg_find_available_skin_part(dst, sizeof dst, "list"), 0);
    EXPECT_STREQ(dst, "skins/OnlyList");
    EXPECT_EQ(cfg_modified, 1);
}

TEST_F(SkinFolder, FirstPackageWithThePartWins)
{
    char dst[512] = "";
    // A_list comes first by name but has no play page, so B_play is the first match and C_play is
    // not taken. The plain file beside them must not upset the search.
    make_package("A_list", "list");
    make_package("B_play", "play");
    make_package("C_play", "play");
    write_file(dir / "skins/readme.txt", "not a package");
    EXPECT_EQ(cfg_find_available_skin_part(dst, sizeof dst, "play"), 0);
    EXPECT_STREQ(dst, "skins/B_play");
}

TEST_F(SkinFolder, NoSkinsFolder)
{
    char dst[512] = "unchanged";
    EXPECT_EQ(cfg_find_available_skin_part(dst, sizeof dst, "list"), -1);
    EXPECT_STREQ(dst, "unchanged");
    // An existing but empty folder must give the same result as a missing one.
    std::filesystem::create_directories(dir / "skins");
    EXPECT_EQ(cfg_find_available_skin_part(dst, sizeof dst, "list"), -1);
    EXPECT_STREQ(dst, "unchanged");
}

TEST(Lang, Names)
{
    // Codes are matched exactly, including case: "KO" is as unknown as "fr" or an empty code, and
    // all three give the same placeholder name instead of a null pointer.
    const std::pair<const char *, const char *> cases[] = {
        {"ko", "한국어"}, {"en", "English"}, {"ja", "日本語"}, {"fr", "未知"}, {"", "未知"}, {"KO", "未知"}};
    for (const auto &c : cases)
        EXPECT_STREQ(lang_get_name(c.first), c.second) << c.first;
    EXPECT_STREQ(lang_list[0], "ko");
    EXPECT_STREQ(lang_list[1], "en");
    EXPECT_STREQ(lang_list[2], "ja");
}

/* The locale, the MP3 tag encoding and the main menu follow the language;
 * the menu is rebuilt although the list view never started. */
TEST(Lang, SelectSwitchesLocaleEncodingAndMenu)
{
    struct Case {
        const char *code;
        const char *locale;
        const char *encoding;
    };
    // "ko" comes last on purpose for the checks after the loop, which expect the refused "fr" to
    // leave the selection and the encoding of "ko" in force.
    const Case cases[] = {
        {"en", "en_US.UTF-8", "ISO-8859-1"},
        {"ja", "ja_JP.UTF-8", "CP932"},
        {"ko", "ko_KR.UTF-8", "CP949"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Drops the rows of the previous language and resets the count, so the nine rows found
        // below were built by this lang_select call.
        view_list_free(list_main);
        list_main->count = 0;
        ASSERT_EQ(lang_select(c.code), 0);
        EXPECT_STREQ(lang_selected, c.code);
        EXPECT_STREQ(setlocale(LC_ALL, nullptr), c.locale);
        EXPECT_STREQ(decoder_mp3_tag_native_encoding, c.encoding);
        ASSERT_EQ(list_main->count, 9u);
        EXPECT_STREQ(list_main->items[0], "当前播放列表");
    }

    EXPECT_EQ(lang_select("fr"), -1);
    EXPECT_STREQ(lang_selected, "ko");
    EXPECT_STREQ(decoder_mp3_tag_native_encoding, "CP949");
    view_list_free(list_main);
    // The locale is process-wide too, so it is put back to "C" for the tests that follow.
    setlocale(LC_ALL, "C");
}

TEST(Span, Texts)
{
    struct Case {
        const char *lang;
        int seconds;
        const char *text;
    };
    // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds. Units that are zero are left
    // out, as the minutes in 3605, but 0 itself still prints its seconds. A negative span has one
    // sign in front and then its size: -90 is 1 minute 30 seconds. "ja" puts no space between the
    // units.
    const Case cases[] = {
        {"ko", 0, "0 秒"},
        {"ko", 59, "59 秒"},
        {"ko", 300, "5 分钟"},
        {"ko", 3600, "1 小时"},
        {"ko", 3725, "1 小时 2 分钟 5 秒"},
        {"en", 3725, "1 小时 2 分钟 5 秒"},
        {"ja", 3725, "1 小时2 分钟5 秒"},
        {"ko", 3605, "1 小时 5 秒"},
        {"ko", -90, "-1 分钟 30 秒"},
        {"ko", 598, "9 分钟 58 秒"},
    };
    for (const Case &c : cases) {
        char buf[100];
        // Sets the code directly instead of calling lang_select, so the locale, the tag encoding
        // and the menu are not touched.
        snprintf(lang_selected, sizeof lang_selected, "%s", c.lang);
        int n = list_cfg_span2str(c.seconds, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text) << c.lang << " " << c.seconds;
        // The result counts bytes, not characters: each Chinese character in these texts takes
        // three.
        EXPECT_EQ(n, (int)strlen(c.text));
    }
    lang_selected[0] = '\0';
}

TEST(Span, CutToTheBuffer)
{
    // Eight bytes hold seven and the terminator, while "1 小时" alone needs eight bytes. The
    // returned length has to be that of the text stored, and the text a prefix of the full one;
    // how many bytes are kept is left open.
    char buf[8];
    lang_selected[0] = '\0';
    int n = list_cfg_span2str(3725, buf, sizeof buf);
    EXPECT_EQ(n, (int)strlen(buf));
    EXPECT_LE(strlen(buf), 7u);
    EXPECT_EQ(std::string("1 小时 2 分钟 5 秒").compare(0, strlen(buf), buf), 0);
    // With room for the terminator only, the result is an empty text of length 0, and the "x"
    // shows that the terminator was written.
    char one[1] = {'x'};
    EXPECT_EQ(list_cfg_span2str(5, one, 1), 0);
    EXPECT_EQ(one[0], '\0');
}

}  // namespace
