/*
 * Both conversions go through UTF-8 as the middle step, and the placeholders are filled in a
 * single left-to-right copy.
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

QString FillPlaceholders(const QString& text, const QStringList& values)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Only one digit is read, so "%12" becomes value 1 followed by "2"; a "%" without a digit,
        // or with a number beyond the list, is copied as it stands.
        const int n = text[i] == QLatin1Char('%') && i + 1 < text.size() ? text[i + 1].digitValue() : -1;
        if (n >= 1 && n <= values.size()) {
            out += values[n - 1];
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

} // namespace kasse
