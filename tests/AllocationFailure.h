// AllocationFailure.h: replaces the global allocation functions of one test executable so that a test
// can make the n-th allocation from now on throw std::bad_alloc. Include it in one file per executable.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace AllocationFailure {

// Allocations still to succeed before one throws; negative: none throws.
inline long allowed = -1;
// Allocations made so far, for counting those of a call.
inline long made = 0;

inline void* Allocate(std::size_t size)
{
    if (allowed == 0) {
        allowed = -1;
        throw std::bad_alloc();
    }
    if (allowed > 0)
        --allowed;
    ++made;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Makes the allocation after the next `succeeding` ones throw, once.
inline void FailAfter(long succeeding) { allowed = succeeding; }

} // namespace AllocationFailure

void* operator new(std::size_t size) { return AllocationFailure::Allocate(size); }
void* operator new[](std::size_t size) { return AllocationFailure::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return AllocationFailure::Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return AllocationFailure::Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
