#pragma once

// The numbered texts of the current language. Texts 1 to 90 are the register's own
// labels and questions; from 91 on come the messages the window shows in the operator's
// language. The caller fills the table from the language file; here it is only looked up.
//
// Each text has two forms: Windows-1252 for receipts, journals, monitors and the printer
// (letters the code page lacks are folded to their nearest one), and UTF-8 for the screen,
// with every letter of the language file.

#include <array>
#include <string>
#include <string_view>

namespace kasse {

class LangTable
{
public:
    static constexpr int kCount = 130;

    // Empty before it is set, and for numbers outside 1..kCount.
    const std::string& LangText(int n) const;
    // The screen form; the Windows-1252 form converted when no screen form was set.
    std::string ScreenText(int n) const;

    // Sets the Windows-1252 form alone (the screen shows it as it is).
    void Set(int n, std::string text);
    // Sets both forms from the language file's UTF-8 text.
    void SetUtf8(int n, std::string_view utf8);
    void Clear();

    // A line of Windows-1252 text (receipt, monitor) for the screen in UTF-8: where it
    // holds a text of this table whose letters were folded, as the first thing on the line
    // or after a tab and followed by the end, a blank, a tab or ":", the text stands
    // again as the language file has it.
    std::string ScreenLine(std::string_view line) const;

private:
    std::array<std::string, kCount> m_texts;
    std::array<std::string, kCount> m_screen; // empty where it equals the converted form
};

} // namespace kasse
