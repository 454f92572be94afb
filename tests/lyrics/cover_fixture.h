/* Pictures and tags for the cover tests: JPEG pictures encoded with libjpeg,
 * PNG pictures written by the image library, ID3v2.3 tags with APIC frames
 * made byte by byte, FLAC picture blocks and base64 for Ogg comments. Each
 * picture has a size of its own, so that a test tells by the cover's size
 * which one was taken. */
#ifndef ORVO_TEST_COVER_FIXTURE_H
#define ORVO_TEST_COVER_FIXTURE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <jpeglib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/image.h"
#include "tests/common/test_util.h"

namespace cover_fixture {

inline std::string jpeg(unsigned int w, unsigned int h, bool progressive, uint8_t red)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(w * 3);
    for (unsigned int x = 0; x < w; x++) {
        row[3 * x] = red;
        row[3 * x + 1] = (unsigned char)(x * 255 / w);
        row[3 * x + 2] = 40;
    }
    while (c.next_scanline < h) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out((const char *)mem, size);
    free(mem);
    return out;
}

/* A PNG of w x h pixels; pixel(k) gives pixel k (0xAARRGGBB). */
template <typename F>
std::string png(unsigned int w, unsigned int h, F pixel)
{
    image *img = image_create(w, h);
    if (img == nullptr)
        return "";
    for (unsigned int k = 0; k < w * h; k++)
        img->pixels[k] = pixel(k);
    char path[] = "/tmp/orvo-cover-png-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    image_write_png(img, path);
    image_free(img);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    unlink(path);
    return bytes;
}

inline std::string png(unsigned int w, unsigned int h, uint32_t colour = 0xffe01010u)
{
    return png(w, h, [colour](unsigned int) { return colour; });
}

inline std::string be32(uint32_t v)
{
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

inline std::string apic(const std::string &mime, uint8_t type, const std::string &data)
{
    std::string body = std::string(1, '\0') + mime + std::string(1, '\0') + (char)type + "cover" +
                       std::string(1, '\0') + data;
    return "APIC" + be32((uint32_t)body.size()) + std::string(2, '\0') + body;
}

/* An ID3v2.3 tag with the frames and pad bytes of padding, then a few bytes
 * standing for audio. */
inline std::string tagged(const std::string &frames, size_t pad = 0)
{
    uint32_t n = (uint32_t)(frames.size() + pad);
    return orvo_test::id3v2_header(n) + frames + std::string(pad, '\0') + std::string(400, '\xff');
}

/* A FLAC picture block (the layout of a PICTURE block's data and of a
 * METADATA_BLOCK_PICTURE comment's decoded value). */
inline std::string picture_block(uint32_t type, const std::string &mime, const std::string &data)
{
    return be32(type) + be32((uint32_t)mime.size()) + mime + be32(0) + be32(1) + be32(1) + be32(24) +
           be32(0) + be32((uint32_t)data.size()) + data;
}

inline std::string base64(const std::string &in)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t v = (uint32_t)(uint8_t)in[i] << 16 | (uint32_t)(uint8_t)in[i + 1] << 8 | (uint8_t)in[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(v >> s) & 63];
    }
    if (i < in.size()) {
        uint32_t v = (uint32_t)(uint8_t)in[i] << 16;
        if (i + 1 < in.size())
            v |= (uint32_t)(uint8_t)in[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace cover_fixture

#endif
