/* Configuration file and languages. Owns the cfg_ variables with their
 * defaults, reads the XML configuration with expat over them (cfg_load) and
 * writes it back (cfg_save) through a temporary file that replaces the old
 * one only when complete, finds usable skin packages, and switches the
 * language (locale, MP3 tag encoding, main menu texts).
 * Main thread only (the threads: docs/threads.md).
 *
 * Every value reads back as it was written. Paths are bytes, not always
 * UTF-8 (a skin package named in Latin-1): a text that XML cannot carry as
 * it stands is written with escaped="1" on its element, each byte that is
 * not part of a character XML allows as %XX and "%" itself as %25; every
 * other text is written as it stands. A configuration that is there but
 * cannot be read is the user's: the first save moves it to "<path>.bad". */
#include "player/shell/config.h"

#include <errno.h>
#include <expat.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "libs/audio/audio.h"
#include "platform/file.h"
#include "platform/text.h"
#include "player/lists/list.h"
#include "player/lists/list_main.h"
#include "player/playback/play.h"
#include "player/shell/program.h"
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
#define CFG_DEFAULT_ORDER CFG_ORDER_SHUFFLE
#define CFG_DEFAULT_LIBRARY "/usr"
#define CFG_BLOCK 1024
/* The element attribute that marks an escaped text, and its value. */
#define CFG_ESCAPED "escaped"

/* The configuration file that was there but could not be read (or was of
 * another format), so that cfg_save keeps it; "" when none. */
static char cfg_unreadable[1024];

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

/* The library defaults to /usr only where that folder can be browsed. */
static int default_library_usable(void)
{
    return access(CFG_DEFAULT_LIBRARY, R_OK | X_OK) == 0;
}

void cfg_load_default(void)
{
    str_copy(cfg_version, sizeof cfg_version, CFG_VERSION);
    cfg_vol = CFG_DEFAULT_VOL;
    str_copy(cfg_skin_play, sizeof cfg_skin_play, CFG_DEFAULT_SKIN);
    str_copy(cfg_skin_list, sizeof cfg_skin_list, CFG_DEFAULT_SKIN);
    cfg_display_off_timeout = CFG_DEFAULT_DISPLAY_OFF;
    str_copy(cfg_lang, sizeof cfg_lang, CFG_DEFAULT_LANG);
    cfg_playback_order = CFG_DEFAULT_ORDER;
    str_copy(cfg_font, sizeof cfg_font, CFG_DEFAULT_FONT);
    str_copy(cfg_library_path, sizeof cfg_library_path,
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
    int escaped;            /* the open element's text is %XX-escaped */
    char pending[2];        /* "%" and a first digit not yet decoded */
    unsigned int npending;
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
    str_copy(dst, size, text[0] != '\0' ? text : fallback);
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
            cfg_playback_order = CFG_ORDER_NORMAL;
        else if (strcmp(text, "repeat") == 0)
            cfg_playback_order = CFG_ORDER_REPEAT;
        else
            cfg_playback_order = CFG_ORDER_SHUFFLE;
    } else if (strcmp(name, "font") == 0) {
        store_text(cfg_font, sizeof cfg_font, text, CFG_DEFAULT_FONT);
    } else if (strcmp(name, "library_path") == 0) {
        if (text[0] != '\0')
            str_copy(cfg_library_path, sizeof cfg_library_path, text);
        else if (default_library_usable())
            str_copy(cfg_library_path, sizeof cfg_library_path, CFG_DEFAULT_LIBRARY);
    } else if (strcmp(name, "debug") == 0) {
        cfg_debug = parse_number(text, 0);
    }
}

static void XMLCALL on_start(void *user, const XML_Char *name, const XML_Char **attrs)
{
    cfg_parse *st = (cfg_parse *)user;

    if (strcmp(name, "cfg") == 0) {
        str_copy(cfg_version, sizeof cfg_version, "invalid");
        for (int i = 0; attrs[i] != nullptr; i += 2) {
            if (strcmp(attrs[i], "version") == 0)
                str_copy(cfg_version, sizeof cfg_version, attrs[i + 1]);
        }
        if (strcmp(cfg_version, CFG_VERSION) != 0) {
            /* A file of another format: keep the version this program
             * writes, or the file saved at exit could never be read back. */
            str_copy(cfg_version, sizeof cfg_version, st->old_version);
            st->bad_version = 1;
            XML_StopParser(st->parser, XML_FALSE);
        }
        return;
    }
    str_copy(st->name, sizeof st->name, name);
    st->open = 1;
    st->len = 0;
    st->npending = 0;
    st->escaped = 0;
    for (int i = 0; attrs[i] != nullptr; i += 2) {
        if (strcmp(attrs[i], CFG_ESCAPED) == 0)
            st->escaped = strcmp(attrs[i + 1], "1") == 0;
    }
}

/* Appends one byte of text; what does not fit is dropped. */
static void put_text_byte(cfg_parse *st, char c)
{
    if (st->len < sizeof st->text - 1)
        st->text[st->len++] = c;
}

/* A "%" and digit that did not become a byte stand as they are. */
static void flush_pending(cfg_parse *st)
{
    for (unsigned int i = 0; i < st->npending; i++)
        put_text_byte(st, st->pending[i]);
    st->npending = 0;
}

/* One character of an escaped text: %XX is the byte XX; expat may hand the
 * text over in several pieces, so an escape may be split between them. */
static void put_escaped_char(cfg_parse *st, char c)
{
    if (st->npending == 0) {
        if (c == '%')
            st->pending[st->npending++] = c;
        else
            put_text_byte(st, c);
        return;
    }
    if (str_hex_digit(c) < 0) {
        flush_pending(st);
        put_escaped_char(st, c);
        return;
    }
    if (st->npending == 1) {
        st->pending[st->npending++] = c;
        return;
    }
    put_text_byte(st, (char)(str_hex_digit(st->pending[1]) * 16 + str_hex_digit(c)));
    st->npending = 0;
}

static void XMLCALL on_end(void *user, const XML_Char *name)
{
    cfg_parse *st = (cfg_parse *)user;

    (void)name;
    if (!st->open)
        return;
    st->open = 0;
    flush_pending(st);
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
    if (st->escaped) {
        for (unsigned int i = 0; i < n; i++)
            put_escaped_char(st, s[i]);
        return;
    }
    if (n > room)
        n = room;
    memcpy(st->text + st->len, s, n);
    st->len += n;
}

static int parse_start(cfg_parse *st)
{
    memset(st, 0, sizeof *st);
    str_copy(st->old_version, sizeof st->old_version, cfg_version);
    st->parser = XML_ParserCreate(nullptr);
    if (st->parser == nullptr)
        return -1;
    XML_SetUserData(st->parser, st);
    XML_SetElementHandler(st->parser, on_start, on_end);
    XML_SetCharacterDataHandler(st->parser, on_text);
    return 0;
}

/* One block of the file; -1 when the parse failed or was abandoned. */
static int parse_block(cfg_parse *st, const char *block, unsigned int count, int last)
{
    if (XML_Parse(st->parser, block, (int)count, last) != XML_STATUS_OK)
        return -1;
    return st->bad_version ? -1 : 0;
}

int cfg_load_bytes(const char *bytes, unsigned int count)
{
    cfg_parse st;
    int failed = 0;

    if (count > CFG_MAX_BYTES || parse_start(&st) != 0)
        return -1;
    /* In blocks, as the file is read. */
    for (unsigned int done = 0; !failed;) {
        unsigned int n = count - done < CFG_BLOCK ? count - done : CFG_BLOCK;
        int last = done + n == count;

        failed = parse_block(&st, bytes + done, n, last) != 0;
        done += n;
        if (last)
            break;
    }
    XML_ParserFree(st.parser);
    if (failed)
        return -1;
    cfg_modified = 0;
    return 0;
}

/* Opens the configuration for reading: a regular file (a FIFO never blocks
 * the start: it is opened without waiting and refused) of at most
 * CFG_MAX_BYTES. The descriptor; -1 with errno ENOENT when there is none,
 * else -1 with another errno. */
static int open_cfg(const char *path)
{
    struct stat st;
    int fd = file_open_regular(path);

    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || st.st_size > CFG_MAX_BYTES) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

/* Reads and parses the file; 0, or -1 when reading or parsing failed. */
static int read_cfg(int fd, cfg_parse *st)
{
    char block[CFG_BLOCK];
    unsigned long total = 0;

    for (;;) {
        ssize_t n = read(fd, block, sizeof block);

        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        total += (unsigned long)n;
        if (total > CFG_MAX_BYTES)
            return -1;   /* it grew while it was read */
        if (parse_block(st, block, (unsigned int)n, n == 0) != 0)
            return -1;
        if (n == 0)
            return 0;
    }
}

int cfg_load(const char *path)
{
    cfg_parse st;
    int fd = open_cfg(path);
    int failed;

    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            str_copy(cfg_unreadable, sizeof cfg_unreadable, path);
        return -1;
    }
    if (parse_start(&st) != 0) {
        close(fd);
        return -1;
    }
    failed = read_cfg(fd, &st) != 0;
    XML_ParserFree(st.parser);
    if (close(fd) != 0)
        failed = 1;
    if (failed) {
        fprintf(stderr, "%s: not a configuration this player can read\n", path);
        str_copy(cfg_unreadable, sizeof cfg_unreadable, path);
        return -1;
    }
    if (strcmp(cfg_unreadable, path) == 0)
        cfg_unreadable[0] = '\0';
    cfg_modified = 0;
    return 0;
}

/* Length of the character at p when it is well-formed UTF-8 and one that an
 * XML text may hold as it stands (no control character, no surrogate, not
 * U+FFFE or U+FFFF); 0 otherwise. p is a zero-terminated text, so a
 * sequence cut short stops at the zero. */
static unsigned int xml_char_length(const unsigned char *p)
{
    unsigned int c = p[0];
    unsigned int cp;

    if (c < 0x80)
        return c >= 0x20 && c != 0x7F ? 1 : 0;
    if (c >= 0xC2 && c <= 0xDF)
        return (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
            return 0;
        cp = ((c & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            return 0;
        cp = ((c & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

/* Whether the text holds a byte that XML cannot carry as it stands. */
static bool needs_escape(const char *text)
{
    const unsigned char *p = (const unsigned char *)text;

    while (*p != '\0') {
        unsigned int n = xml_char_length(p);

        if (n == 0)
            return true;
        p += n;
    }
    return false;
}

/* Appends text with ampersand, less-than and greater-than (and in an
 * attribute the quote) as entities; with escape set, "%" and every byte
 * that is not part of an allowed character as %XX. */
static void put_text(std::string &out, const char *text, bool escape, bool attribute)
{
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char *p = (const unsigned char *)text;

    while (*p != '\0') {
        unsigned int n = xml_char_length(p);

        if (escape && (n == 0 || *p == '%')) {
            out += '%';
            out += digits[*p >> 4];
            out += digits[*p & 15];
            p++;
            continue;
        }
        if (n == 0)
            n = 1;   /* unescaped only for the version, this program's "0.1" */
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        default: out.append((const char *)p, n); break;
        }
        p += n;
    }
}

/* One key line of text, "\t<name>text</name>\r\n", escaped when it must be. */
static void put_line(std::string &out, const char *name, const char *text)
{
    bool escape = needs_escape(text);

    out += "\t<";
    out += name;
    if (escape)
        out += " " CFG_ESCAPED "=\"1\"";
    out += '>';
    put_text(out, text, escape, false);
    out += "</";
    out += name;
    out += ">\r\n";
}

static void put_number(std::string &out, const char *name, int value)
{
    char line[100];

    snprintf(line, sizeof line, "\t<%s>%d</%s>\r\n", name, value, name);
    out += line;
}

/* The whole file; 0, or -1 when memory ran out. */
static int format_cfg(std::string &out)
{
    const char *order = cfg_playback_order == CFG_ORDER_NORMAL ? "normal"
                        : cfg_playback_order == CFG_ORDER_REPEAT ? "repeat" : "shuffle";

    try {
        out.clear();
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
        out += "\r\n";
        out += "<cfg version=\"";
        put_text(out, cfg_version, false, true);
        out += "\">\r\n";
        put_number(out, "vol", cfg_vol);
        put_line(out, "skin_play", cfg_skin_play);
        put_line(out, "skin_list", cfg_skin_list);
        put_number(out, "display_off_timeout", cfg_display_off_timeout);
        put_line(out, "lang", cfg_lang);
        put_line(out, "playback_order", order);
        put_line(out, "font", cfg_font);
        put_line(out, "library_path", cfg_library_path);
        put_number(out, "debug", cfg_debug);
        out += "</cfg>\r\n";
    } catch (const std::bad_alloc &) {
        program_out_of_memory("saving the configuration");
        return -1;
    }
    return 0;
}

int cfg_save_bytes(char *buf, unsigned int size)
{
    std::string text;

    if (format_cfg(text) != 0 || text.size() >= size)
        return -1;
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return (int)text.size();
}

/* A configuration that could not be read goes beside, as "<path>.bad",
 * before a new one takes its place; 0, or -1 when it cannot be kept. */
static int keep_unreadable(const char *path)
{
    char bad[1024];

    if (cfg_unreadable[0] == '\0' || strcmp(cfg_unreadable, path) != 0)
        return 0;
    if (snprintf(bad, sizeof bad, "%s.bad", path) >= (int)sizeof bad)
        return -1;
    if (file_rename(path, bad) != 0 && errno != ENOENT) {
        fprintf(stderr, "%s could not be read and cannot be kept as %s: not replaced\n", path, bad);
        return -1;
    }
    fprintf(stderr, "%s could not be read; it is kept as %s\n", path, bad);
    cfg_unreadable[0] = '\0';
    return 0;
}

int cfg_save(const char *path)
{
    char tmp[1024];
    std::string text;

    if (format_cfg(text) != 0)
        return -1;
    /* Written beside the configuration and renamed over it when complete
     * and on the disk, so a full disk, a crash or a power cut never leaves
     * it cut short. */
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= (int)sizeof tmp)
        return -1;
    if (file_write_synced(tmp, text.data(), text.size()) != 0 || keep_unreadable(path) != 0 ||
        file_replace_synced(tmp, path) != 0) {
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
        str_copy(dst, size, CFG_DEFAULT_SKIN);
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
            str_copy(dst, size, paths[i]);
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
        str_copy(lang_selected, sizeof lang_selected, lang.code);
        /* decoder_mp3 guards its converters with a lock of its own, so a
         * track opened meanwhile on another thread (files are opened
         * without play_lock) is safe without this; play_lock only keeps
         * the switch out of the middle of a change of track. */
        pthread_mutex_lock(&play_lock);
        decoder_mp3_set_tag_native_encoding(lang.encoding);
        pthread_mutex_unlock(&play_lock);
        list_main->refresh();
        return 0;
    }
    return -1;
}
