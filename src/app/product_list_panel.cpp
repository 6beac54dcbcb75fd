/*
 * Shows the stored products in a list and turns keys and mouse events on it into bookings. An
 * event filter watches the list, its viewport and the quantity field, and hands booking keys and
 * left clicks to BookingCommands. Each change of the current row, by pointer, arrow key or call,
 * goes through the selection model to ShowProductPrice, which loads price and unit and moves the
 * fields beside the row. The view sees only the rows the names model has announced, so whoever
 * changes the stored products must then call Fill or ShowAppended, or delete through DeleteRow.
 */
#include "product_list_panel.h"

#include "booking_commands.h"
#include "fonts.h"
#include "language_tags.h"
#include "panel_widgets.h"
#include "products/product_list.h"
#include "qt_text.h"

#include <QAbstractListModel>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>

#include <algorithm>
#include <array>
#include <climits>

namespace kasse {

// The booking keys of the product list and its quantity field.
enum class BookingKey
{
    Book,
    Storno,
    Sum,
    Abort,
    Surcharge,
    Discount,
};

namespace {

// Bounds for a list 148 pixels wide; the constructor widens the box when the font needs more.
constexpr QRect kProdBoxBounds{194, 4, 264, 519};
// Room the list keeps for a name, and where the quantity field stands at the highest,
// under the captions "Menge/Anzahl" and "Preis".
constexpr int kProductNameColumns = 40;
constexpr int kQuantityFieldTop = 54;

// One of key and text is set and the other is 0, which means "not used".
struct BookingKeyBinding
{
    int key;       // Qt::Key_..., or 0
    char16_t text; // the typed character, or 0
    BookingKey command;
};

constexpr std::array<BookingKeyBinding, 8> kBookingKeys{{
    {Qt::Key_Insert, 0, BookingKey::Book},
    {Qt::Key_Delete, 0, BookingKey::Storno},
    {Qt::Key_Return, 0, BookingKey::Sum},
    {Qt::Key_Enter, 0, BookingKey::Sum},
    {Qt::Key_Escape, 0, BookingKey::Abort},
    {0, u' ', BookingKey::Book},
    {0, u'+', BookingKey::Surcharge},
    {0, u'-', BookingKey::Discount},
}};

// The tests against 0 matter: a key that types nothing gives the null QChar, which would otherwise
// equal the unused text of the first binding, so an arrow key would book.
std::optional<BookingKey> BookingKeyOf(const QKeyEvent* event)
{
    const QChar c = TypedChar(event);
    for (const BookingKeyBinding& binding : kBookingKeys) {
        if ((binding.key != 0 && binding.key == event->key()) ||
            (binding.text != 0 && c == QChar(binding.text)))
            return binding.command;
    }
    return std::nullopt;
}

} // namespace

// The names of the stored entries as the list view asks for them, row by row: a list of
// 100,000 products costs the view no item of its own. The rows the view knows change
// only between the model's begin and end calls, whatever the entries did meanwhile.
class ProductNames final : public QAbstractListModel
{
public:
    // Keeps a reference, so the product list must outlive this model. No rows show until Reset or
    // ShowAppended is called.
    ProductNames(const ProductListModel& products, QObject* parent)
        : QAbstractListModel(parent), m_products(products)
    {
    }

    // A flat list: only the invisible root has rows, so a valid parent has none.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_rows; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Both limits are tested because the stored list may have shrunk since the view was last
        // told its row count.
        const auto row = static_cast<std::size_t>(index.row());
        if (!index.isValid() || index.row() >= m_rows || row >= m_products.Size())
            return {};
        // Names longer than the list is wide show whole when the pointer rests on them.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return FromCp1252(std::string_view(m_products.Entries()[row].name));
        return {};
    }

    void Reset()
    {
        beginResetModel();
        m_rows = Rows();
        endResetModel();
    }

    // The products come as a parameter because the member reference is const. The view must hear
    // of the removal before the entry goes, hence the order of the calls.
    bool Delete(ProductListModel& products, int row)
    {
        if (row < 0 || row >= m_rows)
            return false;
        beginRemoveRows({}, row, row);
        const bool deleted = products.Delete(static_cast<std::size_t>(row));
        m_rows = Rows();
        endRemoveRows();
        return deleted;
    }

    // With 5 rows known and 8 stored, rows 5 to 7 are announced. Without growth it returns early,
    // since Qt needs a last row not below the first.
    void ShowAppended()
    {
        const int rows = Rows();
        if (rows <= m_rows)
            return;
        beginInsertRows({}, m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    }

private:
    // Qt counts rows in int, so a larger size is cut to INT_MAX.
    int Rows() const { return static_cast<int>(std::min<std::size_t>(m_products.Size(), INT_MAX)); }

    const ProductListModel& m_products;
    int m_rows = 0;
};

// The widgets belong to the surface and the panel to its owner. Products and commands are kept by
// reference and must outlive the panel; keepFocus is called without a test, so it must hold a
// function.
ProductListPanel::ProductListPanel(QWidget* surface, ProductListModel& products, BookingCommands& commands,
                                   std::function<bool()> keepFocus, QObject* owner)
    : QObject(owner), m_products(products), m_commands(commands), m_keepFocus(std::move(keepFocus))
{
    m_box = new QGroupBox(QStringLiteral("Produktliste"), surface);
    m_box->setObjectName(QStringLiteral("ProdBox"));
    SetTag(m_box, 91, TagKind::GroupBox);
    m_box->setGeometry(kProdBoxBounds);
    QWidget* box = m_box;

    m_names = new ProductNames(m_products, this);
    m_list = new QListView(box);
    m_list->setObjectName(QStringLiteral("ProdListSel"));
    m_list->setModel(m_names);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFont(CourierNewFont(9));
    // The list is as wide as its longest names need at our fonts; what stands right of it
    // moves over by as much, and the box grows with it.
    const int listWidth = std::max(148, WidthForColumns(*m_list, m_list->font(), kProductNameColumns, 2));
    // If the names need 304 pixels, shift is 156: the box grows from 264 to 420 and the quantity
    // field moves from x 158 to 314.
    const int shift = listWidth - 148;
    m_box->resize(kProdBoxBounds.width() + shift, kProdBoxBounds.height());
    m_list->setGeometry(6, 22, listWidth, 490);
    // Without tracking, moves arrive only while a button is held, and resting the pointer on a row
    // would not select it.
    m_list->setMouseTracking(true);
    // Lets the view measure one row instead of all of them, which counts in a long list.
    m_list->setUniformItemSizes(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->installEventFilter(this);
    // Keys go to the list itself but mouse events to its viewport, so both need the filter.
    m_list->viewport()->installEventFilter(this);
    // Connected after setModel, which gives the view a new selection model.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { ShowProductPrice(current.isValid() ? current.row() : -1); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (m_menu)
            m_menu->popup(m_list->viewport()->mapToGlobal(pos));
    });

    SetTag(MakeLabel(box, "MengeLabel", QStringLiteral("Menge/Anzahl"), {158 + shift, 18, 100, 16}), 80,
           TagKind::Label);
    SetTag(MakeLabel(box, "PreisHeading", QStringLiteral("Preis"), {158 + shift, 34, 100, 16}), 85,
           TagKind::Label);
    m_stkMemo = MakeEdit(box, "StkMemo", QStringLiteral("1"), {158 + shift, kQuantityFieldTop, 46, 21});
    m_stkMemo->setAlignment(Qt::AlignRight);
    m_stkMemo->installEventFilter(this);
    m_stkMemo->setMouseTracking(true);
    m_einhLabel = MakeLabel(box, "EinhLabel", QStringLiteral("Stk."), {206 + shift, 57, 50, 16});
    m_preisEdit = MakeLabel(box, "PreisEdit", QString(), {158 + shift, 78, 70, 21});
    m_preisEdit->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_preisEdit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_preisLabel = MakeLabel(box, "PreisLabel", QStringLiteral("Cent"), {230 + shift, 80, 30, 16});

    m_qrImage = MakeLabel(box, "QRImage", QString(), {158 + shift, 440, 60, 60});
    m_qrImage->hide();
}

ProductListPanel::~ProductListPanel() = default;

void ProductListPanel::SetColours()
{
    SetBackground(m_box, Qt::white);
}

void ProductListPanel::Fill()
{
    // After a refill the same row number may be another product, so its price must load again.
    m_shownProduct = -1;
    // Keeps the reset from reaching ShowProductPrice through the selection model.
    const QSignalBlocker blocker(m_list->selectionModel());
    m_names->Reset();
}

// The rows the view knows; entries appended to the store count only after ShowAppended.
int ProductListPanel::Count() const
{
    return m_names->rowCount({});
}

int ProductListPanel::CurrentRow() const
{
    const QModelIndex current = m_list->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void ProductListPanel::SelectRow(int row)
{
    // A row out of range gives an invalid index, and CurrentRow then returns -1.
    m_list->setCurrentIndex(m_names->index(row));
}

bool ProductListPanel::DeleteRow(int row)
{
    // Rows below the removed one move up, so the remembered row number would no longer fit its
    // product.
    m_shownProduct = -1;
    return m_names->Delete(m_products, row);
}

void ProductListPanel::ShowAppended()
{
    m_names->ShowAppended();
}

QString ProductListPanel::Quantity() const
{
    return m_stkMemo->text();
}

void ProductListPanel::SetQuantity(const QString& text)
{
    m_stkMemo->setText(text);
}

std::optional<std::size_t> ProductListPanel::HoveredProduct() const
{
    // The hover index only tells that the pointer is on a row. The result is the product shown:
    // with the pointer on row 4 and the selection moved to 5 by arrow key, it is 5.
    if (m_hoverIndex < 0 || m_shownProduct < 0)
        return std::nullopt;
    return static_cast<std::size_t>(m_shownProduct);
}

void ProductListPanel::ForgetHover()
{
    m_hoverIndex = -1;
    // A negative x lets the next move select a row wherever the pointer comes back in.
    m_hoverX = -1;
}

// For -1 or the product already shown, price and quantity stay, so a typed quantity survives; a
// new product starts again at 1. The fields are placed in either case.
void ProductListPanel::ShowProductPrice(int index)
{
    if (index != -1 && index != m_shownProduct) {
        if (static_cast<std::size_t>(index) < m_products.Entries().size()) {
            // The entry as stored: no copy of the product for a glance at its price.
            const ListedProduct prod = m_products.Entries()[static_cast<std::size_t>(index)];
            m_preisEdit->setText(QString::number(prod.UnitPrice()));
            m_einhLabel->setText(FromCp1252(std::string(prod.unit)));
            m_stkMemo->setText(QStringLiteral("1"));
            m_shownProduct = index;
        }
    }
    PlaceBesideSelection();
}

void ProductListPanel::PlaceBesideSelection()
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return;
    const QRect line = m_list->visualRect(current);
    // visualRect counts from the viewport, while the fields stand in the box, so the list's
    // position and frame are added.
    int top = m_list->y() + m_list->frameWidth() + line.top();
    // Never above the captions "Menge/Anzahl" and "Preis", which it would cover.
    top = std::clamp(top, kQuantityFieldTop, m_list->y() + m_list->height() - 44);
    // The quantity field, a gap of 2 and the price take 21 + 2 + 21 = 44 pixels. At the lowest
    // top, 22 + 490 - 44 = 468, the price ends level with the list.
    m_stkMemo->move(m_stkMemo->x(), top);
    m_einhLabel->move(m_einhLabel->x(), top + 3);
    m_preisEdit->move(m_preisEdit->x(), top + m_stkMemo->height() + 2);
    m_preisLabel->move(m_preisLabel->x(), m_preisEdit->y() + 2);
}

bool ProductListPanel::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_list)
            return ListKey(key);
        if (watched == m_stkMemo)
            return QuantityKey(key);
    }
    if (watched == m_list->viewport())
        return ListMouse(event);
    if (watched == m_stkMemo && type == QEvent::Enter) {
        // With the whole text selected, the first typed character replaces it.
        m_stkMemo->setFocus();
        m_stkMemo->selectAll();
    }
    if ((watched == m_list || watched == m_stkMemo) &&
        (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
        // Both are asked, so the box stays yellow when the focus moves between list and field.
        const bool inside = m_list->hasFocus() || m_stkMemo->hasFocus();
        SetBackground(m_box, inside ? kPaleYellow : QColor(Qt::white));
    }
    return QObject::eventFilter(watched, event);
}

void ProductListPanel::RunBookingKey(BookingKey command)
{
    // There is no default case, so a compiler can warn when a new key is not handled here.
    switch (command) {
    case BookingKey::Book:
        m_commands.BookLine();
        return;
    case BookingKey::Storno:
        m_commands.StornoLine();
        return;
    case BookingKey::Sum:
        m_commands.Summe();
        return;
    case BookingKey::Abort:
        m_commands.Abbruch();
        return;
    case BookingKey::Surcharge:
        // The sign tells the two apart: 1 for a surcharge, -1 for a discount.
        m_commands.BookDiscount(1);
        return;
    case BookingKey::Discount:
        m_commands.BookDiscount(-1);
        return;
    }
}

// Digits typed on the list go to the quantity field without moving the focus. Unbound keys return
// false, so the arrow keys still move the selection.
bool ProductListPanel::ListKey(QKeyEvent* event)
{
    const QChar c = TypedChar(event);
    if (IsAsciiDigit(c)) {
        // Typing 2 and 5 on a fresh "1" gives "25"; when it is no longer fresh, "125". Any other
        // text is kept and added to.
        if (m_quantityFresh && m_stkMemo->text() == QLatin1String("1"))
            m_stkMemo->clear();
        m_stkMemo->setText(m_stkMemo->text() + c);
        m_quantityFresh = false;
        return true;
    }
    const auto command = BookingKeyOf(event);
    if (!command)
        return false;
    RunBookingKey(*command);
    return true;
}

bool ProductListPanel::QuantityKey(QKeyEvent* event)
{
    // Must come first: the last line of this method would swallow Tab and trap the focus here.
    if (IsFocusKey(event))
        return false;
    const int key = event->key();
    const QChar c = TypedChar(event);
    // Booking keys win over editing: Delete runs the storno and a space books, and neither reaches
    // the field.
    if (const auto command = BookingKeyOf(event)) {
        RunBookingKey(*command);
        // Negative quantities are typed this way: the discount, then a fresh "-".
        if (*command == BookingKey::Discount)
            m_stkMemo->setText(QStringLiteral("-"));
        return true;
    }
    // One decimal comma is enough; a second is swallowed.
    if (c == QLatin1Char(',') && m_stkMemo->text().contains(QLatin1Char(',')))
        return true;
    // Other printable characters go in, letters included, so whoever reads the quantity must check
    // it.
    if (key == Qt::Key_Backspace || (!c.isNull() && c.isPrint()))
        return false;
    // Other keys have no effect on the field (moving the caret stays possible).
    return !(key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End);
}

bool ProductListPanel::ListMouse(QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        if (index.isValid())
            m_list->setCurrentIndex(index);
        // The clicked row is made current first, so its price and quantity are loaded before the
        // booking. A click below the last row keeps the current one and still books.
        m_list->setFocus();
        m_commands.BookLine();
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        const QModelIndex hovered = m_list->indexAt(pos);
        const int index = hovered.row();
        // A row is taken only if the pointer moved less than 20 pixels sideways since the last
        // move event. From x 100 to 130 the selection stays, so a quick sweep towards the quantity
        // field does not change the product.
        if (index != m_hoverIndex && m_list->isActiveWindow() && index >= 0 &&
            (m_hoverX < 0 || std::abs(pos.x() - m_hoverX) < 20)) {
            m_list->setCurrentIndex(hovered);
            m_quantityFresh = true;
        }
        // Noted even when the row was not taken, so it can be taken only after the pointer has
        // been elsewhere.
        m_hoverIndex = index;
        m_hoverX = pos.x();
        if (m_keepFocus())
            m_list->setFocus();
        // The view still gets the move for its own handling.
        return false;
    }
    return false;
}

} // namespace kasse
