#pragma once

// The product list (Produktliste): the products to pick with the mouse or the arrow
// keys, the quantity field and the price beside the selection, and the booking keys.

#include <QObject>

#include <functional>
#include <optional>

class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QWidget;

namespace kasse {

class BookingCommands;
class ProductListModel;
class ProductNames;
enum class BookingKey;

class ProductListPanel final : public QObject
{
public:
    // `keepFocus` false: the pointer over the list does not take the focus (a dialog
    // beside the window is being typed into).
    ProductListPanel(QWidget* surface, ProductListModel& products, BookingCommands& commands,
                     std::function<bool()> keepFocus, QObject* owner);
    ~ProductListPanel() override;
    ProductListPanel(const ProductListPanel&) = delete;
    ProductListPanel& operator=(const ProductListPanel&) = delete;

    QGroupBox* Box() const { return m_box; }
    // The hidden label the receipt's code is drawn on.
    QLabel* CodeImage() const { return m_qrImage; }
    void SetContextMenu(QMenu* menu) { m_menu = menu; }
    void SetColours();

    // The list shows the product list model's entries anew; nothing selected.
    void Fill();
    int Count() const;
    int CurrentRow() const;
    void SelectRow(int row);
    // Removes and releases the entry in that row; false when there is none.
    bool DeleteRow(int row);
    // Entries the model gained at its end since the list last looked.
    void ShowAppended();
    // The quantity field (StkMemo).
    QString Quantity() const;
    void SetQuantity(const QString& text);
    // The typed digits replace the field's "1" while it is fresh.
    bool QuantityFresh() const { return m_quantityFresh; }
    void SetQuantityFresh() { m_quantityFresh = true; }
    // The product whose price is shown, while the pointer is over the list.
    std::optional<std::size_t> HoveredProduct() const;
    // The pointer left the list.
    void ForgetHover();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowProductPrice(int index);
    void PlaceBesideSelection();
    void RunBookingKey(BookingKey command);
    bool ListKey(QKeyEvent* event);
    bool QuantityKey(QKeyEvent* event);
    bool ListMouse(QEvent* event);

    ProductListModel& m_products;
    // The view reads the names from the stored entries: no item per product.
    ProductNames* m_names = nullptr;
    BookingCommands& m_commands;
    std::function<bool()> m_keepFocus;
    QMenu* m_menu = nullptr;
    bool m_quantityFresh = true;
    int m_shownProduct = -1;
    int m_hoverIndex = -1;
    int m_hoverX = -1;

    QGroupBox* m_box = nullptr;
    QListView* m_list = nullptr;
    QLineEdit* m_stkMemo = nullptr;
    QLabel* m_einhLabel = nullptr;
    QLabel* m_preisEdit = nullptr;
    QLabel* m_preisLabel = nullptr;
    QLabel* m_qrImage = nullptr; // the drawing surface, never shown
};

} // namespace kasse
