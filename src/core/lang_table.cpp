#include "lang_table.h"

namespace kasse {

const std::string& LangTable::LangText(int n) const
{
    static const std::string kEmpty;
    if (n < 1 || n > kCount)
        return kEmpty;
    return m_texts[static_cast<std::size_t>(n - 1)];
}

void LangTable::Set(int n, std::string text)
{
    if (n >= 1 && n <= kCount)
        m_texts[static_cast<std::size_t>(n - 1)] = std::move(text);
}

} // namespace kasse
