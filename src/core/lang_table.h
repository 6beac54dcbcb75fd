#pragma once

// The numbered texts 1 to 90 of the current language. The caller fills the table
// from the language file; here it is only looked up.

#include <array>
#include <string>

namespace kasse {

class LangTable
{
public:
    static constexpr int kCount = 90;

    // Empty before it is set, and for numbers outside 1..90.
    const std::string& LangText(int n) const;
    void Set(int n, std::string text);
    void Clear() { m_texts = {}; }

private:
    std::array<std::string, kCount> m_texts;
};

} // namespace kasse
