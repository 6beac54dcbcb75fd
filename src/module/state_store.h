#pragma once

// The module's state file: one SQLite database, written with synchronous=FULL in one
// transaction per change, so a crash leaves either the old or the new state. The file
// stays locked while it is open. The only file that includes sqlite3.h is
// state_store.cpp.

#include "core/result.h"
#include "module_state.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace kasse {

class StateStore
{
public:
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // A new file, mode 0600; refuses a path that exists.
    static Result<std::unique_ptr<StateStore>> Create(const std::string& path, const ModuleState& state);
    static Result<std::unique_ptr<StateStore>> Open(const std::string& path, ModuleState& state);

    // Writes the counters, the period and the named months in one durable transaction.
    Status Save(const ModuleState& state, const std::vector<std::uint32_t>& months);

private:
    StateStore(sqlite3* db, std::string path);

    sqlite3* m_db;
    std::string m_path;
};

} // namespace kasse
