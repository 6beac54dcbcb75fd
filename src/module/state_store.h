#pragma once

// The module's state file (layout in state_format.h): the identity written once, the
// changing state in two slots. A save overwrites the older slot in place and flushes it
// (one write, one fdatasync), so a crash at any byte leaves the old or the new state. A
// slot too small for the state (more months) gets the file rewritten whole with larger
// slots: written beside it, flushed, renamed over it, the folder flushed. The file stays
// locked (flock) while it is open.
//
// A file of the earlier SQLite format is read from a copy, so it is never changed while
// it is read, and converted the same way; the old file stays until the new one is durable.
// A file that is refused stays byte for byte as it was.

#include "core/result.h"
#include "module_state.h"
#include "state_format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kasse {

// Checks a state read from a file before anything is written (the key against the certificate).
using StateCheck = std::function<Status(const ModuleState&)>;

class StateStore
{
public:
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // A new file, mode 0600; refuses a path that exists. The file appears whole or not at all.
    [[nodiscard]] static Result<std::unique_ptr<StateStore>> Create(const std::string& path,
                                                                    const ModuleState& state);
    // Reads the state into `state`; converts a file of the SQLite format once `check` accepts it.
    [[nodiscard]] static Result<std::unique_ptr<StateStore>> Open(const std::string& path, ModuleState& state,
                                                                  const StateCheck& check = {});

    // Makes the counters, the period and the months durable; on failure the file still holds
    // the state of the last save that succeeded.
    [[nodiscard]] Status Save(const ModuleState& state);

private:
    class File;
    StateStore(std::string path, std::string realPath, std::unique_ptr<File> file, DecodedState decoded);

    [[nodiscard]] Status Grow(const ModuleState& state, std::size_t slotSize);

    std::string m_path;     // as given, for messages
    std::string m_realPath; // what a rewrite replaces (a link is followed)
    std::unique_ptr<File> m_file;
    StateLayout m_layout;
    Bytes m_identityBlock;
    int m_slot = 0;
    std::uint64_t m_saveNumber = 0;
    bool m_folderPending = false; // a rewrite is in place but the folder not yet flushed
};

} // namespace kasse
