// Storage of the record list. A record is over 450 bytes, so a large file
// makes a list of hundreds of megabytes; on POSIX systems such blocks come
// straight from the system, aligned for transparent huge pages, and are
// faulted in ahead of use. Elsewhere, and for small blocks, operator new.
#include <cstdint>
#include <new>

#include "firmware/UAPHexEdit.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define BOOTLOAD_MAPPED_RECORDS 1
#endif

namespace bootload::detail {

#ifdef BOOTLOAD_MAPPED_RECORDS

#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it, which only costs speed
#endif

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Blocks from this size on are mapped directly.
constexpr std::size_t kMapFrom = std::size_t{4} << 20;
std::size_t MappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
}  // namespace

void* AllocateRecords(std::size_t bytes) {
    if (bytes < kMapFrom) return ::operator new(bytes);
    const std::size_t size = MappedSize(bytes);
    // Map one huge page more than needed and cut the block to a 2 MiB boundary.
    void* raw =
        ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    if (aligned != base) ::munmap(raw, aligned - base);
    if (const std::size_t tail = kHugePage - (aligned - base); tail != 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void DeallocateRecords(void* p, std::size_t bytes) noexcept {
    if (bytes < kMapFrom)
        ::operator delete(p);
    else
        ::munmap(p, MappedSize(bytes));
}

void PrefaultRecords(void* from, std::size_t bytes) noexcept {
    // Whole pages only: a page that holds records already is faulted in anyway.
    const std::uintptr_t page = 4096;
    const auto a = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
    const auto e = (reinterpret_cast<std::uintptr_t>(from) + bytes) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
    if (e > a) ::madvise(reinterpret_cast<void*>(a), e - a, MADV_POPULATE_WRITE);  // best effort
#else
    (void)a;
    (void)e;
#endif
}

#else

void* AllocateRecords(std::size_t bytes) { return ::operator new(bytes); }
void DeallocateRecords(void* p, std::size_t) noexcept { ::operator delete(p); }
void PrefaultRecords(void*, std::size_t) noexcept {}

#endif

}  // namespace bootload::detail
