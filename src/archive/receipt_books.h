#pragma once

// A receipt against the books: the sale its payload names (module and sequence number)
// looked up among the handed-in journals, its signature compared with theirs, and the
// numbers handed in around it.

#include "archive_store.h"
#include "verify/books_check.h"
#include "verify/receipt_check.h"

namespace kasse {

Result<BooksCheck> CheckBooks(ArchiveStore& store, const ReceiptCheck& receipt);

// The items of an encoded item list (Base64 as stored); none when it does not decode.
std::vector<BookedItem> BookedItems(const std::string& itemsBase64);

// The certificates the archive holds for the module, for checking a receipt's signature.
Status AddArchiveCertificates(ArchiveStore& store, const ArchiveModule& module,
                              CertificateStore& certificates);

} // namespace kasse
