/* The player's settings and its language.
 * Owns the cfg_ variables that every subsystem reads directly, their
 * defaults, the XML configuration file (cfg_load at start-up, cfg_save at
 * shutdown), the two helpers that pick a usable skin package, and the
 * language table with the switch of locale and MP3 tag encoding.
 * Everything runs on the main thread; the playback engine reads
 * cfg_playback_order and the library scan reads cfg_library_path as plain
 * values. The tag encoding is changed under play_lock. */
#ifndef ORVO_SHELL_CONFIG_H
#define ORVO_SHELL_CONFIG_H

#include <stdint.h>

/* Default skin package of both screens. */
#define CFG_DEFAULT_SKIN "skins/Aqua_Ver0.4.zip"
/* Default font: the program folder's own, also what start-up falls back to
 * when the configured font cannot be opened. */
#define CFG_DEFAULT_FONT "KestilAquaEJ.ttf"
/* Number of languages in lang_list. */
#define LANG_COUNT 3
/* A configuration file larger than this is not read (nor kept as the
 * configuration). The file this program writes stays below 16 KiB even with
 * every path at its longest and escaped; 64 KiB leaves room for comments
 * added by hand and keeps a hostile file from costing memory or time. */
#define CFG_MAX_BYTES (64 * 1024)

/* Values of cfg_playback_order; the file writes them as "normal", "repeat"
 * and "shuffle". */
enum { CFG_ORDER_NORMAL = 0, CFG_ORDER_REPEAT = 1, CFG_ORDER_SHUFFLE = 2 };

extern char cfg_version[10];          /* format version of the file, "0.1" */
extern int cfg_vol;                   /* volume of both channels */
extern char cfg_skin_play[512];       /* package of the now-playing screen */
extern char cfg_skin_list[512];       /* package of the list view */
extern int cfg_display_off_timeout;   /* seconds; 0 or less: never */
extern char cfg_lang[10];             /* one of lang_list */
extern int cfg_playback_order;        /* CFG_ORDER_* */
extern char cfg_font[512];            /* font file opened at start-up */
extern char cfg_library_path[512];    /* root folder of the media library */
extern int cfg_debug;                 /* > 0: outline every skin element */
extern uint8_t cfg_modified;          /* variables differ from the file */

extern char lang_list[LANG_COUNT][10];  /* "ko", "en", "ja", in offer order */
extern char lang_selected[10];          /* code of the last lang_select, or "" */

/* Every variable to its default; sets cfg_modified. */
void cfg_load_default(void);
/* Reads the file at path over the current values; 0 when the whole file was
 * read (cfg_modified is cleared), -1 otherwise. Values read before an error
 * stay in effect. Only a regular file of at most CFG_MAX_BYTES is read; one
 * that is there but cannot be read is kept as "<path>.bad" by the next
 * cfg_save to the same path. */
int cfg_load(const char *path);
/* cfg_load of a configuration in memory (count bytes, at most
 * CFG_MAX_BYTES), read over the current values the same way. */
int cfg_load_bytes(const char *bytes, unsigned int count);
/* Writes the variables to path; 0 and cfg_modified cleared, or -1 with the
 * old file and cfg_modified left as they were. Every value reads back the
 * same: a text that is not plain UTF-8 XML text is written escaped. */
int cfg_save(const char *path);
/* The file cfg_save would write, into buf (size bytes, zero-terminated);
 * its length, or -1 when it does not fit. cfg_modified stays. */
int cfg_save_bytes(char *buf, unsigned int size);
/* The default package path for the parts "play" and "list", else "". */
void cfg_set_default_skin_part(char *dst, unsigned int size, const char *part);
/* Path of the first package in "skins" with a loadable part; 0 and
 * cfg_modified set, or -1 with dst unchanged. */
int cfg_find_available_skin_part(char *dst, unsigned int size, const char *part);

/* Display name of a language code; "未知" for an unknown one. */
const char *lang_get_name(const char *code);
/* Sets the locale and the MP3 tag encoding of the code and rebuilds the main
 * menu; 0, or -1 for an unknown code (nothing changes). */
int lang_select(const char *code);

#endif
