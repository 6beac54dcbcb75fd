#pragma once

// The mass transaction window: random sales through the main window, as an operator
// would make them, for load runs; the generator is kasse-cli's (session/mass_run.h).

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kasse {

// What a run drives: the main window's commands, as its buttons run them.
class MassTarget
{
public:
    virtual ~MassTarget() = default;
    virtual void SelectOperator(int number) = 0;         // 1 or 2
    virtual void BookRandomProduct(int maxQuantity) = 0; // a random product, random quantity
    virtual void StornoLine() = 0;                       // at the memo's caret
    virtual void Summe() = 0;                            // the button
    virtual void Kassieren() = 0;                        // cash-out only when enabled, as the button
    virtual bool MainWindowClosing() const = 0;          // the run must end
    virtual void MassRunStarted() {}                     // the view follows a timer from now on
    virtual void MassRunEnded() = 0;                     // the view catches up
};

class TMassTransForm : public QWidget
{
    Q_OBJECT

public:
    // A uniform integer in 0 .. bound - 1; 0 when bound <= 0.
    using Random = std::function<int(int bound)>;

    // Without a target "Start" does nothing until SetTarget gives one.
    explicit TMassTransForm(QWidget* parent = nullptr);
    TMassTransForm(MassTarget& target, Random random, QWidget* parent = nullptr);
    ~TMassTransForm() override;
    TMassTransForm(const TMassTransForm&) = delete;
    TMassTransForm& operator=(const TMassTransForm&) = delete;

    // The main window is created after this window, so it connects itself later.
    void SetTarget(MassTarget& target, Random random);
    // The language's numbered texts, for the conversion message.
    void SetLangText(std::function<QString(int)> langText) { m_langText = std::move(langText); }
    bool Running() const { return m_running; }
    // A turn of the message loop repaints the windows, which costs more than a booking:
    // bookings hand the loop a turn only once this much time has passed since the last
    // one. Every sale still starts with a turn. Zero: a turn after every booking.
    void SetYieldInterval(std::chrono::milliseconds interval) { m_yieldInterval = interval; }
    static constexpr std::chrono::milliseconds kDefaultYieldInterval{40};

public slots:
    // The generator, run inside the click; returns when the run has ended.
    void Start();
    // Ends both loops at their next test: the receipt in progress is still finished.
    void Stop();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    class Steps;

    void Run();
    void ShowProgress();
    // The field as a decimal integer; otherwise the conversion error is shown.
    std::optional<int> ReadNumber(const QLineEdit* edit, const QLabel* label);

    MassTarget* m_target = nullptr;
    Random m_random;
    std::function<QString(int)> m_langText;
    bool m_running = false;
    std::chrono::milliseconds m_yieldInterval = kDefaultYieldInterval;
    // Cleared by the destructor: a run whose window went away in a yield stops at once.
    bool* m_alive = nullptr;

    // Set by Stop, read by both loops; the count of sales done stays true for the bar.
    bool m_stopping = false;
    // Sales done; the bar shows it four times a second (its own repaint costs more than a
    // sale).
    int m_done = 0;
    QTimer* m_progressTimer = nullptr;

    QLineEdit* m_kTrBuchEdit = nullptr;
    QLineEdit* m_kTrEdit = nullptr;
    QLineEdit* m_kStornoEdit = nullptr;
    QLineEdit* m_sStk = nullptr;
    QLabel* m_kTrBuchLabel = nullptr;
    QLabel* m_kTrLabel = nullptr;
    QLabel* m_kStornoLabel = nullptr;
    QLabel* m_sStkLabel = nullptr;
    QCheckBox* m_sCheckBed = nullptr;
    QProgressBar* m_progr = nullptr;
    QPushButton* m_maStart = nullptr;
    QPushButton* m_maStopp = nullptr;
    QPushButton* m_maCancel = nullptr;
};

} // namespace kasse
