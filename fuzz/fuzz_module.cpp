// The module's command processor. The input is a run of commands, each one length byte
// and that many bytes; a length of 0 is a card reset. The first byte picks the module:
// bit 0 activated, bit 1 generation 1, bit 2 debug hash.

#include "fuzz_support.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

kasse::fuzz::ModulePool& Pool(std::uint8_t variant)
{
    static std::array<std::unique_ptr<kasse::fuzz::ModulePool>, 8> pools;
    auto& pool = pools[variant & 7u];
    if (!pool) {
        kasse::ModuleCreateOptions options;
        options.activated = (variant & 1u) != 0;
        options.generation = (variant & 2u) != 0 ? 1 : 2;
        options.debugHash = (variant & 4u) != 0;
        pool =
            std::make_unique<kasse::fuzz::ModulePool>("module" + std::to_string(variant & 7u), options, 64);
    }
    return *pool;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    kasse::ZemModule& module = Pool(data[0]).Get();
    std::size_t pos = 1;
    while (pos < size) {
        const std::size_t length = data[pos++];
        if (length == 0) {
            module.Reset();
            continue;
        }
        const std::size_t end = pos + length > size ? size : pos + length;
        const kasse::Bytes command(data + pos, data + end);
        pos = end;
        const kasse::Bytes response = module.Process(command);
        // Every answer ends with a status word.
        if (response.size() < 2)
            std::abort();
    }
    return 0;
}
