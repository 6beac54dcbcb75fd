/*
 * Shares one archive between threads: a single writing store behind m_writeMutex, and a pool of
 * reading stores behind m_readersMutex. Books and AddCertificates run through WithStore, which
 * borrows a reader, calls the function and gives the reader back. HandIn writes the upload to a
 * temporary folder, has it read and audited there, and takes the write lock just for storing the
 * finished batch.
 */
#include "archive_desk.h"

#include "core/json_writer.h"
#include "receipt_books.h"
#include "verify/certificate_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kasse {

namespace {

namespace fs = std::filesystem;

// Reading connections kept for the next request; more are opened while many read at once.
constexpr std::size_t kIdleReaders = 8;

// A private folder for an upload's two files, gone with the object.
class UploadFolder
{
public:
    // mkdtemp replaces the X's in the pattern itself, so it needs a buffer it may change. When it
    // fails, the path stays empty: HandIn tests for that, and the destructor then removes nothing.
    UploadFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kasse-hand-in-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~UploadFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    UploadFolder(const UploadFolder&) = delete;
    UploadFolder& operator=(const UploadFolder&) = delete;

    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

bool Write(const fs::path& file, std::string_view bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the result is taken, so that a full disk shows here and not as a truncated
    // file in the audit.
    return static_cast<bool>(out.flush());
}

} // namespace

bool SameSecret(std::string_view given, std::string_view expected)
{
    // Differences are gathered over the whole of `given` with no early end. The modulo keeps the
    // index valid when `given` is the longer one; the length flag already rules out a match then.
    // An empty expected secret matches nothing, not even an empty one.
    unsigned char differ = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |=
            static_cast<unsigned char>(given[i] ^ (expected.empty() ? 0 : expected[i % expected.size()]));
    return differ == 0 && !expected.empty();
}

Result<std::unique_ptr<ArchiveDesk>> ArchiveDesk::Open(const std::string& location)
{
    using R = Result<std::unique_ptr<ArchiveDesk>>;
    auto writer = ArchiveStore::Open(location);
    if (!writer)
        return R::FailureOf(writer);
    return std::unique_ptr<ArchiveDesk>(new ArchiveDesk(location, std::move(writer).value()));
}

ArchiveDesk::ArchiveDesk(std::string location, std::unique_ptr<ArchiveStore> writer)
    : m_location(std::move(location)), m_writer(std::move(writer))
{
}

Result<std::unique_ptr<ArchiveStore>> ArchiveDesk::Borrow()
{
    {
        // The lock covers the pool alone: opening a store happens after it is released, so a slow
        // open holds up no other reader.
        const std::lock_guard lock(m_readersMutex);
        if (!m_readers.empty()) {
            auto reader = std::move(m_readers.back());
            m_readers.pop_back();
            return reader;
        }
    }
    return ArchiveStore::Open(m_location);
}

void ArchiveDesk::Return(std::unique_ptr<ArchiveStore> reader)
{
    const std::lock_guard lock(m_readersMutex);
    // Beyond the limit the store is not kept and is destroyed with the parameter.
    if (m_readers.size() < kIdleReaders)
        m_readers.push_back(std::move(reader));
}

Result<BooksCheck> ArchiveDesk::Books(const ReceiptCheck& receipt)
{
    return WithStore([&](ArchiveStore& store) { return CheckBooks(store, receipt); });
}

Status ArchiveDesk::AddCertificates(const ReceiptCheck& receipt, CertificateStore& certificates)
{
    const Result<bool> added = WithStore([&](ArchiveStore& store) -> Result<bool> {
        // The name is converted as the import converts it before storing, so that both sides look
        // for the same module.
        if (Status s = AddArchiveCertificates(
                store, {FromJournalText(receipt.module.tpId), receipt.module.tpIdNo}, certificates);
            !s)
            return Result<bool>::FailureOf(s);
        return true;
    });
    return Status::FromResult(added);
}

Result<HandInOutcome> ArchiveDesk::HandIn(std::string_view pairName, std::string_view body,
                                          std::size_t sLength)
{
    using R = Result<HandInOutcome>;
    const std::string name(pairName);
    // Checked before the name becomes part of a path.
    if (!IsJournalFileName(name + "S.xml"))
        return R::Failure("the pair's name is not yymmddXMLExpBakNN");
    if (sLength > body.size())
        return R::Failure("the S file's length is beyond the upload");
    // Declared before the write lock and so destroyed after it: deleting the files does not hold
    // up the next hand-in.
    UploadFolder folder;
    if (folder.Path().empty())
        return R::Failure("no room for the upload");
    const fs::path s = folder.Path() / (name + "S.xml");
    const fs::path l = folder.Path() / (name + "L.xml");
    // An empty part stands for a file not handed in: the audit reports it missing.
    if ((sLength > 0 && !Write(s, body.substr(0, sLength))) ||
        (body.size() > sLength && !Write(l, body.substr(sLength))))
        return R::Failure("the upload cannot be written");
    HandInOutcome outcome;
    outcome.name = name;
    // Read and audited while receipts are checked and other hand-ins read; only the store waits.
    AuditOptions options;
    // The pair's file names are stored relative to the folder, without the temporary path.
    options.shownFrom = folder.Path();
    JournalBatch batch = ReadJournals({folder.Path()}, options);
    const std::lock_guard lock(m_writeMutex);
    outcome.summary = StoreJournals(*m_writer, std::move(batch));
    return outcome;
}

} // namespace kasse
