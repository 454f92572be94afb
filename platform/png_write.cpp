/* The one PNG writer of the platform: libvelk's screenshots and the image
 * library's image_write_png hand it their rows. Touches nothing but its
 * arguments, so any thread may write. */
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/png_write.h"

static void png_write_fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

static void png_write_quiet(png_structp, png_const_charp)
{
}

/* No object with a destructor may live across the setjmp below. */
int velk_png_write(const char *path, uint32_t width, uint32_t height, int channels,
                   velk_png_row row_of, const void *user)
{
    if (!path || !row_of || width == 0 || height == 0 || (channels != 3 && channels != 4))
        return -1;
    FILE *f = fopen(path, "wbe");
    if (!f)
        return -1;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_fail, png_write_quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_bytep row = (png_bytep)malloc((size_t)width * (size_t)channels);
    if (!png || !info || !row) {
        png_destroy_write_struct(&png, &info);
        free(row);
        fclose(f);
        return -1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        free(row);
        fclose(f);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; y++) {
        row_of(user, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    free(row);
    return fclose(f) == 0 ? 0 : -1;
}
