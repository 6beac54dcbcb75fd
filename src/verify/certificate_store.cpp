/*
 * Gathers the certificates that signatures may be checked with and finds those that fit a module's
 * identity. Bytes from files, folders and journal heads become ModuleCertificate objects and all
 * pass through Insert, which keeps one entry per combination of certificate and identity.
 * ForModule walks the entries in the order they came and hands out pointers into the store. Those
 * pointers hold only until another certificate is added, so loading has to be finished before
 * lookups begin.
 */
#include "certificate_store.h"
#include "core/decimal_digits.h"

#include "core/base_codec.h"
#include "journal_reader.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace kasse {

namespace {

Result<Bytes> ReadSmallFile(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return Result<Bytes>::Failure(path.string() + ": " + ec.message());
    // Checked before the buffer is allocated, so that a huge file costs no memory. A file of
    // exactly 1048576 bytes still passes.
    if (size > CertificateStore::kMaxCertificateFile)
        return Result<Bytes>::Failure(path.string() + ": too large for a certificate file");
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(static_cast<std::size_t>(size));
    // The read also fails when fewer than `size` bytes arrive, for instance because the file
    // shrank after its size was taken.
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return Result<Bytes>::Failure(path.string() + ": cannot be read");
    return bytes;
}

std::vector<std::filesystem::path> SortedFiles(const std::filesystem::path& folder, std::error_code& ec)
{
    std::vector<std::filesystem::path> files;
    // increment(ec) reports a failure through ec instead of throwing. The loop then ends with the
    // files found so far, so callers must look at ec before they trust the list.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            files.push_back(it->path());
    }
    // A directory has no fixed order; sorting gives the entries, and so the candidates, the same
    // order on each run.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

void CertificateStore::Insert(StoredCertificate entry)
{
    // One certificate may be entered under several identities. An entry is dropped only when
    // certificate, identity and anyModule all match; `source` is not compared, so the first source
    // stays.
    for (const StoredCertificate& e : m_entries) {
        if (e.certificate.Der() == entry.certificate.Der() && e.tpId == entry.tpId &&
            e.tpIdNo == entry.tpIdNo && e.anyModule == entry.anyModule)
            return;
    }
    m_entries.push_back(std::move(entry));
}

void CertificateStore::AddForAnyModule(const ModuleCertificate& certificate, std::string source)
{
    Insert({certificate, certificate.CommonName(), certificate.SerialNumber(), std::move(source), true});
}

void CertificateStore::Add(const ModuleCertificate& certificate, std::string source)
{
    Insert({certificate, certificate.CommonName(), certificate.SerialNumber(), std::move(source), false});
}

void CertificateStore::AddForModule(const ModuleCertificate& certificate, std::string tpId,
                                    std::string tpIdNo, std::string source)
{
    // When the journal's identity differs from the subject's, the certificate is entered under
    // both. `source` is copied here because the Add below still needs it.
    if (tpId != certificate.CommonName() || tpIdNo != certificate.SerialNumber())
        Insert({certificate, std::move(tpId), std::move(tpIdNo), source, false});
    Add(certificate, std::move(source));
}

Status CertificateStore::AddFile(const std::filesystem::path& path, bool anyModule)
{
    auto bytes = ReadSmallFile(path);
    if (!bytes)
        return Status::FailureOf(bytes);
    auto certificates = ModuleCertificate::FromFileContents(*bytes);
    if (!certificates)
        return Status::Failure(path.string() + ": " + certificates.error(), certificates.local());
    for (const ModuleCertificate& c : *certificates) {
        if (anyModule)
            AddForAnyModule(c, path.string());
        else
            Add(c, path.string());
    }
    return {};
}

Result<int> CertificateStore::AddFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    const auto files = SortedFiles(folder, ec);
    if (ec)
        return Result<int>::Failure(folder.string() + ": " + ec.message());
    // Counting by growth leaves out duplicates: three copies of a certificate new to the store
    // give 1.
    const std::size_t before = m_entries.size();
    for (const auto& file : files) {
        // Files that hold no certificate are simply not certificates.
        if (Status added = AddFile(file, false); !added)
            continue;
    }
    return static_cast<int>(m_entries.size() - before);
}

Result<int> CertificateStore::AddJournals(const std::filesystem::path& folderOrFile)
{
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(folderOrFile, ec)) {
        for (auto& file : SortedFiles(folderOrFile, ec)) {
            if (IsJournalFileName(file.filename().string()))
                files.push_back(std::move(file));
        }
    } else {
        files.push_back(folderOrFile);
    }
    if (ec)
        return Result<int>::Failure(folderOrFile.string() + ": " + ec.message());
    const std::size_t before = m_entries.size();
    for (const auto& file : files)
        AddJournalFile(file);
    return static_cast<int>(m_entries.size() - before);
}

void CertificateStore::AddJournalFile(const std::filesystem::path& file)
{
    const auto params = ReadJournalParams(file);
    if (!params || params->certificate.empty())
        return;
    const auto der = Base64DecodeStrict(params->certificate);
    if (!der)
        return;
    const auto certificate = ModuleCertificate::FromDer(*der);
    if (certificate)
        AddForModule(*certificate, params->tpId, params->tpIdNo, file.string());
}

std::vector<const StoredCertificate*> CertificateStore::ForModule(std::string_view tpId,
                                                                  std::uint32_t tpIdNo) const
{
    std::vector<const StoredCertificate*> found;
    for (const StoredCertificate& e : m_entries) {
        // Compared as a number, so an entry whose tpIdNo does not read as one can be found through
        // anyModule alone.
        const auto number = DecimalDigits(std::string_view(e.tpIdNo), 19);
        if (e.anyModule || (e.tpId == tpId && number && *number == tpIdNo)) {
            // The same certificate may match through two entries, say one for any module and one
            // for this module. The caller gets it once, from the earlier entry.
            const bool seen = std::any_of(found.begin(), found.end(), [&](const StoredCertificate* f) {
                return f->certificate.Der() == e.certificate.Der();
            });
            if (!seen)
                found.push_back(&e);
        }
    }
    return found;
}

} // namespace kasse
