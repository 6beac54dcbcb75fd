#pragma once

// Transport PIN entry: shown modally while a personalised module is being made ready.
// The main window hands in the activation; the dialog collects the digits and shows
// what the module said to the last one.

#include "card/pin_answer.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kasse {

class TPINForm : public QDialog
{
    Q_OBJECT

public:
    // Runs the module activation with the PIN field's text; a refusal has been told to
    // the operator already, its message stays in the dialog until the next try.
    using Activate = std::function<PinAnswer(const std::string& pinText)>;

    explicit TPINForm(QWidget* parent = nullptr);

    void SetActivate(Activate activate);
    // The window the dialog opens under (the start window), while that is shown.
    void SetPlaceUnder(QWidget* window) { m_under = window; }
    // Empties the field and forgets the last refusal; called before each showing.
    void Reset();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class ConfirmedBy
    {
        Button,
        Enter,
    };

    void PINButtonClick(ConfirmedBy how);
    void ShowRefusal(const PinAnswer& answer);
    void FitToContents();
    void Place();

    QLabel* m_label = nullptr;
    QLineEdit* m_pinEdit = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_pinButton = nullptr;
    Activate m_activate;
    QWidget* m_under = nullptr;
    // The module takes no PIN any more: nothing more is sent, OK only closes.
    bool m_blocked = false;
};

} // namespace kasse
