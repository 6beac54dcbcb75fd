#pragma once

// The mass transaction window: the numbers that drive a load run and its commands.
// The controls only; the generator comes with the main window's booking.

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kasse {

class TMassTransForm : public QWidget
{
    Q_OBJECT

public:
    explicit TMassTransForm(QWidget* parent = nullptr);

private:
    QLineEdit* m_kTrBuchEdit = nullptr;
    QLineEdit* m_kTrEdit = nullptr;
    QLineEdit* m_kStornoEdit = nullptr;
    QLineEdit* m_sStk = nullptr;
    QCheckBox* m_sCheckBed = nullptr;
    QProgressBar* m_progr = nullptr;
    QPushButton* m_maStart = nullptr;
    QPushButton* m_maStopp = nullptr;
    QPushButton* m_maCancel = nullptr;
};

} // namespace kasse
