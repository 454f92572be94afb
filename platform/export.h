/* Symbol visibility for the shared libraries of the system.
 * Every library is built with hidden visibility; the functions and objects
 * of its C interface are marked VELK_EXPORT. Headers wrap their declarations
 * in VELK_BEGIN_DECLS / VELK_END_DECLS so that C and C++ callers link alike. */
#ifndef VELK_EXPORT_H
#define VELK_EXPORT_H

#define VELK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define VELK_BEGIN_DECLS extern "C" {
#define VELK_END_DECLS }
#else
#define VELK_BEGIN_DECLS
#define VELK_END_DECLS
#endif

#endif
