#pragma once

// The journal as the cash-out and the reports see it: a sink whose records
// become durable as a whole. Header only, so callers and their fakes need not
// link the file code.

#include "core/journal_sink.h"
#include "core/result.h"

#include <cstddef>

namespace kasse {

// The most one module answer adds to each journal file: a response of at most 4096
// bytes goes in as Base64 (S) or as hex fields (L), with their tags.
inline constexpr std::size_t kAnswerJournalRoom = 16 * 1024;

class RecordJournal : public JournalSink
{
public:
    // Creates the journal pair unless it is open. Call before the module signs
    // anything: a sale that cannot be journalled must not be signed.
    virtual Status Open() = 0;
    // Makes room on the disk for the record built so far, `growth` more bytes in each
    // file and the closing tags. Call once the record is built and before the module
    // signs it: a sale whose record would not fit is refused instead of lost. A failure
    // leaves the journal usable once there is room again.
    virtual Status ReserveRecord(std::size_t growth) = 0;
    // JournalWrite only collects the text of the record being built; this
    // writes it to the files and flushes them to disk.
    virtual Status CommitRecord() = 0;
    // Drops the text of a record that will not be completed.
    virtual void DiscardRecord() = 0;
    // Closing tag into both files. Safe to call more than once.
    virtual Status JournalClose() = 0;
};

} // namespace kasse
