#pragma once

// The column right of the receipt: clock, logo, the module's identity, the training mark
// and the two operators.

#include <QObject>

#include <functional>

class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace kasse {

struct OperatorCommands
{
    // Operator 1 or 2 carries the next sale.
    std::function<void(int number)> chosen;
    // An operator's name was edited.
    std::function<void(int number, const QString& name)> named;
};

class RightColumn final : public QObject
{
public:
    static constexpr int kWidth = 160;

    RightColumn(QWidget* surface, OperatorCommands commands, QObject* owner);

    // Everything moves to the column starting at `x`.
    void Place(int x);
    void ShowClock(const QString& date, const QString& time);
    void ShowModule(const QString& identity);
    void ShowTraining(bool on);
    void SelectOperator(int number);
    QString OperatorName(int number) const;
    void SetOperatorName(int number, const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitTrainingLabel(int x);

    OperatorCommands m_commands;
    QLabel* m_timeLabel = nullptr;
    QLabel* m_dateLabel = nullptr;
    QLabel* m_image = nullptr;
    QLabel* m_idLabel = nullptr;
    QLabel* m_trainingLabel = nullptr;
    QLabel* m_bedLabel = nullptr;
    QLineEdit* m_bedName1 = nullptr;
    QLineEdit* m_bedName2 = nullptr;
    QRadioButton* m_bedButton1 = nullptr;
    QRadioButton* m_bedButton2 = nullptr;
};

} // namespace kasse
