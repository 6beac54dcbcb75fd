#pragma once

// The operator's working copy of a product list, without any window: the entries in
// list order, each owning its product, and the commands that load, save, save under
// another name, delete and add. The window shows Entries() by their names.

#include "core/prod.h"
#include "core/register.h"
#include "core/result.h"
#include "product_list_reader.h"
#include "product_list_writer.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

namespace kasse {

// Save's answer when no file is current (after a failed load or save); the window asks
// for a name instead.
inline constexpr std::string_view kNoCurrentProductList = "There is no current product list file to save to";

// "Produkte" beside the program, and the default list in it.
std::filesystem::path ProductListFolder(const std::filesystem::path& programFolder);
std::filesystem::path DefaultProductList(const std::filesystem::path& programFolder);

class ProductListModel
{
public:
    ProductListModel() = default;
    ProductListModel(const ProductListModel&) = delete;
    ProductListModel& operator=(const ProductListModel&) = delete;

    // Reads a file without touching the entries (start-up reads before the window exists).
    Status Read(const std::filesystem::path& file) { return m_reader.ProductListRead(file); }

    // Replaces the entries with the products of the last read. A product that cannot be
    // built stops the filling; the ones before it stay. The window forgets its selection.
    Status FillProductList();

    // Read, then fill. When the read fails the entries stay as they were.
    Status Load(const std::filesystem::path& file);

    // Writes the entries to the current file and reads it again; the entries stay as they
    // are, duplicates included. Fails with kNoCurrentProductList when there is none.
    Status Save();

    // The same to `file`, which becomes the current file.
    Status SaveAs(const std::filesystem::path& file);

    // Removes and releases entry `index`; false when there is none.
    bool Delete(std::size_t index);

    // Appends a product made from the item box. An empty name adds nothing; a price that
    // is not an integer, or a quantity that is not a number in `decimalSeparator`, adds
    // nothing and says why. Empty prices count as 0.
    Status AddEntry(const SpecialItemInput& input, char decimalSeparator);

    const ProductEntries& Entries() const { return m_entries; }
    std::size_t Size() const { return m_entries.size(); }
    const TProd* At(std::size_t index) const
    {
        return index < m_entries.size() ? m_entries[index].get() : nullptr;
    }

    bool HasCurrentFile() const { return m_reader.HasCurrentFile(); }
    std::filesystem::path CurrentFile() const { return m_reader.CurrentFile(); }
    const ProductListReader& Reader() const { return m_reader; }

private:
    Status WriteAndReread(const std::filesystem::path& file);

    ProductListReader m_reader;
    ProductEntries m_entries;
};

} // namespace kasse
