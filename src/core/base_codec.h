#pragma once

// RFC 4648 encodings with the standard alphabets and "=" padding.

#include "bytes.h"

#include <string>

namespace kasse {

std::string Base64Encode(const Bytes& bytes);
std::string Base32Encode(const Bytes& bytes);

} // namespace kasse
