#pragma once

// kasse-cli's exit status, as kasse-cli(1) and docs/reliability.md list it.

namespace kasse {

namespace exit_status {
inline constexpr int kOk = 0;
// A command failed (its line is named), the register could not start, the module was
// refused for signing, or the journal could not be closed.
inline constexpr int kFailed = 1;
// A bad command line or an unreadable script.
inline constexpr int kUsage = 2;
// A sale of the run closed unsigned: the module did not sign it (it is journalled without
// a signature).
inline constexpr int kUnsignedSale = 3;
// The module refused an activation: a wrong or blocked transport PIN.
inline constexpr int kActivationRefused = 4;
// Stopped by SIGINT, SIGTERM, SIGHUP or SIGPIPE.
inline constexpr int kStopped = 130;
} // namespace exit_status

struct RunOutcome
{
    bool failed = false;
    bool stopped = false;
    int unsignedSales = 0;
    int refusedActivations = 0;
};

// The most serious of what happened: a failure, then a stop, then a refused activation,
// then an unsigned sale.
int ExitStatus(const RunOutcome& run);

} // namespace kasse
