#pragma once

// Shared by the fuzz targets: a private scratch folder in memory-backed storage, files
// written from the input, and modules restored from a pristine copy now and then, so
// that a long run does not drift into a blocked PIN or a full month store.

#include "core/bytes.h"
#include "module/zem_module.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kasse::fuzz {

// Created on first use, removed when the process ends normally.
const std::filesystem::path& ScratchDir();
// Writes the input to a scratch file of that name and returns its path.
std::filesystem::path WriteScratch(const std::string& name, const std::uint8_t* data, std::size_t size);

// One module of fixed options; Get() hands it out and, every `refreshEvery` calls, first
// puts the state file back to how it was created.
class ModulePool
{
public:
    ModulePool(const std::string& name, const ModuleCreateOptions& options, int refreshEvery);
    ZemModule& Get();

private:
    void Restore();

    std::filesystem::path m_pristine;
    std::filesystem::path m_working;
    int m_refreshEvery;
    int m_uses = 0;
    std::unique_ptr<ZemModule> m_module;
};

} // namespace kasse::fuzz
