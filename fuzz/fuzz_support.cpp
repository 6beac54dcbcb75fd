/*
 * Gives the fuzz targets a per-process scratch folder and modules whose state can be rolled back.
 * The folder is made when its path is first asked for, and both the input files and the module
 * files are placed in it. A pool creates a module once, keeps that file as the pristine copy and
 * works on a second one, which it overwrites from the first after a set number of uses. Setup
 * failures abort the process with a message.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace kasse::fuzz {

namespace {

std::filesystem::path MakeScratch()
{
    // /dev/shm keeps the module's synchronous writes cheap.
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    // The process id keeps parallel fuzzers apart; a folder left by an earlier process with the
    // same id is removed first.
    std::filesystem::path dir = base / ("kasse-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

struct Scratch
{
    std::filesystem::path dir = MakeScratch();
    ~Scratch()
    {
        // The overload with an error code is used because an exception leaving a destructor would
        // end the process.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Aborting skips static destructors, so the scratch folder stays behind after a failure.
void Die(const std::string& what)
{
    std::fprintf(stderr, "fuzz setup failed: %s\n", what.c_str());
    std::abort();
}

} // namespace

const std::filesystem::path& ScratchDir()
{
    static const Scratch scratch;
    return scratch.dir;
}

std::filesystem::path WriteScratch(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path path = ScratchDir() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        Die("cannot write " + path.string());
    return path;
}

ModulePool::ModulePool(const std::string& name, const ModuleCreateOptions& options, int refreshEvery)
    : m_pristine(ScratchDir() / (name + "-pristine.db")), m_working(ScratchDir() / (name + ".db")),
      m_refreshEvery(refreshEvery)
{
    auto created = ZemModule::Create(m_pristine.string(), options);
    if (!created)
        Die(created.error());
    // Closed, the whole state is in the one file that Restore copies.
    created.value().reset();
    Restore();
}

void ModulePool::Restore()
{
    // The module is closed before its file is replaced, so it cannot write to the new copy.
    m_module.reset();
    // Side files of the old working copy must not be paired with the fresh one. Removing a file
    // that does not exist is no error.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        std::filesystem::remove(m_working.string() + suffix);
    std::filesystem::copy_file(m_pristine, m_working, std::filesystem::copy_options::overwrite_existing);
    auto opened = ZemModule::Open(m_working.string());
    if (!opened)
        Die(opened.error());
    m_module = std::move(opened.value());
    m_uses = 0;
}

ZemModule& ModulePool::Get()
{
    // With refreshEvery at 64, calls 1 to 64 share one copy and call 65 restores. Restore sets the
    // count to 0 and that call is not counted, so the next restore comes at call 130.
    if (++m_uses > m_refreshEvery)
        Restore();
    // Resets the module on each handout, whether or not it was restored. The returned reference is
    // valid only until a later Get restores.
    m_module->Reset();
    return *m_module;
}

} // namespace kasse::fuzz
