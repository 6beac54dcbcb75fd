#pragma once

// The module's counters against its journal folder, at every module check. The folder is
// read sparingly: of each S file only its head (the zemParams naming the module) and its
// tail (the module's answer in its last records: the sequence number every answer
// carries, the report number of a report), so that thousands of pairs cost milliseconds.
//
// A module behind its journals (an older copy of its state put back) would hand out
// numbers a second time: it is refused for signing. A module ahead has signed sales the
// journal does not hold (the register stopped between the module's answer and the
// record): the operator hears how many. A module the folder has never seen while it holds
// another's journals (a state file lost, a new module made) is told too.

#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kasse {

// A module as a pair's zemParams name it: identity and certificate as the texts stand in
// the file (the certificate may be empty when it could not be read then).
struct JournalModule
{
    std::string tpId;
    std::string tpIdNo;
    std::string certificate;

    // The same identity, and the same certificate where both are known.
    bool SameModule(const JournalModule& other) const;
    // "KASSESIM 1001"
    std::string Name() const;
};

// The highest numbers one module's records hold in the folder.
struct ModuleTrail
{
    int pairs = 0;
    int earlierPairs = 0;                    // not counting the pair this run writes
    std::uint64_t lastSale = 0;              // 0: no answer of the module found
    std::optional<std::uint64_t> lastReport; // a report answer found in a tail
    std::string saleFile;                    // the file holding lastSale
    std::string reportFile;
    // Every pair's last report is known: found in its tail, or the pair read whole.
    bool reportsKnown = true;
};

struct JournalFolderCounters
{
    ModuleTrail own;
    // Pairs of other modules, and the module of the newest of them.
    int otherPairs = 0;
    std::string newestOtherFile;
    JournalModule newestOther;
    ModuleTrail newestOtherTrail;
};

// Unreadable files and those that are not the register's are passed over; a folder that
// does not exist holds nothing. `currentPair` names the S file this run writes, if any.
JournalFolderCounters ReadJournalCounters(const std::filesystem::path& folder, const JournalModule& module,
                                          const std::string& currentPair = {});

struct ModuleCounters
{
    std::uint64_t sales = 0; // the last sequence number handed out
    std::optional<std::uint64_t> reports;
};

struct CounterCheck
{
    // A failure when the module must not sign: its next number is not above its journal's.
    Status signing;
    std::vector<std::string> notices;
};

CounterCheck CheckModuleCounters(const JournalModule& module, const ModuleCounters& counters,
                                 const JournalFolderCounters& journal);

} // namespace kasse
