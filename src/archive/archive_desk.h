#pragma once

// The archive as the verification server uses it from its worker threads: one store
// behind a lock, receipts looked up in the books, journal pairs handed in over HTTP
// checked and stored.

#include "archive_import.h"
#include "archive_store.h"
#include "verify/books_check.h"
#include "verify/receipt_check.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kasse {

struct HandInOutcome
{
    ImportSummary summary;
    std::string name; // of the pair, without S/L and ".xml"
};

class ArchiveDesk
{
public:
    explicit ArchiveDesk(std::unique_ptr<ArchiveStore> store) : m_store(std::move(store)) {}

    Result<BooksCheck> Books(const ReceiptCheck& receipt);
    // The archive's certificates of the module the receipt names, for a receipt that no
    // other certificate checks.
    Status AddCertificates(const ReceiptCheck& receipt, CertificateStore& certificates);
    // A pair as uploaded: `pairName` as the register names its files without S/L and
    // ".xml" (yymmddXMLExpBakNN), the S file's bytes then the L file's, split at sLength.
    // Checked exactly as an import, stored with its findings. Fails on a bad name or
    // length and when the store fails.
    Result<HandInOutcome> HandIn(std::string_view pairName, std::string_view body, std::size_t sLength);

    // For pages that read the archive: the store while the lock is held.
    template <typename F>
    auto WithStore(F&& f)
    {
        const std::lock_guard lock(m_mutex);
        return f(*m_store);
    }

private:
    std::mutex m_mutex;
    std::unique_ptr<ArchiveStore> m_store;
};

// Same length and bytes, in a time that does not depend on where they differ.
bool SameSecret(std::string_view given, std::string_view expected);

} // namespace kasse
