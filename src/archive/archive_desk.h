#pragma once

// The archive as the verification server uses it from its worker threads. Receipt checks
// and the auditor's pages read through connections of their own, never waiting for a
// hand-in: a hand-in is read, digested and audited without any lock, and only its store
// waits for the other hand-ins' (one writing connection, and on PostgreSQL the store's
// lock across servers).

#include "archive_import.h"
#include "archive_store.h"
#include "verify/books_check.h"
#include "verify/receipt_check.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

struct HandInOutcome
{
    ImportSummary summary;
    std::string name; // of the pair, without S/L and ".xml"
};

class ArchiveDesk
{
public:
    // Opens the archive (made or migrated when needed) for writing, and reads through
    // further connections to the same place, opened as they are needed.
    static Result<std::unique_ptr<ArchiveDesk>> Open(const std::string& location);

    Result<BooksCheck> Books(const ReceiptCheck& receipt);
    // The archive's certificates of the module the receipt names, for a receipt that no
    // other certificate checks.
    Status AddCertificates(const ReceiptCheck& receipt, CertificateStore& certificates);
    // A pair as uploaded: `pairName` as the register names its files without S/L and
    // ".xml" (yymmddXMLExpBakNN), the S file's bytes then the L file's, split at sLength.
    // Checked exactly as an import, stored with its findings. Fails on a bad name or
    // length, or when the upload cannot be written down to be read; whether the store
    // took it the outcome says.
    Result<HandInOutcome> HandIn(std::string_view pairName, std::string_view body, std::size_t sLength);

    // For pages that read the archive: a reading connection of its own while `f` runs.
    template <typename F>
    auto WithStore(F&& f) -> decltype(f(std::declval<ArchiveStore&>()))
    {
        using R = decltype(f(std::declval<ArchiveStore&>()));
        auto reader = Borrow();
        if (!reader)
            return R::FailureOf(reader);
        auto result = f(**reader);
        Return(std::move(reader).value());
        return result;
    }

private:
    ArchiveDesk(std::string location, std::unique_ptr<ArchiveStore> writer);
    Result<std::unique_ptr<ArchiveStore>> Borrow();
    void Return(std::unique_ptr<ArchiveStore> reader);

    std::string m_location;
    std::mutex m_writeMutex;
    std::unique_ptr<ArchiveStore> m_writer;
    std::mutex m_readersMutex;
    std::vector<std::unique_ptr<ArchiveStore>> m_readers; // idle
};

// Same length and bytes, in a time that does not depend on where they differ.
bool SameSecret(std::string_view given, std::string_view expected);

} // namespace kasse
