/*
 * Keeps the S and L files of one run in step and counts a record as saved only once its text is
 * flushed. JournalWrite collects text in each side's pending string, and CommitRecord sends it
 * through WritePending to the files. ReserveRecord belongs before the commit and takes the text
 * still to come as growth. The first write or reservation opens the pair; a failed commit or a
 * file no longer in place sets m_failure, which answers later writes and commits. Each side's
 * committed counts its bytes written whole: the offset for reserving room and the length to cut
 * back to.
 */
#include "journal_pair.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

namespace kasse {

namespace {

std::string TwoDigits(int value)
{
    // The year 2024 gives "24", and run 3 gives "03".
    std::string text = std::to_string(value % 100);
    return text.size() < 2 ? "0" + text : text;
}

std::string DateText(std::chrono::year_month_day date)
{
    return TwoDigits(static_cast<int>(date.year())) + TwoDigits(static_cast<int>(unsigned(date.month()))) +
           TwoDigits(static_cast<int>(unsigned(date.day())));
}

// Adds a failure to the list and ignores a success, so a caller can go on with the other file and
// still report both problems, parted by "; ".
void Note(std::string& errors, const Status& status)
{
    if (status)
        return;
    if (!errors.empty())
        errors += "; ";
    errors += status.error();
}

const Status kClosed = Status::Failure("journal already closed: no more records in this run");

} // namespace

std::chrono::year_month_day LocalToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0: March 2024 arrives as 124 and 2 and becomes 2024
    // and 3.
    return std::chrono::year{local.tm_year + 1900} /
           std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
           std::chrono::day{static_cast<unsigned>(local.tm_mday)};
}

std::string JournalFileName(std::chrono::year_month_day date, int runNumber, char kind)
{
    return DateText(date) + "XMLExpBak" + TwoDigits(runNumber) + kind + ".xml";
}

bool IsJournalFileName(std::string_view name)
{
    constexpr std::string_view kMiddle = "XMLExpBak";
    // The length must be 6 + 9 + 2 + 1 + 4 = 22. It is tested first, so that the fixed positions
    // used here and below lie inside the name.
    if (name.size() != 6 + kMiddle.size() + 2 + 1 + 4 || name.substr(6, kMiddle.size()) != kMiddle ||
        name.substr(name.size() - 4) != ".xml")
        return false;
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Index 17, just after the date, the middle part and the run number: the "L" in
    // "240315XMLExpBak03L.xml".
    const char kind = name[6 + kMiddle.size() + 2];
    return digits(name.substr(0, 6)) && digits(name.substr(6 + kMiddle.size(), 2)) &&
           (kind == 'S' || kind == 'L');
}

JournalPair::JournalPair(std::string folder, ModuleParametersSource parameters, TodaySource today)
    : JournalPair(std::move(folder), std::move(parameters), std::move(today), MakePosixFileSystem())
{
}

JournalPair::JournalPair(std::string folder, ModuleParametersSource parameters, TodaySource today,
                         std::unique_ptr<JournalFileSystem> fileSystem)
    : m_folder(std::move(folder)), m_parameters(std::move(parameters)), m_today(std::move(today)),
      m_fs(std::move(fileSystem))
{
}

JournalPair::~JournalPair()
{
    // Nobody is left to ask; the operator still learns that the last records may be missing.
    if (Status closed = JournalClose(); !closed)
        std::fprintf(stderr, "journal pair %s: %s\n", m_s.path.c_str(), closed.error().c_str());
}

std::string JournalPair::PathOf(std::chrono::year_month_day date, int runNumber, char kind) const
{
    // A slash is added only where one is missing. An empty folder gets none, as that would turn
    // the name into a path from the root.
    std::string path = m_folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + JournalFileName(date, runNumber, kind);
}

Status JournalPair::Open()
{
    switch (m_state) {
    case State::Open:
        return {};
    case State::Failed:
        return m_failure;
    case State::Closed:
        return kClosed;
    case State::Unopened:
        break;
    }
    if (Status created = CreatePair(); !created)
        return created;

    // Set before the header is written: JournalWrite calls Open in any other state, and the two
    // would call each other without end.
    m_state = State::Open;
    Status status = JournalWrite(kJournalBoth, kJournalHeader);
    if (status)
        status = WriteModuleParameters(*this, m_parameters ? m_parameters() : ModuleParameters{});
    // Header and zemParams go through the same write and flush as a record, so committed already
    // covers them when the first record comes.
    if (status)
        status = WritePending();
    // Flushing the files does not make their names durable; the folder needs a flush of its own.
    if (status)
        status = m_fs->SyncFolder(m_folder);
    if (!status) {
        std::string why = "cannot create journal pair: " + status.error();
        if (Status abandoned = Abandon(); !abandoned)
            why += "; " + abandoned.error();
        return Status::Failure(why, status.local());
    }
    return {};
}

Status JournalPair::CreatePair()
{
    if (Status folder = m_fs->CreateFolder(m_folder); !folder)
        return Status::Failure("cannot create journal pair: " + folder.error(), folder.local());
    const std::chrono::year_month_day date = m_today ? m_today() : LocalToday();
    if (!date.ok())
        return Status::Failure("cannot create journal pair: the date for its name is not valid");

    // Looks for the lowest run number with both names free. Exists only skips numbers seen as
    // taken; CreateNew decides, as another program may take a name between the two calls.
    for (int run = 1; run <= kMaxJournalRuns; ++run) {
        std::string sPath = PathOf(date, run, 'S');
        std::string lPath = PathOf(date, run, 'L');
        // An S file whose L partner is gone may still hold signed records, so it is never replaced.
        if (m_fs->Exists(lPath) || m_fs->Exists(sPath))
            continue;
        Result<CreatedFile> s = m_fs->CreateNew(sPath);
        if (!s)
            return Status::Failure("cannot create journal pair: " + s.error(), s.local());
        if (s->existed)
            continue; // taken since we looked
        Result<CreatedFile> l = m_fs->CreateNew(lPath);
        if (!l || l->existed) {
            // An S file left behind without its partner would block this run number for good.
            const Status discarded = Discard(*s.value().file, sPath);
            if (!l)
                return Status::Failure("cannot create journal pair: " + l.error() +
                                           (discarded ? "" : "; " + discarded.error()),
                                       l.local());
            // A leftover S file ends the search here, so that the loop does not go on and leave
            // more of them behind.
            if (!discarded)
                return Status::Failure("cannot create journal pair: " + discarded.error(), discarded.local());
            continue;
        }
        m_s.file = std::move(s.value().file);
        m_s.path = std::move(sPath);
        m_l.file = std::move(l.value().file);
        m_l.path = std::move(lPath);
        return {};
    }
    return Status::Failure("cannot create journal pair: run numbers 01 to 99 of " + DateText(date) +
                           " are all taken in " + m_folder);
}

// Removes the file even when closing it failed. If both fail, the removal is reported, since a
// file left behind keeps its run number taken.
Status JournalPair::Discard(JournalFile& file, const std::string& path)
{
    const Status closed = file.Close();
    if (Status removed = m_fs->Remove(path); !removed)
        return Status::Failure("the empty file " + path + " could not be removed: " + removed.error(),
                               removed.local());
    return closed;
}

Status JournalPair::Abandon()
{
    // Only called before any record went in, so the files hold nothing worth keeping.
    Status first;
    // A failure on one side does not stop the other from being removed. Both sides are emptied, so
    // the next Open starts with no old text, path or byte count.
    for (Side* side : {&m_s, &m_l}) {
        if (side->file) {
            if (Status discarded = Discard(*side->file, side->path); !discarded && first)
                first = discarded;
        }
        *side = Side{};
    }
    m_state = State::Unopened;
    return first;
}

Status JournalPair::JournalWrite(int files, std::string_view text)
{
    if (files < kJournalS || files > kJournalBoth)
        return Status::Failure("journal write to files " + std::to_string(files) + ": must be 1, 2 or 3");
    if (m_state != State::Open) {
        if (Status opened = Open(); !opened)
            return opened;
    }
    // The number is a set of bits: 3 holds both 1 and 2, so the text goes to both sides.
    if (files & kJournalS)
        m_s.pending += text;
    if (files & kJournalL)
        m_l.pending += text;
    return {};
}

Status JournalPair::WritePending()
{
    std::string errors;
    bool wrote[2] = {false, false};
    Side* sides[2] = {&m_s, &m_l};
    for (int i = 0; i < 2; ++i) {
        Side& side = *sides[i];
        // A record may be meant for one file only; the other is then neither written nor flushed.
        if (side.pending.empty())
            continue;
        const Status written = side.file->Write(side.pending);
        if (written) {
            // Moves on only after a whole write. With 1000 bytes committed and a 200-byte record
            // that breaks off halfway, the file is cut back to 1000.
            side.committed += side.pending.size();
            wrote[i] = true;
        } else {
            // Leave the file ending after its last whole record.
            Note(errors, written);
            Note(errors, side.file->Truncate(side.committed));
        }
        // Cleared after a failure too, so that the same text cannot be written a second time.
        side.pending.clear();
    }
    // Both files are written before either is flushed, and flushed at once; the record
    // counts only once both are on disk.
    if (wrote[0] && wrote[1]) {
        auto [s, l] = m_fs->DataSyncBoth(*m_s.file, *m_l.file);
        Note(errors, s);
        Note(errors, l);
    } else {
        // Reached when at most one file was written, so there is nothing to flush side by side.
        for (int i = 0; i < 2; ++i) {
            if (wrote[i])
                Note(errors, sides[i]->file->DataSync());
        }
    }
    return errors.empty() ? Status() : Status::Failure(errors);
}

// Asks about both files even if the first is gone, so the message names each one affected. The
// failure is kept in m_failure and lasts for the run.
Status JournalPair::CheckInPlace()
{
    std::string errors;
    for (Side* side : {&m_s, &m_l})
        Note(errors, side->file->StillInPlace());
    if (errors.empty())
        return {};
    // What is written from now on could not be found again: nothing more is signed.
    m_state = State::Failed;
    m_failure =
        Status::Failure(errors + "; the journal takes no more records in this run, so nothing more is "
                                 "signed");
    return m_failure;
}

Status JournalPair::ReserveRecord(std::size_t growth)
{
    if (m_state != State::Open) {
        if (Status opened = Open(); !opened)
            return opened;
    }
    if (Status inPlace = CheckInPlace(); !inPlace)
        return inPlace;
    std::string errors;
    for (Side* side : {&m_s, &m_l}) {
        // The closing tag is counted in, so that closing has room as well: with nothing pending
        // and a growth of 500, 509 bytes are reserved from the last committed byte on.
        const std::uint64_t room = side->pending.size() + growth + kJournalClosingTag.size();
        Note(errors, side->file->Reserve(side->committed, room));
    }
    if (!errors.empty())
        return Status::Failure("no room for the record in the journal: " + errors);
    return {};
}

Status JournalPair::CommitRecord()
{
    switch (m_state) {
    // Nothing can be pending here, since JournalWrite opens the pair before it takes text.
    case State::Unopened:
        return {};
    case State::Failed:
        return m_failure;
    case State::Closed:
        return kClosed;
    case State::Open:
        break;
    }
    // Checked again although ReserveRecord did so, because the file may have been moved in
    // between. The record is dropped and not written to a file that cannot be found.
    if (Status inPlace = CheckInPlace(); !inPlace) {
        DiscardRecord();
        return inPlace;
    }
    if (Status written = WritePending(); !written) {
        // A failed flush may have lost pages already reported clean; trying again could not tell.
        m_state = State::Failed;
        m_failure = Status::Failure("journal record not saved: " + written.error() +
                                        "; the journal takes no more records in this run",
                                    written.local());
        return m_failure;
    }
    return {};
}

void JournalPair::DiscardRecord()
{
    m_s.pending.clear();
    m_l.pending.clear();
}

Status JournalPair::JournalClose()
{
    if (m_state == State::Closed)
        return {};
    if (m_state == State::Unopened) {
        // Closed without ever having been opened: no files are made, and later writes are refused
        // instead of opening a pair.
        m_state = State::Closed;
        return {};
    }
    // Text not committed is dropped first, so that the closing tag follows the last committed
    // record.
    DiscardRecord();
    std::string errors;
    for (Side* side : {&m_s, &m_l}) {
        Note(errors, side->file->Write(kJournalClosingTag));
        Note(errors, side->file->Sync());
        Note(errors, side->file->Close());
        side->file.reset();
    }
    m_state = State::Closed;
    if (!errors.empty())
        return Status::Failure("cannot close journal pair: " + errors);
    return {};
}

Status JournalPair::StartNewPair()
{
    if (m_state == State::Failed)
        return m_failure;
    if (m_state == State::Closed)
        return kClosed;
    if (Status closed = JournalClose(); !closed) {
        // As after any failed write: the journal takes no more records.
        m_state = State::Failed;
        m_failure = closed;
        return closed;
    }
    // Fresh sides set committed back to 0; the old count would give wrong offsets in the new
    // files. The paths stay empty until the next pair exists.
    m_s = Side{};
    m_l = Side{};
    m_state = State::Unopened;
    return {};
}

} // namespace kasse
