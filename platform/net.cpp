/* HTTP/1.1 GET over POSIX sockets, plain http:// only (the console has no
 * TLS), read pull-style: http_open resolves the host, connects, sends the
 * request, reads the answer's head (following redirects) and stops at the
 * body; sock_read then takes body bytes out of the connection's fixed
 * receive buffer, undoing chunked framing as it goes. Nothing grows with the
 * body. The update and lyrics threads use it, each with connections of its
 * own; a connection is used by one thread at a time. A host name is looked
 * up on a resolver thread of its own, so that the connect timeout bounds the
 * look-up too (the C library's resolver has no timeout of its own); the
 * count of those threads, abandoned ones included, is the only shared
 * state. In the testing build the head parser and body decoder also read
 * from memory (velk_test_http_parse). */
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <new>

#include "platform/net.h"
#include "platform/text.h"
#include "platform/velk_test.h"

#define NET_CONNECT_TIMEOUT_MS 10000
#define NET_IDLE_TIMEOUT_MS 20000
#define NET_MAX_REDIRECTS 5
#define NET_RECV_SIZE 4096      /* receive buffer of a connection */
#define NET_URL_MAX 2048        /* longest URL, Location or request target, with its 0 */
#define NET_HOST_MAX 256        /* longest host name, with its 0 */
#define NET_LINE_MAX 4096       /* longest line of an answer's head, with its 0 */
#define NET_HEAD_MAX 16384      /* all heads of one answer, interim ones included */
#define NET_CHUNK_LINE_MAX 4096 /* a chunk-size line with its extensions */
#define NET_TRAILER_MAX 16384   /* all trailer lines of a chunked body */
/* A caller's cancel test is asked at least this often while a call waits:
 * a cancelled call ends within about this long. */
#define NET_CANCEL_SLICE_MS 100
/* Resolver threads at once, those whose caller gave up waiting included. A
 * resolver that never answers thus holds at most this many threads; past
 * it a name is not looked up (the call fails at once) until one ends. */
#define NET_RESOLVERS_MAX 2

enum body_mode {
    BODY_NONE,      /* no body: 204 */
    BODY_LENGTH,    /* Content-Length bytes */
    BODY_CHUNKED,   /* chunked transfer coding */
    BODY_CLOSE,     /* until the server closes */
};

enum body_state {
    BODY_READING,
    BODY_DONE,      /* complete; reads give 0 */
    BODY_FAILED,    /* cut short, malformed or timed out; reads give -1 */
};

/* Where the chunked decoder is within the framing. */
enum chunk_state {
    CHUNK_SIZE,         /* hex digits of a chunk size */
    CHUNK_BWS,          /* blanks after the size, before ';' or the line end */
    CHUNK_EXT,          /* extensions after ';', up to the line end */
    CHUNK_SIZE_LF,      /* CR seen at the end of the size line */
    CHUNK_DATA,         /* data bytes of the chunk */
    CHUNK_DATA_END,     /* CR LF after the data */
    CHUNK_DATA_LF,      /* CR seen after the data */
    CHUNK_TRAILER,      /* start of a trailer line, or of the final empty line */
    CHUNK_TRAILER_LINE, /* inside a trailer line */
    CHUNK_TRAILER_LF,   /* CR seen inside a trailer line */
    CHUNK_END_LF,       /* CR of the final empty line seen */
};

/* The caller's cancel test, asked while a call waits. */
struct net_cancel {
    sock_cancel_fn test;    /* none: never cancelled */
    void *user;
};

struct sock {
    int (*fill)(sock *s);   /* refills the empty receive buffer: 1, 0 at the end of the stream, -1 */
    int fd;                 /* -1 without a connection */
    int idle_ms;            /* bound of every wait once connected */
    net_cancel cancel;
#ifdef VELK_TEST_SEAM
    const char *mem;        /* memory source of the test entry: bytes left */
    size_t mem_left;
    size_t mem_piece;       /* bytes handed out per fill */
#endif
    body_mode mode;
    body_state state;
    unsigned long long left;    /* bytes left of the body (length) or of the chunk */
    chunk_state chunk;
    bool chunk_digits;          /* the size line has at least one digit */
    size_t chunk_line;          /* bytes of the size line so far */
    size_t trailer;             /* bytes of trailer lines so far */
    size_t pos, len;            /* unread bytes are buf[pos, len) */
    char buf[NET_RECV_SIZE];
};

/* An http:// URL taken apart for the request. */
struct net_url {
    char host[NET_HOST_MAX];    /* name or address, IPv6 without brackets */
    unsigned int port;
    char target[NET_URL_MAX];   /* path and query of the request line */
};

/* What one answer's head says. */
struct http_head {
    int version;                /* minor version: HTTP/1.0 or HTTP/1.1 */
    int status;
    bool has_length;
    unsigned long long length;
    bool chunked;
    int locations;              /* Location fields seen */
    bool location_long;         /* the Location did not fit */
};

/* Buffers used only while http_open runs. */
struct http_work {
    net_url url;                /* the URL being asked */
    net_url next;               /* where a redirect points */
    char line[NET_LINE_MAX];    /* a line of the head; also the request */
    char location[NET_URL_MAX];
    size_t head_left;           /* bytes the heads may still take */
};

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
    return 0;
}

int sock_exit(void)
{
    if (velk_fault_hit("sock_exit"))
        return -1;
    return 0;
}

/* URLs. Only printable ASCII without spaces is taken, so nothing from a
 * URL can end the request line or start another header or request. */

static bool url_bytes_ok(const char *s, size_t n)
{
    for (size_t k = 0; k < n; k++) {
        unsigned char c = (unsigned char)s[k];
        if (c <= 0x20 || c >= 0x7f)
            return false;
    }
    return true;
}

/* Length of s when it is a usable URL or reference, else -1. */
static long url_length(const char *s)
{
    size_t n = strnlen(s, NET_URL_MAX);
    if (n >= NET_URL_MAX || !url_bytes_ok(s, n))
        return -1;
    return (long)n;
}

/* Removes "." and ".." segments of the absolute path p[0, n) in place
 * (the output never outgrows the input); the new length. */
static size_t remove_dot_segments(char *p, size_t n)
{
    size_t in = 0, out = 0;
    while (in < n) {
        size_t end = in + 1;
        while (end < n && p[end] != '/')
            end++;
        size_t seg = end - in - 1;
        const char *s = p + in + 1;
        bool last = end == n;
        if (seg == 1 && s[0] == '.') {
            if (last)
                p[out++] = '/';
        } else if (seg == 2 && s[0] == '.' && s[1] == '.') {
            while (out > 0 && p[out - 1] != '/')
                out--;
            if (out > 0)
                out--;
            if (last)
                p[out++] = '/';
        } else {
            memmove(p + out, p + in, end - in);
            out += end - in;
        }
        in = end;
    }
    if (out == 0)
        p[out++] = '/';
    return out;
}

/* Sets u->target from a path (starting with '/') and a query (starting with
 * '?', or empty), without the fragment; -1 when it does not fit. */
static int url_set_target(net_url *u, const char *path, size_t path_len, const char *query,
                          size_t query_len)
{
    if (path_len + query_len >= sizeof u->target)
        return -1;
    memmove(u->target, path, path_len);
    size_t n = remove_dot_segments(u->target, path_len);
    memmove(u->target + n, query, query_len);
    u->target[n + query_len] = '\0';
    return 0;
}

/* Splits rest (path, query, fragment of a URL) and sets the target; an
 * empty path is "/". */
static int url_set_rest(net_url *u, const char *rest, size_t n)
{
    const char *hash = (const char *)memchr(rest, '#', n);
    if (hash)
        n = (size_t)(hash - rest);
    const char *q = (const char *)memchr(rest, '?', n);
    size_t path_len = q ? (size_t)(q - rest) : n;
    if (path_len == 0)
        return url_set_target(u, "/", 1, rest, n);
    if (rest[0] != '/')
        return -1;
    return url_set_target(u, rest, path_len, rest + path_len, n - path_len);
}

static int parse_port(const char *s, size_t n, unsigned int *port)
{
    if (n == 0 || n > 5)
        return -1;
    unsigned int v = 0;
    for (size_t k = 0; k < n; k++) {
        if (s[k] < '0' || s[k] > '9')
            return -1;
        v = v * 10 + (unsigned int)(s[k] - '0');
    }
    if (v == 0 || v > 65535)
        return -1;
    *port = v;
    return 0;
}

/* host[:port], [IPv6][:port]; no user information. */
static int parse_authority(const char *a, size_t n, net_url *u)
{
    if (n == 0 || memchr(a, '@', n))
        return -1;
    const char *port = NULL;
    size_t host_len;
    if (a[0] == '[') {
        const char *close_br = (const char *)memchr(a, ']', n);
        if (!close_br)
            return -1;
        host_len = (size_t)(close_br - a - 1);
        if (host_len == 0 || host_len >= 64)
            return -1;
        memcpy(u->host, a + 1, host_len);
        u->host[host_len] = '\0';
        struct in6_addr addr;
        if (inet_pton(AF_INET6, u->host, &addr) != 1)
            return -1;
        size_t used = (size_t)(close_br - a) + 1;
        if (used < n) {
            if (a[used] != ':')
                return -1;
            port = a + used + 1;
        }
    } else {
        const char *colon = (const char *)memchr(a, ':', n);
        host_len = colon ? (size_t)(colon - a) : n;
        if (host_len == 0 || host_len >= sizeof u->host)
            return -1;
        for (size_t k = 0; k < host_len; k++) {
            char c = a[k];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_'))
                return -1;
        }
        memcpy(u->host, a, host_len);
        u->host[host_len] = '\0';
        if (colon)
            port = colon + 1;
    }
    u->port = 80;
    if (port && parse_port(port, (size_t)(a + n - port), &u->port) != 0)
        return -1;
    return 0;
}

/* "//authority/path?query#fragment" after the scheme. */
static int parse_after_scheme(const char *s, size_t n, net_url *u)
{
    if (n < 2 || s[0] != '/' || s[1] != '/')
        return -1;
    s += 2;
    n -= 2;
    size_t a = 0;
    while (a < n && s[a] != '/' && s[a] != '?' && s[a] != '#')
        a++;
    if (parse_authority(s, a, u) != 0)
        return -1;
    return url_set_rest(u, s + a, n - a);
}

static int url_parse(const char *url, net_url *u)
{
    long n = url_length(url);
    if (n < 5 || strncasecmp(url, "http:", 5) != 0)
        return -1;
    return parse_after_scheme(url + 5, (size_t)n - 5, u);
}

/* Length of the scheme and its colon at the start of ref, or 0 without one. */
static size_t scheme_length(const char *ref, size_t n)
{
    size_t k = 0;
    while (k < n && ((ref[k] >= 'a' && ref[k] <= 'z') || (ref[k] >= 'A' && ref[k] <= 'Z') ||
                     (k > 0 && ((ref[k] >= '0' && ref[k] <= '9') || ref[k] == '+' ||
                                ref[k] == '-' || ref[k] == '.'))))
        k++;
    return k > 0 && k < n && ref[k] == ':' ? k + 1 : 0;
}

/* Resolves ref (an absolute http URL, "//host...", an absolute path or a
 * relative reference) against base into out, which may not be base. */
static int url_resolve(const net_url *base, const char *ref, net_url *out)
{
    long len = url_length(ref);
    if (len < 0)
        return -1;
    size_t n = (size_t)len;
    size_t scheme = scheme_length(ref, n);
    if (scheme > 0)
        return scheme == 5 && strncasecmp(ref, "http:", 5) == 0 ? url_parse(ref, out) : -1;
    if (n >= 2 && ref[0] == '/' && ref[1] == '/')
        return parse_after_scheme(ref, n, out);
    memcpy(out->host, base->host, sizeof out->host);
    out->port = base->port;
    const char *hash = (const char *)memchr(ref, '#', n);
    if (hash)
        n = (size_t)(hash - ref);
    const char *base_query = strchr(base->target, '?');
    size_t base_path = base_query ? (size_t)(base_query - base->target) : strlen(base->target);
    if (n == 0)
        return url_set_target(out, base->target, base_path, base_query ? base_query : "",
                              base_query ? strlen(base_query) : 0);
    if (ref[0] == '/')
        return url_set_rest(out, ref, n);
    if (ref[0] == '?')
        return url_set_target(out, base->target, base_path, ref, n);
    /* A relative path replaces the last segment of the base's path. */
    size_t dir = base_path;
    while (dir > 0 && base->target[dir - 1] != '/')
        dir--;
    char merged[NET_URL_MAX];
    if (dir + n >= sizeof merged)
        return -1;
    memcpy(merged, base->target, dir);
    memcpy(merged + dir, ref, n);
    return url_set_rest(out, merged, dir + n);
}

/* The Host header's value: IPv6 in brackets, the port unless 80. */
static void url_host_header(const net_url *u, char *out, size_t size)
{
    bool v6 = strchr(u->host, ':') != NULL;
    char port[8] = "";
    if (u->port != 80)
        snprintf(port, sizeof port, ":%u", u->port);
    snprintf(out, size, "%s%s%s%s", v6 ? "[" : "", u->host, v6 ? "]" : "", port);
}

/* Sockets. */

static bool net_cancelled(const net_cancel *c)
{
    return c != NULL && c->test != NULL && c->test(c->user) != 0;
}

/* Waits for events on fd until deadline_ms: 1 ready, 0 timed out, -1 on
 * an error or when the caller cancelled. */
static int wait_fd(int fd, short events, long long deadline_ms, const net_cancel *c)
{
    for (;;) {
        long long left = deadline_ms - now_ms();
        if (left <= 0)
            return 0;
        /* Without a cancel test nothing is asked between the wakes. */
        long long slice = c != NULL && c->test != NULL ? NET_CANCEL_SLICE_MS : 60000;
        if (left > slice)
            left = slice;
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, (int)left);
        if (r > 0)
            return 1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (net_cancelled(c))
            return -1;
    }
}

/* Name look-up. A look-up runs on a detached thread of its own with a
 * record that the thread and its caller share; the caller waits until the
 * answer, the deadline or its cancellation, and whichever of the two lets
 * go of the record last frees it (and an answer nobody took). The
 * player's threads: docs/threads.md. */
struct net_lookup {
    pthread_mutex_t lock;
    pthread_cond_t done_cond;
    int refs;                   /* 2 while both hold it */
    bool done;
    int result;                 /* of the resolver */
    struct addrinfo *list;      /* its answer until the caller takes it */
    char host[NET_HOST_MAX];
    char port[8];
    struct addrinfo hints;
};

static std::atomic<velk_test_resolver> net_resolver{getaddrinfo};
static pthread_mutex_t net_lookups_lock = PTHREAD_MUTEX_INITIALIZER;
static int net_lookups;         /* resolver threads running */

static void net_lookup_release(net_lookup *l)
{
    pthread_mutex_lock(&l->lock);
    bool last = --l->refs == 0;
    pthread_mutex_unlock(&l->lock);
    if (!last)
        return;
    if (l->list)
        freeaddrinfo(l->list);
    pthread_cond_destroy(&l->done_cond);
    pthread_mutex_destroy(&l->lock);
    delete l;
}

static void *net_lookup_thread(void *arg)
{
    net_lookup *l = (net_lookup *)arg;
    struct addrinfo *list = NULL;
    velk_test_resolver resolve = net_resolver.load(std::memory_order_acquire);
    int r = resolve(l->host, l->port, &l->hints, &list);
    pthread_mutex_lock(&l->lock);
    l->result = r;
    l->list = r == 0 ? list : NULL;
    l->done = true;
    pthread_cond_signal(&l->done_cond);
    pthread_mutex_unlock(&l->lock);
    net_lookup_release(l);
    pthread_mutex_lock(&net_lookups_lock);
    net_lookups--;
    pthread_mutex_unlock(&net_lookups_lock);
    return NULL;
}

/* Looks the host up by the deadline; 0 with the list (freeaddrinfo), or -1
 * when it failed, ran out of time, was cancelled or no thread was free. */
static int net_lookup_wait(const char *host, const char *port, const struct addrinfo *hints,
                           long long deadline, const net_cancel *c, struct addrinfo **out)
{
    net_lookup *l = new (std::nothrow) net_lookup;
    if (!l)
        return -1;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        delete l;
        return -1;
    }
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int cond_err = pthread_cond_init(&l->done_cond, &attr);
    pthread_condattr_destroy(&attr);
    if (cond_err != 0) {
        delete l;
        return -1;
    }
    pthread_mutex_init(&l->lock, NULL);
    l->refs = 2;
    l->done = false;
    l->result = -1;
    l->list = NULL;
    snprintf(l->host, sizeof l->host, "%s", host);
    snprintf(l->port, sizeof l->port, "%s", port);
    l->hints = *hints;

    bool started = false;
    pthread_mutex_lock(&net_lookups_lock);
    if (net_lookups < NET_RESOLVERS_MAX) {
        pthread_attr_t tattr;
        pthread_t thread;
        if (pthread_attr_init(&tattr) == 0) {
            pthread_attr_setdetachstate(&tattr, PTHREAD_CREATE_DETACHED);
            started = pthread_create(&thread, &tattr, net_lookup_thread, l) == 0;
            pthread_attr_destroy(&tattr);
        }
        if (started)
            net_lookups++;
    }
    pthread_mutex_unlock(&net_lookups_lock);
    if (!started) {
        l->refs = 1;
        net_lookup_release(l);
        return -1;
    }

    pthread_mutex_lock(&l->lock);
    while (!l->done && now_ms() < deadline && !net_cancelled(c)) {
        long long until = deadline < now_ms() + NET_CANCEL_SLICE_MS ? deadline : now_ms() + NET_CANCEL_SLICE_MS;
        struct timespec ts;
        ts.tv_sec = (time_t)(until / 1000);
        ts.tv_nsec = (long)(until % 1000) * 1000000;
        pthread_cond_timedwait(&l->done_cond, &l->lock, &ts);
    }
    int r = l->done ? l->result : -1;
    *out = l->list;
    l->list = NULL;
    pthread_mutex_unlock(&l->lock);
    net_lookup_release(l);
    return r == 0 && *out ? 0 : -1;
}

/* The addresses of the host: an address written as numbers is taken at
 * once (no look-up, no thread); a name is looked up by the deadline. */
static int net_resolve(const net_url *u, long long deadline, const net_cancel *c,
                       struct addrinfo **list)
{
    char port[8];
    snprintf(port, sizeof port, "%u", u->port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    *list = NULL;
    if (getaddrinfo(u->host, port, &hints, list) == 0)
        return 0;
    *list = NULL;
    hints.ai_flags = AI_NUMERICSERV;
    return net_lookup_wait(u->host, port, &hints, deadline, c, list);
}

/* Looks the host up and tries each of its addresses in turn, all within
 * connect_ms. */
static int net_connect(const net_url *u, int connect_ms, const net_cancel *cancel)
{
    long long deadline = now_ms() + connect_ms;
    struct addrinfo *list = NULL;
    if (net_resolve(u, deadline, cancel, &list) != 0)
        return -1;
    int fd = -1;
    for (struct addrinfo *ai = list; ai && fd < 0 && now_ms() < deadline && !net_cancelled(cancel);
         ai = ai->ai_next) {
        int c = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       ai->ai_protocol);
        if (c < 0)
            continue;
        int r = connect(c, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS && wait_fd(c, POLLOUT, deadline, cancel) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(c, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                r = 0;
        }
        if (r == 0)
            fd = c;
        else
            close(c);
    }
    freeaddrinfo(list);
    return fd;
}

static int send_all(int fd, const char *data, size_t n, int idle_ms, const net_cancel *c)
{
    while (n > 0) {
        ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            n -= (size_t)sent;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_fd(fd, POLLOUT, now_ms() + idle_ms, c) != 1)
                return -1;
        } else {
            return -1;
        }
    }
    return 0;
}

static int fill_socket(sock *s)
{
    for (;;) {
        ssize_t n = recv(s->fd, s->buf, sizeof s->buf, 0);
        if (n > 0) {
            s->pos = 0;
            s->len = (size_t)n;
            return 1;
        }
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (wait_fd(s->fd, POLLIN, now_ms() + s->idle_ms, &s->cancel) != 1)
            return -1;
    }
}

#ifdef VELK_TEST_SEAM
static int fill_memory(sock *s)
{
    if (s->mem_left == 0)
        return 0;
    size_t n = s->mem_left < sizeof s->buf ? s->mem_left : sizeof s->buf;
    if (s->mem_piece > 0 && n > s->mem_piece)
        n = s->mem_piece;
    memcpy(s->buf, s->mem, n);
    s->mem += n;
    s->mem_left -= n;
    s->pos = 0;
    s->len = n;
    return 1;
}
#endif

/* The answer's head. */

/* One line of the head into line, without its line end (CR LF, or a bare
 * LF); its length, or -1 past the line or head bound, at the end of the
 * stream or on error. */
static long read_line(sock *s, char *line, size_t size, size_t *head_left)
{
    size_t n = 0;
    for (;;) {
        if (s->pos == s->len && s->fill(s) != 1)
            return -1;
        while (s->pos < s->len) {
            char c = s->buf[s->pos++];
            if (*head_left == 0)
                return -1;
            (*head_left)--;
            if (c == '\n') {
                if (n > 0 && line[n - 1] == '\r')
                    n--;
                line[n] = '\0';
                return (long)n;
            }
            if (n + 1 >= size)
                return -1;
            line[n++] = c;
        }
    }
}

static bool is_token_char(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != NULL);
}

/* Field values and reasons: tabs, visible characters and bytes from 0x80. */
static bool text_ok(const char *s)
{
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

/* "HTTP/1.x DDD reason" */
static int parse_status_line(const char *line, http_head *h)
{
    if (strncmp(line, "HTTP/1.", 7) != 0 || (line[7] != '0' && line[7] != '1') || line[8] != ' ')
        return -1;
    const char *d = line + 9;
    for (int k = 0; k < 3; k++)
        if (d[k] < '0' || d[k] > '9')
            return -1;
    if (d[3] != '\0' && d[3] != ' ')
        return -1;
    if (!text_ok(d + 3))
        return -1;
    h->version = line[7] - '0';
    h->status = (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
    return h->status >= 100 && h->status <= 599 ? 0 : -1;
}

/* One header field; the ones that frame the body or redirect are kept. */
static int parse_field(char *line, http_head *h, http_work *w)
{
    char *colon = strchr(line, ':');
    if (!colon || colon == line)
        return -1;
    for (char *p = line; p < colon; p++)
        if (!is_token_char((unsigned char)*p))
            return -1;
    *colon = '\0';
    char *v = colon + 1;
    while (*v == ' ' || *v == '\t')
        v++;
    size_t n = strlen(v);
    while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t'))
        v[--n] = '\0';
    if (!text_ok(v))
        return -1;
    if (strcasecmp(line, "Content-Length") == 0) {
        if (n == 0 || n > 18)
            return -1;
        unsigned long long length = 0;
        for (size_t k = 0; k < n; k++) {
            if (v[k] < '0' || v[k] > '9')
                return -1;
            length = length * 10 + (unsigned long long)(v[k] - '0');
        }
        if (h->has_length && h->length != length)
            return -1;
        h->has_length = true;
        h->length = length;
    } else if (strcasecmp(line, "Transfer-Encoding") == 0) {
        /* Only one coding is asked for; anything else (a second field too)
         * is a coding this client cannot undo. */
        if (h->chunked || strcasecmp(v, "chunked") != 0)
            return -1;
        h->chunked = true;
    } else if (strcasecmp(line, "Location") == 0) {
        h->locations++;
        if (n >= sizeof w->location)
            h->location_long = true;
        else
            memcpy(w->location, v, n + 1);
    }
    return 0;
}

/* Reads heads until a final one (interim 1xx answers are skipped); 0, or
 * -1 for a head that is malformed, too long, cut short or frames its body
 * ambiguously. */
static int read_head(sock *s, http_work *w, http_head *h)
{
    for (;;) {
        memset(h, 0, sizeof *h);
        if (read_line(s, w->line, sizeof w->line, &w->head_left) < 0 ||
            parse_status_line(w->line, h) != 0)
            return -1;
        for (;;) {
            long n = read_line(s, w->line, sizeof w->line, &w->head_left);
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            /* Continuation lines are obsolete and a way to hide fields. */
            if (w->line[0] == ' ' || w->line[0] == '\t')
                return -1;
            if (parse_field(w->line, h, w) != 0)
                return -1;
        }
        if (h->status / 100 != 1)
            break;
        /* An upgrade was never asked for. */
        if (h->status == 101)
            return -1;
    }
    if (h->chunked && (h->has_length || h->version == 0))
        return -1;
    return 0;
}

/* The body. */

static void body_begin(sock *s, const http_head *h)
{
    s->state = BODY_READING;
    if (h->status == 204 || h->status == 304) {
        s->mode = BODY_NONE;
        s->state = BODY_DONE;
    } else if (h->chunked) {
        s->mode = BODY_CHUNKED;
        s->chunk = CHUNK_SIZE;
        s->chunk_digits = false;
        s->chunk_line = 0;
        s->trailer = 0;
        s->left = 0;
    } else if (h->has_length) {
        s->mode = BODY_LENGTH;
        s->left = h->length;
        if (s->left == 0)
            s->state = BODY_DONE;
    } else {
        s->mode = BODY_CLOSE;
    }
}

/* Takes one framing byte of a chunked body (every state but CHUNK_DATA);
 * -1 when the framing is malformed. */
static int chunk_step(sock *s, char c)
{
    switch (s->chunk) {
    case CHUNK_SIZE:
    case CHUNK_BWS:
    case CHUNK_EXT:
        if (++s->chunk_line > NET_CHUNK_LINE_MAX)
            return -1;
        if (c == '\r' || c == '\n') {
            if (!s->chunk_digits)
                return -1;
            if (c == '\r') {
                s->chunk = CHUNK_SIZE_LF;
                return 0;
            }
            break;
        }
        if (s->chunk == CHUNK_EXT)
            return (unsigned char)c < 0x20 && c != '\t' ? -1 : 0;
        if (s->chunk == CHUNK_SIZE && str_hex_digit(c) >= 0) {
            if (s->left > (~0ULL >> 4))
                return -1;
            s->left = s->left * 16 + (unsigned long long)str_hex_digit(c);
            s->chunk_digits = true;
            return 0;
        }
        if (!s->chunk_digits)
            return -1;
        if (c == ';')
            s->chunk = CHUNK_EXT;
        else if (c == ' ' || c == '\t')
            s->chunk = CHUNK_BWS;
        else
            return -1;
        return 0;
    case CHUNK_SIZE_LF:
        if (c != '\n')
            return -1;
        break;
    case CHUNK_DATA_END:
        if (c == '\r')
            s->chunk = CHUNK_DATA_LF;
        else if (c == '\n')
            s->chunk = CHUNK_SIZE;
        else
            return -1;
        return 0;
    case CHUNK_DATA_LF:
        if (c != '\n')
            return -1;
        s->chunk = CHUNK_SIZE;
        return 0;
    case CHUNK_TRAILER:
    case CHUNK_TRAILER_LINE:
        if (++s->trailer > NET_TRAILER_MAX)
            return -1;
        if (c == '\n') {
            if (s->chunk == CHUNK_TRAILER)
                s->state = BODY_DONE;
            s->chunk = CHUNK_TRAILER;
        } else if (c == '\r') {
            s->chunk = s->chunk == CHUNK_TRAILER ? CHUNK_END_LF : CHUNK_TRAILER_LF;
        } else if ((unsigned char)c < 0x20 && c != '\t') {
            return -1;
        } else {
            s->chunk = CHUNK_TRAILER_LINE;
        }
        return 0;
    case CHUNK_TRAILER_LF:
    case CHUNK_END_LF:
        if (c != '\n')
            return -1;
        if (s->chunk == CHUNK_END_LF)
            s->state = BODY_DONE;
        s->chunk = CHUNK_TRAILER;
        return 0;
    case CHUNK_DATA:
        return -1;
    }
    /* The size line ended: data follows, or the last chunk's trailer. */
    s->chunk = s->left > 0 ? CHUNK_DATA : CHUNK_TRAILER;
    s->chunk_digits = false;
    s->chunk_line = 0;
    return 0;
}

/* Moves body bytes from the receive buffer to out (at most size); the
 * count. The state becomes done or failed when the buffer shows it. */
static size_t body_take(sock *s, char *out, size_t size)
{
    size_t got = 0;
    while (s->pos < s->len && got < size && s->state == BODY_READING) {
        size_t avail = s->len - s->pos;
        if (s->mode == BODY_CHUNKED && s->chunk != CHUNK_DATA) {
            if (chunk_step(s, s->buf[s->pos++]) != 0)
                s->state = BODY_FAILED;
            continue;
        }
        size_t n = size - got < avail ? size - got : avail;
        if (s->mode != BODY_CLOSE && s->left < n)
            n = (size_t)s->left;
        memcpy(out + got, s->buf + s->pos, n);
        s->pos += n;
        got += n;
        if (s->mode == BODY_CLOSE)
            continue;
        s->left -= n;
        if (s->left == 0) {
            if (s->mode == BODY_LENGTH)
                s->state = BODY_DONE;
            else
                s->chunk = CHUNK_DATA_END;
        }
    }
    return got;
}

int sock_read(sock *s, void *buffer, int size)
{
    if (!s || !buffer || size < 0)
        return -1;
    size_t got = 0;
    while (got == 0 && size > 0) {
        if (s->state == BODY_FAILED)
            return -1;
        if (s->state == BODY_DONE)
            return 0;
        if (s->pos == s->len) {
            int r = s->fill(s);
            if (r < 0 || (r == 0 && s->mode != BODY_CLOSE)) {
                s->state = BODY_FAILED;
                return -1;
            }
            if (r == 0) {
                s->state = BODY_DONE;
                return 0;
            }
        }
        got = body_take(s, (char *)buffer, (size_t)size);
    }
    return (int)got;
}

/* Opening. */

static void sock_disconnect(sock *s)
{
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
    s->pos = s->len = 0;
}

static bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/* Connects to w->url, sends the request and reads the final head. */
static int http_ask(sock *s, http_work *w, http_head *h, int connect_ms)
{
    if (net_cancelled(&s->cancel))
        return -1;
    s->fd = net_connect(&w->url, connect_ms, &s->cancel);
    if (s->fd < 0)
        return -1;
    char host[NET_HOST_MAX + 16];
    url_host_header(&w->url, host, sizeof host);
    int n = snprintf(w->line, sizeof w->line,
                     "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: libvelk\r\n"
                     "Accept-Encoding: identity\r\nConnection: close\r\n\r\n",
                     w->url.target, host);
    if (n < 0 || n >= (int)sizeof w->line || send_all(s->fd, w->line, (size_t)n, s->idle_ms, &s->cancel) != 0)
        return -1;
    w->head_left = NET_HEAD_MAX;
    return read_head(s, w, h);
}

static sock *sock_new(void)
{
    sock *s = new (std::nothrow) sock;
    if (!s)
        return NULL;
    memset((void *)s, 0, sizeof *s);
    s->fd = -1;
    s->fill = fill_socket;
    return s;
}

sock *http_open(const char *url)
{
    return http_open_cancel(url, NULL, NULL);
}

sock *http_open_cancel(const char *url, sock_cancel_fn cancelled, void *user)
{
    if (velk_fault_hit("http_open") || !url)
        return NULL;
    std::unique_ptr<http_work> w(new (std::nothrow) http_work);
    if (!w || url_parse(url, &w->url) != 0)
        return NULL;
    sock *s = sock_new();
    if (!s)
        return NULL;
    s->cancel.test = cancelled;
    s->cancel.user = user;
    s->idle_ms = env_ms("VELK_HTTP_IDLE_TIMEOUT", NET_IDLE_TIMEOUT_MS);
    int connect_ms = env_ms("VELK_HTTP_CONNECT_TIMEOUT", NET_CONNECT_TIMEOUT_MS);
    for (int redirects = 0;; redirects++) {
        http_head h;
        if (http_ask(s, w.get(), &h, connect_ms) != 0)
            break;
        if (h.status / 100 == 2) {
            body_begin(s, &h);
            return s;
        }
        if (!is_redirect(h.status) || redirects == NET_MAX_REDIRECTS || h.locations != 1 ||
            h.location_long || w->location[0] == '\0' || url_resolve(&w->url, w->location, &w->next) != 0)
            break;
        /* The redirect's own body is never read. */
        sock_disconnect(s);
        w->url = w->next;
    }
    sock_close(s);
    return NULL;
}

int sock_close(sock *s)
{
    if (!s)
        return -1;
    sock_disconnect(s);
    delete s;
    return 0;
}

#ifdef VELK_TEST_SEAM
int velk_test_http_parse(const char *bytes, size_t count, size_t piece, char *body, size_t *size)
{
    std::unique_ptr<http_work> w(new (std::nothrow) http_work);
    sock *s = sock_new();
    if (!w || !s || (!bytes && count > 0)) {
        sock_close(s);
        return -1;
    }
    s->fill = fill_memory;
    s->mem = bytes;
    s->mem_left = count;
    s->mem_piece = piece;
    w->head_left = NET_HEAD_MAX;
    http_head h;
    size_t cap = size ? *size : 0, kept = 0;
    if (size)
        *size = 0;
    if (read_head(s, w.get(), &h) != 0) {
        sock_close(s);
        return -1;
    }
    body_begin(s, &h);
    char part[NET_RECV_SIZE];
    size_t want = piece > 0 && piece < sizeof part ? piece : sizeof part;
    int n;
    while ((n = sock_read(s, part, (int)want)) > 0) {
        size_t keep = cap - kept < (size_t)n ? cap - kept : (size_t)n;
        if (keep > 0 && body)
            memcpy(body + kept, part, keep);
        kept += keep;
    }
    sock_close(s);
    if (size)
        *size = kept;
    return n < 0 ? -2 : h.status;
}

void velk_test_set_resolver(velk_test_resolver resolver)
{
    net_resolver.store(resolver ? resolver : getaddrinfo, std::memory_order_release);
}

int velk_test_http_url(const char *base, const char *ref, char *out, size_t size)
{
    std::unique_ptr<net_url[]> u(new (std::nothrow) net_url[2]);
    if (!u || !ref)
        return -1;
    int r;
    if (base)
        r = url_parse(base, &u[0]) == 0 ? url_resolve(&u[0], ref, &u[1]) : -1;
    else
        r = url_parse(ref, &u[1]);
    if (r != 0)
        return -1;
    char host[NET_HOST_MAX + 16];
    url_host_header(&u[1], host, sizeof host);
    if (out && size > 0)
        snprintf(out, size, "%s %s", host, u[1].target);
    return 0;
}
#endif
