#pragma once

// How kasse-verify shows its results: a one-line verdict first, then the data, as text
// for a terminal or as JSON for other programs. Exit codes live here too, so that every
// front end answers alike.

#include "books_check.h"
#include "journal_audit.h"
#include "receipt_check.h"

#include <string>

namespace kasse {

// 0 valid, 1 the signature does not verify, 2 not checked (malformed input, or no
// certificate for the module).
int ReceiptExitCode(const Result<ReceiptCheck>& check);
// With `books`, what the archive says of the sale follows the signature's verdict.
std::string ReceiptText(const Result<ReceiptCheck>& check, const BooksCheck* books = nullptr);
std::string ReceiptJson(const Result<ReceiptCheck>& check, const BooksCheck* books = nullptr);

// The archive's word on a sale, UTF-8: a headline ("SIGNED BUT NOT IN THE BOOKS: ...")
// and the sequence numbers around it.
std::string BooksHeadline(const BooksCheck& books, bool signatureValid);
std::string BooksGapText(const BooksCheck& books, bool german = false);
// "signed-not-in-books", "in-books", "not-in-books"
const char* BooksCode(const BooksCheck& books, bool signatureValid);

// 0 when the audit passed, 1 when it did not.
int AuditExitCode(const JournalAudit& audit, bool strict);
std::string AuditText(const JournalAudit& audit, bool strict);
std::string AuditJson(const JournalAudit& audit, bool strict);

// "1.49", "-0.05" for cents.
std::string AmountText(std::int64_t cents);
// "19.00 %" for the packed rate 19 00; "no rate" when none was placed.
std::string RateText(const Bytes& packedRate);
// Control characters (C1 too) and bytes that start no UTF-8 character as "?", so that no
// input can steer the terminal.
std::string TerminalSafe(std::string text);

} // namespace kasse
