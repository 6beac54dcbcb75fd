#pragma once

// Readers of the operating system's PC/SC service.

#include "card_monitor_log.h"
#include "reader.h"

#include <functional>
#include <memory>
#include <string>

namespace kasse {

// Where a listing of the readers tells what the service answered when it listed none:
// not running (reader information) or a failure, each with its code.
using ReaderListingNote = std::function<void(const std::string& text, CardMonColour colour)>;

// Contributes no readers while the service is not running or has none attached; a
// restarted service is picked up again at the next listing.
std::unique_ptr<ReaderProvider> MakePcscProvider(ReaderListingNote note = {});

} // namespace kasse
