/*
 * Builds the daily closing panel: the list of booked months, the report buttons and the signature
 * choice. The buttons only call the DailyClosingCommands passed in, and no report is made here.
 * The caller fills the list with ShowMonths, and reads the user's choices back through
 * SelectedSpan and WithSignature.
 */
#include "daily_closing_panel.h"

#include "fonts.h"
#include "language_tags.h"
#include "panel_widgets.h"
#include "reports/report_commands.h"
#include "session/register_session.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace kasse {

namespace {

// The product list's bounds, whose place the panel takes.
constexpr QRect kReportBoxBounds{194, 4, 264, 519};

} // namespace

// The button handlers call their commands without checking them, so the caller has to supply
// readMonths, spanReport, dailyReport and leave.
DailyClosingPanel::DailyClosingPanel(QWidget* surface, DailyClosingCommands commands, QObject* owner)
    : QObject(owner), m_commands(std::move(commands))
{
    m_box = new QGroupBox(QStringLiteral("Tagesabschluss"), surface);
    m_box->setObjectName(QStringLiteral("ReportBox"));
    SetTag(m_box, 100, TagKind::GroupBox);
    m_box->setGeometry(kReportBoxBounds);
    m_box->hide();
    QWidget* box = m_box;
    // Room for the longest caption ("Miesiąc początkowy:") and a gap before the month.
    SetTag(MakeLabel(box, "Label16", QStringLiteral("Startmonat:"), {10, 24, 124, 18}), 102, TagKind::Label);
    // The caption is a placeholder until ShowMonths puts the start month in its place.
    m_cardStart = MakeLabel(box, "CardStart", QStringLiteral("Monat/Jahr"), {140, 24, 116, 18});
    SetTag(m_cardStart, 103, TagKind::Label);
    m_monthList = new QListWidget(box);
    m_monthList->setObjectName(QStringLiteral("MonthList"));
    m_monthList->setGeometry(8, 46, 248, 276);
    m_monthList->setFont(CourierNewFont(12));
    // Lets the user mark a run of months with Shift; SelectedSpan turns the marking into a first
    // and last month.
    m_monthList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_monthList->setUniformItemSizes(true);

    auto* repSync = MakeButton(box, "RepSyncButton", QStringLiteral("Umsatzmonate"), {8, 330, 248, 30});
    SetTag(repSync, 104, TagKind::Button);
    connect(repSync, &QPushButton::clicked, this, [this] { m_commands.readMonths(); });
    auto* span = MakeButton(box, "BerRepButton", QStringLiteral("Von-Bis Summe"), {8, 366, 248, 30});
    SetTag(span, 105, TagKind::Button);
    connect(span, &QPushButton::clicked, this, [this] { m_commands.spanReport(); });

    auto* panel = new QWidget(box);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(8, 404, 248, 66);
    SetBackground(panel, kButtonPanelColour);
    auto* daily = MakeButton(panel, "TagButton", QStringLiteral("Tagesabschluss"), {6, 6, 236, 30});
    // Same tag as the group box, which carries the same caption.
    SetTag(daily, 100, TagKind::Button);
    connect(daily, &QPushButton::clicked, this, [this] { m_commands.dailyReport(); });
    m_tagRepCheckBox = MakeCheck(panel, "TagRepCheckBox", QStringLiteral("mit Signatur"), {10, 40, 228, 20});
    // The daily report is signed unless the user removes the tick.
    m_tagRepCheckBox->setChecked(true);
    SetTag(m_tagRepCheckBox, 101, TagKind::CheckBox);

    auto* leave =
        MakeButton(box, "ReportVerlButton", QStringLiteral("verlasse Tagesabschluss"), {8, 478, 248, 30});
    SetTag(leave, 106, TagKind::Button);
    connect(leave, &QPushButton::clicked, this, [this] { m_commands.leave(); });
}

void DailyClosingPanel::SetColours()
{
    SetBackground(m_box, kPaleYellow);
}

bool DailyClosingPanel::HasMonths() const
{
    return m_monthList->count() > 0;
}

// Replaces the whole list, and the selection goes with it, so a span read earlier no longer
// matches the marking. An empty list still updates the start month.
void DailyClosingPanel::ShowMonths(const BookedMonthList& months)
{
    m_monthList->clear();
    m_cardStart->setText(QString::fromStdString(months.startMonth));
    for (const auto& entry : months.entries)
        m_monthList->addItem(QString::fromStdString(entry));
}

// Gives the texts of the first and last row of the span, or nothing when SpanRange finds none. The
// strings are the full list lines as ShowMonths added them.
std::optional<std::pair<std::string, std::string>> DailyClosingPanel::SelectedSpan() const
{
    const int current = m_monthList->currentRow();
    const int selected = static_cast<int>(m_monthList->selectedItems().size());
    // The test for current > 0 also covers -1, the value without a current row; item() would
    // return null for a row before the first. Marking rows 2 to 4 downwards gives current 4,
    // selected 3 and true here; marking them upwards gives current 2 and false.
    const bool previousSelected = current > 0 && m_monthList->item(current - 1)->isSelected();
    const auto range = SpanRange(current, selected, previousSelected);
    // SpanRange is not told the length of the list, so its end is checked here: with five months,
    // rows 0 to 4, an end of 5 yields nothing.
    if (!range || range->second >= m_monthList->count())
        return std::nullopt;
    return std::pair(m_monthList->item(range->first)->text().toStdString(),
                     m_monthList->item(range->second)->text().toStdString());
}

// Reads the box at the moment of the call, so a later click does not change a value already
// fetched.
bool DailyClosingPanel::WithSignature() const
{
    return m_tagRepCheckBox->isChecked();
}

} // namespace kasse
