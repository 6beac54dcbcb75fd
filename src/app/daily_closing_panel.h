#pragma once

// The daily-closing panel (Tagesabschluss), in the product list's place in report mode:
// the booked months of the module, the span and daily reports.

#include <QObject>

#include <functional>

#include <optional>
#include <string>
#include <utility>

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QWidget;

namespace kasse {

struct BookedMonthList;

// What the panel's buttons ask for; the main window runs them through the session.
struct DailyClosingCommands
{
    std::function<void()> readMonths;
    std::function<void()> spanReport;
    std::function<void()> dailyReport;
    std::function<void()> leave;
};

class DailyClosingPanel final : public QObject
{
public:
    DailyClosingPanel(QWidget* surface, DailyClosingCommands commands, QObject* owner);

    QGroupBox* Box() const { return m_box; }
    void SetColours();
    bool HasMonths() const;
    void ShowMonths(const BookedMonthList& months);
    // The first and last entry of the selected months; none when the selection is no span.
    std::optional<std::pair<std::string, std::string>> SelectedSpan() const;
    bool WithSignature() const;

private:
    DailyClosingCommands m_commands;
    QGroupBox* m_box = nullptr;
    QListWidget* m_monthList = nullptr;
    QLabel* m_cardStart = nullptr;
    QCheckBox* m_tagRepCheckBox = nullptr;
};

} // namespace kasse
