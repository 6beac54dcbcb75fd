#pragma once

// The register's fonts by the names its windows were drawn with, mapped to the
// metric-compatible free fonts installed with the program.

#include <QFont>

namespace kasse {

// "Courier New": receipts, monitors, the product list.
QFont CourierNewFont(int pointSize = 10);
// "Fixedsys": the card monitor.
QFont FixedsysFont(int pointSize = 9);
// "Times New Roman" and "Arial" at a character height in pixels.
QFont TimesFont(int pixelHeight);
QFont ArialFont(int pixelHeight, bool bold);
// Registers the substitutions once, before the first window.
void InstallFontSubstitutions();

} // namespace kasse
