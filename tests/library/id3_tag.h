/* ID3v2.4 tags made byte by byte for the library's tests and fuzz target:
 * UTF-8 text frames for title, artist, album, genre and year (the year as
 * TYER, the frame the MP3 decoder reads), to be put in front of MP3 frames.
 * No test framework, so that a fuzz target can use it too. */
#ifndef ORVO_TESTS_LIBRARY_ID3_TAG_H
#define ORVO_TESTS_LIBRARY_ID3_TAG_H

#include <stddef.h>

#include <string>
#include <utility>

namespace library_test {

/* One tag field; absent fields are not written, "" gives an empty frame. */
struct Tag {
    const char *title;
    const char *artist;
    const char *album;
    const char *genre;
    const char *year;
};

inline void put_syncsafe(std::string &out, size_t n)
{
    out += (char)((n >> 21) & 0x7F);
    out += (char)((n >> 14) & 0x7F);
    out += (char)((n >> 7) & 0x7F);
    out += (char)(n & 0x7F);
}

/* An ID3v2.4 tag with UTF-8 text frames. */
inline std::string id3v2(const Tag &tag)
{
    const std::pair<const char *, const char *> frames[] = {
        {"TIT2", tag.title}, {"TPE1", tag.artist}, {"TALB", tag.album},
        {"TCON", tag.genre}, {"TYER", tag.year}};
    std::string body;
    for (const auto &frame : frames) {
        if (!frame.second)
            continue;
        std::string text = std::string(1, '\x03') + frame.second;
        body += frame.first;
        put_syncsafe(body, text.size());
        body += std::string(2, '\0');
        body += text;
    }
    std::string out("ID3\x04\x00\x00", 6);
    put_syncsafe(out, body.size());
    return out + body;
}

} // namespace library_test

#endif
