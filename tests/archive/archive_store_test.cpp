// The archive's transactions on a connection that refuses chosen statements: each pair is
// stored in a transaction of its own, so a pair the archive cannot take is told with the
// reason and never keeps the next one out; a ROLLBACK that fails too is told with it.

#include "archive/archive_import.h"
#include "archive/archive_store.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kasse {
namespace {

// Answers what storing a pair asks (a new pair's id) and refuses the first `times` runs of
// chosen statements.
class RefusingConnection final : public SqlConnection
{
public:
    RefusingConnection(std::map<std::string, int> refused, std::vector<std::string>& executed)
        : m_refused(std::move(refused)), m_executed(executed)
    {
    }

    SqlDialect Dialect() const override { return SqlDialect::Sqlite; }
    Status Execute(std::string_view sql) override
    {
        m_executed.emplace_back(sql);
        if (auto refused = m_refused.find(std::string(sql));
            refused != m_refused.end() && refused->second > 0) {
            --refused->second;
            return Status::Failure(std::string(sql) + " refused");
        }
        return {};
    }
    Status Run(const SqlStatement& statement, std::span<const SqlValue>,
               const std::function<void(const SqlRow&)>& onRow) override
    {
        if (std::string(statement.name) == "add_pair" && onRow)
            onRow({std::to_string(++m_pairs)});
        return {};
    }

private:
    std::map<std::string, int> m_refused;
    std::vector<std::string>& m_executed;
    int m_pairs = 0;
};

JournalBatch TwoPairs()
{
    JournalBatch batch;
    for (const char* name : {"261214XMLExpBak01", "261214XMLExpBak02"}) {
        PendingPair pair;
        pair.pair.name = name;
        pair.pair.digest = std::string(name) + "-digest";
        batch.pairs.push_back(pair);
    }
    return batch;
}

TEST(ArchiveImport, APairTheStoreRefusesIsToldAndTheNextIsStored)
{
    const struct
    {
        std::map<std::string, int> refused;
        const char* why;
    } cases[] = {
        {{{"COMMIT", 1}}, "COMMIT refused"},
        {{{"COMMIT", 1}, {"ROLLBACK", 1}}, "COMMIT refused (and the rollback failed: ROLLBACK refused)"},
        {{{"BEGIN IMMEDIATE", 1}}, "BEGIN IMMEDIATE refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> executed;
        ArchiveStore store(std::make_unique<RefusingConnection>(c.refused, executed));
        const ImportSummary summary = StoreJournals(store, TwoPairs());
        ASSERT_EQ(summary.pairs.size(), 2u);
        EXPECT_EQ(summary.pairs[0].outcome, PairStored::NotStored);
        EXPECT_EQ(summary.pairs[0].why, c.why);
        EXPECT_EQ(summary.pairs[1].outcome, PairStored::New);
        EXPECT_EQ(summary.pairs[1].why, "");
        EXPECT_EQ(executed.back(), "COMMIT");
        EXPECT_EQ(ImportText(summary), "stored 1 journal pair (0 records); 1 pair not stored");
        // What a register is told names neither statement nor database.
        const std::string answer = HandInAnswerJson(summary);
        EXPECT_NE(answer.find("\"verdict\":\"not-stored\""), std::string::npos) << answer;
        EXPECT_EQ(answer.find("refused"), std::string::npos) << answer;
    }
}

// Statistics that could not be refreshed cost speed, not data: the import stands and says so.
TEST(ArchiveImport, StatisticsNotRefreshedAreToldInTheImportLine)
{
    ImportSummary summary;
    summary.pairs.push_back({"261214XMLExpBak01", "", "", PairStored::New, 5000, 0, 0, ""});
    EXPECT_EQ(ImportText(summary), "stored 1 journal pair (5000 records)");
    summary.statistics = Status::Failure("ANALYZE refused");
    EXPECT_EQ(ImportText(summary), "stored 1 journal pair (5000 records); the archive's statistics were not "
                                   "refreshed, so lookups may be slow: ANALYZE refused");
    // The register learns that lookups may be slow, not the database's words.
    const std::string answer = HandInAnswerJson(summary);
    EXPECT_NE(answer.find("statistics were not refreshed"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("ANALYZE"), std::string::npos) << answer;
}

} // namespace
} // namespace kasse
