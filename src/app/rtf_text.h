#pragma once

// The function monitor saves its log as a rich-text document, as the log control of the
// first version did, whatever extension the file gets.

#include <string>
#include <string_view>

namespace kasse {

// A minimal RTF document in Courier New, written piece by piece so that a log of any
// length need not be held twice: backslash and braces escaped, bytes from 0x80 as \'hh,
// each line break (CR LF, or a lone CR or LF) a \par, also where a CR LF is split
// between two pieces.
class RtfWriter
{
public:
    static std::string Head();
    // The text of one piece of Windows-1252 text.
    std::string Body(std::string_view cp1252Piece);
    static std::string Tail();

private:
    bool m_afterCr = false;
};

// The whole document holding `cp1252Text`.
std::string RtfDocument(std::string_view cp1252Text);

} // namespace kasse
