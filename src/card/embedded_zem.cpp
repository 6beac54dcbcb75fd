#include "embedded_zem.h"

#include <sys/stat.h>

namespace kasse {

namespace {

// Sole owner of its module; it fits the module to the CardProcessor interface by forwarding.
class ZemCard final : public CardProcessor
{
public:
    explicit ZemCard(std::unique_ptr<ZemModule> module) : m_module(std::move(module)) {}
    Bytes Process(const Bytes& command) override { return m_module->Process(command); }
    void Reset() override { m_module->Reset(); }
    Bytes Atr() const override { return ZemModule::Atr(); }

private:
    std::unique_ptr<ZemModule> m_module;
};

bool Exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

EmbeddedReaderProvider::CardFactory EmbeddedZemCard(std::string stateFile, ModuleCreateOptions options)
{
    return [stateFile = std::move(stateFile),
            options = std::move(options)]() -> Result<std::unique_ptr<CardProcessor>> {
        auto module = Exists(stateFile) ? ZemModule::Open(stateFile) : ZemModule::Create(stateFile, options);
        if (!module)
            return Result<std::unique_ptr<CardProcessor>>::FailureOf(module);
        return std::unique_ptr<CardProcessor>(std::make_unique<ZemCard>(std::move(module).value()));
    };
}

std::unique_ptr<EmbeddedReaderProvider> MakeEmbeddedZemProvider(std::string stateFile,
                                                                ModuleCreateOptions options)
{
    return std::make_unique<EmbeddedReaderProvider>(
        EmbeddedZemCard(std::move(stateFile), std::move(options)));
}

} // namespace kasse
