/* JPEG pictures over libjpeg-turbo: baseline and progressive, colour,
 * greyscale and CMYK/YCCK, decoded from a file held in memory. Errors leave
 * by longjmp, so this is C and the pointers changed after setjmp are
 * volatile. Warnings about corrupt data (a truncated file gets a made-up end
 * and a warning, not an error) refuse the picture too. Any thread. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/image.h"
#include "platform/image_internal.h"

/* libjpeg's working memory for one picture. Progressive pictures keep all
 * their coefficients in memory: up to 6 bytes per pixel for three
 * full-resolution components, so 12 MiB for IMAGE_MAX_PIXELS, plus room for
 * the tables. A file that needs more is refused. */
#define JPEG_MEMORY_LIMIT (13L << 20)
/* Scans of one file: encoders write about ten, and one that gives each
 * coefficient band of each component a scan of its own about two hundred.
 * Each scan passes over the whole picture, so thousands of tiny scans would
 * take minutes on the console. Past this the file is refused. */
#define JPEG_MAX_SCANS 256

struct jpeg_fail {
    struct jpeg_error_mgr pub;
    jmp_buf jump;
};

static void jpeg_fail_exit(j_common_ptr cinfo)
{
    longjmp(((struct jpeg_fail *)cinfo->err)->jump, 1);
}

static void jpeg_fail_message(j_common_ptr cinfo, int level)
{
    /* Stray bytes between markers are harmless and common in the wild. */
    if (level < 0 && cinfo->err->msg_code != JWRN_EXTRANEOUS_DATA)
        longjmp(((struct jpeg_fail *)cinfo->err)->jump, 1);
}

static void jpeg_quiet(j_common_ptr cinfo)
{
    (void)cinfo;
}

/* Called by libjpeg as it goes; ends a file of too many scans. */
static void jpeg_count_scans(j_common_ptr cinfo)
{
    j_decompress_ptr d = (j_decompress_ptr)cinfo;
    if (d->is_decompressor && d->input_scan_number > JPEG_MAX_SCANS)
        longjmp(((struct jpeg_fail *)cinfo->err)->jump, 1);
}

static uint32_t cmyk_pixel(const unsigned char *p, int inverted)
{
    uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    /* Inverted (Adobe) values are the ink left out: r = (1 - C)(1 - K). */
    return image_pixel((c * k + 127) / 255, (m * k + 127) / 255, (y * k + 127) / 255, 255);
}

/* The error handling of one reading, before its setjmp. */
static void jpeg_prepare(struct jpeg_decompress_struct *cinfo, struct jpeg_fail *fail,
                         struct jpeg_progress_mgr *progress)
{
    memset(cinfo, 0, sizeof *cinfo);
    cinfo->err = jpeg_std_error(&fail->pub);
    fail->pub.error_exit = jpeg_fail_exit;
    fail->pub.emit_message = jpeg_fail_message;
    fail->pub.output_message = jpeg_quiet;
    progress->progress_monitor = jpeg_count_scans;
}

/* Reads the header of the file in memory, after the setjmp, and sets the
 * output size. The header gives the size before anything large is
 * allocated. A picture above the pixel bound (a 3000 x 3000 album cover,
 * say) is decoded at a half, a quarter or an eighth of its size, which
 * libjpeg does while decoding, at no extra cost: it is shown far smaller
 * still. Progressive files keep every coefficient at full size, so for
 * those the memory limit above still refuses what is too large. */
static void jpeg_read_size(struct jpeg_decompress_struct *cinfo, struct jpeg_progress_mgr *progress,
                           const unsigned char *data, size_t size)
{
    jpeg_create_decompress(cinfo);
    cinfo->mem->max_memory_to_use = JPEG_MEMORY_LIMIT;
    cinfo->progress = progress;
    jpeg_mem_src(cinfo, data, (unsigned long)size);
    jpeg_read_header(cinfo, TRUE);
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    jpeg_calc_output_dimensions(cinfo);
    while (!image_size_ok(cinfo->output_width, cinfo->output_height) && cinfo->scale_denom < 8) {
        cinfo->scale_denom *= 2;
        jpeg_calc_output_dimensions(cinfo);
    }
}

int image_jpeg_size(const unsigned char *data, size_t size, uint32_t *width, uint32_t *height)
{
    struct jpeg_decompress_struct cinfo;
    struct jpeg_fail fail;
    struct jpeg_progress_mgr progress;

    jpeg_prepare(&cinfo, &fail, &progress);
    if (setjmp(fail.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_read_size(&cinfo, &progress, data, size);
    *width = cinfo.output_width;
    *height = cinfo.output_height;
    jpeg_destroy_decompress(&cinfo);
    return *width > 0 && *height > 0 ? 0 : -1;
}

image *image_jpeg_decode(const unsigned char *data, size_t size)
{
    struct jpeg_decompress_struct cinfo;
    struct jpeg_fail fail;
    struct jpeg_progress_mgr progress;
    image *volatile img = NULL;
    unsigned char *volatile row = NULL;

    jpeg_prepare(&cinfo, &fail, &progress);
    if (setjmp(fail.jump)) {
        jpeg_destroy_decompress(&cinfo);
        free(row);
        image_free(img);
        return NULL;
    }
    jpeg_read_size(&cinfo, &progress, data, size);
    if (!image_size_ok(cinfo.output_width, cinfo.output_height))
        longjmp(fail.jump, 1);
    int cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (!cmyk && cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_YCbCr &&
        cinfo.jpeg_color_space != JCS_RGB)
        longjmp(fail.jump, 1);
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    int comps = cinfo.output_components;
    if (comps != (cmyk ? 4 : 3))
        longjmp(fail.jump, 1);
    img = image_alloc(cinfo.output_width, cinfo.output_height);
    row = malloc((size_t)cinfo.output_width * (size_t)comps);
    if (!img || !row)
        longjmp(fail.jump, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row};
        uint32_t y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            longjmp(fail.jump, 1);
        uint32_t *out = img->pixels + (size_t)y * img->width;
        for (uint32_t x = 0; x < img->width; x++) {
            const unsigned char *p = row + (size_t)x * comps;
            out[x] = cmyk ? cmyk_pixel(p, cinfo.saw_Adobe_marker)
                          : image_pixel(p[0], p[1], p[2], 255);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    free(row);
    return img;
}
