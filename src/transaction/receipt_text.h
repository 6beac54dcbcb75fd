#pragma once

// The security texts a secured receipt shows: the digest and the signature in Base32
// groups, and texts of several lines added line by line. The cash-out and the reports
// use them alike.

#include "core/bytes.h"
#include "core/lang_table.h"
#include "sale/receipt.h"

#include <string>
#include <string_view>

namespace kasse {

// Base32 in groups of five joined by "-"; with breakLines a line break after every
// 30 characters (after the "-" that follows them).
std::string GroupedBase32(const Bytes& bytes, bool breakLines);

// Appends the digest lines when the option or force asks for them.
void DigestReceiptText(Receipt& receipt, const LangTable& lang, const Bytes& digest, bool secText,
                       bool force);
// Appends the signature lines; a missing signature always gets its line.
void SignatureReceiptText(Receipt& receipt, const LangTable& lang, const Bytes& signature, bool secText,
                          bool force);
// Appends a text whose "\n" separate receipt lines.
void AppendReceiptText(Receipt& receipt, std::string_view text);

} // namespace kasse
