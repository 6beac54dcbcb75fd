#pragma once

// Drives the windowed register the way an operator does: the program started against
// the built-in module in a folder of its own, modal dialogs answered as they come up.

#include "app/application.h"
#include "app/init_window.h"
#include "app/pin_dialog.h"
#include "session/register_session.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kasse::gui {

// Types `pin` into every transport PIN dialog that opens and confirms it with OK; an
// empty `pin` closes the dialog with Esc.
class PinAnswerer
{
public:
    explicit PinAnswerer(std::string pin) : m_pin(std::move(pin))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<TPINForm*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            ++m_answered;
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("PINEdit"));
            if (m_pin.empty()) {
                QTest::keyClick(edit, Qt::Key_Escape);
                return;
            }
            edit->setText(QString::fromStdString(m_pin));
            dialog->findChild<QPushButton*>(QStringLiteral("PINButton"))->click();
        });
        m_timer.start(20);
    }
    int Answered() const { return m_answered; }

private:
    std::string m_pin;
    QTimer m_timer;
    int m_answered = 0;
};

// The product list (ProdListSel) as the operator picks from it and reads it.
inline QListView* ProductList(QWidget& main)
{
    return main.findChild<QListView*>(QStringLiteral("ProdListSel"));
}
inline void SelectProduct(QListView* list, int row)
{
    list->setCurrentIndex(list->model()->index(row, 0));
}
inline QString ProductName(const QListView* list, int row)
{
    return list->model()->index(row, 0).data().toString();
}
inline int ProductCount(const QListView* list)
{
    return list->model()->rowCount();
}

// A program with its own data folder, started against the built-in module only.
class RunningProgram
{
public:
    explicit RunningProgram(const std::filesystem::path& dataDir, std::string pin = "123456")
        : m_pins(std::move(pin))
    {
        ProgramOptions options;
        options.data.root = dataDir;
        options.usePcsc = false;
        m_program = std::make_unique<Program>(std::move(options));
        // No message loop runs in the tests: ending it must not stop later dialogs.
        m_program->SetQuit([] {});
        m_created = m_program->Create();
    }

    bool Created() const { return static_cast<bool>(m_created); }
    const Status& CreateStatus() const { return m_created; }
    // The module check has finished: the start-up window is gone.
    bool WaitReady(int timeoutMs = 15000)
    {
        return QTest::qWaitFor([this] { return !m_program->Windows().init->isVisible(); }, timeoutMs);
    }
    Program& Get() { return *m_program; }
    TVuziVuz& Main() { return m_program->MainWindow(); }
    RegisterSession& Session() { return m_program->Session(); }
    int PinsAnswered() const { return m_pins.Answered(); }

private:
    PinAnswerer m_pins;
    std::unique_ptr<Program> m_program;
    Status m_created;
};

} // namespace kasse::gui
