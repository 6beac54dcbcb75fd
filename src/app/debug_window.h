#pragma once

// The debug window: four options that change how a sale is secured, and the editor in
// which the operator may change a module command before it is sent.

#include <QWidget>

#include <optional>
#include <string>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace kasse {

class TDebugForm : public QWidget
{
    Q_OBJECT

public:
    // Send state: waiting for the operator, "Send" pressed, window closed.
    static constexpr int kWaiting = 1;
    static constexpr int kSent = 0;
    static constexpr int kClosed = -1;

    explicit TDebugForm(QWidget* parent = nullptr);

    bool HashOnModule() const;
    bool VerifyOnModule() const;
    bool EditTransaction() const;
    bool EditVerify() const;
    // The main menu's "Verifikation auf ZEM" copies its tick in; the box never copies back.
    void SetVerifyOnModule(bool on);

    // Brings the window to the front with `text` to edit and waits for the operator again.
    void OfferForEdit(const QString& text);
    int SendState() const { return m_sendState; }
    QString EditedText() const;

    // Shows the window, offers `command` and runs the window's events until "Send" gives
    // the edited text, or the window is closed (nullopt: send the command unchanged).
    std::optional<std::string> WaitForEdit(const std::string& command);
    // Ends a running wait as closing the window does; the main window calls it on closing.
    void AbortWait();
    void HideAfterVerify();

signals:
    // One of the four option boxes changed.
    void optionsChanged();
    // Closed with its close box; the main menu removes the tick of "Debug".
    void closedByUser();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void EndByClose();

    QCheckBox* m_checkHash = nullptr;
    QCheckBox* m_checkVer = nullptr;
    QCheckBox* m_checkManVer = nullptr;
    QCheckBox* m_checkTrans = nullptr;
    QPlainTextEdit* m_sendMemo = nullptr;
    QPushButton* m_send = nullptr;
    int m_sendState = kWaiting;
    bool m_waiting = false;
};

} // namespace kasse
