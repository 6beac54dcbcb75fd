#pragma once

// Readers of the operating system's PC/SC service.

#include "reader.h"

#include <memory>

namespace kasse {

// Contributes no readers while the service is not running or has none attached; a
// restarted service is picked up again at the next listing.
std::unique_ptr<ReaderProvider> MakePcscProvider();

} // namespace kasse
