/* The records that cross the boundaries of the shared libraries (decoders,
 * tags, the drawing targets of the text library, query results, the
 * containers of libvelk, the list screens) have the field order and the
 * layout that callers built against them expect. The expected offsets and
 * sizes are written out for a 32-bit processor whose 64-bit integers are
 * aligned to 8 bytes (MIPS32, the console) and for the 64-bit host; the
 * build's pointer size picks the column. A field moved, widened or padded
 * differently fails here before it corrupts a caller. */
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "libs/audio/audio.h"
#include "libs/db/db.h"
#include "platform/container.h"
#include "platform/fb.h"
#include "platform/image.h"
#include "player/lists/list.h"

namespace {

struct Layout {
    std::string what;
    size_t got_offset, got_size;
    size_t offset32, size32;   /* on the console */
    size_t offset64, size64;   /* on the 64-bit host */
};

#define FIELD(T, f, o32, s32, o64, s64) \
    Layout{#T "." #f, offsetof(T, f), sizeof(((T *)nullptr)->f), o32, s32, o64, s64}
#define RECORD(T, s32, s64) Layout{#T, 0, sizeof(T), 0, s32, 0, s64}

const Layout kLayouts[] = {
    RECORD(decoder_tag, 24, 48),
    FIELD(decoder_tag, title, 0, 4, 0, 8),
    FIELD(decoder_tag, artist, 4, 4, 8, 8),
    FIELD(decoder_tag, album, 8, 4, 16, 8),
    FIELD(decoder_tag, year, 12, 4, 24, 8),
    FIELD(decoder_tag, genre, 16, 4, 32, 8),
    FIELD(decoder_tag, description, 20, 4, 40, 8),

    RECORD(decoder_handle, 32, 48),
    FIELD(decoder_handle, state, 0, 4, 0, 8),
    FIELD(decoder_handle, reserved, 4, 4, 8, 4),
    FIELD(decoder_handle, length, 8, 8, 16, 8),
    FIELD(decoder_handle, rate, 16, 4, 24, 4),
    FIELD(decoder_handle, channels, 20, 4, 28, 4),
    FIELD(decoder_handle, tag, 24, 4, 32, 8),
    FIELD(decoder_handle, fd, 28, 4, 40, 4),

    RECORD(decoder, 36, 72),
    FIELD(decoder, exts, 0, 4, 0, 8),
    FIELD(decoder, ext_count, 4, 4, 8, 4),
    FIELD(decoder, init, 8, 4, 16, 8),
    FIELD(decoder, exit, 12, 4, 24, 8),
    FIELD(decoder, open, 16, 4, 32, 8),
    FIELD(decoder, close, 20, 4, 40, 8),
    FIELD(decoder, read, 24, 4, 48, 8),
    FIELD(decoder, seek, 28, 4, 56, 8),
    FIELD(decoder, tell, 32, 4, 64, 8),

    /* What the text library draws into. */
    RECORD(framebuffer, 12, 16),
    FIELD(framebuffer, width, 0, 4, 0, 4),
    FIELD(framebuffer, height, 4, 4, 4, 4),
    FIELD(framebuffer, pixels, 8, 4, 8, 8),
    RECORD(image, 16, 24),
    FIELD(image, width, 0, 4, 0, 4),
    FIELD(image, height, 4, 4, 4, 4),
    FIELD(image, pixels, 8, 4, 8, 8),
    FIELD(image, drawing, 12, 4, 16, 8),

    RECORD(db_res, 16, 24),
    FIELD(db_res, row_count, 0, 4, 0, 4),
    FIELD(db_res, column_count, 4, 4, 4, 4),
    FIELD(db_res, rows, 8, 4, 8, 8),
    FIELD(db_res, column_names, 12, 4, 16, 8),

    RECORD(linked_node, 12, 24),
    FIELD(linked_node, item, 0, 4, 0, 8),
    FIELD(linked_node, prev, 4, 4, 8, 8),
    FIELD(linked_node, next, 8, 4, 16, 8),
    RECORD(linked_list, 12, 24),
    FIELD(linked_list, count, 0, 4, 0, 4),
    FIELD(linked_list, first, 4, 4, 8, 8),
    FIELD(linked_list, last, 8, 4, 16, 8),
    RECORD(dynamic_array, 16, 24),
    FIELD(dynamic_array, count, 0, 4, 0, 4),
    FIELD(dynamic_array, capacity, 4, 4, 4, 4),
    FIELD(dynamic_array, size, 8, 4, 8, 4),
    FIELD(dynamic_array, data, 12, 4, 16, 8),

    /* The screens' records begin with this one. */
    RECORD(list, 232, 264),
    FIELD(list, init, 0, 4, 0, 8),
    FIELD(list, exit, 4, 4, 8, 8),
    FIELD(list, input, 8, 4, 16, 8),
    FIELD(list, action, 12, 4, 24, 8),
    FIELD(list, refresh, 16, 4, 32, 8),
    FIELD(list, sel, 20, 4, 40, 4),
    FIELD(list, items, 24, 4, 48, 8),
    FIELD(list, count, 28, 4, 56, 4),
    FIELD(list, title, 32, 100, 60, 100),
    FIELD(list, path, 132, 100, 160, 100),
};

TEST(Layout, ExportedRecordsMatchTheProcessorsLayout)
{
    ASSERT_TRUE(sizeof(void *) == 4 || sizeof(void *) == 8);
    const bool console = sizeof(void *) == 4;
    if (console) {
        /* The console's ABI aligns 64-bit integers to 8 bytes, which the
         * 32-bit column counts on. */
        EXPECT_EQ(alignof(int64_t), 8u);
    }
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(l.what);
        EXPECT_EQ(l.got_offset, console ? l.offset32 : l.offset64);
        EXPECT_EQ(l.got_size, console ? l.size32 : l.size64);
    }
}

}  // namespace
