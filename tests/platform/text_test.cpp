/* UTF-8 decoding, the truncating copies and the character-safe cut,
 * white-space stripping, the containers and their fixed
 * layout, and MD5. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/container.h"
#include "platform/md5.h"
#include "platform/text.h"

namespace {

// U+FFFD, the replacement character, which the decoder is expected to put where the bytes form no
// valid character.
const uint32_t R = 0xFFFD;

// Copies the decoder's zero-terminated array into a vector and frees it, so the tests can compare
// whole results. A null result becomes 0xDEAD, a value that no case expects, so it shows up as a
// plain mismatch.
std::vector<uint32_t> decode(const char *s)
{
    uint32_t *cp = utf8_decode(s);
    std::vector<uint32_t> v;
    if (!cp)
        return {0xDEAD};
    for (uint32_t *p = cp; *p; p++)
        v.push_back(*p);
    free(cp);
    return v;
}

/* Both copies into a buffer of six bytes; the plain one cuts where the
 * limit falls, the UTF-8 one before a character that the limit falls in. */
TEST(Text, CopiesCutToTheBuffer)
{
    struct Case {
        const char *src, *plain, *utf8;
    };
    // Six bytes hold five of text and the terminator. "abcd中" has 4 + 3 bytes: the plain copy
    // keeps the first byte of 中, the UTF-8 one goes back to 4. "ab中" has exactly five bytes and
    // fits whole.
    const Case cases[] = {
        {"abc", "abc", "abc"},
        {"abcdefgh", "abcde", "abcde"},
        {"abcd中", "abcd\xE4", "abcd"},
        {"ab中", "ab中", "ab中"},
        {"中中", "中\xE4\xB8", "中"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        char out[6];
        // Filling with 'x' leaves no zero byte behind, so the terminator the comparison finds must
        // come from the copy itself.
        memset(out, 'x', sizeof out);
        // The result is the length of the source, not of what was written; a result of at least
        // the buffer's size therefore tells the caller that the text was cut.
        EXPECT_EQ(str_copy(out, sizeof out, c.src), strlen(c.src)) << c.src;
        EXPECT_STREQ(out, c.plain);
        memset(out, 'x', sizeof out);
        EXPECT_EQ(utf8_copy(out, sizeof out, c.src), strlen(c.src)) << c.src;
        EXPECT_STREQ(out, c.utf8);
    }
    // With size 0 nothing may be written, not even a terminator, so "q" survives; size 1 has room
    // for the terminator alone. The full length comes back in each case.
    char out[2] = "q";
    EXPECT_EQ(str_copy(out, 0, "abc"), 3u);
    EXPECT_EQ(utf8_copy(out, 0, "abc"), 3u);
    EXPECT_STREQ(out, "q");
    EXPECT_EQ(str_copy(out, 1, "abc"), 3u);
    EXPECT_STREQ(out, "");
    /* Overlapping, as a text moved to the front of its own buffer. */
    char moved[] = "  text";
    str_copy(moved, sizeof moved, moved + 2);
    EXPECT_STREQ(moved, "text");
}

TEST(Utf8, CutKeepsCharactersWhole)
{
    struct Case {
        const char *text;
        size_t n, want;
    };
    // The wanted cut is n itself, or the start of the character that n would split. In "a中b" the
    // character takes bytes 1 to 3, so cuts at 2 and 3 go back to 1. Continuation bytes that
    // belong to no lead byte give nothing to go back to, so there the cut stays where it was asked
    // for.
    const Case cases[] = {
        {"abc", 2, 2},
        {"abc", 3, 3},                        /* at the end */
        {"a中b", 1, 1},                       /* before the lead byte */
        {"a中b", 2, 1},
        {"a中b", 3, 1},
        {"a中b", 4, 4},                       /* behind the character */
        {"\xC3\xA9\xC3\xA9", 1, 0},
        {"\xC3\xA9\xC3\xA9", 3, 2},
        {"\xF0\x9F\x8E\xB5!", 3, 0},            /* four bytes */
        {"\xF0\x9F\x8E\xB5!", 4, 4},
        {"a\x80\x80\x80\x80z", 3, 3},          /* stray continuation bytes stay */
        {"\xC3\xA9\x80z", 3, 3},                /* one too many after a whole character */
        {"\xE4\xB8z", 2, 2},                     /* a broken character, nothing continues it */
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8_cut(c.text, c.n), c.want) << c.text << " " << c.n;
}

TEST(Utf8, DecodeTable)
{
    // Two rules for broken input meet here. The beginning of a valid character that is cut short
    // gives one R for all its bytes, as F0 9F 8E does. Where the second byte is already impossible
    // after the lead, each byte gives its own R: E0 80 AF is three, because E0 must be followed by
    // A0 or more.
    struct {
        const char *bytes;
        std::vector<uint32_t> want;
    } cases[] = {
        {"", {}},
        {"abc", {'a', 'b', 'c'}},
        {"\xC3\xA9", {0xE9}},
        {"\xE4\xB8\xAD\xE6\x96\x87", {0x4E2D, 0x6587}},           /* 中文 */
        {"\xED\x95\x9C\xEA\xB8\x80", {0xD55C, 0xAE00}},           /* 한글 */
        {"\xF0\x9F\x8E\xB5!", {0x1F3B5, '!'}},                    /* musical note */
        {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
        {"\xEF\xBF\xBD", {0xFFFD}},
        {"a\x80z", {'a', R, 'z'}},                                /* lone continuation */
        {"\xFF\xFE", {R, R}},
        {"\xC0\x80", {R, R}},                                     /* overlong NUL */
        {"\xC1\xBF", {R, R}},
        {"\xE0\x80\xAF", {R, R, R}},                              /* overlong '/' */
        {"\xF0\x8F\xBF\xBF", {R, R, R, R}},                       /* overlong U+FFFF */
        {"\xED\xA0\x80", {R, R, R}},                              /* surrogate */
        {"\xF4\x90\x80\x80", {R, R, R, R}},                       /* beyond U+10FFFF */
        {"\xF5\x80", {R, R}},
        {"\xE4\xB8", {R}},                                        /* truncated at end */
        {"\xF0\x9F\x8E", {R}},
        {"\xE4\xB8x\xE4\xB8\xAD", {R, 'x', 0x4E2D}},              /* broken, then valid */
        {"\xC3", {R}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.bytes), c.want) << testing::PrintToString(std::string(c.bytes));
}

TEST(Utf8, NeverReadsPastTheEnd)
{
    /* A lead byte as the last byte of an exactly sized heap block: the
     * sanitizer build catches a read beyond it. */
    const char tails[][2] = {"\xC3", "\xE4", "\xF0", "\xF4"};
    for (const auto &t : tails) {
        // The block holds just the lead byte and the terminator. F0 announces three more bytes, so
        // a decoder that went by the lead alone would read two bytes beyond the block.
        char *s = (char *)malloc(2);
        ASSERT_NE(s, nullptr);
        memcpy(s, t, 2);
        EXPECT_EQ(decode(s), std::vector<uint32_t>{R});
        free(s);
    }
    // Null input gives an allocated, empty array, which the caller frees like any other result.
    uint32_t *none = utf8_decode(nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], 0u);
    free(none);
}

TEST(Text, Strip)
{
    // The byte A0 must stay although Latin-1 has it as a no-break space: in UTF-8 it can be the
    // tail of a character. Its literal is split because the "a" after it would be read as another
    // hex digit.
    struct {
        const char *in, *want;
    } cases[] = {
        {"  hello world \t\r\n", "hello world"}, {"", ""}, {" \t\n\v\f\r", ""},
        {"x", "x"}, {"\xE4\xB8\xAD ", "\xE4\xB8\xAD"}, {"\xA0" "a\xA0", "\xA0" "a\xA0"},
        {"  a  b  ", "a  b"},
    };
    for (const auto &c : cases) {
        std::string buf = c.in;
        char *got = str_strip(&buf[0]);
        EXPECT_EQ(got, &buf[0]) << "stripped in place";
        EXPECT_STREQ(got, c.want) << '"' << c.in << '"';
    }
}

TEST(Text, AsciiCaseBlindCompare)
{
    // "_" (0x5F) sorting before "A" shows that letters are folded to small ones: "A" counts as
    // 0x61, where folding to capitals would make it 0x41 and turn the sign. C4 sorting after "i"
    // needs bytes compared as unsigned.
    struct {
        const char *a, *b;
        size_t n;  /* SIZE_MAX: the whole texts */
        int sign;
    } cases[] = {
        {".MP3", ".mp3", SIZE_MAX, 0}, {".Flac", ".fLAC", SIZE_MAX, 0}, {".GIF", ".gif", SIZE_MAX, 0},
        {"", "", SIZE_MAX, 0}, {"a", "", SIZE_MAX, 1}, {"", "a", SIZE_MAX, -1},
        {".ogg", ".oga", SIZE_MAX, 1}, {"abc", "ABD", SIZE_MAX, -1},
        /* Letters beyond ASCII are bytes as they are, whatever the locale. */
        {"\xC9", "\xE9", SIZE_MAX, -1}, {"\xC4\xB0", "i", SIZE_MAX, 1},
        /* "_" lies between the capitals and the small letters. */
        {"_", "A", SIZE_MAX, -1}, {"_", "a", SIZE_MAX, -1},
        {"UPDATE.x", "update.y", 6, 0}, {"UPDATE", "update", 9, 0}, {"abc", "abd", 3, -1},
        {"x", "y", 0, 0},
    };
    for (const auto &c : cases) {
        int got = c.n == SIZE_MAX ? str_ascii_casecmp(c.a, c.b) : str_ascii_ncasecmp(c.a, c.b, c.n);
        // Reduces the result to -1, 0 or 1, since only its sign is compared.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << '"' << c.a << "\" \"" << c.b << "\" " << c.n;
    }
}

TEST(Container, LayoutIsFixed)
{
    EXPECT_EQ(offsetof(linked_list, count), 0u);
    EXPECT_EQ(offsetof(linked_list, first), sizeof(void *));
    EXPECT_EQ(offsetof(linked_node, item), 0u);
    EXPECT_EQ(offsetof(linked_node, next), 2 * sizeof(void *));
    EXPECT_EQ(offsetof(dynamic_array, count), 0u);
    /* Fourth field: after three counters, at the next pointer boundary. */
    const size_t align = alignof(void *);
    // Rounds the size of the three counters up to the pointer's alignment: with 4-byte counters,
    // 12 becomes 16 for 8-byte pointers and stays 12 for 4-byte ones.
    EXPECT_EQ(offsetof(dynamic_array, data), (3 * sizeof(unsigned int) + align - 1) / align * align);
}

// Returns the values in order and checks the list's links on the way: each next node must point
// back, the count must match the nodes walked, and last must hold the final value, or be null when
// the list is empty.
std::vector<int> items(const linked_list &l)
{
    std::vector<int> v;
    for (linked_node *n = l.first; n; n = n->next) {
        v.push_back(*(int *)n->item);
        if (n->next) {
            EXPECT_EQ(n->next->prev, n);
        }
    }
    EXPECT_EQ(v.size(), l.count);
    EXPECT_EQ(l.last ? *(int *)l.last->item : -1, v.empty() ? -1 : v.back());
    return v;
}

TEST(Container, LinkedAddRemoveClear)
{
    // The list keeps pointers to these integers, so they have to outlive its nodes.
    int vals[5] = {0, 1, 2, 3, 4};
    linked_list l;
    ASSERT_EQ(linked_init(&l), 0);
    for (int &v : vals)
        ASSERT_EQ(linked_add(&l, &v), 0);
    EXPECT_EQ(items(l), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(linked_remove(&l, l.first->next->next), 0);   /* middle */
    EXPECT_EQ(items(l), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(linked_remove(&l, l.first), 0);
    EXPECT_EQ(items(l), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(linked_remove(&l, l.last), 0);
    EXPECT_EQ(items(l), (std::vector<int>{1, 3}));
    // Two nodes are left. After this removal one node is both first and last, so the next one must
    // reset both ends.
    EXPECT_EQ(linked_remove(&l, l.first), 0);
    EXPECT_EQ(linked_remove(&l, l.first), 0);
    EXPECT_EQ(items(l), std::vector<int>{});
    EXPECT_EQ(l.first, nullptr);
    EXPECT_EQ(linked_add(&l, &vals[2]), 0);
    EXPECT_EQ(items(l), std::vector<int>{2});
    EXPECT_EQ(linked_add(&l, &vals[3]), 0);
    EXPECT_EQ(linked_clear(&l), 0);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.first, nullptr);
    EXPECT_EQ(vals[3], 3) << "items are not the list's";
}

TEST(Container, DynamicAddRemoveGrow)
{
    struct entry {
        char *path;
        int n;
    };
    dynamic_array a;
    ASSERT_EQ(dynamic_init(&a, sizeof(entry)), 0);
    const int many = 1000;
    for (int i = 0; i < many; i++) {
        entry e = {nullptr, i};
        // The entry lives for one turn of the loop only, so the values read back later show that
        // the array copied it.
        ASSERT_EQ(dynamic_add(&a, &e), 0);
    }
    ASSERT_EQ(a.count, (unsigned)many);
    EXPECT_GE(a.capacity, a.count);
    // Reads a.data afresh at each call, because growing may move the storage.
    auto at = [&](unsigned i) { return ((entry *)a.data)[i].n; };
    for (int i = 0; i < many; i++)
        ASSERT_EQ(at(i), i);
    /* The player reads the count as the first word, the storage as the fourth
     * field. */
    EXPECT_EQ(*(unsigned int *)&a, (unsigned)many);

    EXPECT_EQ(dynamic_remove(&a, 0), 0);               /* first */
    // After the first removal index i holds i + 1, so 501 goes here and index 500 then holds 502.
    // Removing the last entry takes 999 and leaves 998 at the end.
    EXPECT_EQ(dynamic_remove(&a, 500), 0);             /* middle: old 501 */
    EXPECT_EQ(dynamic_remove(&a, a.count - 1), 0);     /* last */
    EXPECT_EQ(a.count, (unsigned)many - 3);
    EXPECT_EQ(at(0), 1);
    EXPECT_EQ(at(499), 500);
    EXPECT_EQ(at(500), 502);
    EXPECT_EQ(at(a.count - 1), many - 2);
    // An index equal to the count is one past the last entry and is refused.
    EXPECT_EQ(dynamic_remove(&a, a.count), -1);

    void *storage = a.data;
    EXPECT_EQ(dynamic_clear(&a), 0);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.data, storage) << "clear keeps the storage";
    entry e = {nullptr, 7};
    EXPECT_EQ(dynamic_add(&a, &e), 0);
    EXPECT_EQ(at(0), 7);
    EXPECT_EQ(dynamic_free(&a), 0);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.data, nullptr);
}

std::string hex(const uint8_t d[16])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Feeds the text in pieces of the given size, the last one shorter where needed. The piece must be
// above 0 or the loop would not advance; an empty text goes from init to finish without an append.
std::string md5_of(const std::string &text, size_t piece)
{
    md5_state_t st;
    md5_init(&st);
    for (size_t i = 0; i < text.size(); i += piece) {
        size_t n = std::min(piece, text.size() - i);
        md5_append(&st, (const uint8_t *)text.data() + i, (int)n);
    }
    uint8_t d[16];
    md5_finish(&st, d);
    return hex(d);
}

TEST(Md5, Rfc1321VectorsWholeAndInPieces)
{
    struct {
        const char *text, *digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &v : vectors) {
        // The longest text has 80 bytes, so 1000 means a single append.
        EXPECT_EQ(md5_of(v.text, 1000), v.digest) << v.text;
        // MD5 works in blocks of 64 bytes; these sizes end a piece just before, on and just after
        // a block's edge. The 80 bytes go in as 63 + 17, 64 + 16 and 65 + 15.
        for (size_t piece : {1, 7, 63, 64, 65})
            EXPECT_EQ(md5_of(v.text, piece), v.digest) << v.text << " in pieces of " << piece;
    }
}

}
