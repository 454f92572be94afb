/* Self-update: a background thread started once per run asks the update
 * server for a newer package, downloads it with its signature, checks the
 * signature against the publisher's public key, installs the package over
 * the program folder (staged in "_tmp", moved into place only when every
 * entry unpacked cleanly) and asks for a restart through program_restarting
 * and program_running. The readers of outside data below (answer, signature,
 * package) are separate entry points so that each can be driven alone. */
#ifndef ORVO_UPDATE_UPDATE_H
#define ORVO_UPDATE_UPDATE_H

#define UPDATE_PACKAGE_ID "orvo-player-dingoo"
#define UPDATE_VERSION "0.4"
#define UPDATE_PATH "/orvo-player/update/%s/%s"
#define UPDATE_WORK_DIR "_tmp"
#define UPDATE_PACKAGE_FILE "_tmp/update.zip"
#define UPDATE_STAGE_DIR "_tmp/stage"
/* Appended to the package URL to fetch its signature. */
#define UPDATE_SIG_SUFFIX ".sig"
/* A larger download is refused, so a broken or hostile server cannot fill
 * the card. */
#define UPDATE_PACKAGE_MAX (128L * 1024 * 1024)

#define UPDATE_KEY_BYTES 32
#define UPDATE_SIG_BYTES 64

/* Starts update_worker on a new thread (not joined, not detached); the
 * thread creation's result. Called once from the main thread at start-up. */
int update_check(void);

/* The thread body: check, download, verification, install and the restart
 * request. Returns (void *)(intptr_t) -1 when the old work folder could not
 * be removed, the server could not be asked or its answer not read, else 0.
 * Tests call it directly on their own thread. */
void *update_worker(void *arg);

/* Sets the publisher's public key (64 hex digits) used from now on; none or
 * "" removes it. A build without a key (ORVO_UPDATE_PUBLIC_KEY empty) never
 * installs anything. 0, or -1 when the text is no key (the key is then
 * removed too). The build's key is the initial one; tests set their own
 * before they run the worker. */
int update_set_public_key(const char *hex);

/* The update server's answer, count bytes: 0 and the package URL in url
 * (size bytes) when it names a package, else -1 (no update). Keeps the first
 * 255 bytes, strips white space at both ends, and requires the exact prefix
 * "http://" and no control character or space inside. */
int update_parse_answer(const char *bytes, unsigned int count, char *url, unsigned int size);

/* 64 hex digits -> 32 key bytes; white space around is allowed. 0 or -1. */
int update_parse_key(const char *hex, unsigned char key[UPDATE_KEY_BYTES]);
/* A signature file: 128 hex digits, white space around allowed -> 64
 * signature bytes. 0 or -1. */
int update_parse_signature(const char *bytes, unsigned int count,
                           unsigned char sig[UPDATE_SIG_BYTES]);
/* 0 when sig is the Ed25519ph signature (RFC 8032, pre-hashed with SHA-512,
 * empty context; libsodium's crypto_sign_final_verify) of the whole file at
 * path under key; -1 otherwise. The file is read in pieces, so a package of
 * any size needs a few kilobytes of memory. */
int update_verify_file(const char *path, const unsigned char sig[UPDATE_SIG_BYTES],
                       const unsigned char key[UPDATE_KEY_BYTES]);

/* 0 when the archive entry name may be installed: not empty, not absolute,
 * no ".." segment, not inside the work folder "_tmp", a file name not ending
 * in a "." segment. */
int update_entry_name_ok(const char *name);

/* Installs the package (a ZIP file) over the working directory: every entry
 * is unpacked and checked into "_tmp/stage" first; only then are the files
 * moved into place, each replaced file kept at "_tmp/<base name>.<index>".
 * When any step fails, the folder is left as it was. 0 or -1; sets no flag.
 * The package reader's entry point. */
int update_install(const char *package);

#endif
