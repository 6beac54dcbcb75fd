/*
 * Gives windows that are no QDialog a dialog's answer to Return and Escape, through event filters
 * that are children of the object they watch. DialogKeys sits on the window and sees the key
 * presses its focused control passed up. ReturnClicks sits on one button and takes Return before
 * the button and the window do, so that one press gives one click.
 */
#include "window_keys.h"

#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace kasse {

namespace {

// Enter on the number pad counts too, and Shift makes no difference; with Ctrl, Alt or Meta held
// it is another key.
bool IsPlainReturn(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           !(key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier));
}

// Sees the keys the window's controls leave alone (a button takes Return only in a
// dialog; fields pass Return and Escape on to their window).
class DialogKeys final : public QObject
{
public:
    DialogKeys(QWidget* window, QPushButton* defaultButton)
        : QObject(window), m_window(window), m_default(defaultButton)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))
            return false;
        if (key->key() == Qt::Key_Escape) {
            m_window->close();
            return true;
        }
        if (IsPlainReturn(key)) {
            auto* focused = qobject_cast<QPushButton*>(m_window->focusWidget());
            QPushButton* button = focused ? focused : m_default.data();
            // A held key sends its press again and again: the repeats are swallowed below without
            // a click, so the action runs once.
            if (button && button->isVisible() && button->isEnabled() && !key->isAutoRepeat())
                button->click();
            return true;
        }
        return false;
    }

private:
    QWidget* m_window;
    // The button may be destroyed before the window; this is then null and Return presses only a
    // focused button.
    QPointer<QPushButton> m_default;
};

class ReturnClicks final : public QObject
{
public:
    explicit ReturnClicks(QPushButton* button) : QObject(button), m_button(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_button || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!IsPlainReturn(key))
            return false;
        if (m_button->isEnabled() && !key->isAutoRepeat())
            m_button->click();
        return true;
    }

private:
    QPushButton* m_button;
};

} // namespace

void ClickOnReturn(QPushButton* button)
{
    button->installEventFilter(new ReturnClicks(button));
}

void InstallDialogKeys(QWidget* window, QPushButton* defaultButton)
{
    window->installEventFilter(new DialogKeys(window, defaultButton));
}

} // namespace kasse
