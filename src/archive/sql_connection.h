#pragma once

// The one seam between the archive and a database: a connection that runs statements
// with their values bound as parameters ($1, $2, ... in the text), never spliced into
// it. Each statement is prepared once per connection under its name. SQLite lives in
// sqlite_connection.cpp and PostgreSQL (libpq) in pg_connection.cpp, nowhere else.

#include "core/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kasse {

using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;

// A row's columns as text (integers in decimal); none for NULL.
using SqlRow = std::vector<std::optional<std::string>>;

struct SqlStatement
{
    const char* name; // unique per text
    const char* text;
};

enum class SqlDialect
{
    Sqlite,
    Postgres,
};

class SqlConnection
{
public:
    virtual ~SqlConnection() = default;

    virtual SqlDialect Dialect() const = 0;
    // Statements without parameters: schema, BEGIN, COMMIT.
    [[nodiscard]] virtual Status Execute(std::string_view sql) = 0;
    // Runs a statement; `onRow` sees each row in turn.
    [[nodiscard]] virtual Status Run(const SqlStatement& statement, std::span<const SqlValue> values,
                                     const std::function<void(const SqlRow&)>& onRow) = 0;
};

// Opens (or creates) an SQLite file.
Result<std::unique_ptr<SqlConnection>> OpenSqlite(const std::string& path);
// A libpq connection string: "postgresql://..." or "host=... dbname=...".
Result<std::unique_ptr<SqlConnection>> OpenPostgres(const std::string& conninfo);

// The integer of a column; none for NULL or text that is no integer.
std::optional<std::int64_t> SqlInt(const SqlRow& row, std::size_t column);
std::string SqlText(const SqlRow& row, std::size_t column);

} // namespace kasse
