/*
 * Keeps one finished certificate store behind a mutex and swaps in a new one instead of changing
 * it. Load fills it first and reports failures; Current hands out the shared pointer; Refreshed
 * reads all sources again when the journal folders' times or the age of the last reading call for
 * it. A failed refresh leaves the previous store in use.
 */
#include "certificate_cache.h"

#include <cstdio>

namespace kasse {

namespace {

namespace fs = std::filesystem;

// Reading every journal head again is cheap, but not for every request of a client that
// keeps asking for a module nobody knows.
constexpr auto kRescanInterval = std::chrono::seconds(1);

} // namespace

Status CertificateCache::Load()
{
    auto store = Read();
    if (!store)
        return Status::FailureOf(store);
    const std::lock_guard lock(m_mutex);
    m_store = std::move(store).value();
    m_stamps = Stamps();
    m_readAt = Clock::now();
    return {};
}

CertificateCache::StorePointer CertificateCache::Current() const
{
    const std::lock_guard lock(m_mutex);
    return m_store;
}

CertificateCache::StorePointer CertificateCache::Refreshed()
{
    if (m_sources.journalFolders.empty())
        return nullptr;
    // Held through the whole reading, so threads do not read at the same time; Current waits
    // meanwhile.
    const std::lock_guard lock(m_mutex);
    // Taken before the reading, so that a folder changed while it is being read differs from its
    // stamp at the next call.
    auto stamps = Stamps();
    // With unchanged stamps, a call 400 ms after the last reading gives null, one after 1000 ms
    // reads again.
    if (stamps == m_stamps && Clock::now() - m_readAt < kRescanInterval)
        return nullptr;
    auto store = Read();
    // Noted even when the reading failed, so that failures are held to the same interval.
    m_readAt = Clock::now();
    m_stamps = std::move(stamps);
    if (!store)
        return nullptr;
    m_store = std::move(store).value();
    return m_store;
}

// Certificate files and folders are required, so one that fails ends the reading; a journal folder
// that fails is only reported on stderr and the rest still count.
Result<CertificateCache::StorePointer> CertificateCache::Read() const
{
    auto store = std::make_shared<CertificateStore>();
    for (const fs::path& file : m_sources.certFiles) {
        if (const Status added = store->AddFile(file, true); !added)
            return Result<StorePointer>::FailureOf(added);
    }
    for (const fs::path& folder : m_sources.certFolders) {
        const auto added = store->AddFolder(folder);
        if (!added)
            return Result<StorePointer>::FailureOf(added);
        if (*added == 0)
            return Result<StorePointer>::Failure(folder.string() + ": no certificate files there");
    }
    std::error_code ec;
    for (const fs::path& folder : m_sources.journalFolders) {
        // A folder without journals yet is fine: the register has not sold anything.
        if (!fs::is_directory(folder, ec))
            continue;
        if (auto added = store->AddJournals(folder); !added)
            std::fprintf(stderr, "kasse-verify: the journals' certificates are not used: %s\n",
                         added.error().c_str());
    }
    return StorePointer(std::move(store));
}

std::vector<CertificateCache::Stamp> CertificateCache::Stamps() const
{
    std::vector<Stamp> stamps;
    for (const fs::path& folder : m_sources.journalFolders) {
        std::error_code ec;
        const auto time = fs::last_write_time(folder, ec);
        // A folder that cannot be read gets an empty stamp, so its later appearance counts as a
        // change.
        stamps.push_back(ec ? Stamp() : Stamp(time));
    }
    return stamps;
}

} // namespace kasse
