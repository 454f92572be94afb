/* Sockets and HTTP. http_open sends a GET for an http:// URL (plain HTTP
 * only: https:// and every other scheme give none), follows redirects and
 * returns a connection positioned at the body of a 2xx answer, or none (any
 * other status, a refused or dead server, a malformed URL or answer). A
 * server that does not connect within the connect timeout, or goes quiet for
 * the idle timeout, ends the call or the read with failure. sock_read returns
 * body bytes, 0 at the end of a complete body, -1 on error (including a body
 * cut short). Connections may be used on any thread, one thread at a time.
 * Timeouts: VELK_HTTP_CONNECT_TIMEOUT and VELK_HTTP_IDLE_TIMEOUT in
 * milliseconds (defaults 10000 and 20000). */
#ifndef VELK_NET_H
#define VELK_NET_H

#include "platform/export.h"

VELK_BEGIN_DECLS

typedef struct sock sock;

VELK_EXPORT int sock_init(void);
VELK_EXPORT int sock_exit(void);
VELK_EXPORT sock *http_open(const char *url);
VELK_EXPORT int sock_read(sock *s, void *buffer, int size);
VELK_EXPORT int sock_close(sock *s);

VELK_END_DECLS

#endif
