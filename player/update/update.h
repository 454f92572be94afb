/* Self-update: a background thread started once per run asks the update
 * server for a newer package, downloads its signature file and the package,
 * checks that the publisher signed this package for a version newer than the
 * running one, installs the package over the program folder (staged in
 * "_tmp", moved into place only when every entry unpacked cleanly) and asks
 * for a restart through program_restarting and program_running. A package
 * whose signature was refused is remembered in UPDATE_REFUSED_FILE and not
 * downloaded again while the server offers the same one; a download that is
 * still running at exit is removed then. The readers
 * of outside data below (answer, signature file, package) are separate entry
 * points so that each can be driven alone, by the tests and the fuzz target. */
#ifndef ORVO_UPDATE_UPDATE_H
#define ORVO_UPDATE_UPDATE_H

#define UPDATE_PACKAGE_ID "orvo-player-dingoo"
/* The running version, the project version given by the build. */
#ifndef ORVO_VERSION
#error "ORVO_VERSION must be defined by the build (the project version in CMakeLists.txt)"
#endif
#define UPDATE_VERSION ORVO_VERSION
#define UPDATE_PATH "/orvo-player/update/%s/%s"
#define UPDATE_WORK_DIR "_tmp"
#define UPDATE_PACKAGE_FILE "_tmp/update.zip"
#define UPDATE_STAGE_DIR "_tmp/stage"
/* Appended to the package URL to fetch its signature file. */
#define UPDATE_SIG_SUFFIX ".sig"
/* The package whose signature was refused last, in the program folder:
 * UPDATE_REFUSED_HEADER, then "version V", "signature HEX" (128 lowercase
 * digits) and "key HEX" (the public key that refused it, 64 digits), each
 * line ending in a line feed. Written durably; read as a whole only when
 * it is a regular file of at most UPDATE_REFUSED_MAX bytes. */
#define UPDATE_REFUSED_FILE "update-refused.txt"
#define UPDATE_REFUSED_HEADER "orvo update refused 1\n"
#define UPDATE_REFUSED_MAX 512
/* update_apply's result for a package whose signature check refused it. */
#define UPDATE_REFUSED (-2)

/* Bounds of the readers of outside data; past any of them the update is
 * refused and the program folder stays as it was. */
/* An update server's answer is one URL; more is no answer of ours. */
#define UPDATE_ANSWER_READ_MAX 65536L
/* A signature file is a version line and 128 hex digits. */
#define UPDATE_SIG_FILE_MAX 255
/* A broken or hostile server must not fill the card. */
#define UPDATE_PACKAGE_MAX (128L * 1024 * 1024)
/* A program folder has about fifty files; each entry's name is held in
 * memory until the whole package is staged. */
#define UPDATE_ENTRIES_MAX 1024
/* Unpacked size of one entry: the largest file of a program folder (the
 * player, a skin package) is a few MB; this stops a zip bomb. */
#define UPDATE_ENTRY_SIZE_MAX (32L * 1024 * 1024)
/* Unpacked size of all entries together: the stage must fit on the card
 * beside the download. */
#define UPDATE_TOTAL_SIZE_MAX (128L * 1024 * 1024)
/* Longest entry name: the name buffer is 512 bytes. */
#define UPDATE_NAME_MAX 511
/* Longest version text: dotted numbers such as "0.4" or "1.12.3". */
#define UPDATE_VERSION_MAX 31

#define UPDATE_KEY_BYTES 32
#define UPDATE_SIG_BYTES 64

/* Starts update_worker on a new thread (not joined, not detached); the
 * thread creation's result. Called once from the main thread at start-up. */
int update_check(void);

/* At the exit, main thread: removes the work folder with the package while
 * it is being downloaded or checked; the thread then makes nothing more.
 * An install that has begun is left to the next start's clean-up. Safe
 * when no check ran. */
void update_stop(void);

/* The thread body: check, download, verification, install and the restart
 * request. Returns (void *)(intptr_t) -1 when the old work folder could not
 * be removed, the server could not be asked or its answer not read, else 0.
 * Tests call it directly on their own thread. */
void *update_worker(void *arg);

/* Sets the publisher's public key (64 hex digits) used from now on; none or
 * "" removes it. A build without a key (ORVO_UPDATE_PUBLIC_KEY empty) never
 * installs anything. 0, or -1 when the text is no key (the key is then
 * removed too). The build's key is the initial one; tests and the fuzz
 * target set their own before they run the update. */
int update_set_public_key(const char *hex);

/* The update server's answer, count bytes: 0 and the package URL in url
 * (size bytes) when it names a package, else -1 (no update). Keeps the first
 * 255 bytes, strips white space at both ends, and requires the exact prefix
 * "http://" and no control character or space inside. */
int update_parse_answer(const char *bytes, unsigned int count, char *url, unsigned int size);

/* 64 hex digits -> 32 key bytes; white space around is allowed. 0 or -1. */
int update_parse_key(const char *hex, unsigned char key[UPDATE_KEY_BYTES]);

/* 0 when text is a version: one to UPDATE_VERSION_MAX characters of decimal
 * numbers joined by single dots ("0.4", "1.10.2"); else -1. */
int update_version_valid(const char *text);
/* Compares two valid versions number by number (missing numbers count as 0,
 * leading zeros do not count): <0, 0 or >0 as a is older, the same or newer
 * than b. "0.10" is newer than "0.9". */
int update_version_compare(const char *a, const char *b);

/* A signature file, count bytes (at most UPDATE_SIG_FILE_MAX):
 *   line 1: the version of the package, e.g. "0.5"
 *   line 2: 128 hex digits, the signature
 * White space around each line is allowed. 0 with the version (version_size
 * bytes, at least UPDATE_VERSION_MAX + 1) and the signature bytes, or -1. */
int update_parse_signature(const char *bytes, unsigned int count, char *version,
                           unsigned int version_size, unsigned char sig[UPDATE_SIG_BYTES]);

/* The bytes that are signed come in front of the package file's own bytes:
 * UPDATE_PACKAGE_ID, "\n", the version, "\n". The version thus cannot be
 * changed without the signature failing. Writes them into out (size bytes);
 * their length, or -1 when the version is not valid or they do not fit. */
int update_signed_header(const char *version, char *out, unsigned int size);

/* 0 when sig is the Ed25519ph signature (RFC 8032, pre-hashed with SHA-512,
 * empty context; libsodium's crypto_sign_final_verify) of the signed header
 * for version followed by the whole file at path, under key; -1 otherwise.
 * The file is read in pieces, so a package of any size needs a few kilobytes
 * of memory. */
int update_verify_file(const char *path, const char *version, const unsigned char sig[UPDATE_SIG_BYTES],
                       const unsigned char key[UPDATE_KEY_BYTES]);

/* 0 when the archive entry name may be installed: at most UPDATE_NAME_MAX
 * bytes, not empty, not absolute, no ".." segment, no segment that a FAT file
 * system would fold to "", "." or ".." (trailing dots and spaces dropped), a
 * first segment that does not fold to the work folder "_tmp" in any letter
 * case, and a file name not ending in a "." segment. */
int update_entry_name_ok(const char *name);

/* Walks the package's central directory without unpacking anything: every
 * name passes update_entry_name_ok, no entry is encrypted, the number of
 * entries and the sizes they state stay within the bounds above. 0 or -1.
 * The publisher's tool runs it before it vouches for a package. */
int update_check_package(const char *package);

/* Installs the package (a ZIP file) over the folder root (the program
 * folder): every entry is checked and unpacked into root/_tmp/stage first;
 * only then are the files moved into place, each replaced file kept at
 * root/_tmp/<base name>.<index>. Nothing is written outside root: an entry
 * below a symbolic link, or a folder of root that is not a real folder, is
 * refused. 0; -1 when it failed and root is as it was (the stage removed);
 * -2 when it failed and an old file could not be put back (it stays in
 * root/_tmp). Sets no flag. The package reader's entry point. */
int update_install_in(const char *root, const char *package);
/* update_install_in(".", package): the working directory is the program
 * folder. */
int update_install(const char *package);

/* Everything after the download, with the program folder root: reads the
 * signature file (sig_count bytes), refuses a version that is not newer than
 * UPDATE_VERSION, verifies the package against the publisher's key and
 * installs it. On any failure root/_tmp is removed again (unless an old file
 * could not be put back and lies there), so root is as it was before the
 * work folder was made. 0 when installed, UPDATE_REFUSED when the signature
 * check refused the package (nothing unpacked), else -1. */
int update_apply(const char *root, const char *sig_text, unsigned int sig_count, const char *package);

/* The record of a refused package (format at UPDATE_REFUSED_FILE) into out:
 * its length, or -1 when the version is not valid or it does not fit. */
int update_refused_text(const char *version, const unsigned char sig[UPDATE_SIG_BYTES],
                        const unsigned char key[UPDATE_KEY_BYTES], char *out, unsigned int size);
/* 1 when the file at path is exactly the record of this version, signature
 * and key, else 0 (missing, not a regular file, larger, other). */
int update_refused_before(const char *path, const char *version, const unsigned char sig[UPDATE_SIG_BYTES],
                          const unsigned char key[UPDATE_KEY_BYTES]);
/* Replaces the file at path with the record, durably; 0 or -1. */
int update_refused_write(const char *path, const char *version, const unsigned char sig[UPDATE_SIG_BYTES],
                         const unsigned char key[UPDATE_KEY_BYTES]);

#endif
