#include "module/zem_module.h"
#include "module_test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sys/stat.h>

namespace kasse {
namespace {

using test::Cat;
using test::Command;
using test::Container;
using test::Data;
using test::H;
using test::Sw;

const Bytes kSelect = H("00 A4 04 00 08 D2 76 00 01 48 5A 45 4D");

void Sql(const std::string& file, const std::string& statement)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

void CreateModule(const std::string& file, bool activated = true)
{
    ModuleCreateOptions options;
    options.activated = activated;
    auto module = ZemModule::Create(file, options);
    ASSERT_TRUE(module.ok()) << module.error();
}

class StateFileTest : public ::testing::Test
{
protected:
    test::TempDir m_dir;
};

TEST_F(StateFileTest, NewFileIsPrivateAndAnExistingOneIsNeverOverwritten)
{
    const std::string file = m_dir.File("m.db");
    CreateModule(file);
    struct stat info = {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::ofstream(m_dir.File("other.txt")) << "keep me";
    for (const std::string& existing : {file, m_dir.File("other.txt")}) {
        auto again = ZemModule::Create(existing, ModuleCreateOptions{});
        ASSERT_FALSE(again.ok());
        EXPECT_NE(again.error().find("already exists"), std::string::npos) << again.error();
    }
    std::ifstream kept(m_dir.File("other.txt"));
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(StateFileTest, CreateRefusesOptionsItCannotHonour)
{
    const struct
    {
        const char* name;
        ModuleCreateOptions options;
    } cases[] = {
        {"generation 3", {3}},
        {"empty tpId", {2, ""}},
        {"tpId of 17 characters", {2, "ABCDEFGHIJKLMNOPQ"}},
        {"tpId with a blank", {2, "AB CD"}},
        {"PIN of five digits", {2, "X", 1, "12345"}},
        {"PIN with a letter", {2, "X", 1, "12345a"}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ZemModule::Create(m_dir.File("x.db"), c.options).ok()) << c.name;
        EXPECT_FALSE(std::ifstream(m_dir.File("x.db")).good()) << c.name << ": no file left behind";
    }
}

TEST_F(StateFileTest, EverythingCountedSurvivesReopening)
{
    const std::string file = m_dir.File("m.db");
    CreateModule(file);
    Bytes report;
    Bytes status;
    {
        auto module = ZemModule::Open(file);
        ASSERT_TRUE(module.ok()) << module.error();
        (*module)->Process(kSelect);
        for (const char* date : {"20261130", "20261201"})
            EXPECT_EQ(Sw((*module)->Process(Command(
                          0x80, 0x40, 0, 0, test::SaleRequest({Container(1, 119, 0, H("19 00"))}, date)))),
                      sw::kOk);
        (*module)->Process(Command(0x80, 0x42, 0x01, 0, test::ReportDateTime()));
        EXPECT_EQ(Sw((*module)->Process(
                      Command(0x80, 0x40, 0, 0, test::SaleRequest({Container(2, 50, 10, H("07 00"))})))),
                  sw::kOk);
        report = Data((*module)->Process(
            Command(0x80, 0x42, 0x03, 0, Cat({test::ReportDateTime(), H("D0 03 20 26 01 D1 03 20 26 12")}))));
        status = (*module)->Process(H("00 CA 01 F1 00"));
    }
    auto module = ZemModule::Open(file);
    ASSERT_TRUE(module.ok()) << module.error();
    (*module)->Process(kSelect);
    const Bytes again = Data((*module)->Process(
        Command(0x80, 0x42, 0x03, 0, Cat({test::ReportDateTime(), H("D0 03 20 26 01 D1 03 20 26 12")}))));
    // Same report but for the report number (D5 at bytes 19-22) and the signature.
    ASSERT_EQ(again.size(), report.size());
    const std::size_t reportNo = 3 + 10 + 6 + 2;
    EXPECT_EQ(Bytes(again.begin(), again.begin() + reportNo),
              Bytes(report.begin(), report.begin() + reportNo));
    EXPECT_EQ(again[reportNo + 3], report[reportNo + 3] + 1);
    EXPECT_EQ(Bytes(again.begin() + reportNo + 4, again.end() - 48),
              Bytes(report.begin() + reportNo + 4, report.end() - 48));
    const Bytes statusAgain = (*module)->Process(H("00 CA 01 F1 00"));
    EXPECT_EQ(Bytes(statusAgain.begin(), statusAgain.begin() + 40),
              Bytes(status.begin(), status.begin() + 40));

    // The open period holds only the sale after the signed closing.
    const std::vector<Tlv> period =
        test::Elements(Data((*module)->Process(Command(0x80, 0x42, 0x02, 0, test::ReportDateTime()))));
    ASSERT_EQ(period.size(), 8u);
    EXPECT_EQ(period[4].tag, 0xD2);
    EXPECT_EQ(period[4].value, H("00 00 00 03"));
    EXPECT_EQ(period[7].tag, 0xE2);
}

TEST_F(StateFileTest, OpenRefusesMissingForeignCorruptAndBusyFiles)
{
    const std::string good = m_dir.File("good.db");
    CreateModule(good);
    const std::string other = m_dir.File("other.db");
    CreateModule(other);

    std::ofstream(m_dir.File("text.db")) << "this is not a module";
    std::ofstream(m_dir.File("empty.db")).flush();
    Sql(m_dir.File("foreign.db"), "CREATE TABLE t(a); INSERT INTO t VALUES(1);");

    auto copy = [this, &good](const std::string& name, const std::string& damage) {
        const std::string file = m_dir.File(name);
        std::ifstream in(good, std::ios::binary);
        std::ofstream(file, std::ios::binary) << in.rdbuf();
        Sql(file, damage);
        return file;
    };
    const std::string otherCertificate = [&] {
        sqlite3* db = nullptr;
        sqlite3_open(other.c_str(), &db);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT hex(value) FROM module WHERE key = 'certificate'", -1, &s, nullptr);
        sqlite3_step(s);
        std::string hex = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return hex;
    }();

    const struct
    {
        std::string file;
        const char* reason;
    } cases[] = {
        {m_dir.File("missing.db"), "cannot be opened"},
        {m_dir.File("text.db"), "not a module state file"},
        {m_dir.File("empty.db"), "not a module state file"},
        {m_dir.File("foreign.db"), "not a module state file"},
        {m_dir.File(""), "not a regular file"},
        {copy("app.db", "PRAGMA application_id = 1"), "not a module state file"},
        {copy("version.db", "PRAGMA user_version = 9"), "version 9"},
        {copy("seq.db", "UPDATE module SET value = 'x' WHERE key = 'seq_no'"), "seq_no"},
        {copy("life.db", "UPDATE module SET value = 9 WHERE key = 'lifecycle'"), "lifecycle"},
        {copy("nokey.db", "DELETE FROM module WHERE key = 'private_key'"), "private_key"},
        {copy("key.db", "UPDATE module SET value = x'3003020100' WHERE key = 'private_key'"), "private key"},
        {copy("cert.db", "UPDATE module SET value = x'" + otherCertificate + "' WHERE key = 'certificate'"),
         "does not belong"},
        {copy("row.db", "INSERT INTO container_totals VALUES(202613, 1, 5, 0, x'1900', 0, 1)"), "container"},
        {copy("period.db", "DELETE FROM totals WHERE scope = 0"), "period"},
    };
    for (const auto& c : cases) {
        auto module = ZemModule::Open(c.file);
        ASSERT_FALSE(module.ok()) << c.file;
        EXPECT_NE(module.error().find(c.reason), std::string::npos) << module.error();
        EXPECT_NE(module.error().find(c.file), std::string::npos) << module.error();
    }

    auto first = ZemModule::Open(good);
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = ZemModule::Open(good);
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
}

} // namespace
} // namespace kasse
