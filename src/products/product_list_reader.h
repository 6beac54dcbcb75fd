#pragma once

// Reads a product-list file in two steps: pass 1 records where each recognised element
// starts and ends (and drops items whose name came before), then the products are built
// one by one, their texts read from the file, which stays open and locked meanwhile.
// ProductListLoad does both in one pass, item by item, into a dense ProductEntries.

#include "core/result.h"
#include "list_file.h"
#include "product_entries.h"
#include "sale/prod.h"
#include "xml_kinds.h"

#include <array>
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

    static constexpr std::uint32_t kOpen = UINT32_MAX; // the end of an entry not closed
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
    void Clear();

    // Three arrays rather than one of structs: 13 bytes an entry instead of 16.
    std::vector<Span> m_spans;
    std::vector<std::int32_t> m_depths;
    std::vector<std::uint8_t> m_kinds;
};

// What ProductListLoad gives: the products in list order, and why the filling stopped
// before the end (ok when it did not).
struct LoadedProducts
{
    ProductEntries products;
    Status built;
};

class NameSet;
class TagScanner;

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

    // The products that ProductListRead, ProductListRewind and ProductListNext give until
    // the end or the first failure, with the same messages, in one pass: items are built
    // soon after they close and their elements dropped then, so the element list never
    // holds more than a few items (it is empty afterwards). A list that leaves elements
    // open after its first item is read in two passes. A failure to read is returned, with
    // no current file and `out` empty; a product that cannot be built ends the filling,
    // `out.built` says why.
    Status ProductListLoad(const std::filesystem::path& file, LoadedProducts& out);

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
    struct Load;
    struct Kept
    {
        std::uint32_t itemStart; // Start of the item, which stays put when the list is compacted
        ListRef name;
    };

    Status Open(const std::filesystem::path& file);
    Status RecordElements();
    // Records the tag's element; true when it closed an item whose elements ProductListLoad
    // gathers.
    bool RecordTag(std::string_view tag, std::uint32_t position, bool everything);
    bool EndGather(std::uint32_t position);
    // Drops the items whose names `seen` holds or an item before them had; the names of
    // the items kept are added to `seen` (their texts to `names`) and, if wanted, to `kept`.
    Status RemoveDuplicates(NameSet& seen, ListArena& names, std::vector<Kept>* kept);
    Status RemoveDuplicates();
    void RemoveItem(std::size_t item);
    std::optional<std::size_t> ItemNameEntry(std::size_t item) const;
    // Drops the duplicates among the items gathered and builds the others; false when the
    // load must stop (load.read says why).
    bool BuildGathered(Load& load);
    Status LoadTwoPass(Load& load);
    // Builds the next item into `prod`; the item's entry, or none after the last item.
    Result<std::optional<std::size_t>> BuildNext(TProd& prod);

    // The text of entry i: from its start up to the first byte of its closing tag. Valid
    // until the next call.
    Result<std::string_view> Text(std::size_t i);
    // The same text in a buffer of its own, leaving the window where it is.
    Status TextCopy(std::size_t i, std::string& out) const;
    std::uint64_t TextLength(std::size_t i) const;

    // Why an element of the item being built stops the filling, naming the file, the item
    // (its number and name) and the element; with `number`, text `number` of the language
    // file says it too, with the file, the item and the element as %1 to %3 and `args`
    // from %4 on.
    Status ElementFailure(std::size_t item, std::size_t element, const std::string& why, int number = 0,
                          std::vector<std::string> args = {});

    TXMLKindTable m_kinds;
    TXMLList m_list;
    std::vector<std::uint32_t> m_open;     // the open entry of each depth, kUnrecorded outside items
    std::vector<std::uint32_t> m_openedAt; // where it was opened
    // ProductListLoad: the depth of the item being gathered (0 for none), the items
    // gathered and not built yet, where the first one ended.
    int m_gatherDepth = 0;
    std::size_t m_gathered = 0;
    std::uint32_t m_firstGatherEnd = 0;
    std::unique_ptr<ListFile> m_file;
    TagScanner* m_scanner = nullptr;         // its window serves texts while a load runs
    std::vector<char> m_window;              // a stretch of the file that texts are taken from
    static constexpr std::size_t kAhead = 8; // names hashed ahead of their duplicate check
    std::array<Cp1252, kAhead + 1> m_names;  // those names, and the one being decoded
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowLength = 0;
    std::size_t m_itemNumber = 0; // items built since the last rewind, for messages
};

} // namespace kasse
