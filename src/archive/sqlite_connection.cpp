// The archive's SQLite side: the only file that includes sqlite3.h.

#include "sql_connection.h"

#include <sqlite3.h>

#include <map>

namespace kasse {

namespace {

struct StatementDeleter
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct DatabaseDeleter
{
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// A compiled statement kept for reuse, with the table that leads from a value's position to
// SQLite's own parameter index.
struct Prepared
{
    StatementHandle handle;
    std::vector<int> slots; // slot of $1, $2, ... (0: not in the text)
};

class SqliteConnection final : public SqlConnection
{
public:
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}

    SqlDialect Dialect() const override { return SqlDialect::Sqlite; }

    Status Execute(std::string_view sql) override
    {
        char* message = nullptr;
        const std::string text(sql);
        if (sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // The message belongs to SQLite and must be freed, so it is copied first.
            const std::string error = message ? message : sqlite3_errmsg(m_db.get());
            sqlite3_free(message);
            return Status::Failure("SQLite: " + error);
        }
        return {};
    }

    // Rows are stepped one at a time and handed out as they come, so a failure midway can follow
    // rows `onRow` has already seen.
    Status Run(const SqlStatement& statement, std::span<const SqlValue> values,
               const std::function<void(const SqlRow&)>& onRow) override
    {
        auto prepared = Prepare(statement);
        if (!prepared)
            return Status::FailureOf(prepared);
        sqlite3_stmt* s = (*prepared)->handle.get();
        // SQLite refuses to bind to a statement still in the middle of its rows, as an exception
        // out of `onRow` would leave it. Clearing then turns parameters without a value into NULL
        // instead of the last run's value.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        const std::vector<int>& slots = (*prepared)->slots;
        for (std::size_t i = 0; i < values.size() && i < slots.size(); ++i) {
            const int slot = slots[i];
            if (slot == 0)
                continue;
            // SQLITE_STATIC makes SQLite read the caller's string in place. That holds because
            // `values` outlives the stepping, and the next run clears the bindings before it
            // steps.
            int rc = SQLITE_OK;
            if (const auto* number = std::get_if<std::int64_t>(&values[i]))
                rc = sqlite3_bind_int64(s, slot, *number);
            else if (const auto* text = std::get_if<std::string>(&values[i]))
                rc = sqlite3_bind_text(s, slot, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
            else
                rc = sqlite3_bind_null(s, slot);
            if (rc != SQLITE_OK)
                return Failure(statement);
        }
        SqlRow row;
        while (true) {
            const int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                // The message is taken before the reset, since a later call on the database may
                // replace it.
                const Status failed = Failure(statement);
                sqlite3_reset(s);
                return failed;
            }
            const int columns = sqlite3_column_count(s);
            row.assign(static_cast<std::size_t>(columns), std::nullopt);
            for (int c = 0; c < columns; ++c) {
                // Asked before the text is fetched, because the conversion to text can change the
                // type SQLite reports.
                if (sqlite3_column_type(s, c) == SQLITE_NULL)
                    continue;
                // The text comes before the byte count: fetching it converts the value, and
                // sqlite3_column_bytes then counts the converted form. The integer 42 arrives as
                // "42" with 2 bytes.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                row[static_cast<std::size_t>(c)] =
                    std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
            }
            // The callback may run other statements on this connection but not this one: both
            // would share one handle, and the inner run would reset the rows being read here.
            if (onRow)
                onRow(row);
        }
        sqlite3_reset(s);
        return {};
    }

private:
    // The pointer stays good while the connection lives, since a map does not move its entries
    // when others are added. A statement that fails to compile is not kept and is tried again next
    // time.
    Result<Prepared*> Prepare(const SqlStatement& statement)
    {
        const auto found = m_prepared.find(statement.name);
        if (found != m_prepared.end())
            return &found->second;
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(m_db.get(), statement.text, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
            SQLITE_OK)
            return Result<Prepared*>::Failure("SQLite: " + std::string(statement.name) + ": " +
                                              sqlite3_errmsg(m_db.get()));
        Prepared prepared{StatementHandle(raw), {}};
        // SQLite treats $1 and $2 as names and numbers them by first appearance. A text with $2
        // ahead of $1 gives the slots 2, 1, so the first value still reaches $1.
        const int count = sqlite3_bind_parameter_count(raw);
        for (int n = 1; n <= count; ++n) {
            const std::string name = "$" + std::to_string(n);
            prepared.slots.push_back(sqlite3_bind_parameter_index(raw, name.c_str()));
        }
        return &m_prepared.emplace(statement.name, std::move(prepared)).first->second;
    }

    Status Failure(const SqlStatement& statement)
    {
        return Status::Failure("SQLite: " + std::string(statement.name) + ": " + sqlite3_errmsg(m_db.get()));
    }

    // Declared before the statements so that it is destroyed after them: sqlite3_close refuses to
    // close a database that still has unfinalized statements.
    std::unique_ptr<sqlite3, DatabaseDeleter> m_db;
    std::map<std::string, Prepared, std::less<>> m_prepared;
};

} // namespace

Result<std::unique_ptr<SqlConnection>> OpenSqlite(const std::string& path)
{
    using R = Result<std::unique_ptr<SqlConnection>>;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually gives a handle even when opening fails; it carries the error message and
    // still has to be closed, so it is owned before the result is looked at.
    std::unique_ptr<sqlite3, DatabaseDeleter> db(raw);
    if (rc != SQLITE_OK)
        return R::Failure(path + ": " + (raw ? sqlite3_errmsg(raw) : "cannot be opened"));
    sqlite3_busy_timeout(raw, 10000);
    // Opened without SQLite's mutex, the connection must not be used by two threads at once.
    auto connection = std::make_unique<SqliteConnection>(db.release());
    // Several readers beside one importer; a crash loses at most the last import, never
    // the file.
    if (Status s = connection->Execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                                       "PRAGMA foreign_keys=ON;");
        !s)
        return R::Failure(path + ": " + s.error(), s.local());
    return std::unique_ptr<SqlConnection>(std::move(connection));
}

} // namespace kasse
