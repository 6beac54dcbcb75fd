#pragma once

// Why a receipt could not be read, in the reader's language. The checks say it in
// English, put together from a fixed set of phrases (an element and its byte, what is
// wrong with it, where it stands); each phrase has its German form here.

#include <optional>
#include <string>
#include <string_view>

namespace kasse {

// The German of a reason of the receipt check (receipt_check.h), numbers and element
// tags kept; none when a part of it is no known phrase.
std::optional<std::string> GermanReason(std::string_view english);

} // namespace kasse
