#include "product_list.h"

#include "core/numbers.h"
#include "core/xml_text.h"

namespace kasse {

std::filesystem::path ProductListFolder(const std::filesystem::path& programFolder)
{
    return programFolder / "Produkte";
}

std::filesystem::path DefaultProductList(const std::filesystem::path& programFolder)
{
    return ProductListFolder(programFolder) / "Standard.xml";
}

Status ProductListModel::FillProductList()
{
    m_reader.ProductListRewind();
    m_entries.clear();
    m_entries.reserve(m_reader.ItemCount());
    for (;;) {
        auto next = m_reader.ProductListNext();
        if (!next)
            return Status::FromResult(next);
        if (!next.value())
            return {};
        m_entries.push_back(std::move(next.value()));
    }
}

Status ProductListModel::Load(const std::filesystem::path& file)
{
    if (Status read = m_reader.ProductListRead(file); !read)
        return read;
    return FillProductList();
}

Status ProductListModel::WriteAndReread(const std::filesystem::path& file)
{
    // Our own lock would keep the writer out, so the current file goes first; after a
    // failed write there is none until the next successful read.
    m_reader.CloseCurrentFile();
    if (Status written = ProductListWrite(file, m_entries); !written)
        return written;
    return m_reader.ProductListRead(file);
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
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

Status ProductListModel::AddEntry(const SpecialItemInput& input, char decimalSeparator)
{
    if (input.name.empty())
        return {};
    if (Status name = CheckJournalText(input.name, "The name"); !name)
        return name;
    if (Status unit = CheckJournalText(input.unit, "The unit"); !unit)
        return unit;
    auto prod = ProductFromItemBox(input, decimalSeparator);
    if (!prod)
        return Status::FromResult(prod);
    m_entries.push_back(std::move(prod).value());
    return {};
}

} // namespace kasse
