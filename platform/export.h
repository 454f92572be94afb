/* Symbol visibility for the shared libraries of the system.
 * Every library is built with hidden visibility; the functions and objects
 * of its C interface are marked VELK_EXPORT. Headers wrap their declarations
 * in VELK_BEGIN_DECLS / VELK_END_DECLS so that C and C++ callers link alike. */
#ifndef VELK_EXPORT_H
#define VELK_EXPORT_H

#include <stddef.h>

#define VELK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define VELK_BEGIN_DECLS extern "C" {
#define VELK_END_DECLS }
#else
#define VELK_BEGIN_DECLS
#define VELK_END_DECLS
#endif

/* A fact about the build that the compiler checks, in C and in C++. */
#ifdef __cplusplus
#define VELK_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define VELK_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* The layout of a record that callers built against it read, checked where
 * the record is defined, by every build: the console's (4-byte pointers,
 * 64-bit integers aligned to 8) and the host's (8-byte pointers). Field b
 * of T lies behind field a without overlapping it (a chain of them fixes
 * the fields' order), and T has the size the build's pointers give it. A
 * field moved, widened or padded differently fails to compile instead of
 * corrupting a caller. */
#define VELK_FOLLOWS(T, a, b) (offsetof(T, a) + sizeof(((T *)0)->a) <= offsetof(T, b))
#define VELK_RECORD_SIZE(T, size32, size64) \
    VELK_STATIC_ASSERT(sizeof(T) == (sizeof(void *) == 4 ? (size32) : (size64)), "the size of " #T)

#endif
