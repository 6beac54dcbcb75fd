#pragma once

// The VAT rate editor: the six rates (four digits, hundredths of a percent) and the
// tax mode. The rates live on the main window; this window only edits a copy, and
// during a sale it shows them read-only.

#include <QString>
#include <QWidget>

#include <array>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kasse {

using VatRateTexts = std::array<QString, 6>;

class TFormUStS : public QWidget
{
    Q_OBJECT

public:
    explicit TFormUStS(QWidget* parent = nullptr);

    // Copies the rates into the edits, decides whether they may be changed, then
    // shows the window.
    void ShowFor(const VatRateTexts& rates, bool saleOpen);

    // The tax mode: prices get VAT added on top when checked.
    bool Exclusive() const;
    void SetExclusive(bool exclusive);

signals:
    void ratesAccepted(const std::array<QString, 6>& rates);
    void exclusiveChanged(bool exclusive);

private:
    void OkButtonClick();

    std::array<QLineEdit*, 6> m_rateEdits{};
    QCheckBox* m_exSteuerBox = nullptr;
    QPushButton* m_okButton = nullptr;
    QLabel* m_notice = nullptr;
};

} // namespace kasse
