/* Fuzz target: HTTP answers through the client's answer reader, and URLs and
 * redirect locations through its URL parser.
 *
 * Byte 0 picks the mode. Bit 7 clear: an answer. Bits 0-6 are the piece
 * size the reader gets the bytes in (0: as many as fit), byte 1 the body
 * buffer's size in 64-byte steps (255: no buffer at all), the rest is the
 * answer. Bit 7 set: a URL. Bit 0 says whether the first line is a base URL
 * and the second a reference resolved against it (else the first line is the
 * URL itself), bits 1-6 the size of the output buffer in 8-byte steps (0:
 * 4096). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/velk_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

const size_t kBodyStep = 64;

void fuzz_answer(uint8_t mode, uint8_t cap_byte, const uint8_t *data, size_t size)
{
    size_t piece = mode & 0x7f;
    if (cap_byte == 255) {
        velk_test_http_parse(reinterpret_cast<const char *>(data), size, piece, nullptr, nullptr);
        return;
    }
    size_t cap = cap_byte * kBodyStep;
    /* Exactly cap bytes, so that a write past the end is caught. */
    char *body = static_cast<char *>(malloc(cap ? cap : 1));
    if (!body)
        return;
    size_t kept = cap;
    int status = velk_test_http_parse(reinterpret_cast<const char *>(data), size, piece, body, &kept);
    if (kept > cap || kept > size)
        abort();
    if (status == -1 && kept != 0)
        abort();
    free(body);
}

void fuzz_url(uint8_t mode, const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string first = text, second;
    size_t nl = text.find('\n');
    if (nl != std::string::npos) {
        first = text.substr(0, nl);
        second = text.substr(nl + 1);
    }
    size_t out_size = ((mode >> 1) & 0x3f) * 8;
    if (out_size == 0)
        out_size = 4096;
    char *out = static_cast<char *>(malloc(out_size));
    if (!out)
        return;
    int r = (mode & 1) ? velk_test_http_url(first.c_str(), second.c_str(), out, out_size)
                       : velk_test_http_url(nullptr, first.c_str(), out, out_size);
    /* A taken URL gives "HOST TARGET", ended inside the buffer; a host and
     * a target always fit in the largest buffer whole. */
    if (r == 0 && (memchr(out, 0, out_size) == nullptr || (out_size == 4096 && !strchr(out, ' '))))
        abort();
    free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 0x80) {
        fuzz_url(data[0], data + 1, size - 1);
        return 0;
    }
    if (size < 2)
        return 0;
    fuzz_answer(data[0], data[1], data + 2, size - 2);
    return 0;
}
