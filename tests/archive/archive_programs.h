#pragma once

// The archive's programs as its tests run them: a shell command with its output, and
// `kasse-verify serve` on an archive with a hand-in token, on a free loopback port.

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kasse::test {

struct ProgramRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `command` with sh, its output kept in files of `scratch`.
ProgramRun Shell(const std::string& command, const std::filesystem::path& scratch);

std::string Quoted(const std::string& text);

inline constexpr const char* kHandInToken = "a-hand-in-token-of-the-test";

// An empty archive of the store a test is given ("sqlite": a file in `folder`,
// "postgresql": the private database of tests/support/with-postgres, emptied); none when
// there is no such database.
std::optional<std::string> EmptyArchive(const std::string& store, const std::filesystem::path& folder);
// Rows of a query on the archive, columns joined with "|", NULL as NULL.
std::vector<std::string> ArchiveRows(const std::string& location, const std::string& sql);

// A test on an empty archive of the store its parameter names, "sqlite" or "postgresql"
// (skipped without the private database).
class ArchiveTest : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        const auto empty = EmptyArchive(GetParam(), dir.File(""));
        if (!empty)
            GTEST_SKIP() << "no private PostgreSQL (run under tests/support/with-postgres)";
        location = *empty;
    }
    std::vector<std::string> Rows(const std::string& sql) { return ArchiveRows(location, sql); }

    TempDir dir;
    std::string location;
};

// kasse-verify serve --archive LOCATION with kHandInToken; stopped with SIGTERM at the
// latest when the object goes.
class ServeProcess
{
public:
    ServeProcess(std::string verify, std::filesystem::path scratch);
    ~ServeProcess() { Stop(); }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // Its base address ("http://127.0.0.1:PORT"); empty (and the test failed) when it did
    // not start.
    // OPTIONS go to the command line as they stand.
    std::string Start(const std::string& location, const std::string& options = "");
    void Stop();

private:
    std::string m_verify;
    std::filesystem::path m_scratch;
    int m_pid = 0;
};

} // namespace kasse::test
