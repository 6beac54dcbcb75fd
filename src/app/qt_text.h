#pragma once

// The libraries speak Windows-1252; the screen speaks QString.

#include "core/bytes.h"

#include <QString>
#include <QStringList>

#include <string_view>

namespace kasse {

QString FromCp1252(std::string_view text);
// Characters Windows-1252 cannot hold get their nearest letter.
Cp1252 ToCp1252(const QString& text);

// A text of the language file with %1, %2, ... filled in one pass, so a value that holds
// "%2" stays as it is.
QString FillPlaceholders(const QString& text, const QStringList& values);

} // namespace kasse
