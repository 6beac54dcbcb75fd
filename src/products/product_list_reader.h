#pragma once

// Reads a product-list file in two steps: pass 1 records where each recognised element
// starts and ends (and drops items whose name came before), then the products are built
// one by one, their texts read from the file, which stays open and locked meanwhile.

#include "core/prod.h"
#include "core/result.h"
#include "list_file.h"
#include "xml_kinds.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

// The recognised elements of the current file in the order of their opening tags. Each
// entry refers to its kind for the name and tag texts instead of carrying copies of them:
// a list of 100,000 products has half a million entries.
class TXMLList
{
public:
    std::size_t Size() const { return m_kinds.size(); }
    std::uint8_t Kind(std::size_t i) const { return m_kinds[i]; }
    bool Removed(std::size_t i) const { return m_kinds[i] == kRemoved; }
    std::int64_t Start(std::size_t i) const { return m_spans[i].start; }
    // TXML::kNotSet while the element was never closed.
    std::int64_t End(std::size_t i) const
    {
        return m_spans[i].end == kOpen ? TXML::kNotSet : std::int64_t{m_spans[i].end};
    }
    int Depth(std::size_t i) const { return m_depths[i]; }

    // The entry as an object of its kind (a clone of the kind with the entry's positions);
    // none for a removed entry.
    std::unique_ptr<TXML> Element(std::size_t i, const TXMLKindTable& kinds) const;

    int depth = 0;          // current nesting while pass 1 runs
    std::size_t cursor = 0; // next entry ProductListNext looks at

private:
    friend class ProductListReader;

    static constexpr std::uint32_t kOpen = UINT32_MAX;
    static constexpr std::uint8_t kRemoved = UINT8_MAX;

    struct Span
    {
        std::uint32_t start;
        std::uint32_t end;
    };

    void Append(std::uint32_t start, std::uint32_t end, std::int32_t entryDepth, std::uint8_t kind)
    {
        m_spans.push_back({start, end});
        m_depths.push_back(entryDepth);
        m_kinds.push_back(kind);
    }
    void Reserve(std::size_t entries);
    void Compact();

    // Three arrays rather than one of structs: 13 bytes an entry instead of 16.
    std::vector<Span> m_spans;
    std::vector<std::int32_t> m_depths;
    std::vector<std::uint8_t> m_kinds;
};

class ProductListReader
{
public:
    ProductListReader() = default;
    ProductListReader(const ProductListReader&) = delete;
    ProductListReader& operator=(const ProductListReader&) = delete;

    // Replaces the element list and the current file with those of `file`. On failure both
    // are gone: the list is empty and there is no current file.
    Status ProductListRead(const std::filesystem::path& file);
    // Cursor back to the first entry; entries of dropped items leave the list.
    void ProductListRewind();
    // The next product, or null when no further item follows. A price or quantity that is
    // not a number fails with a message naming the file, the item and the element; the
    // cursor then stands after that item.
    Result<std::unique_ptr<TProd>> ProductListNext();

    // Releases the file and its lock; the element list stays but its texts can no longer
    // be read.
    void CloseCurrentFile();
    bool HasCurrentFile() const { return m_file != nullptr; }
    // Empty when there is none.
    std::filesystem::path CurrentFile() const { return m_file ? m_file->Path() : std::filesystem::path(); }

    const TXMLList& Elements() const { return m_list; }
    // Item entries still in the list: at most this many products follow.
    std::size_t ItemCount() const;
    const TXMLKindTable& Kinds() const { return m_kinds; }

private:
    Status RecordElements();
    Status RemoveDuplicates();
    void RecordTag(std::string_view tag, std::uint32_t position, std::vector<std::uint32_t>& openAtDepth);
    void RemoveItem(std::size_t item);
    std::optional<std::size_t> ItemNameEntry(std::size_t item) const;

    // The text of entry i: from its start up to the first byte of its closing tag. Valid
    // until the next call.
    Result<std::string_view> Text(std::size_t i);
    // The same text in a buffer of its own, leaving the window where it is.
    Status TextCopy(std::size_t i, std::string& out) const;
    std::uint64_t TextLength(std::size_t i) const;

    std::string ElementFailure(std::size_t item, std::size_t element, const std::string& why);

    TXMLKindTable m_kinds;
    TXMLList m_list;
    std::unique_ptr<ListFile> m_file;
    std::vector<char> m_window; // a stretch of the file that texts are taken from
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowLength = 0;
    std::size_t m_itemNumber = 0; // items built since the last rewind, for messages
};

} // namespace kasse
