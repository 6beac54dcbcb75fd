#pragma once

// Whether a receipt's sale is in the journals handed in to the archive: found there
// (signature alike), missing, or there under its sequence number with another
// signature. A genuine signature that is not found is the suppressed sale. The archive
// fills this in (src/archive/receipt_books.h); the outputs here only show it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

enum class BooksVerdict
{
    InBooks,
    Missing,   // no record of this sequence number
    Different, // records under this number, none with the receipt's signature
    Altered,   // the record with the receipt's signature, whose data the receipt does not carry
};

struct BookedItem
{
    std::string quantity; // Windows-1252, as the item list holds them
    std::string unit;
    std::string name;
    std::int64_t cents = 0; // the line's amount
};

struct BooksCheck
{
    BooksVerdict verdict = BooksVerdict::Missing;
    std::int64_t seqNo = 0;
    bool moduleKnown = false; // any journal of the module handed in
    // The nearest sequence numbers handed in below and above.
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    std::vector<BookedItem> items; // of the record found
    std::string file;              // S file of the record found (or of the differing one)
    std::int64_t record = 0;
    std::string recordVerdict; // the audit's verdict on that record: valid, invalid, unsigned
};

// "42 to 44", "42"; empty when nothing is missing between the two.
std::string MissingRange(std::int64_t from, std::int64_t to);

} // namespace kasse
