#pragma once

// Text as a journal holds it: escaped between tags, and free of the control characters
// XML cannot carry.

#include "result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kasse {

// "&", "<" and ">" as entity references, for text placed between tags.
std::string XmlEscape(std::string_view text);
// The same, appended to `out`.
void AppendXmlEscaped(std::string& out, std::string_view text);

// Position of the first byte a journal cannot hold in any form: the control characters
// 0x00-0x1F and DEL. XML allows no reference to most of them, so such text is refused
// where it enters the register (product lists, special items, operator names, module
// answers) instead of being written.
std::optional<std::size_t> FindControlChar(std::string_view text);

// The text with each control character written as \xNN, for messages.
std::string ShowControlChars(std::string_view text);

// Fails, naming `what` and the offending byte, when the text holds a control character.
Status CheckJournalText(std::string_view text, std::string_view what);

} // namespace kasse
