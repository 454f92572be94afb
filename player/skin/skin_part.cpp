/* Skin packages: a ZIP archive (a file, or bytes in memory) or a folder
 * under "skins" holding page files at its top level and pictures anywhere.
 * Owns the page-name pattern re_pages, finds the pages of one part, orders
 * them by number, and decodes each picture that elements name once: the
 * part owns it and every element naming that file shares it. What a
 * package can cost is bounded (the SKIN_MAX_* constants of skin.h). The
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
#include <utility>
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

namespace {

/* One walk of a package: the callback, the entries taken so far and, in a
 * folder package, the real folders already visited. */
struct Walk {
    const char *package;
    int deep;
    skin_walk_cb cb;
    void *user;
    int stop;             /* the callback's nonzero value */
    unsigned int taken;   /* entries taken, against SKIN_MAX_FILES */
    std::vector<std::pair<dev_t, ino_t>> seen;
};

}  // namespace

/* Counts one entry; false (after one message) once the package has given
 * SKIN_MAX_FILES. */
static bool take_entry(Walk *w)
{
    if (w->taken == SKIN_MAX_FILES) {
        fprintf(stderr, "skin: %s: more than %d files, the rest are ignored\n", w->package,
                SKIN_MAX_FILES);
        w->taken++;
    }
    if (w->taken > SKIN_MAX_FILES)
        return false;
    w->taken++;
    return true;
}

/* true the first time a real folder is met. Links may lead to a folder by
 * many names (or to the folder they lie in, which without this check makes
 * the walk exponential in the depth). */
static bool first_visit(Walk *w, const struct stat *st)
{
    for (const auto &s : w->seen) {
        if (s.first == st->st_dev && s.second == st->st_ino)
            return false;
    }
    w->seen.emplace_back(st->st_dev, st->st_ino);
    return true;
}

/* The files of one folder of a folder package, sub-folders first. */
static int walk_folder(Walk *w, const char *dir, const char *prefix, int depth)
{
    char **names, **paths;
    struct stat *st;
    unsigned int count, dirs;
    if (file_list_dir(dir, &names, &paths, &st, &count, &dirs, nullptr) != 0)
        return -1;
    char rel[SKIN_NAME_SIZE];
    for (unsigned int i = 0; w->deep && depth < SKIN_MAX_DEPTH && i < dirs && !w->stop; i++) {
        if (strcmp(names[i], "..") == 0 || strcmp(names[i], ".") == 0)
            continue;
        /* Names longer than the name buffers could name no src. */
        if (snprintf(rel, sizeof rel, "%s%s/", prefix, names[i]) >= (int)sizeof rel)
            continue;
        if (!first_visit(w, &st[i]))
            continue;
        if (!take_entry(w))
            break;
        walk_folder(w, paths[i], rel, depth + 1);
    }
    for (unsigned int i = dirs; i < count && !w->stop; i++) {
        if (snprintf(rel, sizeof rel, "%s%s", prefix, names[i]) >= (int)sizeof rel)
            continue;
        if (!take_entry(w))
            break;
        w->stop = w->cb(w->user, nullptr, rel, paths[i]);
    }
    file_free_dir(names, paths, st, count);
    return 0;
}

/* Every entry of an open archive but folders. The callback may move the
 * archive to another entry (unzLocateFile); the walk returns to its place. */
static int walk_archive(Walk *w, unzFile zip)
{
    unz_global_info global;
    if (unzGetGlobalInfo(zip, &global) != UNZ_OK || unzGoToFirstFile(zip) != UNZ_OK)
        return -1;
    char name[SKIN_NAME_SIZE];
    for (uLong i = 0; i < global.number_entry; i++) {
        if (i > 0 && unzGoToNextFile(zip) != UNZ_OK)
            return -1;
        if (!take_entry(w))
            break;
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
        int r = w->cb(w->user, zip, name, nullptr);
        if (r != 0)
            return r;
        if (unzGoToFilePos(zip, &pos) != UNZ_OK)
            return -1;
    }
    return 0;
}

static int walk_open(unzFile zip, const char *path, int deep, skin_walk_cb cb, void *user)
{
    Walk w;
    w.package = path;
    w.deep = deep;
    w.cb = cb;
    w.user = user;
    w.stop = 0;
    w.taken = 0;
    try {
        if (zip)
            return walk_archive(&w, zip);
        struct stat root;
        if (stat(path, &root) == 0)
            first_visit(&w, &root);
        if (walk_folder(&w, path, "", 0) != 0)
            return -1;
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "skin: %s: out of memory while reading the package\n", path);
        return -1;
    }
    return w.stop;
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

/* { ZIP archives held in memory, through minizip's file functions */

namespace {

struct MemoryZip {
    const unsigned char *bytes;
    size_t size;
    size_t pos;
};

}  // namespace

static voidpf ZCALLBACK memzip_open(voidpf opaque, const char *, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    MemoryZip *m = (MemoryZip *)opaque;
    m->pos = 0;
    return m;
}

static uLong ZCALLBACK memzip_read(voidpf, voidpf stream, void *buf, uLong size)
{
    MemoryZip *m = (MemoryZip *)stream;
    size_t n = m->size - m->pos;
    if (n > size)
        n = size;
    memcpy(buf, m->bytes + m->pos, n);
    m->pos += n;
    return (uLong)n;
}

static uLong ZCALLBACK memzip_write(voidpf, voidpf, const void *, uLong)
{
    return 0;
}

static long ZCALLBACK memzip_tell(voidpf, voidpf stream)
{
    return (long)((MemoryZip *)stream)->pos;
}

static long ZCALLBACK memzip_seek(voidpf, voidpf stream, uLong offset, int origin)
{
    MemoryZip *m = (MemoryZip *)stream;
    size_t base;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = m->pos;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = m->size;
        break;
    default:
        return -1;
    }
    if (offset > m->size - base)
        return -1;
    m->pos = base + offset;
    return 0;
}

static int ZCALLBACK memzip_close(voidpf, voidpf)
{
    return 0;
}

static int ZCALLBACK memzip_error(voidpf, voidpf)
{
    return 0;
}

/* Opens the archive in m; m must outlive the handle. */
static unzFile memzip_unz_open(MemoryZip *m)
{
    zlib_filefunc_def funcs;
    funcs.zopen_file = memzip_open;
    funcs.zread_file = memzip_read;
    funcs.zwrite_file = memzip_write;
    funcs.ztell_file = memzip_tell;
    funcs.zseek_file = memzip_seek;
    funcs.zclose_file = memzip_close;
    funcs.zerror_file = memzip_error;
    funcs.opaque = m;
    return unzOpen2("memory.zip", &funcs);
}

/* } */

namespace {

struct PageWalk {
    const char *package;
    const char *part;
    std::vector<SkinPage> pages;
    int failed;
    int full;   /* SKIN_MAX_PAGES reached and said so */
};

/* The pictures of a part being loaded: the elements that name a picture,
 * sorted by src, and the pixels decoded so far. */
struct PictureLoad {
    const char *package;
    SkinPart *part;
    std::vector<SkinElement *> by_src;
    uint64_t pixels;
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
    if (w->pages.size() >= SKIN_MAX_PAGES) {
        if (!w->full)
            fprintf(stderr, "skin: %s: part %s has more than %d pages, %s and the rest are left out\n",
                    w->package, w->part, SKIN_MAX_PAGES, name);
        w->full = 1;
        return 0;
    }
    SkinPage *page = skin_parse_page(archive, archive ? name : path);
    if (!page) {
        /* The part may still load with its other pages; the skin's author
         * learns here why this one is missing. */
        fprintf(stderr, "skin: %s: page %s is rejected: %s\n", w->package, name, skin_err_msg);
        return 0;
    }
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

static int skin_file_read_cb(void *file, void *buffer, unsigned int size)
{
    FILE *f = (FILE *)file;
    size_t got = fread(buffer, 1, size, f);
    return got == 0 && ferror(f) ? -1 : (int)got;
}

/* The bytes of a picture file of the package, an archive member or a file
 * of the folder (a regular file only: a FIFO would block), at most
 * IMAGE_MAX_FILE of them; none when it cannot be read whole. */
static unsigned char *read_entry(void *archive, const char *path, unsigned int *count)
{
    void *bytes = nullptr;
    if (!archive) {
        FILE *f = file_fopen_regular(path);
        if (!f)
            return nullptr;
        bytes = image_read_bytes_with_cb(skin_file_read_cb, f, count);
        fclose(f);
        return (unsigned char *)bytes;
    }
    unzFile zip = (unzFile)archive;
    if (unzOpenCurrentFile(zip) != UNZ_OK)
        return nullptr;
    bytes = image_read_bytes_with_cb(skin_zip_read_cb, zip, count);
    if (unzCloseCurrentFile(zip) != UNZ_OK) {
        free(bytes);
        bytes = nullptr;
    }
    return (unsigned char *)bytes;
}

static bool src_before(const SkinElement *a, const SkinElement *b)
{
    return strcmp(a->src, b->src) < 0;
}

/* Drops a picture that a later entry of the same name replaces. */
static void forget_image(PictureLoad *load, image *img)
{
    SkinPart *part = load->part;
    for (uint32_t i = 0; i < part->image_count; i++) {
        if (part->images[i] == img) {
            load->pixels -= (uint64_t)img->width * img->height;
            part->images[i] = part->images[--part->image_count];
            image_free(img);
            return;
        }
    }
}

/* A picture that cannot be read or decoded fails the part; -1. */
static int picture_failed(const PictureLoad *load, const char *name)
{
    fprintf(stderr, "skin: %s: picture %s cannot be decoded (damaged or too large)\n",
            load->package, name);
    return -1;
}

/* Whether a picture of pixels more would take the part past its budget
 * (said on stderr). */
static bool over_budget(const PictureLoad *load, uint64_t pixels)
{
    if (load->pixels + pixels <= SKIN_MAX_PART_PIXELS)
        return false;
    fprintf(stderr, "skin: %s: the pictures need more than %u pixels, the part is not loaded\n",
            load->package, SKIN_MAX_PART_PIXELS);
    return true;
}

/* Decodes a file that elements name, once, and gives every such element the
 * same picture; the part owns it. -1 stops the walk and fails the part. */
static int skin_load_images(void *user, void *archive, const char *name, const char *path)
{
    PictureLoad *load = (PictureLoad *)user;
    SkinElement key = {};
    key.src = (char *)name;
    auto range = std::equal_range(load->by_src.begin(), load->by_src.end(), &key, src_before);
    if (range.first == range.second)
        return 0;
    SkinPart *part = load->part;
    image **grown = (image **)realloc(part->images, (part->image_count + 1) * sizeof *grown);
    if (!grown) {
        fprintf(stderr, "skin: %s: out of memory for picture %s\n", load->package, name);
        return -1;
    }
    part->images = grown;
    unsigned int count = 0;
    unsigned char *bytes = read_entry(archive, path, &count);
    unsigned int w = 0, h = 0;
    if (!bytes || image_read_size_from_memory(name, bytes, count, &w, &h) != 0) {
        free(bytes);
        return picture_failed(load, name);
    }
    /* An archive may hold the same name twice; the last one wins. */
    if ((*range.first)->image)
        forget_image(load, (*range.first)->image);
    /* The budget is checked from the size the file declares, before its
     * pixels are made; a file that declares less than it then decodes to
     * is caught by the same check afterwards. */
    if (over_budget(load, (uint64_t)w * h)) {
        free(bytes);
        return -1;
    }
    image *img = image_read_from_memory(name, bytes, count);
    free(bytes);
    if (!img)
        return picture_failed(load, name);
    uint64_t pixels = (uint64_t)img->width * img->height;
    if (over_budget(load, pixels)) {
        image_free(img);
        return -1;
    }
    load->pixels += pixels;
    part->images[part->image_count++] = img;
    image_dither(img);
    for (auto it = range.first; it != range.second; ++it) {
        SkinElement *e = *it;
        e->image = img;
        if (e->width == 0)
            e->width = (int32_t)std::min<uint32_t>(img->width, SKIN_MAX_COORD);
        if (e->height == 0)
            e->height = (int32_t)std::min<uint32_t>(img->height, SKIN_MAX_COORD);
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
    /* The elements only borrow the part's pictures. */
    for (uint32_t i = 0; i < part->page_count; i++) {
        SkinPage *page = &part->pages[i];
        for (uint32_t k = 0; k < page->element_count; k++)
            page->elements[k].image = nullptr;
        skin_free_page(page);
    }
    for (uint32_t i = 0; i < part->image_count; i++)
        image_free(part->images[i]);
    free(part->images);
    free(part->pages);
    free(part);
    return 0;
}

static int load_pictures(unzFile zip, const char *path, SkinPart *part)
{
    PictureLoad load;
    load.package = path;
    load.part = part;
    load.pixels = 0;
    try {
        for (uint32_t p = 0; p < part->page_count; p++) {
            SkinPage *page = &part->pages[p];
            for (uint32_t i = 0; i < page->element_count; i++) {
                if (page->elements[i].src)
                    load.by_src.push_back(&page->elements[i]);
            }
        }
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "skin: %s: out of memory for the pictures\n", path);
        return -1;
    }
    if (load.by_src.empty())
        return 0;
    std::stable_sort(load.by_src.begin(), load.by_src.end(), src_before);
    return walk_open(zip, path, 1, skin_load_images, &load);
}

/* Loads a part from an open archive (zip) or, without one, from the folder
 * at path (also the name in messages). */
static SkinPart *read_part(unzFile zip, const char *path, const char *part_name)
{
    PageWalk pw;
    pw.package = path;
    pw.part = part_name;
    pw.failed = 0;
    pw.full = 0;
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
            if (load_pictures(zip, path, part) != 0) {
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
    return part;
}

SkinPart *skin_read_part(const char *path, const char *part_name)
{
    unzFile zip = unzOpen(path);
    SkinPart *part = read_part(zip, path, part_name);
    if (zip && unzClose(zip) != UNZ_OK && part) {
        skin_free_part(part);
        part = nullptr;
    }
    return part;
}

SkinPart *skin_read_part_memory(const void *bytes, size_t size, const char *part_name)
{
    if (!bytes)
        return nullptr;
    MemoryZip m = {(const unsigned char *)bytes, size, 0};
    unzFile zip = memzip_unz_open(&m);
    if (!zip)
        return nullptr;
    SkinPart *part = read_part(zip, "(memory)", part_name);
    if (unzClose(zip) != UNZ_OK && part) {
        skin_free_part(part);
        part = nullptr;
    }
    return part;
}
