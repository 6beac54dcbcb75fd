#pragma once

// The operator's working copy of a product list, without any window: the entries in
// list order, stored densely (product_entries.h), and the commands that load, save, save
// under another name, delete and add. The window shows Entries() by their names.

#include "core/result.h"
#include "product_list_reader.h"
#include "product_list_writer.h"
#include "sale/prod.h"
#include "sale/register.h"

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

    // Reads a file and builds its products without touching the entries (start-up reads
    // before the window exists). Fails only when the file cannot be read.
    Status Read(const std::filesystem::path& file);

    // Replaces the entries with the products of the last read (of the current file again
    // when they were taken already). A product that cannot be built stops the filling;
    // the ones before it stay. The window forgets its selection.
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
    // Entry `index` as a product of its own, as the register books it; null when there
    // is none.
    std::unique_ptr<TProd> At(std::size_t index) const
    {
        return index < m_entries.size() ? m_entries[index].Clone() : nullptr;
    }

    bool HasCurrentFile() const { return m_reader.HasCurrentFile(); }
    std::filesystem::path CurrentFile() const { return m_reader.CurrentFile(); }

private:
    Status WriteAndReread(const std::filesystem::path& file);

    ProductListReader m_reader;
    ProductEntries m_entries;
    LoadedProducts m_read;   // the products of the last read until they are filled in
    bool m_readTaken = true; // FillProductList has taken them, or there was no read
};

} // namespace kasse
