#pragma once

// The libraries speak Windows-1252; the screen speaks QString.

#include "core/bytes.h"

#include <QString>

#include <string_view>

namespace kasse {

QString FromCp1252(std::string_view text);
// Characters Windows-1252 cannot hold get their nearest letter.
Cp1252 ToCp1252(const QString& text);

} // namespace kasse
