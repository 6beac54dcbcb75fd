#pragma once

// Names and units in a product list: the writer escapes the three characters that would
// break the reader, the reader decodes the five predefined entity references.

#include "core/bytes.h"

#include <string>
#include <string_view>

namespace kasse {

// "&", "<" and ">" as entity references; everything else as it is.
Cp1252 EscapeText(std::string_view text);

// Whether `text` holds a byte FindControlChar (core/journal_text.h) finds, read a word at a
// time: every name and unit of a list is checked.
bool HasControlChar(std::string_view text);

// &amp; &lt; &gt; &quot; &apos; decoded; any other "&" stays as it is, as older lists
// hold names such as "Salz & Pfeffer" unescaped.
void DecodeEntities(std::string_view text, Cp1252& out);

} // namespace kasse
