/*
 * Builds the program's fonts, each naming a free family first and the Windows one as fallback, and
 * registers substitutes for text that asks for the Windows names.
 */
#include "fonts.h"

#include <QStringList>

namespace kasse {

namespace {

QFont Family(const QString& family, const QString& fallback)
{
    QFont font(family);
    font.setFamilies({family, fallback});
    // If neither family is installed, the hint steers Qt towards another typewriter face, which
    // keeps columns aligned.
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

} // namespace

QFont CourierNewFont(int pointSize)
{
    QFont font = Family(QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"));
    font.setPointSize(pointSize);
    return font;
}

QFont FixedsysFont(int pointSize)
{
    QFont font = Family(QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Fixedsys"));
    font.setPointSize(pointSize);
    return font;
}

// Pixel sizes do not follow the screen's DPI, unlike the point sizes above. Family() does not fit
// here, as it sets the typewriter hint.
QFont TimesFont(int pixelHeight)
{
    QFont font(QStringLiteral("Liberation Serif"));
    font.setFamilies({QStringLiteral("Liberation Serif"), QStringLiteral("Times New Roman")});
    font.setPixelSize(pixelHeight);
    return font;
}

QFont ArialFont(int pixelHeight, bool bold)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

// Qt consults these when a requested family is missing, so they must be in place before such a
// font is resolved.
void InstallFontSubstitutions()
{
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QFont::insertSubstitution(QStringLiteral("Fixedsys"), QStringLiteral("DejaVu Sans Mono"));
    QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

} // namespace kasse
