#pragma once

// The signals that end kasse-cli between two commands: SIGINT (Ctrl-C), SIGTERM, SIGHUP
// (the terminal closed, an ssh link dropped) and SIGPIPE (standard output went away, as in
// `kasse-cli ... | head`). Each only sets a flag: the command in hand ends as it would
// (a sale being cashed out is signed and journalled, or closed as failed), then the
// program stops and closes its journal pair.

namespace kasse {

// Installed without SA_RESTART, so that a read waiting for the next command returns.
void InstallStopSignals();
bool StopRequested();

} // namespace kasse
