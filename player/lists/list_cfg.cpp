/* Settings screen: so far only its readable time spans, which the settings
 * entries and the low-battery message of the main loop show. Main thread
 * only. */
#include "player/lists/list_cfg.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "player/shell/config.h"

/* Appends to buf at *len, cut to size; *len stays within the buffer. */
__attribute__((format(printf, 4, 5)))
static void append(char *buf, unsigned int size, unsigned int *len, const char *format, ...)
{
    va_list ap;
    int n;

    if (*len + 1 >= size)
        return;
    va_start(ap, format);
    n = vsnprintf(buf + *len, size - *len, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    *len += (unsigned int)n;
    if (*len > size - 1)
        *len = size - 1;
}

int list_cfg_span2str(int seconds, char *buf, unsigned int size)
{
    /* Japanese writes the units without blanks between them. */
    const char *sep = strcmp(lang_selected, "ja") == 0 ? "" : " ";
    long long rest = seconds;
    unsigned int len = 0;
    int written = 0;

    if (size == 0)
        return 0;
    buf[0] = '\0';
    if (rest == 0) {
        append(buf, size, &len, "%d 秒", 0);
        return (int)len;
    }
    if (rest < 0) {
        append(buf, size, &len, "-");
        rest = -rest;
    }
    if (rest >= 3600) {
        append(buf, size, &len, "%lld 小时", rest / 3600);
        rest %= 3600;
        written = 1;
    }
    if (rest >= 60) {
        append(buf, size, &len, "%s%lld 分钟", written ? sep : "", rest / 60);
        rest %= 60;
        written = 1;
    }
    if (rest > 0)
        append(buf, size, &len, "%s%lld 秒", written ? sep : "", rest);
    return (int)len;
}
