#pragma once

// The archive's schema as an auditor reads it: typed columns, CHECK constraints, a view
// per question (sales, daily totals, gaps, reports, identities claimed twice), and a
// comment on every table, view and column. One description gives the statements for both
// stores: PostgreSQL takes the comments as COMMENT ON, SQLite keeps them in the text of
// its CREATE statements (what `.schema` shows).

#include "sql_connection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kasse {

inline constexpr std::int64_t kArchiveSchemaVersion = 2;

// Every statement that makes the schema of the current version on an empty database.
std::vector<std::string> ArchiveSchemaStatements(SqlDialect dialect);

// The tables of the current version, in the order they can be dropped.
std::vector<std::string> ArchiveTables();

} // namespace kasse
