#pragma once

// State files in the earlier SQLite format, written the way the module wrote them then
// (write-ahead log, exclusive locking, one transaction per change), so that converting them
// is tested against the real layout.

#include "module/module_state.h"

#include <string>

struct sqlite3;

namespace kasse::test {

// An activated module with a fresh key and certificate, 7 sales in November and December
// 2026, one report, two PIN tries left.
ModuleState LegacyModuleState();

class LegacyStateFile
{
public:
    // Creates the file (it must not exist); pageSize 0 keeps SQLite's default.
    LegacyStateFile(const std::string& path, const ModuleState& state, int pageSize = 0);
    // Closing takes the log into the file and removes it, as a clean end of the module did.
    ~LegacyStateFile();
    LegacyStateFile(const LegacyStateFile&) = delete;
    LegacyStateFile& operator=(const LegacyStateFile&) = delete;

    // One more change, committed into the log (which stays until Close).
    void Run(const std::string& sql);
    void Close();

private:
    sqlite3* m_db = nullptr;
};

// The state file and its log as they are now, copied under another name: what a crash
// of the module would have left.
void CopyAsCrashed(const std::string& from, const std::string& to);

} // namespace kasse::test
