/* The cover of a track, read on the now-playing screen's cover thread (never
 * on the main or the sound thread): the file's own picture, else a picture
 * file beside it.
 *
 * Own pictures: an ID3v2 tag at the file's start gives its first APIC frame,
 * found by libvelk-audio's frame walk, which reads frame headers only and
 * then that one frame: the tag is never in memory whole. After any ID3v2 tags (where
 * id3v2_tag_size ends them), a FLAC stream's metadata block headers are
 * walked (libvelk-audio's flac_meta_walk) and an Ogg stream's pages are
 * gathered here, each within its bound; TagLib parses only the one picture block
 * chosen (FLAC's PICTURE layout, which an Ogg METADATA_BLOCK_PICTURE comment
 * holds in base64, decoded by libsodium). The choice is made from the first bytes of each block:
 * the first front cover (picture type 3) whose MIME type we decode, else the
 * first picture whose MIME type we decode.
 *
 * Folder pictures: the folder is listed once, by name only and within a
 * bound, and the best names by a fixed order are tried as regular files
 * within the image library's file bound.
 *
 * Everything read is bounded by a named constant below; a file that lies
 * about a length is skipped or refused, never read past the bound. */
#include "player/playback/cover_source.h"

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <ogg/ogg.h>
#include <sodium.h>
#include <taglib/flacpicture.h>
#include <taglib/tstring.h>

#include "libs/audio/audio.h"
#include "libs/audio/flac_meta.h"
#include "libs/audio/id3v2.h"
#include "platform/file.h"

/* Bytes of the ID3v2 tag (header and footer included) that may hold the
 * cover; its picture frame is read whole into memory. A real cover is at
 * most a few hundred KB, a large one a few MB; a larger tag shows no cover
 * rather than take the console's 32 MB. */
static const uint32_t COVER_TAG_MAX = 4u << 20;
/* FLAC metadata blocks walked, and ID3v2 tags skipped before a FLAC or Ogg
 * stream; a real file has fewer than ten of each. */
static const int COVER_BLOCKS_MAX = 1024;
/* One picture block held in memory: a FLAC PICTURE block, or the decoded
 * value of a METADATA_BLOCK_PICTURE comment. The picture itself may be as
 * large as the image library takes (IMAGE_MAX_FILE); MIME type and
 * description get 64 KiB beside it. A larger block is skipped unread. */
static const uint32_t COVER_PICTURE_MAX = IMAGE_MAX_FILE + (64u << 10);
/* Bytes of an Ogg file read to reach the end of its comment header, pages
 * of other streams included; the comment header is held whole by libogg
 * meanwhile. The same as the Vorbis decoder may read while opening a file
 * (VORBIS_OPEN_READ_MAX), so every file that plays can show its cover: a
 * picture comment of up to about 3 MB of picture. */
static const uint32_t COVER_OGG_HEADER_MAX = 4u << 20;
/* Entries of the track's folder looked at for a folder picture, by name
 * only. An album folder has a few dozen; a card's folder of 100,000 files
 * is read no further than this. */
static const unsigned int COVER_FOLDER_ENTRIES_MAX = 4096;

/* The type of a FLAC PICTURE metadata block. */
static const int COVER_FLAC_PICTURE = 6;
/* The front cover's picture type in FLAC picture blocks (and APIC frames). */
static const uint32_t COVER_FRONT = 3;
/* What the choice reads of a picture block: picture type, MIME type length
 * and the longest MIME type we decode ("image/jpeg"). */
static const size_t COVER_PEEK = 8 + 10;

static uint32_t be32(const unsigned char *b)
{
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

static uint32_t le32(const unsigned char *b)
{
    return (uint32_t)b[3] << 24 | (uint32_t)b[2] << 16 | (uint32_t)b[1] << 8 | b[0];
}

/* The image library's name for a picture's MIME type, or none: exactly
 * "image/jpeg" or "image/jpg" (case as written), or "image/png". Any other
 * (a URL's "-->" among them) gives no picture. */
static const char *picture_type_name(const TagLib::String &mime)
{
    if (mime == "image/jpeg" || mime == "image/jpg")
        return ".jpg";
    if (mime == "image/png")
        return ".png";
    return nullptr;
}

/* {==== ID3v2 */

/* The first APIC frame (PIC in a version 2.2 tag) of the first tag, its
 * content read whole; the other frames are stepped over unread. */
struct apic_search {
    std::vector<unsigned char> content;
    int version = 0;
    bool found = false;
};

static int apic_frame(void *arg, id3v2_walk *walk, const id3v2_frame *frame)
{
    auto *a = (apic_search *)arg;
    if (frame->tag > 0)
        return 1;
    if (strcmp(frame->id, frame->version == 2 ? "PIC" : "APIC") != 0)
        return 0;
    a->found = true;
    a->version = frame->version;
    a->content.resize(frame->size);
    long got = id3v2_frame_read(walk, a->content.data(), frame->size);
    a->content.resize(got > 0 ? (size_t)got : 0);
    return 1;
}

/* The picture of an attached-picture frame's content: encoding byte, the
 * MIME type (in version 2.2 an image format of three letters, JPG or PNG
 * in any case), picture type, description, then the picture's bytes,
 * which are decoded where they lie. */
static image *apic_decode(const std::vector<unsigned char> &c, int version)
{
    const unsigned char *b = c.data();
    size_t n = c.size();
    if (n < 2)
        return nullptr;
    const char *type = nullptr;
    size_t at;
    if (version == 2) {
        if (n < 5)
            return nullptr;
        TagLib::String format(TagLib::ByteVector((const char *)b + 1, 3), TagLib::String::Latin1);
        if (format.upper() == "JPG")
            type = ".jpg";
        else if (format.upper() == "PNG")
            type = ".png";
        at = 4;
    } else {
        const unsigned char *end = (const unsigned char *)memchr(b + 1, 0, n - 1);
        if (end == nullptr)
            return nullptr;
        type = picture_type_name(
            TagLib::String(TagLib::ByteVector((const char *)b + 1, (unsigned int)(end - b - 1)),
                           TagLib::String::Latin1));
        at = (size_t)(end - b) + 1;
    }
    if (type == nullptr || at >= n)
        return nullptr;
    long data = id3v2_text_end(b, n, at + 1, b[0]);  /* past the picture type, the description */
    if (data < 0)
        return nullptr;
    return image_read_from_memory(type, b + data, n - (size_t)data);
}

struct file_at {
    FILE *f;
};

static long file_read_at(void *ctx, int64_t offset, void *buf, unsigned long n)
{
    FILE *f = ((file_at *)ctx)->f;
    if (fseeko(f, (off_t)offset, SEEK_SET) != 0)
        return -1;
    size_t got = fread(buf, 1, n, f);
    return got == 0 && ferror(f) ? -1 : (long)got;
}

/* The APIC picture of the ID3v2 tag at the stream's start, whose header
 * (already read) is head. Of the tag only frame headers and the picture
 * frame are read; a tag larger than the bound gives none. */
static image *apic_picture(FILE *f, const unsigned char *head)
{
    uint32_t size;
    if (!id3v2_tag_size(head, &size) || size > COVER_TAG_MAX)
        return nullptr;
    file_at at = {f};
    id3v2_source source = {file_read_at, &at};
    apic_search search;
    /* Only the first tag is looked at: the others may be of any size. */
    if (id3v2_walk_tags(&source, UINT32_MAX, COVER_BLOCKS_MAX, apic_frame, &search) < 0 ||
        !search.found)
        return nullptr;
    return apic_decode(search.content, search.version);
}

image *tag_image_read_memory(const void *bytes, size_t size)
{
    if (bytes == nullptr || size < 10)
        return nullptr;
    FILE *f = fmemopen(const_cast<void *>(bytes), size, "rb");
    if (f == nullptr)
        return nullptr;
    image *img = nullptr;
    try {
        if (memcmp(bytes, "ID3", 3) == 0)
            img = apic_picture(f, (const unsigned char *)bytes);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "cover: out of memory\n");
    }
    fclose(f);
    return img;
}

/* }==== */

/* {==== picture blocks (FLAC PICTURE layout) */

/* The picture type and the image library's name for the MIME type, from
 * the first bytes of a picture block (COVER_PEEK bytes are enough for every
 * MIME type we decode); none when the MIME type is not one we decode. */
static const char *picture_peek(const unsigned char *b, size_t n, uint32_t *type)
{
    if (n < 8)
        return nullptr;
    *type = be32(b);
    uint32_t len = be32(b + 4);
    if (len > n - 8)
        return nullptr;
    return picture_type_name(TagLib::String(TagLib::ByteVector((const char *)b + 8, len),
                                            TagLib::String::Latin1));
}

/* Whether the block holds each of its parts whole: picture type, MIME
 * type, description, four numbers and the picture, each length within what
 * is left. TagLib adds these lengths in 32 bits, where a lying length could
 * wrap around; here each is checked against the bytes that remain. */
static bool picture_block_whole(const unsigned char *b, size_t n)
{
    if (n < 4)
        return false;
    size_t at = 4;
    for (int part = 0; part < 2; part++) {  /* MIME type, description */
        if (n - at < 4)
            return false;
        uint32_t len = be32(b + at);
        at += 4;
        if (len > n - at)
            return false;
        at += len;
    }
    if (n - at < 20)  /* width, height, colour depth, colours, data length */
        return false;
    uint32_t len = be32(b + at + 16);
    return len <= n - at - 20;
}

/* The picture of a whole picture block, parsed by TagLib. */
static image *picture_decode(const TagLib::ByteVector &block)
{
    if (!picture_block_whole((const unsigned char *)block.data(), block.size()))
        return nullptr;
    TagLib::FLAC::Picture pic;
    if (!pic.parse(block))
        return nullptr;
    const char *type = picture_type_name(pic.mimeType());
    if (type == nullptr)
        return nullptr;
    TagLib::ByteVector data = pic.data();
    return image_read_from_memory(type, data.data(), data.size());
}

/* The choice among picture blocks as they come: the first front cover we
 * can decode ends the search; the first other one is kept as the fallback. */
template <typename Where>
struct picture_choice {
    bool front = false;
    bool any = false;
    Where where{};

    /* True when the search is over. */
    bool offer(const unsigned char *head, size_t n, Where w)
    {
        uint32_t type = 0;
        if (picture_peek(head, n, &type) == nullptr)
            return false;
        if (type == COVER_FRONT) {
            front = true;
            where = w;
            return true;
        }
        if (!any) {
            any = true;
            where = w;
        }
        return false;
    }
    bool chosen() const { return front || any; }
};

/* }==== */

/* {==== FLAC */

struct flac_block_at {
    off_t offset;     /* of the block's data */
    uint32_t length;
};

/* The chosen picture of a FLAC stream whose first metadata block header
 * lies at at. Blocks are walked by their headers; a picture block is read
 * whole only when chosen, and one above COVER_PICTURE_MAX never. */
static int flac_offer_block(void *arg, FILE *f, const flac_meta_block *block)
{
    picture_choice<flac_block_at> *choice = (picture_choice<flac_block_at> *)arg;
    if (block->type != COVER_FLAC_PICTURE || block->length > COVER_PICTURE_MAX)
        return 0;
    unsigned char peek[COVER_PEEK];
    size_t got = fread(peek, 1, block->length < sizeof peek ? block->length : sizeof peek, f);
    return choice->offer(peek, got, flac_block_at{(off_t)block->offset, block->length});
}

static image *flac_picture(FILE *f, off_t at)
{
    picture_choice<flac_block_at> choice;
    flac_meta_walk(f, at, COVER_BLOCKS_MAX, flac_offer_block, &choice);
    if (!choice.chosen())
        return nullptr;
    TagLib::ByteVector block(choice.where.length, 0);
    if (fseeko(f, choice.where.offset, SEEK_SET) != 0 ||
        fread(block.data(), 1, block.size(), f) != block.size())
        return nullptr;
    return picture_decode(block);
}

/* }==== */

/* {==== Ogg Vorbis */

/* Decodes base64 text into out, which holds what it gives (three bytes for
 * four characters): the bytes written, or -1 for a character outside the
 * alphabet, padding before the end, or a single character left over at the
 * end. Padding may be left out, as some writers do. libsodium decodes; the
 * last two or three characters go through it as a group filled up with
 * "A", so that the bits they leave over are dropped rather than refused. */
static long base64_decode(const unsigned char *in, size_t len, unsigned char *out, size_t cap)
{
    const int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    size_t text = 0;
    while (text < len && in[text] != '=')
        text++;
    for (size_t k = text; k < len; k++)
        if (in[k] != '=')
            return -1;
    size_t whole = text / 4 * 4, rest = text - whole, n = 0;
    if (rest == 1 ||
        sodium_base642bin(out, cap, (const char *)in, whole, nullptr, &n, nullptr, variant) != 0)
        return -1;
    if (rest > 0) {
        char group[4] = {'A', 'A', 'A', 'A'};
        memcpy(group, in + whole, rest);
        unsigned char bytes[3];
        size_t got = 0;
        if (sodium_base642bin(bytes, sizeof bytes, group, sizeof group, nullptr, &got, nullptr,
                              variant) != 0 ||
            rest - 1 > cap - n)
            return -1;
        memcpy(out + n, bytes, rest - 1);
        n += rest - 1;
    }
    return (long)n;
}

/* libogg's state while the comment header is gathered; the header's packet
 * points into it. */
struct ogg_reader {
    ogg_sync_state sync;
    ogg_stream_state stream;
    bool have_stream = false;

    ogg_reader()
    {
        ogg_sync_init(&sync);
        memset(&stream, 0, sizeof stream);
    }
    ~ogg_reader()
    {
        ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    ogg_reader(const ogg_reader &) = delete;
    ogg_reader &operator=(const ogg_reader &) = delete;
};

static bool vorbis_header(const ogg_packet &p, unsigned char kind)
{
    return p.bytes >= 7 && p.packet[0] == kind && memcmp(p.packet + 1, "vorbis", 6) == 0;
}

/* The comment header (the second packet) of the first logical Vorbis
 * stream, read from the stream's position within COVER_OGG_HEADER_MAX
 * bytes; false when there is none, a page of the stream is missing before
 * it, or it ends beyond the budget. */
static bool ogg_comment_packet(FILE *f, ogg_reader *r, ogg_packet *out)
{
    uint32_t budget = COVER_OGG_HEADER_MAX;
    int packets = 0;  /* of the Vorbis stream so far */
    while (budget > 0) {
        uint32_t want = budget < 4096 ? budget : 4096;
        char *buf = ogg_sync_buffer(&r->sync, (long)want);
        if (buf == nullptr)
            return false;
        size_t got = fread(buf, 1, want, f);
        if (got == 0)
            return false;
        budget -= (uint32_t)got;
        ogg_sync_wrote(&r->sync, (long)got);
        ogg_page page;
        int res;
        /* Each -1 skips at least one byte that is no page. */
        while ((res = ogg_sync_pageout(&r->sync, &page)) != 0) {
            if (res < 0)
                continue;
            if (!r->have_stream) {
                /* Streams begin with a page of their own; others are not
                 * ours yet. */
                if (!ogg_page_bos(&page))
                    continue;
                if (ogg_stream_init(&r->stream, ogg_page_serialno(&page)) != 0)
                    return false;
                r->have_stream = true;
                packets = 0;
            }
            if (ogg_page_serialno(&page) != r->stream.serialno)
                continue;
            if (ogg_stream_pagein(&r->stream, &page) != 0)
                return false;
            ogg_packet p;
            while (r->have_stream && (res = ogg_stream_packetout(&r->stream, &p)) != 0) {
                if (res < 0)
                    return false;
                if (packets == 0 && !vorbis_header(p, 1)) {
                    /* Another codec's stream: look for the next one. */
                    ogg_stream_clear(&r->stream);
                    r->have_stream = false;
                    break;
                }
                if (++packets == 2) {
                    *out = p;
                    return vorbis_header(p, 3);
                }
            }
        }
    }
    return false;
}

struct comment_at {
    const unsigned char *value;  /* the base64 text */
    size_t length;
};

/* The chosen METADATA_BLOCK_PICTURE comment of a Vorbis comment header:
 * each is chosen by the first bytes its text decodes to. Lengths that run
 * past the packet end the walk. */
static bool ogg_choose_picture(const ogg_packet &p, comment_at *chosen)
{
    const unsigned char *b = p.packet;
    size_t n = (size_t)p.bytes, at = 7;
    if (n - at < 4)
        return false;
    uint32_t vendor = le32(b + at);
    at += 4;
    if (vendor > n - at || n - at - vendor < 4)
        return false;
    at += vendor;
    uint32_t count = le32(b + at);
    at += 4;
    picture_choice<comment_at> choice;
    /* Every comment takes at least its four length bytes, so a lying count
     * ends with the packet. */
    for (uint32_t i = 0; i < count && n - at >= 4; i++) {
        uint32_t len = le32(b + at);
        at += 4;
        if (len > n - at)
            break;
        const unsigned char *c = b + at;
        at += len;
        size_t name = decoder_vorbis_comment_key((const char *)c, len, "METADATA_BLOCK_PICTURE");
        if (name == 0)
            continue;
        /* Four characters give three bytes. */
        const size_t peek_chars = (COVER_PEEK + 2) / 3 * 4;
        size_t text = len - name;
        unsigned char head[COVER_PEEK];
        long got = base64_decode(c + name, text < peek_chars ? text : peek_chars, head, sizeof head);
        if (got > 0 && choice.offer(head, (size_t)got, comment_at{c + name, text}))
            break;
    }
    if (!choice.chosen())
        return false;
    *chosen = choice.where;
    return true;
}

/* The chosen picture of an Ogg Vorbis stream that begins at the stream's
 * position. Only the chosen comment is decoded, and the comment header's
 * memory goes before the picture is. */
static image *ogg_picture(FILE *f)
{
    TagLib::ByteVector block;
    {
        ogg_reader r;
        ogg_packet p;
        comment_at chosen;
        if (!ogg_comment_packet(f, &r, &p) || !ogg_choose_picture(p, &chosen))
            return nullptr;
        /* Checked before anything is allocated for it. */
        uint64_t most = (uint64_t)chosen.length / 4 * 3 + 2;
        if (most > COVER_PICTURE_MAX)
            return nullptr;
        block.resize((unsigned int)most);
        long got = base64_decode(chosen.value, chosen.length, (unsigned char *)block.data(), most);
        if (got < 0)
            return nullptr;
        block.resize((unsigned int)got);
    }
    return picture_decode(block);
}

/* }==== */

/* {==== own picture, folder picture */

/* The file's own picture from the stream's start. */
static image *own_picture(FILE *f)
{
    unsigned char head[10];
    if (fread(head, 1, sizeof head, f) != sizeof head)
        return nullptr;
    if (memcmp(head, "ID3", 3) == 0) {
        image *img = apic_picture(f, head);
        if (img != nullptr)
            return img;
    }
    /* FLAC and Ogg streams after any ID3v2 tags, as the FLAC decoder skips
     * them. */
    off_t at = 0;
    uint32_t size;
    for (int n = 0; id3v2_tag_size(head, &size); n++) {
        if (n == COVER_BLOCKS_MAX)
            return nullptr;
        at += (off_t)size;
        if (fseeko(f, at, SEEK_SET) != 0 || fread(head, 1, sizeof head, f) != sizeof head)
            return nullptr;
    }
    if (memcmp(head, "fLaC", 4) == 0)
        return flac_picture(f, at + 4);
    if (memcmp(head, "OggS", 4) == 0 && fseeko(f, at, SEEK_SET) == 0)
        return ogg_picture(f);
    return nullptr;
}

/* read(f) on the stream f, which is closed after it; none for no stream.
 * Running out of memory gives no picture. */
static image *read_stream(FILE *f, image *(*read)(FILE *))
{
    if (f == nullptr)
        return nullptr;
    image *img = nullptr;
    try {
        img = read(f);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "cover: out of memory\n");
    }
    fclose(f);
    return img;
}

/* The APIC picture of an ID3v2 tag at the start of the stream. */
static image *id3_picture(FILE *f)
{
    unsigned char head[10];
    if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head, "ID3", 3) != 0)
        return nullptr;
    return apic_picture(f, head);
}

image *tag_image_read(const char *path)
{
    /* Regular files only: a FIFO or device would block the thread. */
    return read_stream(file_fopen_regular(path), id3_picture);
}

image *cover_own_read(const char *path)
{
    return read_stream(file_fopen_regular(path), own_picture);
}

image *cover_own_read_memory(const void *bytes, size_t size)
{
    if (bytes == nullptr || size == 0)
        return nullptr;
    return read_stream(fmemopen(const_cast<void *>(bytes), size, "rb"), own_picture);
}

static const char *const cover_folder_names[] = {"cover", "folder", "front", "albumart",
                                                 "albumartsmall"};
static const char *const cover_folder_exts[] = {".jpg", ".jpeg", ".png"};
static const size_t COVER_FOLDER_EXTS = sizeof cover_folder_exts / sizeof cover_folder_exts[0];
static const size_t COVER_FOLDER_RANKS =
    sizeof cover_folder_names / sizeof cover_folder_names[0] * COVER_FOLDER_EXTS;

static bool same_ignoring_case(const char *a, const char *b, size_t n)
{
    for (size_t k = 0; k < n; k++) {
        unsigned char x = (unsigned char)a[k], y = (unsigned char)b[k];
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

/* Place of a file name in the order of folder pictures (name first, then
 * extension), or -1. */
static int folder_rank(const char *name)
{
    const char *dot = strrchr(name, '.');
    if (dot == nullptr)
        return -1;
    size_t base = (size_t)(dot - name), ext = strlen(dot);
    for (size_t i = 0; i < COVER_FOLDER_RANKS; i++) {
        const char *want = cover_folder_names[i / COVER_FOLDER_EXTS];
        const char *want_ext = cover_folder_exts[i % COVER_FOLDER_EXTS];
        if (strlen(want) == base && strlen(want_ext) == ext && same_ignoring_case(name, want, base) &&
            same_ignoring_case(dot, want_ext, ext))
            return (int)i;
    }
    return -1;
}

/* The picture of a regular file of at most IMAGE_MAX_FILE bytes. */
static image *picture_file(const std::string &path, const char *type)
{
    struct descriptor {
        int fd;
        ~descriptor()
        {
            if (fd >= 0)
                close(fd);
        }
    } file{file_open_regular(path.c_str())};
    int fd = file.fd;
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || (uint64_t)st.st_size > IMAGE_MAX_FILE)
        return nullptr;
    std::vector<unsigned char> bytes((size_t)st.st_size);
    size_t have = 0;
    while (have < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
        if (n <= 0)
            return nullptr;
        have += (size_t)n;
    }
    return image_read_from_memory(type, bytes.data(), (unsigned int)have);
}

image *cover_folder_read(const char *path)
{
    if (path == nullptr)
        return nullptr;
    std::string dir = path;
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        dir = ".";
    else
        dir.resize(slash == 0 ? 1 : slash);
    /* The best name of each place in the order; of two names that differ
     * only in case (a case-sensitive card), the one first in byte order, so
     * that the listing's order never decides. */
    std::string best[COVER_FOLDER_RANKS];
    {
        std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
        if (!d)
            return nullptr;
        for (unsigned int n = 0; n < COVER_FOLDER_ENTRIES_MAX; n++) {
            struct dirent *e = readdir(d.get());
            if (e == nullptr)
                break;
            int rank = folder_rank(e->d_name);
            if (rank >= 0 && (best[rank].empty() || strcmp(e->d_name, best[rank].c_str()) < 0))
                best[rank] = e->d_name;
        }
    }
    if (dir.back() != '/')
        dir += '/';
    for (size_t i = 0; i < COVER_FOLDER_RANKS; i++) {
        if (best[i].empty())
            continue;
        const char *type = i % COVER_FOLDER_EXTS == 2 ? ".png" : ".jpg";
        image *img = picture_file(dir + best[i], type);
        if (img != nullptr)
            return img;
    }
    return nullptr;
}

image *cover_read(const char *path)
{
    image *img = cover_own_read(path);
    if (img != nullptr)
        return img;
    try {
        return cover_folder_read(path);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "cover: out of memory\n");
        return nullptr;
    }
}

/* }==== */
