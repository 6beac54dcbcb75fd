#pragma once

// The XML journal pair of one program run: the S file takes the encoded
// records, the L file the plain ones. Names are <yymmdd>XMLExpBak<NN>S.xml and
// ...L.xml in the journal folder; NN is the lowest run number from 01 to 99
// whose files do not exist yet. Both files start with the same header and
// zemParams block and end with "</orkesa>" once the journal is closed.
//
// Durability: the text of a record is collected in memory and written at
// CommitRecord, then both files are flushed with fdatasync, both at once. A crash
// therefore leaves each file ending after its last committed record (without closing
// tag). After a failed write the file is cut back to that point; after any
// failed write or flush the pair takes no more records and every later call
// reports the failure, so no further sale gets signed. The same holds once either file
// is found deleted, moved or replaced (looked at before each record's room is taken and
// before it is written).
//
// Signals: the journal installs no handler and must not be used from one.
// On SIGINT/SIGTERM a program sets a flag and calls JournalClose from its main
// flow once the current command has ended.
//
// Not thread-safe; one instance for the whole run.

#include "journal/journal_file_system.h"
#include "journal/module_parameters.h"
#include "journal/record_journal.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kasse {

inline constexpr std::string_view kJournalHeader =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><orkesa><document-information>"
    "<version>1.0</version></document-information>";
inline constexpr std::string_view kJournalClosingTag = "</orkesa>";
inline constexpr int kMaxJournalRuns = 99;

// The PC's date names the pair, not the application clock.
using TodaySource = std::function<std::chrono::year_month_day()>;
std::chrono::year_month_day LocalToday();

// "240315XMLExpBak03L.xml" for 15 March 2024, run 3, kind 'L'.
std::string JournalFileName(std::chrono::year_month_day date, int runNumber, char kind);
// Whether a file name has that form: six digits, XMLExpBak, two digits, S or L, ".xml".
bool IsJournalFileName(std::string_view name);

class JournalPair final : public RecordJournal
{
public:
    JournalPair(std::string folder, ModuleParametersSource parameters, TodaySource today = LocalToday);
    JournalPair(std::string folder, ModuleParametersSource parameters, TodaySource today,
                std::unique_ptr<JournalFileSystem> fileSystem);
    JournalPair(const JournalPair&) = delete;
    JournalPair& operator=(const JournalPair&) = delete;
    // Closes the pair; a record not committed by then is dropped.
    ~JournalPair() override;

    // Creates the folder when missing, then the pair with header and zemParams,
    // flushed. Does nothing when open. A failed creation leaves no files behind
    // and may be tried again.
    Status Open() override;
    // files: 1 = S, 2 = L, 3 = both. Opens the pair on first use.
    Status JournalWrite(int files, std::string_view text) override;
    // Allocates the room in both files (fallocate, the size unchanged), so that neither
    // a full disk nor the file size limit can stop the record once it is signed.
    Status ReserveRecord(std::size_t growth) override;
    Status CommitRecord() override;
    void DiscardRecord() override;
    // Writes the closing tag to both files, syncs and closes them. A run without
    // records leaves no files. Later writes fail.
    Status JournalClose() override;
    // Closes the pair as JournalClose does; the next record opens a new pair under the
    // next free run number, so each pair names the one module that signed its records.
    // A failed pair stays failed.
    Status StartNewPair();

    // Empty until the pair exists.
    const std::string& SPath() const { return m_s.path; }
    const std::string& LPath() const { return m_l.path; }
    bool IsOpen() const { return m_state == State::Open; }
    bool IsFailed() const { return m_state == State::Failed; }

private:
    enum class State
    {
        Unopened,
        Open,
        Failed,
        Closed,
    };

    struct Side
    {
        std::unique_ptr<JournalFile> file;
        std::string path;
        std::string pending;
        std::uint64_t committed = 0;
    };

    Status CreatePair();
    Status WritePending();
    // Both files still where the pair put them; otherwise the pair fails for the run.
    Status CheckInPlace();
    // Closes and removes what Open made; the first failure, if any.
    [[nodiscard]] Status Abandon();
    [[nodiscard]] Status Discard(JournalFile& file, const std::string& path);
    std::string PathOf(std::chrono::year_month_day date, int runNumber, char kind) const;

    std::string m_folder;
    ModuleParametersSource m_parameters;
    TodaySource m_today;
    std::unique_ptr<JournalFileSystem> m_fs;
    State m_state = State::Unopened;
    Status m_failure;
    Side m_s;
    Side m_l;
};

} // namespace kasse
