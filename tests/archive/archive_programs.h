#pragma once

// The archive's programs as its tests run them: a shell command with its output, and
// `kasse-verify serve` on an archive with a hand-in token, on a free loopback port.

#include <filesystem>
#include <string>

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
    std::string Start(const std::string& location);
    void Stop();

private:
    std::string m_verify;
    std::filesystem::path m_scratch;
    int m_pid = 0;
};

} // namespace kasse::test
