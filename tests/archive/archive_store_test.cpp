// The archive's transaction on a connection that refuses chosen statements: a failure
// undoes what the import stored, and a ROLLBACK that fails too is told with it.

#include "archive/archive_import.h"
#include "archive/archive_store.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace kasse {
namespace {

class RefusingConnection final : public SqlConnection
{
public:
    RefusingConnection(std::set<std::string> refused, std::vector<std::string>& executed)
        : m_refused(std::move(refused)), m_executed(executed)
    {
    }

    SqlDialect Dialect() const override { return SqlDialect::Sqlite; }
    Status Execute(std::string_view sql) override
    {
        m_executed.emplace_back(sql);
        if (m_refused.count(std::string(sql)) > 0)
            return Status::Failure(std::string(sql) + " refused");
        return {};
    }
    Status Run(const SqlStatement&, std::span<const SqlValue>,
               const std::function<void(const SqlRow&)>&) override
    {
        return {};
    }

private:
    std::set<std::string> m_refused;
    std::vector<std::string>& m_executed;
};

TEST(ArchiveImport, AFailedCommitIsRolledBackAndAFailedRollbackToldWithIt)
{
    const struct
    {
        std::set<std::string> refused;
        const char* message;
    } cases[] = {
        {{"COMMIT"}, "COMMIT refused"},
        {{"COMMIT", "ROLLBACK"}, "COMMIT refused (and the rollback failed: ROLLBACK refused)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> executed;
        ArchiveStore store(std::make_unique<RefusingConnection>(c.refused, executed));
        const Result<ImportSummary> imported = ImportJournals(store, {});
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error(), c.message);
        EXPECT_EQ(executed, (std::vector<std::string>{"BEGIN", "COMMIT", "ROLLBACK"}));
    }
}

// Statistics that could not be refreshed cost speed, not data: the import stands and says so.
TEST(ArchiveImport, StatisticsNotRefreshedAreToldInTheImportLine)
{
    ImportSummary summary;
    summary.pairsStored = 1;
    summary.records = 5000;
    EXPECT_EQ(ImportText(summary), "stored 1 journal pair (5000 records)");
    summary.statistics = Status::Failure("ANALYZE refused");
    EXPECT_EQ(ImportText(summary), "stored 1 journal pair (5000 records); the archive's statistics were not "
                                   "refreshed, so lookups may be slow: ANALYZE refused");
}

} // namespace
} // namespace kasse
