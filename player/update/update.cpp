/* The update check: its thread, the request to the update server, the
 * answer, the downloads of the signature file and the package, the version
 * and signature check before the install, and the restart request after it.
 * update_check runs on the main thread at start-up; everything else runs
 * on the update thread, which shares only the two byte flags of the program
 * (program_restarting, then program_running). The public key is set before
 * the thread starts (the build's, or a test's).
 * Every failure ends the thread quietly and the player runs on unchanged. */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/file.h"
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

/* Copies the package body into UPDATE_PACKAGE_FILE and closes the stream;
 * 0, or -1 with no partial file left behind. */
static int download_package(sock *s)
{
    char buf[1024];
    long total = 0;
    int n;

    FILE *f = file_fopen(UPDATE_PACKAGE_FILE, "wb");
    if (!f) {
        sock_close(s);
        return -1;
    }
    while ((n = sock_read(s, buf, sizeof buf)) > 0) {
        total += n;
        if (total > UPDATE_PACKAGE_MAX || fwrite(buf, 1, (size_t)n, f) != (size_t)n) {
            n = -1;
            break;
        }
    }
    sock_close(s);
    /* fclose flushes: a full card shows there. */
    if (fclose(f) != 0 || n < 0) {
        file_remove(UPDATE_PACKAGE_FILE);
        return -1;
    }
    return 0;
}

int update_apply(const char *root, const char *sig_text, unsigned int sig_count, const char *package)
{
    char version[UPDATE_VERSION_MAX + 1];
    char work[1024];
    unsigned char sig[UPDATE_SIG_BYTES];
    struct stat st;
    int result = -1;

    if (!root || !sig_text || !package ||
        snprintf(work, sizeof work, "%s/%s", root, UPDATE_WORK_DIR) >= (int)sizeof work)
        return -1;
    /* Only a package that the publisher signed for a version newer than
     * this one: an older signed package replayed by a server (or anyone on
     * the way, over plain HTTP) would otherwise take the player back. */
    if (update_get_key() == 0 &&
        update_parse_signature(sig_text, sig_count, version, sizeof version, sig) == 0 &&
        update_version_compare(version, UPDATE_VERSION) > 0 &&
        update_verify_file(package, version, sig, update_key) == 0)
        result = update_install_in(root, package);
    else
        file_remove(package);
    /* A failure leaves the program folder as it was before the work folder
     * was made, unless an old file that could not be put back lies there. */
    if (result == -1 && lstat(work, &st) == 0)
        file_remove(work);
    return result == 0 ? 0 : -1;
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

    s = http_open(package_url);
    if (!s)
        return 0;
    if (file_mkdir(UPDATE_WORK_DIR) != 0) {
        sock_close(s);
        return 0;
    }
    if (download_package(s) != 0) {
        file_remove(UPDATE_WORK_DIR);
        return 0;
    }
    if (update_apply(".", sig_text, (unsigned int)sig_count, UPDATE_PACKAGE_FILE) != 0)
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
