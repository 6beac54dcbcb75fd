/*
 * Builds plain Qt controls from a name, a caption and bounds, and answers small questions about
 * typed keys. The makers give each control a parent, which owns and deletes it, and set the object
 * name.
 */
#include "panel_widgets.h"

#include "window_keys.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace kasse {

// Works for a fixed-pitch font only, as one wide letter stands for every character. With 7 pixel
// characters, margin 2, frame 1 and a 16 pixel scroll bar, 40 columns need 280 + 4 + 2 + 16 + 2 =
// 304.
int WidthForColumns(const QAbstractScrollArea& box, const QFont& font, int columns, int documentMargin)
{
    const QFontMetrics metrics(font);
    const int text = metrics.horizontalAdvance(QString(columns, QLatin1Char('M')));
    const int scrollBar = box.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &box);
    // The caret after the last column needs a pixel of its own.
    return text + 2 * documentMargin + 2 * box.frameWidth() + scrollBar + 2;
}

void SetBackground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    // Text fields and lists paint with Base, other widgets with Window, so both are set.
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(bounds);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(bounds);
    return edit;
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(bounds);
    return box;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& bounds)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(bounds);
    // A mouse click leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    ClickOnReturn(button);
    return button;
}

// Counted in UTF-16 units: a character outside the basic plane has two and gives the null QChar.
QChar TypedChar(const QKeyEvent* event)
{
    const QString text = event->text();
    return text.size() == 1 ? text.front() : QChar();
}

bool IsFocusKey(const QKeyEvent* event)
{
    // Shift is not tested, so Shift+Tab passes; Ctrl+Tab does not.
    return (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool IsAsciiDigit(QChar c)
{
    // isDigit() also accepts the digits of other scripts; the limit leaves 0 to 9.
    return c.isDigit() && c.unicode() < 128;
}

} // namespace kasse
