#pragma once

// Shown when the module cannot be reached or was pulled out. It offers no way to go
// on: however it is closed, the caller ends the program once exec() returns.

#include <QDialog>

class QLabel;
class QPushButton;

namespace kasse {

class TCardErrForm : public QDialog
{
    Q_OBJECT

public:
    explicit TCardErrForm(QWidget* parent = nullptr);
    // What the register knows of the cause, under the fixed texts; empty hides it.
    void SetReason(const QString& reason);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FitSize();

    QLabel* m_reason = nullptr;
};

} // namespace kasse
