#include "page_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define KASSE_PAGE_BUFFER_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KASSE_PAGE_BUFFER_ON_HEAP 1
#endif
#endif

namespace kasse {

PageBuffer::~PageBuffer()
{
    Release();
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_capacity(std::exchange(other.m_capacity, 0))
{
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept
{
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

#ifdef KASSE_PAGE_BUFFER_ON_HEAP

// Under the address checker the block comes from the heap, so that every access past its
// end is caught.

void PageBuffer::Release()
{
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
}

void PageBuffer::Reserve(std::size_t bytes)
{
    if (bytes <= m_capacity)
        return;
    const std::size_t capacity = std::max(bytes, 2 * m_capacity);
    auto* grown = static_cast<char*>(std::realloc(m_data, capacity));
    if (!grown)
        throw std::bad_alloc();
    std::memset(grown + m_capacity, 0, capacity - m_capacity);
    m_data = grown;
    m_capacity = capacity;
}

#else

namespace {

constexpr std::size_t kPage = std::size_t{4} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = std::size_t{1} << 20; // smaller blocks stay in small pages

std::size_t RoundUp(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// A fresh zeroed mapping of `bytes` (a multiple of the page size). Large ones start at a
// huge-page boundary, so that every 2 MiB of them can be one huge page.
char* MapZeroed(std::size_t bytes)
{
    const bool huge = bytes >= kHugeFrom;
    const std::size_t mapped = huge ? bytes + kHugePage : bytes;
    void* raw =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<char*>(raw);
    if (!huge)
        return start;
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = RoundUp(address, kHugePage) - address;
    if (head > 0)
        ::munmap(start, head);
    if (kHugePage - head > 0)
        ::munmap(start + head + bytes, kHugePage - head);
    // Only advice: where the system has no huge pages to give, small ones serve.
    (void)::madvise(start + head, bytes, MADV_HUGEPAGE);
    return start + head;
}

} // namespace

void PageBuffer::Release()
{
    if (m_data)
        ::munmap(m_data, m_capacity);
    m_data = nullptr;
    m_capacity = 0;
}

void PageBuffer::Reserve(std::size_t bytes)
{
    if (bytes <= m_capacity)
        return;
    if (bytes > SIZE_MAX / 4)
        throw std::bad_alloc();
    std::size_t capacity = std::max(bytes, 2 * m_capacity);
    capacity = RoundUp(capacity, capacity >= kHugeFrom ? kHugePage : kPage);
    char* fresh = MapZeroed(capacity);
    if (m_data) {
        // The filled pages move into the new block as they are, without copying.
        void* moved = ::mremap(m_data, m_capacity, m_capacity, MREMAP_MAYMOVE | MREMAP_FIXED, fresh);
        if (moved == MAP_FAILED) {
            ::munmap(fresh, capacity);
            throw std::bad_alloc();
        }
    }
    m_data = fresh;
    m_capacity = capacity;
}

#endif

} // namespace kasse
