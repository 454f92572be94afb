/* The skin engine: page files parsed into SkinPage / SkinElement records
 * (skin_page.cpp), skin packages (ZIP archives or folders) loaded part by
 * part with their pictures (skin_part.cpp), and the common drawing and touch
 * values of pictures, gauges and rectangles (skin_draw.cpp).
 * The list and now-playing screens, the configuration and orvo-skin-check
 * call it, all on the main thread: nothing here is locked. */
#ifndef ORVO_SKIN_SKIN_H
#define ORVO_SKIN_SKIN_H

#include <regex.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

struct image;
struct framebuffer;

typedef struct SkinElement {
    char name[32];          /* tag name, at most 30 characters kept */
    int32_t x;
    int32_t y;
    int32_t width;          /* 0 after loading: the picture's width */
    int32_t height;         /* 0 after loading: the picture's height */
    char *src;              /* picture inside the package, "folder/file"; owned */
    char *type;             /* gauge type of a scroll element; owned */
    int32_t font_size;      /* 12 when 0; also the row height of a list */
    uint16_t font_color;    /* RGB565 */
    uint16_t font_color_2;  /* RGB565; text of the selected list row */
    int32_t origin_x;       /* gauge hot spot, subtracted from x */
    int32_t origin_y;       /* gauge hot spot, subtracted from y */
    char *format;           /* text template; owned */
    char *show;             /* condition word; owned */
    char *hide;             /* condition word; owned */
    uint32_t text_align;    /* TEXT_ALIGN_* flags of libvelk-font */
    uint16_t color;         /* RGB565 of a rect */
    char *action;           /* owned */
    struct image *image;    /* dithered picture of src; in a SkinPart the
                             * part owns it (images), shared by every element
                             * naming the same file */
    uint8_t hidden;         /* set by the screen: neither drawn nor hit */
    int32_t permillage;     /* set by the screen: gauge value, 0..1000 */
} SkinElement;

typedef struct SkinPage {
    SkinElement *elements;  /* document order, list rows behind their list; none when empty */
    uint32_t element_count;
    char version[10];       /* root attribute, at most 9 characters */
    int32_t debug;          /* > 0: outline every element box */
    int32_t number;         /* from the file name, set by skin_read_part */
    char *show;             /* page condition word; owned */
    char *hide;             /* page condition word; owned */
} SkinPage;

typedef struct SkinPart {
    SkinPage *pages;        /* sorted by number, never empty; owned */
    uint32_t page_count;
    struct image **images;  /* every picture decoded for the part, once per
                             * file; the elements that name a file share its
                             * picture, and only this array owns them */
    uint32_t image_count;
} SkinPart;

/* Bounds of what one skin package can make the player hold or do; a
 * package is outside data, and the console has 32 MB.
 * x, y, width, height, origin_x and origin_y are clamped to this when a
 * page is parsed: a hundred screens in every direction, and every sum or
 * product the screens form of two of them stays inside 32 bits. */
#define SKIN_MAX_COORD 32767
/* font_size is clamped to this (and its negative) when parsed: a line taller
 * than the 240-pixel screen cannot be shown, and a glyph's bitmap grows with
 * the square of the size. */
#define SKIN_MAX_FONT_SIZE 240
/* Elements of one page, generated list rows included (a busy page has a few
 * dozen; 1024 records are about 140 KB). Past it the rest of the page's
 * elements are left out, with a message on stderr. */
#define SKIN_MAX_ELEMENTS 1024
/* Bytes of one page file (ours are about 2 KB); a larger page is rejected. */
#define SKIN_MAX_PAGE_BYTES (64 * 1024)
/* Pages of one part (ours have up to three); pages past it, in the order
 * the package lists them, are left out with a message on stderr. */
#define SKIN_MAX_PAGES 16
/* Pixels of all the pictures of one part together: 1 megapixel (4 MiB, 13
 * full screens; both parts of our skins together hold 0.3), so that the two
 * parts loaded at once stay well inside a 32 MB console. Each picture is
 * counted from the size its file declares before it is decoded (and again
 * from what it decoded to), so a picture that would take the part past it
 * costs no pixels. A part that needs more fails to load, like a part with
 * a picture that cannot be decoded, with a message on stderr. */
#define SKIN_MAX_PART_PIXELS (1u << 20)
/* Entries (files and folders) taken from one package in one walk (ours hold
 * a few dozen); the rest are ignored, with a message on stderr. */
#define SKIN_MAX_FILES 1024
/* Folder levels below a folder package's root that are searched for
 * pictures; each real folder is visited once however many links lead to
 * it. Deeper folders are ignored. */
#define SKIN_MAX_DEPTH 8

/* "^([a-z_]+)(-?([0-9]+))?\.(xml|txt)$", from skin_init to skin_exit. */
extern regex_t re_pages;

/* Why skin_parse_page rejected its last page ("line 4: element \"text\",
 * attribute \"x\": malformed integer \"12px\""); empty after an accepted one.
 * The player never shows it; orvo-skin-check does. */
extern char skin_err_msg[256];

/* 0, or the nonzero error of the pattern compiler. */
int skin_init(void);
int skin_exit(void);

/* Loads every page of a part and its pictures from a package (ZIP archive
 * or folder); none when no page of the part parses or a picture fails.
 * Release with skin_free_part. */
SkinPart *skin_read_part(const char *path, const char *part);
int skin_free_part(SkinPart *part);
/* skin_read_part for a ZIP archive held in memory (bytes, size). */
SkinPart *skin_read_part_memory(const void *bytes, size_t size, const char *part);
/* 1 when the package holds a page file of the part; parses nothing. */
int skin_is_part_available(const char *path, const char *part);
/* Folder listing filter: keeps folders and names ending in ".zip" (any case). */
int skin_file_filter(const char *name, const char *path, const struct stat *st);

/* Parses one page file: archive is an open minizip unzFile and name a member
 * of it, or archive is none and name a file path. The new page is released
 * with skin_free_page and then free(). None when the page is rejected
 * (skin_err_msg says why); nothing of it is left behind then. */
SkinPage *skin_parse_page(void *archive, const char *name);
/* skin_parse_page for a page file held in memory. */
SkinPage *skin_parse_page_memory(const void *bytes, size_t size);
/* Releases the elements, their strings and pictures, and the page's strings;
 * the record itself belongs to its container. */
void skin_free_page(SkinPage *page);

/* Draws button, img, scroll and rect elements; 1 for button and img (the
 * element is done), 0 for everything else. */
int skin_common_behavior(SkinElement *element, struct framebuffer *fb);
/* Value in thousandths that a touch selects on a forward scroll gauge, or -1. */
int skin_get_scroll_permillage(const SkinElement *element, int touch_x, int touch_y);
/* A drawing position worked out in 64 bits (skins hold any 32-bit
 * geometry), cut into the range of int; the drawing calls clip the rest. */
int skin_clamp_int(int64_t v);

/* Shared with orvo-skin-check. */

/* 1 when name is a page file name: its part name (cut to size) and number
 * are stored; else 0. Needs skin_init. */
int skin_match_page_name(const char *name, char *part, size_t size, int *number);

/* One file of a package: archive is the open unzFile positioned on the
 * entry (path none), or archive is none and path the file's path. name is
 * relative to the package root, "folder/file". Nonzero stops the walk. */
typedef int (*skin_walk_cb)(void *user, void *archive, const char *name, const char *path);

/* Calls cb for every file of a package: every archive entry but folders; in
 * a folder package the top-level files, and with deep also the files of its
 * sub-folders (each sub-folder before the files beside it), each real
 * folder once and at most SKIN_MAX_DEPTH levels down. At most
 * SKIN_MAX_FILES entries are taken. 0 when every file taken was seen, the
 * callback's nonzero value when it stopped the walk, -1 when the package
 * cannot be opened or read. */
int skin_walk_package(const char *path, int deep, skin_walk_cb cb, void *user);

#endif
