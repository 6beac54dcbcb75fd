/*
 * Tests the outcomes in falling order and returns at the first hit: a run both failed and stopped
 * gives 1, not 130.
 */
#include "exit_status.h"

namespace kasse {

int ExitStatus(const RunOutcome& run)
{
    if (run.failed)
        return exit_status::kFailed;
    if (run.stopped)
        return exit_status::kStopped;
    if (run.refusedActivations > 0)
        return exit_status::kActivationRefused;
    if (run.unsignedSales > 0)
        return exit_status::kUnsignedSale;
    return exit_status::kOk;
}

} // namespace kasse
