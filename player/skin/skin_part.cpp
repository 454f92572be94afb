/* Skin packages: a ZIP archive or a folder under "skins" holding page files
 * at its top level and pictures anywhere. Owns the page-name pattern
 * re_pages, finds the pages of one part, orders them by number, and gives
 * every element that names a picture its own dithered copy of it. The
 * screens and the configuration call this on the main thread when a screen
 * starts or the skin changes; nothing is kept between calls. */
#include "player/skin/skin.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <unzip.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/file.h"
#include "platform/image.h"

regex_t re_pages;

#define SKIN_NAME_SIZE 512

int skin_init(void)
{
    return regcomp(&re_pages, "^([a-z_]+)(-?([0-9]+))?\\.(xml|txt)$", REG_EXTENDED);
}

int skin_exit(void)
{
    regfree(&re_pages);
    return 0;
}

int skin_match_page_name(const char *name, char *part, size_t size, int *number)
{
    regmatch_t m[4];
    if (regexec(&re_pages, name, 4, m, 0) != 0)
        return 0;
    int len = (int)(m[1].rm_eo - m[1].rm_so);
    snprintf(part, size, "%.*s", len, name + m[1].rm_so);
    /* Digits beyond the range of an int stop at INT_MAX instead of wrapping. */
    long n = 0;
    if (m[3].rm_so >= 0) {
        for (regoff_t i = m[3].rm_so; i < m[3].rm_eo; i++)
            n = std::min<long>(n * 10 + (name[i] - '0'), INT_MAX);
    }
    *number = (int)n;
    return 1;
}

int skin_file_filter(const char *name, const char *, const struct stat *st)
{
    if (st && (st->st_mode & 0xF000) == 0x4000)
        return 1;
    const char *ext = file_get_ext(name);
    return ext && strcasecmp(ext, ".zip") == 0;
}

/* { Package walking */

/* The files of one folder of a folder package, sub-folders first. */
static int walk_folder(const char *dir, const char *prefix, int deep, skin_walk_cb cb, void *user,
                       int *stop)
{
    char **names, **paths;
    struct stat *st;
    unsigned int count, dirs;
    if (file_list_dir(dir, &names, &paths, &st, &count, &dirs, nullptr) != 0)
        return -1;
    char rel[SKIN_NAME_SIZE];
    for (unsigned int i = 0; deep && i < dirs && !*stop; i++) {
        if (strcmp(names[i], "..") == 0 || strcmp(names[i], ".") == 0)
            continue;
        /* Names longer than the name buffers could name no src; this also
         * ends a descent through a folder link that points back up. */
        if (snprintf(rel, sizeof rel, "%s%s/", prefix, names[i]) >= (int)sizeof rel)
            continue;
        walk_folder(paths[i], rel, deep, cb, user, stop);
    }
    for (unsigned int i = dirs; i < count && !*stop; i++) {
        if (snprintf(rel, sizeof rel, "%s%s", prefix, names[i]) >= (int)sizeof rel)
            continue;
        *stop = cb(user, nullptr, rel, paths[i]);
    }
    file_free_dir(names, paths, st, count);
    return 0;
}

/* Every entry of an open archive but folders. The callback may move the
 * archive to another entry (unzLocateFile); the walk returns to its place. */
static int walk_archive(unzFile zip, skin_walk_cb cb, void *user)
{
    unz_global_info global;
    if (unzGetGlobalInfo(zip, &global) != UNZ_OK || unzGoToFirstFile(zip) != UNZ_OK)
        return -1;
    char name[SKIN_NAME_SIZE];
    for (uLong i = 0; i < global.number_entry; i++) {
        if (i > 0 && unzGoToNextFile(zip) != UNZ_OK)
            return -1;
        unz_file_info info;
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK)
            return -1;
        /* minizip leaves a name that fills the buffer unterminated; such a
         * long name can be neither a page nor a src. */
        if (info.size_filename >= sizeof name - 1)
            continue;
        name[info.size_filename] = '\0';
        size_t len = strlen(name);
        if (len == 0 || name[len - 1] == '/')
            continue;
        unz_file_pos pos;
        if (unzGetFilePos(zip, &pos) != UNZ_OK)
            return -1;
        int r = cb(user, zip, name, nullptr);
        if (r != 0)
            return r;
        if (unzGoToFilePos(zip, &pos) != UNZ_OK)
            return -1;
    }
    return 0;
}

static int walk_open(unzFile zip, const char *path, int deep, skin_walk_cb cb, void *user)
{
    if (zip)
        return walk_archive(zip, cb, user);
    int stop = 0;
    if (walk_folder(path, "", deep, cb, user, &stop) != 0)
        return -1;
    return stop;
}

int skin_walk_package(const char *path, int deep, skin_walk_cb cb, void *user)
{
    unzFile zip = unzOpen(path);
    int r = walk_open(zip, path, deep, cb, user);
    if (zip && unzClose(zip) != UNZ_OK && r == 0)
        r = -1;
    return r;
}

/* } */

namespace {

struct PageWalk {
    const char *part;
    std::vector<SkinPage> pages;
    int failed;
};

}  // namespace

static int find_part_cb(void *user, void *, const char *name, const char *)
{
    char part[SKIN_NAME_SIZE];
    int number;
    return skin_match_page_name(name, part, sizeof part, &number) && strcmp(part, (const char *)user) == 0;
}

int skin_is_part_available(const char *path, const char *part)
{
    return skin_walk_package(path, 0, find_part_cb, (void *)part) == 1;
}

static int read_page_cb(void *user, void *archive, const char *name, const char *path)
{
    PageWalk *w = (PageWalk *)user;
    char part[SKIN_NAME_SIZE];
    int number;
    if (!skin_match_page_name(name, part, sizeof part, &number) || strcmp(part, w->part) != 0)
        return 0;
    SkinPage *page = skin_parse_page(archive, archive ? name : path);
    if (!page)
        return 0;
    page->number = number;
    try {
        w->pages.push_back(*page);
    } catch (const std::bad_alloc &) {
        skin_free_page(page);
        w->failed = 1;
    }
    free(page);
    return w->failed ? -1 : 0;
}

static int skin_zip_read_cb(void *archive, void *buffer, unsigned int size)
{
    return unzReadCurrentFile((unzFile)archive, buffer, size);
}

static image *copy_image(const image *src)
{
    image *img = image_create(src->width, src->height);
    if (img)
        memcpy(img->pixels, src->pixels, (size_t)src->width * src->height * sizeof(uint32_t));
    return img;
}

static image *decode_entry(void *archive, const char *name, const char *path)
{
    if (!archive)
        return image_read(path);
    unzFile zip = (unzFile)archive;
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return nullptr;
    image *img = image_read_with_cb(name, skin_zip_read_cb, zip);
    if (unzCloseCurrentFile(zip) != UNZ_OK && img) {
        image_free(img);
        img = nullptr;
    }
    return img;
}

/* Decodes the file once for the first element that names it and gives every
 * other such element a copy, so that each element owns its picture. -1 stops
 * the walk and fails the part. */
static int skin_load_images(void *user, void *archive, const char *name, const char *path)
{
    SkinPart *part = (SkinPart *)user;
    image *decoded = nullptr;
    for (uint32_t p = 0; p < part->page_count; p++) {
        SkinPage *page = &part->pages[p];
        for (uint32_t i = 0; i < page->element_count; i++) {
            SkinElement *e = &page->elements[i];
            if (!e->src || strcmp(e->src, name) != 0)
                continue;
            image *img;
            if (!decoded) {
                decoded = decode_entry(archive, name, path);
                if (!decoded)
                    return -1;
                image_dither(decoded);
                img = decoded;
            } else {
                img = copy_image(decoded);
                if (!img)
                    return -1;
            }
            /* An archive may hold the same name twice; the last one wins. */
            if (e->image)
                image_free(e->image);
            e->image = img;
            if (e->width == 0)
                e->width = (int32_t)img->width;
            if (e->height == 0)
                e->height = (int32_t)img->height;
        }
    }
    return 0;
}

static int skin_compare_pages(const SkinPage &a, const SkinPage &b)
{
    return a.number < b.number;
}

int skin_free_part(SkinPart *part)
{
    if (!part)
        return 0;
    for (uint32_t i = 0; i < part->page_count; i++)
        skin_free_page(&part->pages[i]);
    free(part->pages);
    free(part);
    return 0;
}

SkinPart *skin_read_part(const char *path, const char *part_name)
{
    unzFile zip = unzOpen(path);
    PageWalk pw;
    pw.part = part_name;
    pw.failed = 0;
    SkinPart *part = nullptr;
    int r = walk_open(zip, path, 0, read_page_cb, &pw);
    if (r == 0 && !pw.pages.empty()) {
        part = (SkinPart *)calloc(1, sizeof *part);
        if (part)
            part->pages = (SkinPage *)malloc(pw.pages.size() * sizeof(SkinPage));
        if (part && part->pages) {
            std::stable_sort(pw.pages.begin(), pw.pages.end(), skin_compare_pages);
            memcpy(part->pages, pw.pages.data(), pw.pages.size() * sizeof(SkinPage));
            part->page_count = (uint32_t)pw.pages.size();
            pw.pages.clear();
            if (walk_open(zip, path, 1, skin_load_images, part) != 0) {
                skin_free_part(part);
                part = nullptr;
            }
        } else {
            free(part);
            part = nullptr;
        }
    }
    for (SkinPage &page : pw.pages)
        skin_free_page(&page);
    if (zip && unzClose(zip) != UNZ_OK && part) {
        skin_free_part(part);
        part = nullptr;
    }
    return part;
}
