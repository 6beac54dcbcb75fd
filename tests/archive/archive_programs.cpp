/*
 * Gives the archive tests a fresh SQLite or PostgreSQL archive, reads rows back from it, and runs
 * the programs under test through the shell. Output always passes through files in a scratch
 * folder: a command's after it has ended, the server's while it still runs, because its address is
 * polled from there. A server is started in the background and known afterwards only by its
 * process id, which stopping it relies on.
 */
#include "archive_programs.h"

#include "archive/archive_store.h"
#include "register_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <thread>

namespace kasse::test {

namespace fs = std::filesystem;

std::optional<std::string> EmptyArchive(const std::string& store, const fs::path& folder)
{
    if (store == "sqlite") {
        const std::string file = (folder / "archive.db").string();
        // SQLite may keep a write-ahead log and its index beside the database; left behind, they
        // could bring old content to the new file.
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(file + suffix);
        return file;
    }
    const char* url = std::getenv("KASSE_TEST_POSTGRES");
    if (!url || !*url)
        return std::nullopt;
    auto connection = OpenPostgres(url);
    EXPECT_TRUE(connection) << connection.error();
    if (connection) {
        EXPECT_TRUE((*connection)->Execute("DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public"));
    }
    // After a failed connection the location is still returned, so the test counts as failed and
    // not as skipped.
    return std::string(url);
}

std::vector<std::string> ArchiveRows(const std::string& location, const std::string& sql)
{
    std::vector<std::string> rows;
    auto connection = IsPostgresLocation(location) ? OpenPostgres(location) : OpenSqlite(location);
    EXPECT_TRUE(connection) << connection.error();
    if (!connection)
        return rows;
    const Status ran = (*connection)->Run({"rows", sql.c_str()}, {}, [&](const SqlRow& row) {
        std::string text;
        // A row of 7 and NULL becomes "7|NULL".
        for (std::size_t c = 0; c < row.size(); ++c)
            text += (c == 0 ? "" : "|") + row[c].value_or("NULL");
        rows.push_back(text);
    });
    EXPECT_TRUE(ran) << sql << ": " << ran.error();
    return rows;
}

std::string Quoted(const std::string& text)
{
    // The text itself must hold no single quote, which would end the quoting early.
    return "'" + text + "'";
}

ProgramRun Shell(const std::string& command, const fs::path& scratch)
{
    const fs::path out = scratch / "out.txt";
    const fs::path err = scratch / "err.txt";
    const int status =
        std::system((command + " >" + Quoted(out.string()) + " 2>" + Quoted(err.string())).c_str());
    ProgramRun run;
    // -1 stands for a shell that did not exit by itself, such as one ended by a signal.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    return run;
}

ServeProcess::ServeProcess(std::string verify, fs::path scratch)
    : m_verify(std::move(verify)), m_scratch(std::move(scratch))
{
}

std::string ServeProcess::Start(const std::string& location, const std::string& options)
{
    fs::create_directories(m_scratch);
    const fs::path token = m_scratch / "token";
    const fs::path said = m_scratch / "serve.txt";
    const fs::path pid = m_scratch / "serve.pid";
    WriteText(token, std::string(kHandInToken) + "\n");
    // Not the line of a server before.
    fs::remove(said);
    const std::string command = m_verify + " serve --port 0 --journal " +
                                Quoted((m_scratch / "nowhere").string()) + " --archive " + Quoted(location) +
                                " --hand-in-token-file " + Quoted(token.string()) + " " + options + " 2>" +
                                Quoted(said.string()) + " & echo $! >" + Quoted(pid.string());
    // The 0 is that of the echo, as the server runs on in the background; whether it came up shows
    // only in the loop below.
    EXPECT_EQ(std::system(command.c_str()), 0);
    m_pid = std::stoi(ReadText(pid));
    for (int i = 0; i < 200; ++i) {
        const std::string text = ReadText(said);
        const std::size_t at = text.find("listening on ");
        if (at != std::string::npos && text.find("/verify.php", at) != std::string::npos)
            return text.substr(at + 13, text.find("/verify.php", at) - at - 13);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the server did not start: " << ReadText(said);
    return {};
}

void ServeProcess::Stop()
{
    // Also keeps kill from getting 0, which would signal the test's own process group.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // Signal 0 only asks whether the process exists. The server is the shell's child, not ours, so
    // waitpid cannot be used; the wait ends after about 5 seconds.
    for (int i = 0; i < 100 && ::kill(m_pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_pid = 0;
}

} // namespace kasse::test
