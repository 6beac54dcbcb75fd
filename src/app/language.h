#pragma once

// The language pass: captions and hints of every tagged window and control from one
// section of the language file.

#include <QColor>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

namespace kasse {

// Keys of one language section ("113cap", "201hint", "17txt") with UTF-8 values.
using LangSection = std::map<std::string, std::string>;

// A missing key reads as the empty text.
QString SectionText(const LangSection& section, const std::string& key);

// Windows in creation order. Radio buttons also take `radioColour` (the main window's).
void ApplyLanguagePass(const std::vector<QWidget*>& windows, const LangSection& section,
                       const QColor& radioColour);

} // namespace kasse
