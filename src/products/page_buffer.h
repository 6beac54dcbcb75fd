#pragma once

// Memory for the large arrays of a product list, taken from the system in whole pages
// instead of from the heap. Blocks of a megabyte or more ask for transparent huge pages:
// a list of 100,000 products fills several megabytes at once, and on the virtual
// machines the register is measured on every fresh 4 KiB page costs up to 25 µs
// (bench/README.md), against one fault per 2 MiB with huge pages.

#include <cstddef>

namespace kasse {

class PageBuffer
{
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    char* Data() { return m_data; }
    const char* Data() const { return m_data; }
    std::size_t Capacity() const { return m_capacity; }

    // At least `bytes` of capacity, the contents kept and new bytes zero. Grows at least
    // twofold, so that appending stays cheap. Throws std::bad_alloc when the system has
    // no memory to give, as operator new does.
    void Reserve(std::size_t bytes);

private:
    void Release();

    char* m_data = nullptr;
    std::size_t m_capacity = 0;
};

} // namespace kasse
