#pragma once

// The makings of the main window's panels: their colours and the controls made the same
// way in each (name, caption, bounds).

#include <QChar>
#include <QColor>
#include <QRect>
#include <QString>

class QAbstractScrollArea;
class QCheckBox;
class QFont;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kasse {

inline constexpr QColor kBelegBoxColour{0xE4, 0xD2, 0x5C};
inline constexpr QColor kPaleYellow{0xFE, 0xFE, 0xD3};
inline constexpr QColor kButtonPanelColour{0xF3, 0xE8, 0x6D};

// The width a scrolling text box needs to show `columns` characters of its fixed-pitch
// font whole, beside its vertical scroll bar.
int WidthForColumns(const QAbstractScrollArea& box, const QFont& font, int columns, int documentMargin);
void SetBackground(QWidget* widget, const QColor& colour);
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& bounds);
QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, const QRect& bounds);
QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text, const QRect& bounds);
// Reached with the Tab key only, as the register's buttons always were; Return or Space
// presses the focused one.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& bounds);

// The one character a key typed; none for keys that type nothing or more.
QChar TypedChar(const QKeyEvent* event);
// Tab and Shift+Tab move the focus in every field, whatever keys the field binds.
bool IsFocusKey(const QKeyEvent* event);
bool IsAsciiDigit(QChar c);

} // namespace kasse
