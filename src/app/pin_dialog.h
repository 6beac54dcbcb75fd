#pragma once

// Transport PIN entry: shown modally while a personalised module is being made ready.
// The main window hands in the activation; the dialog only collects the digits.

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
    // Runs the module activation with the PIN field's text and says whether it
    // succeeded; on failure it has already told the operator why.
    using Activate = std::function<bool(const std::string& pinText)>;

    explicit TPINForm(QWidget* parent = nullptr);

    void SetActivate(Activate activate);
    // Empties the field; called before each showing.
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

    QLabel* m_label = nullptr;
    QLineEdit* m_pinEdit = nullptr;
    QPushButton* m_pinButton = nullptr;
    Activate m_activate;
};

} // namespace kasse
