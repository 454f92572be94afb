/* Sockets and HTTP. http_open sends a GET for an http:// URL (plain HTTP
 * only: https:// and every other scheme give none), follows redirects and
 * returns a connection positioned at the body of a 2xx answer, or none (any
 * other status, a refused or dead server, a malformed URL or answer). A
 * server that does not connect within the connect timeout, or goes quiet for
 * the idle timeout, ends the call or the read with failure. sock_read returns
 * body bytes, 0 at the end of a complete body, -1 on error (including a body
 * cut short). Connections may be used on any thread, one thread at a time.
 * Timeouts: VELK_HTTP_CONNECT_TIMEOUT and VELK_HTTP_IDLE_TIMEOUT in
 * milliseconds (defaults 10000 and 20000). The connect timeout covers the
 * look-up of a host name as well as the connection: a name is looked up on
 * a thread of the library, at most 2 at once (an address written as numbers
 * needs none); when both are busy, as with a resolver that never answers,
 * a name is not looked up and the call fails at once.
 *
 * http_open_cancel is http_open with a cancel test that the connection
 * keeps: while the call, or a later sock_read, waits for the server, it
 * asks cancelled(user) at least every 100 ms and, on a nonzero answer,
 * gives up as on a timeout. Bytes that have already arrived are read
 * without asking. cancelled runs on the caller's thread. */
#ifndef VELK_NET_H
#define VELK_NET_H

#include "platform/export.h"

VELK_BEGIN_DECLS

typedef struct sock sock;
typedef int (*sock_cancel_fn)(void *user);

VELK_EXPORT int sock_init(void);
VELK_EXPORT int sock_exit(void);
VELK_EXPORT sock *http_open(const char *url);
VELK_EXPORT sock *http_open_cancel(const char *url, sock_cancel_fn cancelled, void *user);
VELK_EXPORT int sock_read(sock *s, void *buffer, int size);
VELK_EXPORT int sock_close(sock *s);

VELK_END_DECLS

#endif
