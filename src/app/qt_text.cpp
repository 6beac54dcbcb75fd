/*
 * Converts between Windows-1252 and QString by way of UTF-8 in both directions, passing explicit
 * lengths instead of relying on a terminating zero.
 */
#include "qt_text.h"

#include "core/text_codec.h"

namespace kasse {

QString FromCp1252(std::string_view text)
{
    const std::string utf8 = Cp1252ToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

Cp1252 ToCp1252(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return Utf8ToCp1252BestFit(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace kasse
