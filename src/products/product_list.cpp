/*
 * Keeps the operator's entries apart from the products of the latest read, which wait in m_read
 * until FillProductList moves them over. m_readTaken tells whether that has happened. Saving goes
 * the other way: the entries are written out and the file is loaded again only to become the
 * current one.
 */
#include "product_list.h"

#include "core/journal_text.h"
#include "core/numbers.h"

#include <utility>

namespace kasse {

std::filesystem::path ProductListFolder(const std::filesystem::path& programFolder)
{
    return programFolder / "Produkte";
}

std::filesystem::path DefaultProductList(const std::filesystem::path& programFolder)
{
    return ProductListFolder(programFolder) / "Standard.xml";
}

Status ProductListModel::Read(const std::filesystem::path& file)
{
    m_readTaken = false;
    return m_reader.ProductListLoad(file, m_read);
}

Status ProductListModel::FillProductList()
{
    // A second fill finds m_read used up, so it reads the current file again; if that fails, the
    // entries are emptied.
    if (m_readTaken && m_reader.HasCurrentFile()) {
        if (Status read = Read(m_reader.CurrentFile()); !read) {
            m_entries.clear();
            return read;
        }
    }
    m_entries = std::move(m_read.products);
    // Taken out before m_read is reset, so that the caller still learns why building stopped
    // early.
    const Status built = std::exchange(m_read.built, Status());
    m_read = LoadedProducts();
    m_readTaken = true;
    return built;
}

Status ProductListModel::Load(const std::filesystem::path& file)
{
    // A failed load leaves m_read empty, and filling from it would wipe the entries.
    if (Status read = Read(file); !read)
        return read;
    return FillProductList();
}

Status ProductListModel::WriteAndReread(const std::filesystem::path& file)
{
    // Our own lock would keep the writer out, so the current file goes first; after a
    // failed write there is none until the next successful read.
    m_reader.CloseCurrentFile();
    // Products read but not yet filled in are dropped, so a later fill reads the saved file
    // instead of bringing back older ones.
    m_read = LoadedProducts();
    m_readTaken = true;
    if (Status written = ProductListWrite(file, m_entries); !written)
        return written;
    // Read again to hold the file as the current one; the products read are not kept.
    LoadedProducts again;
    return m_reader.ProductListLoad(file, again);
}

Status ProductListModel::Save()
{
    if (!m_reader.HasCurrentFile())
        return Status::Failure(std::string(kNoCurrentProductList));
    return WriteAndReread(m_reader.CurrentFile());
}

Status ProductListModel::SaveAs(const std::filesystem::path& file)
{
    return WriteAndReread(file);
}

bool ProductListModel::Delete(std::size_t index)
{
    if (index >= m_entries.size())
        return false;
    m_entries.erase(index);
    return true;
}

Status ProductListModel::AddEntry(const SpecialItemInput& input, char decimalSeparator)
{
    // Returns success, so only Size() shows that nothing was added.
    if (input.name.empty())
        return {};
    if (Status name = CheckJournalText(input.name, "The name"); !name)
        return name;
    if (Status unit = CheckJournalText(input.unit, "The unit"); !unit)
        return unit;
    auto prod = ProductFromItemBox(input, decimalSeparator);
    if (!prod)
        return Status::FromResult(prod);
    return m_entries.Append(*prod.value());
}

} // namespace kasse
