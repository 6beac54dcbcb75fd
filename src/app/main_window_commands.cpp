// The main window's commands: the sale through the session, the receipt's view, its
// printing and saving, the product list and the daily closing.

#include "main_window.h"

#include "booking_line_panel.h"
#include "card_monitor_window.h"
#include "core/message_texts.h"
#include "core/text_codec.h"
#include "daily_closing_panel.h"
#include "function_monitor_window.h"
#include "output/cups_printer.h"
#include "product_list_panel.h"
#include "qt_text.h"
#include "receipt_panel.h"
#include "right_column.h"
#include "session/hand_in.h"
#include "session/register_session.h"

#include <QMessageBox>
#include <QPrinter>
#include <QStatusBar>
#include <QTimer>

namespace kasse {

// The command's return type picks the ReportFailure overload: a Status also clears the note on
// success, a Result<ReportOutcome> only ever writes a failure. The receipt is refreshed after a
// refused command too. Whatever the lambda reads from the controls is read only once the window is
// known to be free.
template <typename Command>
void TVuziVuz::RunSaleCommand(Command&& command)
{
    if (Held())
        return;
    const Busy busy(*this);
    ReportFailure(command());
    RefreshReceipt();
}

// ---------------------------------------------------------------------------------------
// Daily closing

void TVuziVuz::ReportButtonClick()
{
    if (Held())
        return;
    m_reportMode = !m_reportMode;
    UpdateLayout();
    update();
    // No Busy is taken in this method, because RepSyncButtonClick asks Held() itself and would
    // return without fetching the months.
    if (!m_dailyClosing->HasMonths())
        RepSyncButtonClick();
    // Report mode drops a sale in progress: the reports write onto the receipt.
    m_session.ClearReceipt();
    m_reportAction->setChecked(m_reportMode);
    m_itemBoxAction->setEnabled(!m_reportMode);
    RefreshReceipt();
}

void TVuziVuz::RepSyncButtonClick()
{
    if (Held())
        return;
    const Busy busy(*this);
    // Without a result the panel keeps what it shows, and no note is written.
    if (const auto months = m_session.BookedMonths())
        m_dailyClosing->ShowMonths(*months);
}

void TVuziVuz::BerRepButtonClick()
{
    if (Held())
        return;
    const Busy busy(*this);
    // Without a span nothing is reported, and the receipt and its note stay as they are.
    const auto span = m_dailyClosing->SelectedSpan();
    if (!span)
        return;
    ReportFailure(m_session.ReportSpanEntries(span->first, span->second));
    RefreshReceipt();
}

void TVuziVuz::TagButtonClick()
{
    RunSaleCommand([this] { return m_session.ReportDaily(m_dailyClosing->WithSignature()); });
}

// ---------------------------------------------------------------------------------------
// Booking

bool TVuziVuz::Held() const
{
    // A counter rather than a flag, so that nested Busy objects release the window only when the
    // outermost one is gone. A command that holds a Busy cannot call another command that asks
    // Held(): the inner one would return at once. The drawing methods, such as RefreshReceipt,
    // AfterCashOut and ShowReceiptQR, do not ask, so commands can call them while busy.
    return m_busy > 0 || m_shell.Terminating();
}

void TVuziVuz::Notify(const QString& text)
{
    // The time is in milliseconds, so the text disappears after eight seconds.
    statusBar()->showMessage(text, 8000);
}

void TVuziVuz::ReportFailure(const Status& status)
{
    // Success removes the note of an earlier refusal, so a note does not outlive the next command
    // that goes through.
    if (status) {
        m_receipt->HideNote();
        return;
    }
    m_receipt->ShowNote(MessageText(status.error(), status.local()));
}

void TVuziVuz::ReportFailure(const Result<ReportOutcome>& report)
{
    // Any outcome held by a good result leaves the note alone. A failure becomes a Status, so both
    // overloads show it the same way.
    if (!report)
        ReportFailure(Status::FromResult(report));
}

QString TVuziVuz::MessageText(const std::string& error, const LocalText& local) const
{
    const QString text =
        local.number != 0 ? QString::fromStdString(m_session.Lang().ScreenText(local.number)) : QString();
    if (text.isEmpty())
        return QString::fromStdString(MessageToUtf8(error));
    QStringList values;
    for (const std::string& arg : local.args)
        values << QString::fromStdString(MessageToUtf8(arg));
    return FillPlaceholders(text, values);
}

QString TVuziVuz::LangMessage(int number, const QString& english, const QStringList& values) const
{
    const QString text = QString::fromStdString(m_session.Lang().ScreenText(number));
    return FillPlaceholders(text.isEmpty() ? english : text, values);
}

void TVuziVuz::RefreshReceipt()
{
    // A mass run books faster than anyone reads: the view follows a few times a second.
    if (m_windows.mass->Running()) {
        MarkViewStale();
        return;
    }
    ShowReceiptNow();
}

void TVuziVuz::MarkViewStale()
{
    m_refreshScheduled = true;
    // Starting an active timer begins its interval anew. Bookings that arrive faster than the
    // interval would then push the view back again and again, so a running timer is left alone.
    if (!m_massViewTimer->isActive())
        m_massViewTimer->start();
}

std::array<QWidget*, 3> TVuziVuz::MassViewWindows() const
{
    return {const_cast<TVuziVuz*>(this), m_windows.funcMonitor, m_windows.cardMonitor};
}

void TVuziVuz::MassRunStarted()
{
    // The run books through the session alone; its view is drawn four times a second
    // and not at all in between, however often the run turns the message loop.
    m_massViewTimer->setSingleShot(false);
    m_massViewTimer->start();
    m_windows.funcMonitor->SetPaced(true);
    m_windows.cardMonitor->SetPaced(true);
    for (QWidget* window : MassViewWindows())
        window->setUpdatesEnabled(false);
}

void TVuziVuz::ShowMassView()
{
    for (QWidget* window : MassViewWindows())
        window->setUpdatesEnabled(true);
    if (m_refreshScheduled) {
        m_refreshScheduled = false;
        m_rightColumn->SelectOperator(m_session.SelectedOperator());
        if (m_massRow >= 0 && m_massRow < m_productList->Count())
            m_productList->SelectRow(m_massRow);
        if (m_qrPending && m_session.Sale().ReceiptClosed()) {
            m_qrPending = false;
            AfterCashOut();
        } else {
            ShowReceiptNow();
        }
    }
    if (m_windows.funcMonitor->isVisible())
        m_windows.funcMonitor->Flush();
    m_windows.cardMonitor->ShowPending();
    if (!m_windows.mass->Running())
        return;
    for (QWidget* window : MassViewWindows()) {
        if (window->isVisible())
            window->repaint();
        window->setUpdatesEnabled(false);
    }
}

void TVuziVuz::MassRunEnded()
{
    m_massViewTimer->stop();
    m_massViewTimer->setSingleShot(true);
    m_windows.funcMonitor->SetPaced(false);
    m_windows.cardMonitor->SetPaced(false);
    ShowMassView();
}

QString TVuziVuz::ScreenLine(const std::string& line) const
{
    return QString::fromStdString(m_session.Lang().ScreenLine(line));
}

void TVuziVuz::ShowReceiptNow()
{
    // One view of the sale feeds the receipt, the buttons and the quantity, so the three agree
    // with each other. The quantity field is overwritten with the session's text, which is why the
    // commands read the field before they refresh.
    const SaleView sale = m_session.Sale();
    m_receipt->ShowLines(
        sale.ReceiptLines(), [this](const std::string& line) { return ScreenLine(line); },
        sale.ReceiptSerial(), sale.ReceiptColour());
    m_receipt->ShowControls(sale.Controls());
    m_productList->SetQuantity(QString::fromStdString(sale.QuantityText()));
}

void TVuziVuz::BookLine()
{
    RunSaleCommand([this] {
        // A row of -1 means that no product is selected. It is passed on as an empty optional, and
        // the session decides what comes of it.
        const int row = m_productList->CurrentRow();
        return m_session.BookProduct(row >= 0 ? std::optional(static_cast<std::size_t>(row)) : std::nullopt,
                                     ToCp1252(m_productList->Quantity()));
    });
}

void TVuziVuz::StornoLine()
{
    if (Held())
        return;
    const Busy busy(*this);
    // In a mass run the shown receipt lags behind; its caret would stand behind the last
    // line once shown.
    if (m_windows.mass->Running()) {
        // The view is only marked here, and the quantity field is not read, since it lags behind
        // in a run as well.
        ReportFailure(m_session.StornoLastLine());
        MarkViewStale();
        return;
    }
    ReportFailure(m_session.StornoLine(m_receipt->CaretLine(), ToCp1252(m_productList->Quantity())));
    RefreshReceipt();
}

void TVuziVuz::BookDiscount(int sign)
{
    RunSaleCommand([this, sign] {
        return m_session.BookDiscount(sign, m_receipt->DiscountPercent().toStdString(),
                                      ToCp1252(m_productList->Quantity()));
    });
}

void TVuziVuz::BookSpecialItem()
{
    if (Held())
        return;
    const Busy busy(*this);
    // Not const: the session may rewrite the quantity in it, and the line after the booking puts
    // that text back into the field. This happens before the result is looked at, so a refused
    // booking shows the rewritten quantity too.
    SpecialItemInput input = m_bookingLine->Input();
    const Status booked = m_session.BookSpecialItem(input, ToCp1252(m_productList->Quantity()));
    // The first "." of the quantity became the decimal separator in the field itself.
    m_bookingLine->SetQuantity(FromCp1252(input.quantity));
    ReportFailure(booked);
    RefreshReceipt();
}

void TVuziVuz::Summe()
{
    if (Held())
        return;
    const Busy busy(*this);
    // Taken before the call, because only the change from open to closed tells a cash-out. A
    // receipt that was closed already, or is still open afterwards, is just refreshed.
    const bool saleOpen = !m_session.Sale().ReceiptClosed();
    const auto outcome = m_session.Summe();
    // The box runs its own event loop. The Busy above keeps other commands out until it is closed.
    if (!outcome)
        QMessageBox::critical(this, windowTitle(), MessageText(outcome.error(), outcome.local()));
    // The second Summe cashed out (a signed sale whose record failed is closed too).
    if (saleOpen && m_session.Sale().ReceiptClosed())
        AfterCashOut();
    else
        RefreshReceipt();
}

void TVuziVuz::BookRandomProduct(int maxQuantity)
{
    // The draw comes before Held() is asked, so a held window still uses up one draw.
    const MassBooking draw = m_session.DrawMassBooking(maxQuantity);
    const int row = static_cast<int>(draw.row);
    // Outside a run the draw goes through the controls: BookLine reads the row and quantity just
    // set here and takes its own Busy, so none may be held at this point.
    if (!m_windows.mass->Running()) {
        m_productList->SelectRow(row);
        m_productList->SetQuantity(QString::number(draw.quantity));
        BookLine();
        return;
    }
    // The list's selection, the price panel and the quantity field follow with the view.
    if (Held())
        return;
    const Busy busy(*this);
    // The drawn row goes straight to the session, past the list. The quantity consists of plain
    // digits, so it needs no conversion to the code page.
    ReportFailure(m_session.BookProduct(draw.row, std::to_string(draw.quantity)));
    m_massRow = row;
    MarkViewStale();
}

bool TVuziVuz::MainWindowClosing() const
{
    // The mass run asks this after its commands and after each turn of the event loop, and ends
    // when it is true.
    return m_closing || m_shell.Terminating();
}

void TVuziVuz::Abbruch()
{
    if (Held())
        return;
    const Busy busy(*this);
    m_session.Abort();
    RefreshReceipt();
}

void TVuziVuz::Kassieren()
{
    // As the button: only after the sum was shown.
    if (Held() || !m_session.Sale().Controls().cashEnabled)
        return;
    const Busy busy(*this);
    const auto cashed = m_session.CashOut();
    if (!cashed) {
        QMessageBox::critical(this, windowTitle(), MessageText(cashed.error(), cashed.local()));
    } else {
        if (!cashed->journalError.empty()) {
            const Status journalled = JournalFailure(cashed->journalError);
            QMessageBox::critical(this, windowTitle(), MessageText(journalled.error(), journalled.local()));
        }
        AfterCashOut();
        return;
    }
    RefreshReceipt();
}

// ---------------------------------------------------------------------------------------
// The receipt's code, printing and saving

void TVuziVuz::AfterCashOut()
{
    // In a mass run the receipt and its code are drawn with the next view, not per sale.
    if (m_windows.mass->Running()) {
        m_qrPending = true;
        MarkViewStale();
        return;
    }
    // The receipt is drawn before the code is attempted, so it is up to date even when no code can
    // be drawn.
    ShowReceiptNow();
    if (m_session.ReceiptSettings().secQrCode)
        ShowReceiptQR();
    m_receipt->PinCodeToScroll();
}

void TVuziVuz::ShowReceiptQR()
{
    // The order matters. The image comes first, as its height decides how much room the session
    // leaves. The receipt is then shown again with that room, and only then is the code placed on
    // it.
    const auto image = m_receipt->DrawCode(m_session.LastVerifyUrl());
    if (!image)
        return;
    m_session.LeaveRoomForCode(image->height(), m_receipt->LineSpacing());
    ShowReceiptNow();
    m_receipt->PlaceCode(*image);
}

void TVuziVuz::SetRawPrinter(std::unique_ptr<RawPrinter> printer)
{
    // Takes ownership and releases the previous printer. Null must not be passed, as
    // PrintReceiptRaw uses the printer without a test.
    m_rawPrinter = std::move(printer);
}

void TVuziVuz::PrintStandard()
{
    if (Held())
        return;
    QPrinter printer(QPrinter::HighResolution);
    if (!m_dialogs.print(printer, m_receipt->HasSelection()))
        return;
    if (!m_receipt->Print(printer))
        m_dialogs.message(
            LangMessage(msg::kPrintNotStarted, QStringLiteral("The print job could not be started."), {}),
            windowTitle());
}

void TVuziVuz::PrintReceiptRaw()
{
    if (Held())
        return;
    const Busy busy(*this);
    const QImage code = m_receipt->CodeImage();
    const RawPrintOutcome outcome = m_session.PrintRaw(*m_rawPrinter);
    // The receipt printer got the receipt without the empty lines under its code. The
    // window's receipt keeps its code under the text, so the room comes back at once:
    // a standard print after this one has the code below the text too.
    if (outcome.receiptChanged && !code.isNull()) {
        m_session.LeaveRoomForCode(code.height(), m_receipt->LineSpacing());
        ShowReceiptNow();
        m_receipt->PlaceCode(code);
        m_receipt->PinCodeToScroll();
    } else if (outcome.receiptChanged) {
        RefreshReceipt();
    }
    if (!outcome.printed)
        m_dialogs.message(MessageText(outcome.printed.error(), outcome.printed.local()), windowTitle());
}

void TVuziVuz::SaveReceipt()
{
    if (Held())
        return;
    const QString file = m_dialogs.saveReceipt(QString::fromStdString(m_session.Data().root.string()));
    if (file.isEmpty())
        return;
    if (const Status saved = m_session.SaveReceipt(file.toStdString()); !saved)
        m_dialogs.message(MessageText(saved.error(), saved.local()), windowTitle());
}

// The closed journal pairs to the archive of [Archive] Url; the pair being written stays.
void TVuziVuz::HandInJournals()
{
    if (Held())
        return;
    const Settings& settings = m_session.GetSettings();
    if (settings.archiveUrl.empty()) {
        m_dialogs.message(QString::fromStdString(m_session.Lang().ScreenText(msg::kNoArchiveSet)),
                          windowTitle());
        return;
    }
    const auto token = HandInToken(settings);
    if (!token) {
        m_dialogs.message(MessageText(token.error(), token.local()), windowTitle());
        return;
    }
    QString text;
    for (const std::string& line : m_session.HandInJournals(*token).lines)
        text += QString::fromStdString(line) + QLatin1Char('\n');
    m_dialogs.message(text.trimmed(), windowTitle());
}

// ---------------------------------------------------------------------------------------
// Product list

void TVuziVuz::LoadProductList()
{
    if (Held())
        return;
    const QString file =
        m_dialogs.openProductList(QString::fromStdString(m_session.Data().Products().string()));
    if (file.isEmpty())
        return;
    const Status loaded = m_session.Products().Load(file.toStdString());
    // A product that cannot be built stops the filling; the ones before it are listed.
    m_productList->Fill();
    if (!loaded) {
        m_dialogs.message(MessageText(loaded.error(), loaded.local()), windowTitle());
        return;
    }
    if (m_productList->Count() > 0)
        m_productList->SelectRow(0);
}

void TVuziVuz::SaveProductList()
{
    if (Held())
        return;
    if (!m_session.Products().HasCurrentFile()) {
        SaveProductListAs();
        return;
    }
    if (const Status saved = m_session.Products().Save(); !saved)
        m_dialogs.message(MessageText(saved.error(), saved.local()), windowTitle());
}

void TVuziVuz::SaveProductListAs()
{
    if (Held())
        return;
    const QString file =
        m_dialogs.saveProductList(QString::fromStdString(m_session.Data().Products().string()));
    if (file.isEmpty())
        return;
    if (const Status saved = m_session.Products().SaveAs(file.toStdString()); !saved)
        m_dialogs.message(MessageText(saved.error(), saved.local()), windowTitle());
}

void TVuziVuz::DeleteProduct()
{
    if (Held())
        return;
    m_productList->DeleteRow(m_productList->CurrentRow());
}

void TVuziVuz::AddProductFromItemBox()
{
    if (Held())
        return;
    ReportFailure(m_session.AddProduct(m_bookingLine->Input()));
    m_productList->ShowAppended();
}

void TVuziVuz::EditBookingLine()
{
    // The product whose price is shown, as long as the pointer is over the list.
    const auto product = m_productList->HoveredProduct();
    if (!product)
        return;
    // If the session has no input for the product, the fields keep their contents, and the panel
    // is still opened below.
    if (const auto input = m_session.BookingLineFor(*product))
        m_bookingLine->Show(*input);
    // Toggled only when hidden, since a second toggle would close the panel again.
    if (!m_itemBoxShown)
        ToggleBookingLinePanel();
}

} // namespace kasse
