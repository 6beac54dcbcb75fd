#pragma once

// The scanner window: a live view with a frame that blinks while waiting and the
// verification mode. The controls only; arming and reading come later.

#include <QWidget>

class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace kasse {

class TScanForm : public QWidget
{
    Q_OBJECT

public:
    explicit TScanForm(QWidget* parent = nullptr);

private:
    QFrame* m_shape1 = nullptr;
    QLabel* m_image1 = nullptr;
    QGroupBox* m_panel1 = nullptr;
    QGroupBox* m_radioGroup1 = nullptr;
    QRadioButton* m_webRadioButton = nullptr;
    QRadioButton* m_radioButton3 = nullptr;
    QPlainTextEdit* m_memo1 = nullptr;
    QPushButton* m_resetButton = nullptr;
};

} // namespace kasse
