/*
 * Fills the column at the window's right with clock, logo, module identity, training sign and the
 * two operators. The constructor creates the widgets at their final heights, and Place then moves
 * them to the column's x and fits those whose size depends on their text. Operator changes leave
 * through the callbacks in OperatorCommands: chosen when a radio button goes on, named when a name
 * changes. SelectOperator and SetOperatorName work through the same widgets, so a change made by
 * code reaches the callbacks as well.
 */
#include "right_column.h"

#include "fonts.h"
#include "language_tags.h"
#include "panel_widgets.h"
#include "session/settings.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace kasse {

namespace {

constexpr QColor kTrainingColour{0xFF, 0x80, 0x00};
constexpr int kMargin = 4;
constexpr int kTrainingPixels = 32;

// The logo: a till drawn at start, so no picture file can go missing.
QPixmap DrawLogo(const QSize& size)
{
    QPixmap pixmap(size);
    // A new pixmap has undefined content, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Shapes are placed as fractions of the size and scale with it; pen widths and corner radii
    // are fixed pixels.
    const qreal w = size.width();
    const qreal h = size.height();
    p.setPen(QPen(QColor(0x5A, 0x4A, 0x10), 2));
    p.setBrush(QColor(0xF3, 0xE8, 0x6D));
    p.drawRoundedRect(QRectF(w * 0.10, h * 0.45, w * 0.80, h * 0.35), 6, 6);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawRoundedRect(QRectF(w * 0.20, h * 0.18, w * 0.60, h * 0.24), 4, 4);
    p.setPen(QColor(0x7C, 0xFC, 0x7C));
    p.setFont(ArialFont(static_cast<int>(h * 0.10), true));
    p.drawText(QRectF(w * 0.20, h * 0.18, w * 0.60, h * 0.24), Qt::AlignCenter, QStringLiteral("12,50 €"));
    p.setPen(QPen(QColor(0x5A, 0x4A, 0x10), 1));
    p.setBrush(QColor(0xFE, 0xFE, 0xD3));
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            // The keys stay inside the till's body, which spans 0.10 to 0.90 of the width: the
            // last column starts at 0.18 + 3 * 0.17 = 0.69 and ends at 0.81.
            p.drawRect(QRectF(w * (0.18 + col * 0.17), h * (0.50 + row * 0.13), w * 0.12, h * 0.09));
        }
    }
    p.setBrush(QColor(0xE4, 0xD2, 0x5C));
    p.drawRect(QRectF(w * 0.05, h * 0.80, w * 0.90, h * 0.08));
    return pixmap;
}

} // namespace

RightColumn::RightColumn(QWidget* surface, OperatorCommands commands, QObject* owner)
    : QObject(owner), m_commands(std::move(commands))
{
    m_timeLabel = MakeLabel(surface, "TimeLabel", QStringLiteral("00:00:00"), {0, 23, 150, 34});
    m_timeLabel->setFont(TimesFont(24));
    m_dateLabel = MakeLabel(surface, "DateLabel", QStringLiteral("00.00.0000"), {0, 69, 80, 22});
    m_dateLabel->setFont(TimesFont(16));
    m_dateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_image = MakeLabel(surface, "Image1", QString(), {0, 138, 151, 168});
    m_image->setPixmap(DrawLogo(QSize(151, 168)));
    m_image->setAlignment(Qt::AlignCenter);
    m_idLabel = MakeLabel(surface, "IDLabel", QString(), {0, 340, 200, 20});
    m_idLabel->setFont(ArialFont(12, true));
    m_trainingLabel = MakeLabel(surface, "TrainingLabel", QStringLiteral("Training "), {0, 368, 160, 40});
    SetTag(m_trainingLabel, 71, TagKind::Label);
    m_trainingLabel->setFont(ArialFont(kTrainingPixels, true));
    {
        QPalette palette = m_trainingLabel->palette();
        palette.setColor(QPalette::WindowText, kTrainingColour);
        m_trainingLabel->setPalette(palette);
    }
    m_trainingLabel->hide();
    m_bedLabel = MakeLabel(surface, "BedLabel", QStringLiteral("Bediener"), {0, 423, 100, 20});
    SetTag(m_bedLabel, 40, TagKind::Label);
    m_bedName1 = MakeEdit(surface, "BedName1", QString(), {0, 455, 100, 22});
    m_bedName2 = MakeEdit(surface, "BedName2", QString(), {0, 498, 100, 22});
    SetTag(m_bedName1, 201, TagKind::Edit);
    SetTag(m_bedName2, 202, TagKind::Edit);
    m_bedButton1 = new QRadioButton(surface);
    m_bedButton1->setObjectName(QStringLiteral("BedButton1"));
    m_bedButton1->setGeometry(0, 459, 20, 16);
    m_bedButton2 = new QRadioButton(surface);
    m_bedButton2->setObjectName(QStringLiteral("BedButton2"));
    m_bedButton2->setGeometry(0, 502, 20, 16);
    // Done before the signals are connected, so the initial choice of operator 1 does not call
    // chosen.
    m_bedButton1->setChecked(true);
    // Control characters cannot go into the journal; the fields do not take them.
    auto* printable =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\x00-\\x1F\\x7F]*")), this);
    for (QLineEdit* name : {m_bedName1, m_bedName2}) {
        name->setMaxLength(static_cast<int>(kOperatorNameLength));
        name->setValidator(printable);
        name->installEventFilter(this);
    }
    // The radio buttons share a parent and exclude each other, so one click toggles both. Only the
    // one going on reports, which gives a single call for each change.
    connect(m_bedButton1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_commands.chosen(1);
    });
    connect(m_bedButton2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_commands.chosen(2);
    });
    // textChanged, unlike textEdited, also fires for text set by code, so SetOperatorName leads to
    // named too, unless the name is already the same.
    connect(m_bedName1, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_commands.named(1, text); });
    connect(m_bedName2, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_commands.named(2, text); });
}

// Only x changes, the heights stay as constructed. The identity and the training word are measured
// here, so after a change of either text another call is needed to fit it.
void RightColumn::Place(int x)
{
    m_image->move(x, m_image->y());
    m_dateLabel->move(x + 36, m_dateLabel->y());
    // Within the column: the label is no wider than the room right of its place.
    m_timeLabel->setGeometry(x + 32, m_timeLabel->y(), kWidth - 32 - kMargin, m_timeLabel->height());
    m_idLabel->adjustSize();
    // Moves the start 3 pixels left for each character to keep the text roughly centred: 12
    // characters start at x + 66 - 36 = x + 30.
    m_idLabel->move(x + 66 - 3 * static_cast<int>(m_idLabel->text().size()), m_idLabel->y());
    FitTrainingLabel(x);
    m_bedLabel->move(x + 42, m_bedLabel->y());
    m_bedName1->move(x + 10, m_bedName1->y());
    m_bedName2->move(x + 10, m_bedName2->y());
    // The buttons take their x from the name fields, so the fields have to be moved first.
    m_bedButton1->move(m_bedName1->x() + m_bedName1->width() + 2, m_bedButton1->y());
    m_bedButton2->move(m_bedName2->x() + m_bedName2->width() + 2, m_bedButton2->y());
}

void RightColumn::FitTrainingLabel(int x)
{
    // A longer word ("Formation", "Szkolenie") takes a smaller size instead of running
    // past the window's edge.
    const int room = kWidth - 2 * kMargin;
    // Starts from the full size each time, so a short word gets its large letters back after a
    // long one. The size stops shrinking at 12 pixels, even if the word is still wider than the
    // room.
    QFont font = ArialFont(kTrainingPixels, true);
    const QString text = m_trainingLabel->text();
    while (font.pixelSize() > 12 && QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPixelSize(font.pixelSize() - 1);
    m_trainingLabel->setFont(font);
    m_trainingLabel->setAlignment(Qt::AlignCenter);
    m_trainingLabel->setGeometry(x + kMargin, m_trainingLabel->y(), room, m_trainingLabel->height());
}

void RightColumn::ShowClock(const QString& date, const QString& time)
{
    m_dateLabel->setText(date);
    m_timeLabel->setText(time);
}

void RightColumn::ShowModule(const QString& identity)
{
    m_idLabel->setText(identity);
}

void RightColumn::ShowTraining(bool on)
{
    m_trainingLabel->setVisible(on);
}

void RightColumn::SelectOperator(int number)
{
    // Other numbers leave the choice as it is, and choosing the operator already selected toggles
    // nothing, so chosen is not called.
    if (number == 1)
        m_bedButton1->setChecked(true);
    else if (number == 2)
        m_bedButton2->setChecked(true);
}

QString RightColumn::OperatorName(int number) const
{
    // Any number other than 2 means the first field, here and in SetOperatorName.
    return (number == 2 ? m_bedName2 : m_bedName1)->text();
}

void RightColumn::SetOperatorName(int number, const QString& name)
{
    (number == 2 ? m_bedName2 : m_bedName1)->setText(name);
}

bool RightColumn::eventFilter(QObject* watched, QEvent* event)
{
    // A mouse press in a name field also selects that operator; reaching the field with the
    // keyboard does not. The event is passed on to the base class instead of being consumed, so
    // the field still gets the click and places its caret.
    if ((watched == m_bedName1 || watched == m_bedName2) && event->type() == QEvent::MouseButtonPress)
        SelectOperator(watched == m_bedName1 ? 1 : 2);
    return QObject::eventFilter(watched, event);
}

} // namespace kasse
