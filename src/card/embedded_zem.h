#pragma once

// The built-in reader holding the program's own security module.

#include "embedded_provider.h"
#include "module/zem_module.h"

#include <memory>
#include <string>

namespace kasse {

// The module lives in `stateFile`; when the file does not exist yet it is created on
// first use with `options` (personalised, waiting for its transport PIN by default).
EmbeddedReaderProvider::CardFactory EmbeddedZemCard(std::string stateFile, ModuleCreateOptions options);
std::unique_ptr<EmbeddedReaderProvider> MakeEmbeddedZemProvider(std::string stateFile,
                                                                ModuleCreateOptions options);

} // namespace kasse
