#pragma once

// The function monitor saves its log as a rich-text document, as the log control of the
// first version did, whatever extension the file gets.

#include <string>
#include <string_view>

namespace kasse {

// A minimal RTF document in Courier New holding `cp1252Text`: backslash and braces
// escaped, bytes from 0x80 as \'hh, each line break (CR LF, or a lone CR or LF) a \par.
std::string RtfDocument(std::string_view cp1252Text);

} // namespace kasse
