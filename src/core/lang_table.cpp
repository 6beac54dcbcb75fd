/*
 * Looks up numbered texts in two parallel arrays, one in Windows-1252 and one in UTF-8 for the
 * screen. A screen entry is filled only when the conversion lost something, and both ScreenText
 * and ScreenLine rely on empty meaning that the converted form will do.
 */
#include "lang_table.h"

#include "text_codec.h"

#include <algorithm>
#include <vector>

namespace kasse {

namespace {

bool InRange(int n)
{
    return n >= 1 && n <= LangTable::kCount;
}

std::size_t Index(int n)
{
    return static_cast<std::size_t>(n - 1);
}

bool EndsField(std::string_view text, std::size_t at)
{
    return at == text.size() || text[at] == ' ' || text[at] == '\t' || text[at] == ':';
}

} // namespace

const std::string& LangTable::LangText(int n) const
{
    // Static, because the method returns a reference that must outlive the call.
    static const std::string kEmpty;
    return InRange(n) ? m_texts[Index(n)] : kEmpty;
}

std::string LangTable::ScreenText(int n) const
{
    if (!InRange(n))
        return {};
    const std::string& screen = m_screen[Index(n)];
    return screen.empty() ? Cp1252ToUtf8(m_texts[Index(n)]) : screen;
}

void LangTable::Set(int n, std::string text)
{
    if (!InRange(n))
        return;
    m_texts[Index(n)] = std::move(text);
    // A screen form left from an earlier SetUtf8 would otherwise hide the new text.
    m_screen[Index(n)].clear();
}

void LangTable::SetUtf8(int n, std::string_view utf8)
{
    if (!InRange(n))
        return;
    m_texts[Index(n)] = Utf8ToCp1252BestFit(utf8);
    // Kept only where folding lost letters.
    m_screen[Index(n)] = Cp1252ToUtf8(m_texts[Index(n)]) == utf8 ? std::string() : std::string(utf8);
}

void LangTable::Clear()
{
    m_texts = {};
    m_screen = {};
}

std::string LangTable::ScreenLine(std::string_view line) const
{
    std::string out = Cp1252ToUtf8(line);
    // Folded and screen forms, longest first, so a text inside a longer one waits its turn.
    std::vector<std::pair<std::string, const std::string*>> restore;
    for (std::size_t i = 0; i < m_screen.size(); ++i) {
        // An empty folded text must stay out: it would match before a leading blank without
        // advancing pos, and the loop below would never end.
        if (!m_screen[i].empty() && !m_texts[i].empty())
            restore.emplace_back(Cp1252ToUtf8(m_texts[i]), &m_screen[i]);
    }
    if (restore.empty())
        return out;
    std::sort(restore.begin(), restore.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string result;
    std::size_t pos = 0;
    while (pos < out.size()) {
        // A field starts the line (after leading blanks) or follows a tab.
        const bool fieldStart = pos == 0 || out[pos - 1] == '\t' || out.find_first_not_of(' ') == pos;
        bool replaced = false;
        if (fieldStart) {
            for (const auto& [folded, screen] : restore) {
                // Both sides are UTF-8 here. The check on the following character keeps "Sum" from
                // matching the start of "Summary".
                if (out.compare(pos, folded.size(), folded) == 0 && EndsField(out, pos + folded.size())) {
                    result += *screen;
                    pos += folded.size();
                    replaced = true;
                    break;
                }
            }
        }
        // Copying byte by byte keeps multi-byte letters whole, as their bytes pass through in
        // order.
        if (!replaced)
            result.push_back(out[pos++]);
    }
    return result;
}

} // namespace kasse
