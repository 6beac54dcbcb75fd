#pragma once

// The certificates the verification server checks receipts with, from certificate files,
// certificate folders and journal folders. The register's journals grow while the server
// runs, so journal folders are read again when a receipt does not verify with what is
// known. Safe to use from several threads.

#include "core/result.h"
#include "verify/certificate_store.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kasse {

struct CertificateSources
{
    std::vector<std::filesystem::path> certFiles;   // for any module
    std::vector<std::filesystem::path> certFolders; // must hold certificates
    // May be empty or not there yet: the register makes its folder on its first start.
    std::vector<std::filesystem::path> journalFolders;
};

class CertificateCache
{
public:
    using StorePointer = std::shared_ptr<const CertificateStore>;

    explicit CertificateCache(CertificateSources sources) : m_sources(std::move(sources)) {}

    // Fails when a certificate file or folder yields nothing.
    [[nodiscard]] Status Load();

    // The store itself is never changed once made: a reading makes a new one, so a check in
    // progress keeps the one it started with.
    StorePointer Current() const;

    // For a receipt the current store did not verify: the journal folders read again when
    // one of them changed (a new pair was made) or when the last reading is over a second
    // old (a pair made earlier got its certificate since). Null when nothing was read.
    StorePointer Refreshed();

private:
    using Clock = std::chrono::steady_clock;
    using Stamp = std::optional<std::filesystem::file_time_type>;

    Result<StorePointer> Read() const;
    std::vector<Stamp> Stamps() const;

    const CertificateSources m_sources;
    mutable std::mutex m_mutex;
    StorePointer m_store = std::make_shared<CertificateStore>();
    std::vector<Stamp> m_stamps;
    Clock::time_point m_readAt;
};

} // namespace kasse
