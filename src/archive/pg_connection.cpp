// The archive's PostgreSQL side: the only file that includes libpq-fe.h.

#include "sql_connection.h"

#include <libpq-fe.h>

#include <set>

namespace kasse {

namespace {

// PQconnectdb hands back an object for a failed connection too, and that one also has to go
// through PQfinish.
struct ConnDeleter
{
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultDeleter
{
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

// libpq ends its messages with a newline, which would break up the failure text built around them;
// null gives an empty text.
std::string Trimmed(const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

class PostgresConnection final : public SqlConnection
{
public:
    explicit PostgresConnection(PGconn* conn) : m_conn(conn) {}

    SqlDialect Dialect() const override { return SqlDialect::Postgres; }

    // PQexec takes several statements in one string, stops at the first that fails and returns the
    // last result it got. The copy into a string supplies the terminating zero a string_view may
    // lack. A null result counts as a fatal error in PQresultStatus, so it needs no check of its
    // own.
    Status Execute(std::string_view sql) override
    {
        const std::string text(sql);
        const PgResult result(PQexec(m_conn.get(), text.c_str()));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return Status::Failure("PostgreSQL: " + Trimmed(PQresultErrorMessage(result.get())));
        return {};
    }

    Status Run(const SqlStatement& statement, std::span<const SqlValue> values,
               const std::function<void(const SqlRow&)>& onRow) override
    {
        // The name alone decides whether a statement is prepared: a second text under a used name
        // would run the first one.
        if (!m_prepared.contains(statement.name)) {
            const PgResult prepared(PQprepare(m_conn.get(), statement.name, statement.text, 0, nullptr));
            if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
                return Status::Failure("PostgreSQL: " + std::string(statement.name) + ": " +
                                       Trimmed(PQresultErrorMessage(prepared.get())));
            // Noted only after success, so a statement that failed to prepare is tried again on
            // its next run.
            m_prepared.insert(statement.name);
        }
        // Values go as text; the server reads them by the parameter's type.
        std::vector<std::string> texts(values.size());
        // A pointer left null is sent as NULL, which is how the monostate value travels. The texts
        // are sized beforehand and never grow, so the pointers into them hold until the call
        // below.
        std::vector<const char*> pointers(values.size(), nullptr);
        std::vector<int> lengths(values.size(), 0);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (const auto* number = std::get_if<std::int64_t>(&values[i]))
                texts[i] = std::to_string(*number);
            else if (const auto* text = std::get_if<std::string>(&values[i]))
                texts[i] = *text;
            else
                continue;
            pointers[i] = texts[i].c_str();
            lengths[i] = static_cast<int>(texts[i].size());
        }
        // The null formats mark each parameter as text, and the closing 0 asks for the answer as
        // text too.
        const PgResult result(PQexecPrepared(m_conn.get(), statement.name, static_cast<int>(values.size()),
                                             pointers.data(), lengths.data(), nullptr, 0));
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            return Status::Failure("PostgreSQL: " + std::string(statement.name) + ": " +
                                   Trimmed(PQresultErrorMessage(result.get())));
        // The whole answer is in memory before the first row is handed out, so `onRow` may run
        // further statements on this connection. The row is reused, so a callback that keeps it
        // must copy it.
        if (status == PGRES_TUPLES_OK && onRow) {
            const int rows = PQntuples(result.get());
            const int columns = PQnfields(result.get());
            SqlRow row;
            for (int r = 0; r < rows; ++r) {
                row.assign(static_cast<std::size_t>(columns), std::nullopt);
                for (int c = 0; c < columns; ++c) {
                    // PQgetvalue gives an empty string for NULL as well; only this test keeps the
                    // two apart.
                    if (!PQgetisnull(result.get(), r, c))
                        row[static_cast<std::size_t>(c)] =
                            std::string(PQgetvalue(result.get(), r, c),
                                        static_cast<std::size_t>(PQgetlength(result.get(), r, c)));
                }
                onRow(row);
            }
        }
        return {};
    }

private:
    // Prepared statements live in the server's session, so the set of names is valid just as long
    // as this connection.
    std::unique_ptr<PGconn, ConnDeleter> m_conn;
    std::set<std::string, std::less<>> m_prepared;
};

} // namespace

Result<std::unique_ptr<SqlConnection>> OpenPostgres(const std::string& conninfo)
{
    using R = Result<std::unique_ptr<SqlConnection>>;
    // Held by the deleter from the start, so each early return below closes it; release() later
    // passes it to the PostgresConnection.
    std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdb(conninfo.c_str()));
    if (!conn)
        return R::Failure("PostgreSQL: out of memory");
    if (PQstatus(conn.get()) != CONNECTION_OK)
        return R::Failure("PostgreSQL: " + Trimmed(PQerrorMessage(conn.get())));
    // Texts are stored in UTF-8 whatever the server's default.
    if (PQsetClientEncoding(conn.get(), "UTF8") != 0)
        return R::Failure("PostgreSQL: the connection does not take UTF-8");
    auto connection = std::make_unique<PostgresConnection>(conn.release());
    // Dates, times and timestamps read back alike whatever the server's defaults.
    if (Status s = connection->Execute(
            "SET client_min_messages = warning; SET DateStyle = ISO; SET TimeZone = 'UTC'");
        !s)
        return R::FailureOf(s);
    return std::unique_ptr<SqlConnection>(std::move(connection));
}

} // namespace kasse
