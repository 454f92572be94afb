/* The settings screen and its readable time spans. Main thread only. */
#ifndef ORVO_LISTS_LIST_CFG_H
#define ORVO_LISTS_LIST_CFG_H

/* Writes seconds as a readable span ("1 小时 2 分钟 5 秒"; no blanks between
 * the units in Japanese) into buf, cut to size; the length written. */
int list_cfg_span2str(int seconds, char *buf, unsigned int size);

#endif
