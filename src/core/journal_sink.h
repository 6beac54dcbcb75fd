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

} // namespace kasse
