#pragma once

// The certificates a check may use, each with the module it belongs to. A receipt names
// its module (tpId, tpIdNo) but carries no certificate, so the store finds candidates by
// that identity: the subject's CN and serialNumber, or the identity a journal's zemParams
// block gives for the certificate it holds.

#include "core/result.h"
#include "journal/journal_pair.h"
#include "signature_check.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

struct StoredCertificate
{
    ModuleCertificate certificate;
    std::string tpId;
    std::string tpIdNo; // decimal
    std::string source; // file it came from
    bool anyModule = false;
};

class CertificateStore
{
public:
    // ModuleCertificate files and journal heads are read up to this size.
    static constexpr std::uintmax_t kMaxCertificateFile = 1 << 20;

    // Found for every module, whatever its subject says: the one the user named.
    void AddForAnyModule(const ModuleCertificate& certificate, std::string source);
    // Found for the module its subject names.
    void Add(const ModuleCertificate& certificate, std::string source);
    // Found for the given module and for the one its subject names.
    void AddForModule(const ModuleCertificate& certificate, std::string tpId, std::string tpIdNo,
                      std::string source);

    // A DER or PEM file; `anyModule` as AddForAnyModule.
    Status AddFile(const std::filesystem::path& path, bool anyModule);
    // Every file of the folder that holds certificates; the count added.
    Result<int> AddFolder(const std::filesystem::path& folder);
    // The zemParams certificates of the journal files of a folder (or of one file).
    Result<int> AddJournals(const std::filesystem::path& folderOrFile);
    // The zemParams certificate of one journal file; a file without a readable one adds
    // nothing (the audit of that file tells why).
    void AddJournalFile(const std::filesystem::path& file);

    // Candidates for a module, in the order they were added.
    std::vector<const StoredCertificate*> ForModule(std::string_view tpId, std::uint32_t tpIdNo) const;
    std::size_t Size() const { return m_entries.size(); }

private:
    void Insert(StoredCertificate entry);

    std::vector<StoredCertificate> m_entries;
};

} // namespace kasse
