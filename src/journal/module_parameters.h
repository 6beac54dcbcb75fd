#pragma once

// The zemParams block that opens both files of every journal pair.

#include "core/bytes.h"
#include "core/journal_sink.h"
#include "core/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace kasse {

// What the journal needs to know of the module, as plain texts (Windows-1252).
// Empty texts are written as empty elements.
struct ModuleParameters
{
    std::string zemVersion;
    std::string tpId;
    std::string tpIdNo;          // decimal
    std::string certificateText; // Base64
};

// Bound by the caller to the module connection; it may read the certificate
// first when none is known yet. Asked once, when a pair is created.
using ModuleParametersSource = std::function<ModuleParameters()>;

// Writes the block to both files; the texts are XML-escaped.
Status WriteModuleParameters(JournalSink& journal, const ModuleParameters& parameters);

} // namespace kasse
