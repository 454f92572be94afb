/* Configuration file and languages. Owns the cfg_ variables with their
 * defaults, reads the XML configuration with expat over them (cfg_load) and
 * writes it back (cfg_save) through a temporary file that replaces the old
 * one only when complete, finds usable skin packages, and switches the
 * language (locale, MP3 tag encoding under play_lock, main menu texts).
 * Main thread only. */
#include "player/shell/config.h"

#include <errno.h>
#include <expat.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libs/audio/audio.h"
#include "platform/file.h"
#include "player/lists/list.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/skin/skin.h"

char cfg_version[10];
int cfg_vol;
char cfg_skin_play[512];
char cfg_skin_list[512];
int cfg_display_off_timeout;
char cfg_lang[10];
int cfg_playback_order;
char cfg_font[512];
char cfg_library_path[512];
int cfg_debug;
uint8_t cfg_modified;

char lang_list[LANG_COUNT][10] = {"ko", "en", "ja"};
char lang_selected[10];

#define CFG_VERSION "0.1"
#define CFG_DEFAULT_VOL 30
#define CFG_DEFAULT_DISPLAY_OFF 30
#define CFG_DEFAULT_LANG "ko"
#define CFG_DEFAULT_ORDER 2
#define CFG_DEFAULT_FONT "KestilAquaEJ.ttf"
#define CFG_DEFAULT_LIBRARY "/usr"
#define CFG_BLOCK 1024

static const struct {
    const char *code;
    const char *name;
    const char *locale;
    const char *encoding;   /* of MP3 tags that declare none */
} lang_table[LANG_COUNT] = {
    {"ko", "한국어", "ko_KR.UTF-8", "CP949"},
    {"en", "English", "en_US.UTF-8", "ISO-8859-1"},
    {"ja", "日本語", "ja_JP.UTF-8", "CP932"},
};

/* Copies src into dst, cut to size bytes with the terminating zero. */
static void copy_text(char *dst, unsigned int size, const char *src)
{
    size_t n = strlen(src);

    if (size == 0)
        return;
    if (n > size - 1)
        n = size - 1;
    memmove(dst, src, n);
    dst[n] = '\0';
}

/* The library defaults to /usr only where that folder can be browsed. */
static int default_library_usable(void)
{
    return access(CFG_DEFAULT_LIBRARY, R_OK | X_OK) == 0;
}

void cfg_load_default(void)
{
    copy_text(cfg_version, sizeof cfg_version, CFG_VERSION);
    cfg_vol = CFG_DEFAULT_VOL;
    copy_text(cfg_skin_play, sizeof cfg_skin_play, CFG_DEFAULT_SKIN);
    copy_text(cfg_skin_list, sizeof cfg_skin_list, CFG_DEFAULT_SKIN);
    cfg_display_off_timeout = CFG_DEFAULT_DISPLAY_OFF;
    copy_text(cfg_lang, sizeof cfg_lang, CFG_DEFAULT_LANG);
    cfg_playback_order = CFG_DEFAULT_ORDER;
    copy_text(cfg_font, sizeof cfg_font, CFG_DEFAULT_FONT);
    copy_text(cfg_library_path, sizeof cfg_library_path,
              default_library_usable() ? CFG_DEFAULT_LIBRARY : "");
    cfg_debug = 0;
    cfg_modified = 1;
}

/* Parse state shared by the three expat handlers. */
struct cfg_parse {
    XML_Parser parser;
    char name[31];          /* current element, at most 30 characters */
    int open;               /* a key element is open */
    char text[1024];        /* its text, at most 1023 bytes */
    unsigned int len;
    int bad_version;        /* the version test abandoned the parse */
    char old_version[10];   /* cfg_version before the cfg element */
};

/* A number only when base-10 conversion takes the whole text: "" is 0,
 * blanks or other characters around the digits make it invalid, and so does
 * a value beyond int. */
static int parse_number(const char *text, int fallback)
{
    char *end;
    long value;

    if (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' || text[0] == '\n' ||
        text[0] == '\f' || text[0] == '\v')
        return fallback;
    errno = 0;
    value = strtol(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return fallback;
    return (int)value;
}

static void store_text(char *dst, unsigned int size, const char *text, const char *fallback)
{
    copy_text(dst, size, text[0] != '\0' ? text : fallback);
}

/* Stores the text of a key element into its variable. */
static void store_key(const char *name, const char *text)
{
    if (strcmp(name, "vol") == 0) {
        cfg_vol = parse_number(text, CFG_DEFAULT_VOL);
    } else if (strcmp(name, "skin_play") == 0) {
        store_text(cfg_skin_play, sizeof cfg_skin_play, text, CFG_DEFAULT_SKIN);
    } else if (strcmp(name, "skin_list") == 0) {
        store_text(cfg_skin_list, sizeof cfg_skin_list, text, CFG_DEFAULT_SKIN);
    } else if (strcmp(name, "display_off_timeout") == 0) {
        cfg_display_off_timeout = parse_number(text, CFG_DEFAULT_DISPLAY_OFF);
    } else if (strcmp(name, "lang") == 0) {
        store_text(cfg_lang, sizeof cfg_lang, text, CFG_DEFAULT_LANG);
    } else if (strcmp(name, "playback_order") == 0) {
        if (strcmp(text, "normal") == 0)
            cfg_playback_order = 0;
        else if (strcmp(text, "repeat") == 0)
            cfg_playback_order = 1;
        else
            cfg_playback_order = 2;
    } else if (strcmp(name, "font") == 0) {
        store_text(cfg_font, sizeof cfg_font, text, CFG_DEFAULT_FONT);
    } else if (strcmp(name, "library_path") == 0) {
        if (text[0] != '\0')
            copy_text(cfg_library_path, sizeof cfg_library_path, text);
        else if (default_library_usable())
            copy_text(cfg_library_path, sizeof cfg_library_path, CFG_DEFAULT_LIBRARY);
    } else if (strcmp(name, "debug") == 0) {
        cfg_debug = parse_number(text, 0);
    }
}

static void XMLCALL on_start(void *user, const XML_Char *name, const XML_Char **attrs)
{
    cfg_parse *st = (cfg_parse *)user;

    if (strcmp(name, "cfg") == 0) {
        copy_text(cfg_version, sizeof cfg_version, "invalid");
        for (int i = 0; attrs[i] != nullptr; i += 2) {
            if (strcmp(attrs[i], "version") == 0)
                copy_text(cfg_version, sizeof cfg_version, attrs[i + 1]);
        }
        if (strcmp(cfg_version, CFG_VERSION) != 0) {
            /* A file of another format: keep the version this program
             * writes, or the file saved at exit could never be read back. */
            copy_text(cfg_version, sizeof cfg_version, st->old_version);
            st->bad_version = 1;
            XML_StopParser(st->parser, XML_FALSE);
        }
        return;
    }
    copy_text(st->name, sizeof st->name, name);
    st->open = 1;
    st->len = 0;
}

static void XMLCALL on_end(void *user, const XML_Char *name)
{
    cfg_parse *st = (cfg_parse *)user;

    (void)name;
    if (!st->open)
        return;
    st->open = 0;
    st->text[st->len] = '\0';
    store_key(st->name, st->text);
}

static void XMLCALL on_text(void *user, const XML_Char *s, int len)
{
    cfg_parse *st = (cfg_parse *)user;
    unsigned int room = sizeof st->text - 1 - st->len;
    unsigned int n = len > 0 ? (unsigned int)len : 0;

    if (!st->open)
        return;
    if (n > room)
        n = room;
    memcpy(st->text + st->len, s, n);
    st->len += n;
}

int cfg_load(const char *path)
{
    FILE *f = file_fopen(path, "rb");
    cfg_parse st;
    char block[CFG_BLOCK];
    int failed = 0;

    if (f == nullptr)
        return -1;
    memset(&st, 0, sizeof st);
    copy_text(st.old_version, sizeof st.old_version, cfg_version);
    st.parser = XML_ParserCreate(nullptr);
    if (st.parser == nullptr) {
        fclose(f);
        return -1;
    }
    XML_SetUserData(st.parser, &st);
    XML_SetElementHandler(st.parser, on_start, on_end);
    XML_SetCharacterDataHandler(st.parser, on_text);

    for (;;) {
        size_t n = fread(block, 1, sizeof block, f);
        int last;

        if (ferror(f)) {
            failed = 1;
            break;
        }
        last = feof(f) != 0;
        if (XML_Parse(st.parser, block, (int)n, last) != XML_STATUS_OK) {
            failed = 1;
            break;
        }
        if (last)
            break;
    }

    XML_ParserFree(st.parser);
    if (failed || st.bad_version) {
        fclose(f);
        return -1;
    }
    if (fclose(f) != 0)
        return -1;
    cfg_modified = 0;
    return 0;
}

/* Writes text with ampersand, less-than and greater-than as entities, so
 * that every value reads back unchanged. (The version, the one attribute
 * value, is always this program's own "0.1".) */
static int put_escaped(FILE *f, const char *text)
{
    for (const char *p = text; *p != '\0'; p++) {
        int r;

        switch (*p) {
        case '&': r = fputs("&amp;", f); break;
        case '<': r = fputs("&lt;", f); break;
        case '>': r = fputs("&gt;", f); break;
        default: r = fputc(*p, f); break;
        }
        if (r == EOF)
            return -1;
    }
    return 0;
}

/* One line: the format's text up to "%s" or "%d", the value, the rest. The
 * formats are this file's own, each with exactly one conversion. */
static int put_line(FILE *f, const char *format, const char *text)
{
    const char *conv = strchr(format, '%');

    if (fwrite(format, 1, (size_t)(conv - format), f) != (size_t)(conv - format))
        return -1;
    if (put_escaped(f, text) != 0)
        return -1;
    return fputs(conv + 2, f) == EOF ? -1 : 0;
}

static int put_number(FILE *f, const char *format, int value)
{
    return fprintf(f, format, value) < 0 ? -1 : 0;
}

static int write_cfg(FILE *f)
{
    const char *order = cfg_playback_order == 0 ? "normal"
                        : cfg_playback_order == 1 ? "repeat" : "shuffle";

    if (fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", f) == EOF ||
        fputs("\r\n", f) == EOF ||
        put_line(f, "<cfg version=\"%s\">\r\n", cfg_version) != 0 ||
        put_number(f, "\t<vol>%d</vol>\r\n", cfg_vol) != 0 ||
        put_line(f, "\t<skin_play>%s</skin_play>\r\n", cfg_skin_play) != 0 ||
        put_line(f, "\t<skin_list>%s</skin_list>\r\n", cfg_skin_list) != 0 ||
        put_number(f, "\t<display_off_timeout>%d</display_off_timeout>\r\n",
                   cfg_display_off_timeout) != 0 ||
        put_line(f, "\t<lang>%s</lang>\r\n", cfg_lang) != 0 ||
        put_line(f, "\t<playback_order>%s</playback_order>\r\n", order) != 0 ||
        put_line(f, "\t<font>%s</font>\r\n", cfg_font) != 0 ||
        put_line(f, "\t<library_path>%s</library_path>\r\n", cfg_library_path) != 0 ||
        put_number(f, "\t<debug>%d</debug>\r\n", cfg_debug) != 0 ||
        fputs("</cfg>\r\n", f) == EOF)
        return -1;
    return 0;
}

int cfg_save(const char *path)
{
    char tmp[1024];
    FILE *f;
    int failed;

    /* Written beside the configuration and renamed over it when complete,
     * so a full disk or a crash never leaves it cut short. */
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= (int)sizeof tmp)
        return -1;
    f = file_fopen(tmp, "wb");
    if (f == nullptr)
        return -1;
    failed = write_cfg(f) != 0;
    if (fflush(f) != 0 || fsync(fileno(f)) != 0)
        failed = 1;
    if (fclose(f) != 0)
        failed = 1;
    if (failed || file_rename(tmp, path) != 0) {
        remove(tmp);
        return -1;
    }
    cfg_modified = 0;
    return 0;
}

void cfg_set_default_skin_part(char *dst, unsigned int size, const char *part)
{
    if (size == 0)
        return;
    if (strcmp(part, "play") == 0 || strcmp(part, "list") == 0)
        copy_text(dst, size, CFG_DEFAULT_SKIN);
    else
        dst[0] = '\0';
}

int cfg_find_available_skin_part(char *dst, unsigned int size, const char *part)
{
    char **names = nullptr;
    char **paths = nullptr;
    struct stat *extra = nullptr;
    unsigned int count = 0;
    unsigned int dirs = 0;
    unsigned int i = 0;
    int result = -1;

    if (file_list_dir("skins", &names, &paths, &extra, &count, &dirs, skin_file_filter) != 0) {
        file_free_dir(names, paths, extra, count);
        return -1;
    }
    if (count > 0 && strcmp(names[0], "..") == 0)
        i = 1;
    for (; i < count; i++) {
        SkinPart *p = skin_read_part(paths[i], part);

        if (p != nullptr) {
            skin_free_part(p);
            copy_text(dst, size, paths[i]);
            cfg_modified = 1;
            result = 0;
            break;
        }
    }
    file_free_dir(names, paths, extra, count);
    return result;
}

const char *lang_get_name(const char *code)
{
    for (const auto &lang : lang_table) {
        if (strcmp(code, lang.code) == 0)
            return lang.name;
    }
    return "未知";
}

int lang_select(const char *code)
{
    for (const auto &lang : lang_table) {
        if (strcmp(code, lang.code) != 0)
            continue;
        setlocale(LC_ALL, lang.locale);
        copy_text(lang_selected, sizeof lang_selected, lang.code);
        /* Not while the playback engine reads tags. */
        pthread_mutex_lock(&play_lock);
        decoder_mp3_set_tag_native_encoding(lang.encoding);
        pthread_mutex_unlock(&play_lock);
        list_main->refresh();
        return 0;
    }
    return -1;
}
