#pragma once

// The start-up window: a heading and a progress bar on screen from the first moment of
// the process until the module check is done.

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace kasse {

class TInitForm : public QWidget
{
    Q_OBJECT

public:
    // `applyLanguage` runs the language pass; it is called whenever the window is shown
    // or hidden.
    explicit TInitForm(std::function<void()> applyLanguage, QWidget* parent = nullptr);

    // The module is ready: the bar stops and the window goes.
    void ModuleReady();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Advance();
    void FitToTexts();
    QSize WarningSize() const;

    std::function<void()> m_applyLanguage;
    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QPlainTextEdit* m_warning = nullptr;
    QPushButton* m_close = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace kasse
