#pragma once

// The application time window: system time beside the application time and the four
// clock modes. Its timer drives the main window's clock whether the window is shown or
// not, so the clock display follows the mode chosen here.

#include <QWidget>

#include <functional>
#include <memory>

class QDateEdit;
class QGroupBox;
class QLabel;
class QRadioButton;
class QCloseEvent;
class QShowEvent;
class QTimeEdit;
class QTimer;

namespace kasse {

class AppClock;

// The clocks' formats, in the main window and here.
inline const QString kClockDateFormat = QStringLiteral("dd.MM.yyyy");
inline const QString kClockTimeFormat = QStringLiteral("HH:mm:ss");

class TTimeF : public QWidget
{
    Q_OBJECT

public:
    // Receives the displayed application date and time ("dd.MM.yyyy", "hh:mm:ss").
    using ShowClockFn = std::function<void(const QString& date, const QString& time)>;

    TTimeF(AppClock& clock, ShowClockFn showClock, QWidget* parent = nullptr);
    // A window on a clock of its own that shows nothing elsewhere.
    explicit TTimeF(QWidget* parent = nullptr);
    ~TTimeF() override;

    // One beat of TimerSync; public so the clock can be driven without waiting.
    void Tick();

signals:
    // Closed by its close box or Escape; the main menu removes its tick.
    void closedByUser();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();
    void FitToGroupBox();
    void ModeClicked();

    std::unique_ptr<AppClock> m_ownClock;
    AppClock& m_clock;
    ShowClockFn m_showClock;
    // Set while "stellen" is selected: leaving it turns the entry into the offset.
    bool m_editing = false;

    QGroupBox* m_groupBox = nullptr;
    QLabel* m_sysTimeLabel = nullptr;
    QLabel* m_sysDateLabel = nullptr;
    QRadioButton* m_glButton = nullptr;
    QRadioButton* m_synButton = nullptr;
    QRadioButton* m_statButton = nullptr;
    QRadioButton* m_setButton = nullptr;
    QTimeEdit* m_timePicker = nullptr;
    QDateEdit* m_datePicker = nullptr;
    QTimer* m_timerSync = nullptr;
};

} // namespace kasse
