#include "scan_window.h"

#include "tags.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kasse {

namespace {

// The view and its frame stand where the window was drawn; the panel fills the right.
constexpr QRect kFrameRect{4, 36, 117, 93};
constexpr QRect kViewRect{20, 39, 85, 86};
constexpr int kPanelWidth = 141;
constexpr int kMargin = 4;

QRadioButton* MakeModeButton(QWidget* parent, const char* name, const QString& text, int tag)
{
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(name);
    SetTag(button, tag, TagKind::RadioButton);
    return button;
}

} // namespace

TScanForm::TScanForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName("ScanForm");
    setWindowTitle("Scanner");

    // Created before the view so that it lies beneath it and shows as a border.
    m_shape1 = new QFrame(this);
    m_shape1->setObjectName("Shape1");
    m_shape1->setGeometry(kFrameRect);
    m_shape1->setFrameShape(QFrame::NoFrame);
    m_shape1->setAutoFillBackground(true);
    QPalette red = m_shape1->palette();
    red.setColor(QPalette::Window, Qt::red);
    m_shape1->setPalette(red);

    m_image1 = new QLabel(this);
    m_image1->setObjectName("Image1");
    m_image1->setGeometry(kViewRect);
    m_image1->setAutoFillBackground(true);

    m_panel1 = new QGroupBox(this);
    m_panel1->setObjectName("Panel1");

    m_radioGroup1 = new QGroupBox("Verifiziere mit", m_panel1);
    m_radioGroup1->setObjectName("RadioGroup1");
    SetTag(m_radioGroup1, 305, TagKind::RadioGroup);
    m_webRadioButton = MakeModeButton(m_radioGroup1, "WebRadioButton", "Webserver", 301);
    m_webRadioButton->setChecked(true);
    m_radioButton3 = MakeModeButton(m_radioGroup1, "RadioButton3", "nur Inhalt", 302);
    auto* modes = new QVBoxLayout(m_radioGroup1);
    modes->addWidget(m_webRadioButton);
    modes->addWidget(m_radioButton3);

    m_memo1 = new QPlainTextEdit(m_panel1);
    m_memo1->setObjectName("Memo1");
    m_memo1->setReadOnly(true);
    m_memo1->setFixedSize(127, 61);

    m_resetButton = new QPushButton("Reset", m_panel1);
    m_resetButton->setObjectName("ResetButton");
    SetTag(m_resetButton, 300, TagKind::Button);
    m_resetButton->hide();
    QSizePolicy keepPlace = m_resetButton->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_resetButton->setSizePolicy(keepPlace);

    auto* panel = new QVBoxLayout(m_panel1);
    panel->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    panel->addWidget(m_radioGroup1);
    panel->addWidget(m_memo1, 0, Qt::AlignHCenter);
    panel->addWidget(m_resetButton);
    panel->addStretch();

    const int panelHeight = std::max(panel->sizeHint().height(), kFrameRect.bottom() + 1 + kMargin);
    const int panelLeft = kFrameRect.right() + 1 + kMargin;
    m_panel1->setGeometry(panelLeft, 0, kPanelWidth, panelHeight);
    setFixedSize(panelLeft + kPanelWidth, panelHeight);
}

} // namespace kasse
