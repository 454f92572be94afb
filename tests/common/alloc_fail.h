/* Allocation failure on demand for a test program: while
 * orvo_test::alloc_fail_at is n > 0, the n-th allocation through operator
 * new (counted in orvo_test::alloc_count) fails, as it does when a 32 MB
 * console runs out. Every form of new and delete is replaced, so that all
 * of them agree on malloc and free. The replacements are definitions:
 * include this header in exactly one source file of the program. */
#ifndef ORVO_TESTS_COMMON_ALLOC_FAIL_H
#define ORVO_TESTS_COMMON_ALLOC_FAIL_H

#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace orvo_test {
std::atomic<long> alloc_fail_at{0};
std::atomic<long> alloc_count{0};
}  // namespace orvo_test

static void *orvo_test_alloc(size_t size, size_t align)
{
    if (orvo_test::alloc_fail_at > 0 && ++orvo_test::alloc_count == orvo_test::alloc_fail_at)
        return nullptr;
    if (size == 0)
        size = 1;
    if (align <= alignof(std::max_align_t))
        return malloc(size);
    void *p = nullptr;
    return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

static void *orvo_test_alloc_or_throw(size_t size, size_t align)
{
    void *p = orvo_test_alloc(size, align);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *operator new(size_t size)
{
    return orvo_test_alloc_or_throw(size, 0);
}

void *operator new[](size_t size)
{
    return orvo_test_alloc_or_throw(size, 0);
}

void *operator new(size_t size, std::align_val_t align)
{
    return orvo_test_alloc_or_throw(size, (size_t)align);
}

void *operator new[](size_t size, std::align_val_t align)
{
    return orvo_test_alloc_or_throw(size, (size_t)align);
}

void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return orvo_test_alloc(size, 0);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return orvo_test_alloc(size, 0);
}

/* The pairs of the forms of new above: their blocks come from malloc. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete[](void *p) noexcept
{
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    free(p);
}

void operator delete[](void *p, size_t) noexcept
{
    free(p);
}

void operator delete(void *p, std::align_val_t) noexcept
{
    free(p);
}

void operator delete[](void *p, std::align_val_t) noexcept
{
    free(p);
}

void operator delete(void *p, size_t, std::align_val_t) noexcept
{
    free(p);
}

void operator delete[](void *p, size_t, std::align_val_t) noexcept
{
    free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    free(p);
}
#pragma GCC diagnostic pop

#endif
