#pragma once

// Where encoders hand their journal text. The journal subsystem implements it.

#include "result.h"

#include <string_view>

namespace kasse {

enum JournalFiles : int
{
    kJournalS = 1, // encoded records
    kJournalL = 2, // plain records
    kJournalBoth = 3,
};

class JournalSink
{
public:
    virtual ~JournalSink() = default;
    virtual Status JournalWrite(int files, std::string_view text) = 0;
};

// The pieces of one record written in turn: the first failure is kept, for the caller
// to check once when the record is committed rather than after every piece.
class RecordText
{
public:
    explicit RecordText(JournalSink& sink) : m_sink(sink) {}

    void Write(int files, std::string_view text) { Keep(m_sink.JournalWrite(files, text)); }
    void Keep(const Status& status)
    {
        if (m_written && !status)
            m_written = status;
    }
    [[nodiscard]] const Status& Written() const { return m_written; }

private:
    JournalSink& m_sink;
    Status m_written;
};

} // namespace kasse
