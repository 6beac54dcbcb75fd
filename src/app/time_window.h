#pragma once

// The application time window: system time beside the application time and the four
// clock modes. The controls only; the clock itself is wired by the main window.

#include <QWidget>

class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QRadioButton;

namespace kasse {

class TTimeF : public QWidget
{
    Q_OBJECT

public:
    explicit TTimeF(QWidget* parent = nullptr);

private:
    QGroupBox* m_groupBox = nullptr;
    QLabel* m_sysTimeLabel = nullptr;
    QLabel* m_sysDateLabel = nullptr;
    QRadioButton* m_glButton = nullptr;
    QRadioButton* m_synButton = nullptr;
    QRadioButton* m_statButton = nullptr;
    QRadioButton* m_setButton = nullptr;
    QDateTimeEdit* m_timePicker = nullptr;
    QDateTimeEdit* m_datePicker = nullptr;
};

} // namespace kasse
