#pragma once

// Reading a state file of the earlier format: one SQLite database (application id
// "KZEM", version 1; tables module, totals and container_totals), possibly with a
// write-ahead log or a rollback journal beside it after a crash. The only file that
// includes sqlite3.h is legacy_state.cpp.

#include "core/bytes.h"
#include "core/result.h"
#include "module_state.h"

#include <string>

namespace kasse {

// True when the bytes start like an SQLite database.
bool HasLegacyStateMagic(const Bytes& head);

// Reads the whole state, private key included, from a copy of the file (with its log or
// journal) in a private folder beside it, so that the file itself is never written, and
// refuses a file another process holds open. The failure is the reason alone.
[[nodiscard]] Status ReadLegacyState(const std::string& path, ModuleState& state);

} // namespace kasse
