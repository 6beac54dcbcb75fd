#pragma once

// The free booking line (Buchungsposition): quantity, unit, name, the flags and a price
// per VAT container, booked as a special item or added to the product list.

#include "sale/register.h"

#include <QObject>

#include <array>

class QCheckBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QWidget;

namespace kasse {

class BookingCommands;

class BookingLinePanel final : public QObject
{
public:
    BookingLinePanel(QWidget* surface, BookingCommands& commands, QObject* owner);

    QGroupBox* Box() const { return m_box; }
    SpecialItemInput Input() const;
    void Show(const SpecialItemInput& input);
    // The quantity as the booking left it (its first "." became the decimal separator).
    void SetQuantity(const QString& text);
    // The rates of the six containers as shown beside the prices ("1900").
    std::array<QString, 6> RateTexts() const;
    void SetRateText(std::size_t index, const QString& text);
    void SetColours();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool QuantityKey(QKeyEvent* event);
    bool PriceKey(QKeyEvent* event);

    BookingCommands& m_commands;
    QGroupBox* m_box = nullptr;
    QLineEdit* m_spezMenge = nullptr;
    QLineEdit* m_spezEinheit = nullptr;
    QLineEdit* m_spezBez = nullptr;
    QCheckBox* m_spezRabatt = nullptr;
    QCheckBox* m_spezGut = nullptr;
    QCheckBox* m_agBox = nullptr;
    QCheckBox* m_liefBox = nullptr;
    std::array<QLineEdit*, 6> m_prices{};
    std::array<QLabel*, 6> m_rates{};
};

} // namespace kasse
