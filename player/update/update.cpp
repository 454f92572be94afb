/* The update check: its thread, the request to the update server, the
 * answer, the downloads of the signature file and the package, the version
 * and signature check before the install, the record of a refused package,
 * the removal of an unfinished download at exit, and the restart request
 * after the install. update_check and update_stop run on the main thread
 * (at start-up and at exit); everything else runs on the update thread,
 * which shares the two byte flags of the program (program_restarting, then
 * program_running) and, under update_lock, the state of its download. The
 * public key is set before the thread starts (the build's, or a test's).
 * Every failure ends the thread and the player runs on unchanged; only a
 * refused signature says so, on standard error. All threads and the lock
 * order: docs/threads.md. */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/file.h"
#include "platform/input.h"
#include "platform/net.h"
#include "platform/text.h"
#include "player/shell/program.h"
#include "player/update/update.h"

#ifndef ORVO_UPDATE_HOST
#define ORVO_UPDATE_HOST "update.orvo.invalid"
#endif
#ifndef ORVO_UPDATE_PUBLIC_KEY
#define ORVO_UPDATE_PUBLIC_KEY ""
#endif

/* What the update thread does with the work folder, under update_lock. The
 * exit removes the work folder while a download (or its check) runs; once
 * the install has begun it leaves it to the next start's clean-up. The
 * thread makes the download only while the program runs, under the same
 * lock, so nothing is made after the exit looked. */
enum update_stage { UPDATE_IDLE, UPDATE_DOWNLOADING, UPDATE_INSTALLING };
static pthread_mutex_t update_lock = PTHREAD_MUTEX_INITIALIZER;
static update_stage update_state = UPDATE_IDLE;

/* The publisher's key; written only before the thread starts. */
static unsigned char update_key[UPDATE_KEY_BYTES];
static int update_key_state = -1;   /* -1 not read yet, 0 none, 1 set */

int update_set_public_key(const char *hex)
{
    if (hex && *hex && update_parse_key(hex, update_key) == 0) {
        update_key_state = 1;
        return 0;
    }
    memset(update_key, 0, sizeof update_key);
    update_key_state = 0;
    return hex && *hex ? -1 : 0;
}

/* The build's key unless one was set; 0 when there is a key. */
static int update_get_key(void)
{
    if (update_key_state < 0)
        update_set_public_key(ORVO_UPDATE_PUBLIC_KEY);
    return update_key_state == 1 ? 0 : -1;
}

/* ORVO_UPDATE_HOST of the environment, else the build's host. A host name or
 * address with an optional port; anything else would change the URL. */
static const char *update_host(void)
{
    const char *host = getenv("ORVO_UPDATE_HOST");

    if (!host || !*host)
        host = ORVO_UPDATE_HOST;
    return program_host_valid(host) ? host : NULL;
}

int update_parse_answer(const char *bytes, unsigned int count, char *url, unsigned int size)
{
    char answer[256];

    if (!bytes || !url || size == 0)
        return -1;
    if (count > sizeof answer - 1)
        count = sizeof answer - 1;
    memcpy(answer, bytes, count);
    answer[count] = '\0';
    str_strip(answer);
    if (strncmp(answer, "http://", 7) != 0)
        return -1;
    /* The answer becomes two request URLs; a space or a control character
     * inside is no URL. */
    for (const char *p = answer; *p; p++) {
        if ((unsigned char)*p <= 0x20 || *p == 0x7f)
            return -1;
    }
    if (snprintf(url, size, "%s", answer) >= (int)size)
        return -1;
    return 0;
}

/* Reads the whole body into buf (at most size - 1 bytes kept, the rest read
 * and dropped, at most max read in all) and closes the stream. Bytes kept, or
 * -1 on a read error or an over-long body. */
static int read_body(sock *s, char *buf, int size, long max)
{
    char piece[256];
    int kept = 0;
    long total = 0;
    int n;

    while ((n = sock_read(s, piece, sizeof piece)) > 0) {
        total += n;
        if (total > max)
            break;
        int take = n < size - 1 - kept ? n : size - 1 - kept;
        memcpy(buf + kept, piece, (size_t)take);
        kept += take;
    }
    sock_close(s);
    if (n < 0 || total > max)
        return -1;
    buf[kept] = '\0';
    return kept;
}

static bool update_program_running(void)
{
    return __atomic_load_n(&program_running, __ATOMIC_SEQ_CST) != 0;
}

/* Copies the package body into the file begun by update_begin_download
 * and closes both; 0, or -1. The program's end stops it too. */
static int download_package(sock *s, FILE *f)
{
    char buf[1024];
    long total = 0;
    int n;

    while ((n = sock_read(s, buf, sizeof buf)) > 0) {
        total += n;
        if (total > UPDATE_PACKAGE_MAX || fwrite(buf, 1, (size_t)n, f) != (size_t)n ||
            !update_program_running()) {
            n = -1;
            break;
        }
        if (total == n)
            input_note("downloading");
    }
    sock_close(s);
    /* fclose flushes: a full card shows there. */
    if (fclose(f) != 0 || n < 0)
        return -1;
    return 0;
}

/* Whether the signature file says that the publisher signed the package
 * for a version newer than this one: 0, or -1 (refused). */
static int update_package_signed(const char *sig_text, unsigned int sig_count, const char *package)
{
    char version[UPDATE_VERSION_MAX + 1];
    unsigned char sig[UPDATE_SIG_BYTES];

    /* Only a package that the publisher signed for a version newer than
     * this one: an older signed package replayed by a server (or anyone on
     * the way, over plain HTTP) would otherwise take the player back. */
    if (update_get_key() == 0 &&
        update_parse_signature(sig_text, sig_count, version, sizeof version, sig) == 0 &&
        update_version_compare(version, UPDATE_VERSION) > 0 &&
        update_verify_file(package, version, sig, update_key) == 0)
        return 0;
    return -1;
}

/* Installs a package whose signature was checked; on a failure the work
 * folder goes (unless an old file that could not be put back lies there).
 * 0 or -1. */
static int update_install_checked(const char *root, const char *package)
{
    char work[1024];
    struct stat st;

    if (snprintf(work, sizeof work, "%s/%s", root, UPDATE_WORK_DIR) >= (int)sizeof work)
        return -1;
    int result = update_install_in(root, package);
    /* A failure leaves the program folder as it was before the work folder
     * was made, unless an old file that could not be put back lies there. */
    if (result == -1 && lstat(work, &st) == 0)
        file_remove(work);
    return result == 0 ? 0 : -1;
}

int update_apply(const char *root, const char *sig_text, unsigned int sig_count, const char *package)
{
    char work[1024];
    struct stat st;

    if (!root || !sig_text || !package ||
        snprintf(work, sizeof work, "%s/%s", root, UPDATE_WORK_DIR) >= (int)sizeof work)
        return -1;
    if (update_package_signed(sig_text, sig_count, package) == 0)
        return update_install_checked(root, package);
    file_remove(package);
    if (lstat(work, &st) == 0)
        file_remove(work);
    return UPDATE_REFUSED;
}

int update_refused_text(const char *version, const unsigned char sig[UPDATE_SIG_BYTES],
                        const unsigned char key[UPDATE_KEY_BYTES], char *out, unsigned int size)
{
    char sig_hex[2 * UPDATE_SIG_BYTES + 1];
    char key_hex[2 * UPDATE_KEY_BYTES + 1];

    if (!version || !sig || !key || !out || update_version_valid(version) != 0)
        return -1;
    for (int k = 0; k < UPDATE_SIG_BYTES; k++)
        snprintf(sig_hex + 2 * k, 3, "%02x", sig[k]);
    for (int k = 0; k < UPDATE_KEY_BYTES; k++)
        snprintf(key_hex + 2 * k, 3, "%02x", key[k]);
    int n = snprintf(out, size, "%sversion %s\nsignature %s\nkey %s\n", UPDATE_REFUSED_HEADER, version,
                     sig_hex, key_hex);
    return n >= 0 && (unsigned int)n < size ? n : -1;
}

int update_refused_before(const char *path, const char *version, const unsigned char sig[UPDATE_SIG_BYTES],
                          const unsigned char key[UPDATE_KEY_BYTES])
{
    char want[UPDATE_REFUSED_MAX];
    char have[UPDATE_REFUSED_MAX + 1];

    int n = update_refused_text(version, sig, key, want, sizeof want);
    /* Regular files only, and no more than a record can hold: the file
     * comes from the card like any outside data. */
    FILE *f = n > 0 && path ? file_fopen_regular(path) : NULL;
    if (!f)
        return 0;
    size_t got = fread(have, 1, sizeof have, f);
    fclose(f);
    return got == (size_t)n && memcmp(have, want, (size_t)n) == 0 ? 1 : 0;
}

int update_refused_write(const char *path, const char *version, const unsigned char sig[UPDATE_SIG_BYTES],
                         const unsigned char key[UPDATE_KEY_BYTES])
{
    char text[UPDATE_REFUSED_MAX];

    int n = update_refused_text(version, sig, key, text, sizeof text);
    if (n < 0 || !path)
        return -1;
    return file_write_durable(path, text, (size_t)n);
}

/* Makes the work folder and creates the package file in it, while the
 * program runs; the file, or none (the stream is then closed). */
static FILE *update_begin_download(sock *s)
{
    FILE *f = NULL;

    pthread_mutex_lock(&update_lock);
    if (update_program_running() && file_mkdir(UPDATE_WORK_DIR) == 0) {
        f = file_fopen(UPDATE_PACKAGE_FILE, "wb");
        if (f)
            update_state = UPDATE_DOWNLOADING;
        else
            file_remove(UPDATE_WORK_DIR);
    }
    pthread_mutex_unlock(&update_lock);
    if (!f)
        sock_close(s);
    return f;
}

/* The download is over, checked or not: the work folder goes unless the
 * install takes it. */
static void update_end_download(void)
{
    pthread_mutex_lock(&update_lock);
    if (update_state == UPDATE_DOWNLOADING)
        file_remove(UPDATE_WORK_DIR);
    update_state = UPDATE_IDLE;
    pthread_mutex_unlock(&update_lock);
}

void update_stop(void)
{
    pthread_mutex_lock(&update_lock);
    if (update_state == UPDATE_DOWNLOADING) {
        file_remove(UPDATE_WORK_DIR);
        update_state = UPDATE_IDLE;
    }
    pthread_mutex_unlock(&update_lock);
}

static int update_run(void)
{
    char url[256];
    char answer[256];
    char package_url[256];
    char sig_url[sizeof package_url + sizeof UPDATE_SIG_SUFFIX];
    char sig_text[UPDATE_SIG_FILE_MAX + 1];
    char version[UPDATE_VERSION_MAX + 1];
    unsigned char sig[UPDATE_SIG_BYTES];
    struct stat st;

    /* A leftover work folder goes first; a symbolic link named "_tmp" is
     * removed as a link, never what it points to. */
    if (lstat(UPDATE_WORK_DIR, &st) == 0 && file_remove(UPDATE_WORK_DIR) != 0)
        return -1;

    const char *host = update_host();
    if (!host)
        return -1;
    char path[128];
    snprintf(path, sizeof path, UPDATE_PATH, UPDATE_PACKAGE_ID, UPDATE_VERSION);
    if (snprintf(url, sizeof url, "http://%s%s", host, path) >= (int)sizeof url)
        return -1;
    sock *s = http_open(url);
    if (!s)
        return -1;
    int n = read_body(s, answer, sizeof answer, UPDATE_ANSWER_READ_MAX);
    if (n < 0)
        return -1;
    if (update_parse_answer(answer, (unsigned int)n, package_url, sizeof package_url) != 0)
        return 0;

    /* Nothing can be checked without the publisher's key: no download. */
    if (update_get_key() != 0)
        return 0;

    /* The small signature file first: a package without one, or one that
     * is not newer than this version, is not downloaded. */
    snprintf(sig_url, sizeof sig_url, "%s%s", package_url, UPDATE_SIG_SUFFIX);
    s = http_open(sig_url);
    if (!s)
        return 0;
    int sig_count = read_body(s, sig_text, sizeof sig_text, UPDATE_SIG_FILE_MAX);
    if (sig_count < 0 ||
        update_parse_signature(sig_text, (unsigned int)sig_count, version, sizeof version, sig) != 0 ||
        update_version_compare(version, UPDATE_VERSION) <= 0)
        return 0;

    /* A package whose signature this key refused is not fetched again
     * while the server offers the same one. */
    if (update_refused_before(UPDATE_REFUSED_FILE, version, sig, update_key)) {
        fprintf(stderr, "update: package %s not downloaded: its signature was refused before\n", version);
        return 0;
    }

    s = http_open(package_url);
    if (!s)
        return 0;
    FILE *f = update_begin_download(s);
    if (!f)
        return 0;
    if (download_package(s, f) != 0) {
        update_end_download();
        return 0;
    }
    bool refused = update_package_signed(sig_text, (unsigned int)sig_count, UPDATE_PACKAGE_FILE) != 0;
    /* After the exit removed the download, nothing more is done: a check
     * that failed for that is no refusal. */
    pthread_mutex_lock(&update_lock);
    bool go_on = update_program_running() && update_state == UPDATE_DOWNLOADING;
    if (go_on && !refused)
        update_state = UPDATE_INSTALLING;
    pthread_mutex_unlock(&update_lock);
    if (!go_on || refused) {
        update_end_download();
        if (go_on) {
            fprintf(stderr, "update: package %s refused: its signature does not match; it is not downloaded again\n",
                    version);
            update_refused_write(UPDATE_REFUSED_FILE, version, sig, update_key);
        }
        return 0;
    }
    int installed = update_install_checked(".", UPDATE_PACKAGE_FILE);
    pthread_mutex_lock(&update_lock);
    update_state = UPDATE_IDLE;
    pthread_mutex_unlock(&update_lock);
    if (installed != 0)
        return 0;

    /* The main loop reads program_running at the top of each pass and
     * program_restarting after the shutdown: restarting goes first. */
    __atomic_store_n(&program_restarting, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&program_running, 0, __ATOMIC_SEQ_CST);
    program_wake();
    return 0;
}

void *update_worker(void *arg)
{
    (void)arg;
    return (void *)(intptr_t)update_run();
}

int update_check(void)
{
    pthread_t thread;

    /* The key is read here, on the main thread, before the worker needs it. */
    update_get_key();
    return pthread_create(&thread, NULL, update_worker, NULL);
}
