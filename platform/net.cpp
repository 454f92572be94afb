/* HTTP GET over libcurl, read pull-style: each connection owns a multi
 * handle with one transfer, and http_open and sock_read drive it
 * (curl_multi_perform, curl_multi_poll) only until the caller has what it
 * asked for, so at most a few network buffers are held. The update and lyrics
 * threads use it, each with connections of its own; a connection is used by
 * one thread at a time. Every wait is bounded by the connect timeout while
 * connecting and by the idle timeout once connected. */
#include <curl/curl.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <atomic>
#include <new>
#include <string>

#include "platform/net.h"
#include "platform/velk_test.h"

#define NET_CONNECT_TIMEOUT_MS 10000
#define NET_IDLE_TIMEOUT_MS 20000
#define NET_MAX_REDIRECTS 5
#define NET_POLL_MS 1000

struct sock {
    CURLM *multi;
    CURL *easy;
    std::string body;       /* received, not yet read */
    size_t body_pos;        /* bytes of body already read */
    long status;            /* status of the last complete header block, 0: none */
    bool final_headers;     /* the answer that is not followed further has begun */
    bool connected;         /* request sent; the idle timeout applies */
    bool done;              /* transfer ended; see result */
    bool failed;            /* ended in error, or went quiet too long */
    CURLcode result;
    long long last_activity_ms;
    int idle_ms;
};

/* Connections not yet closed; curl_global_cleanup must not run under them. */
static std::atomic<int> net_open{0};

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int env_ms(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    char *end;
    errno = 0;
    long ms = strtol(v, &end, 10);
    if (*end != '\0' || errno != 0 || ms <= 0 || ms > 24L * 3600 * 1000)
        return fallback;
    return (int)ms;
}

int sock_init(void)
{
    if (velk_fault_hit("sock_init"))
        return -1;
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? 0 : -1;
}

int sock_exit(void)
{
    if (velk_fault_hit("sock_exit"))
        return -1;
    /* Background threads are never joined; one may still be reading at
     * shutdown, and cleaning up under it would pull TLS from beneath it. */
    if (net_open.load() == 0)
        curl_global_cleanup();
    return 0;
}

static size_t on_body(char *data, size_t size, size_t nmemb, void *user)
{
    sock *s = (sock *)user;
    size_t n = size * nmemb;
    try {
        s->body.append(data, n);
    } catch (...) {
        return 0;   /* makes curl fail the transfer */
    }
    s->final_headers = true;   /* bodies of followed redirects never arrive */
    s->last_activity_ms = now_ms();
    return n;
}

static size_t on_header(char *data, size_t size, size_t nmemb, void *user)
{
    sock *s = (sock *)user;
    size_t n = size * nmemb;
    s->last_activity_ms = now_ms();
    if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
        long code = 0;
        curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &code);
        s->status = code;
        /* 1xx is interim, and a 3xx may be followed by a new request; a 3xx
         * that is not followed shows itself by its body or its end. */
        if (code / 100 != 1 && code / 100 != 3)
            s->final_headers = true;
    }
    return n;
}

/* Called when a connection is ready and the request is about to go out. */
static int on_request(void *user, char *, char *, int, int)
{
    sock *s = (sock *)user;
    s->connected = true;
    s->last_activity_ms = now_ms();
    return CURL_PREREQFUNC_OK;
}

/* Runs the transfer until body bytes wait in the buffer, or (when
 * until_headers) the final answer's headers are in, or the transfer ends.
 * 0, or -1 when the transfer failed or went quiet too long. */
static int pump(sock *s, bool until_headers)
{
    for (;;) {
        if (s->body.size() > s->body_pos)
            return 0;
        if (until_headers && s->final_headers)
            return 0;
        if (s->done)
            return s->failed ? -1 : 0;
        int running = 0;
        if (curl_multi_perform(s->multi, &running) != CURLM_OK) {
            s->done = s->failed = true;
            return -1;
        }
        int left;
        while (CURLMsg *msg = curl_multi_info_read(s->multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                s->done = true;
                s->result = msg->data.result;
                s->failed = s->result != CURLE_OK;
            }
        }
        if (running == 0 && !s->done) {
            s->done = s->failed = true;
            s->result = CURLE_RECV_ERROR;
        }
        if (s->done || s->body.size() > s->body_pos || (until_headers && s->final_headers))
            continue;
        int wait = NET_POLL_MS;
        if (s->connected) {
            long long quiet = now_ms() - s->last_activity_ms;
            if (quiet >= s->idle_ms) {
                s->done = s->failed = true;
                s->result = CURLE_OPERATION_TIMEDOUT;
                return -1;
            }
            if (s->idle_ms - quiet < wait)
                wait = (int)(s->idle_ms - quiet);
        }
        if (curl_multi_poll(s->multi, NULL, 0, wait, NULL) != CURLM_OK) {
            s->done = s->failed = true;
            return -1;
        }
    }
}

static void sock_free(sock *s)
{
    if (s->multi && s->easy)
        curl_multi_remove_handle(s->multi, s->easy);
    if (s->easy)
        curl_easy_cleanup(s->easy);
    if (s->multi)
        curl_multi_cleanup(s->multi);
    delete s;
    net_open--;
}

sock *http_open(const char *url)
{
    if (velk_fault_hit("http_open") || !url)
        return NULL;
    net_open++;
    sock *s = new (std::nothrow) sock();
    if (!s) {
        net_open--;
        return NULL;
    }
    s->idle_ms = env_ms("VELK_HTTP_IDLE_TIMEOUT", NET_IDLE_TIMEOUT_MS);
    s->last_activity_ms = now_ms();
    s->easy = curl_easy_init();
    s->multi = curl_multi_init();
    if (!s->easy || !s->multi) {
        sock_free(s);
        return NULL;
    }
    CURL *e = s->easy;
    bool ok = curl_easy_setopt(e, CURLOPT_URL, url) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_MAXREDIRS, (long)NET_MAX_REDIRECTS) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                               (long)env_ms("VELK_HTTP_CONNECT_TIMEOUT",
                                            NET_CONNECT_TIMEOUT_MS)) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_USERAGENT, "libvelk") == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_WRITEDATA, s) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_HEADERDATA, s) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_request) == CURLE_OK &&
              curl_easy_setopt(e, CURLOPT_PREREQDATA, s) == CURLE_OK &&
              curl_multi_add_handle(s->multi, e) == CURLM_OK;
    if (!ok) {
        curl_multi_cleanup(s->multi);   /* the handle was not added */
        s->multi = NULL;
        sock_free(s);
        return NULL;
    }
    /* The status is known once the final answer's headers are in, or once
     * its first body bytes arrive, or the transfer ends. */
    if (pump(s, true) != 0 || s->status / 100 != 2) {
        sock_free(s);
        return NULL;
    }
    return s;
}

int sock_read(sock *s, void *buffer, int size)
{
    if (!s || !buffer || size < 0)
        return -1;
    if (size == 0)
        return 0;
    if (pump(s, false) != 0)
        return -1;
    size_t have = s->body.size() - s->body_pos;
    if (have == 0)
        return s->failed ? -1 : 0;
    size_t n = have < (size_t)size ? have : (size_t)size;
    memcpy(buffer, s->body.data() + s->body_pos, n);
    s->body_pos += n;
    if (s->body_pos == s->body.size()) {
        s->body.clear();
        s->body_pos = 0;
    }
    return (int)n;
}

int sock_close(sock *s)
{
    if (!s)
        return -1;
    sock_free(s);
    return 0;
}
