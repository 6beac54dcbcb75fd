/*
 * Builds the register's main window and ties its panels, its menus and the separate windows to one
 * session. The constructor makes the controls, then the menus, then the connections; FormCreate
 * then fills them from the settings and starts the module check. Commands from menus and panels go
 * to the session, and what is shown is read back from it, so a refused change does not stay on the
 * screen. UpdateLayout derives all positions and the window size from two flags, the report mode
 * and the booking line's visibility. closeEvent stores the settings before it ends the program.
 */
#include "main_window.h"

#include "booking_line_panel.h"
#include "card_error_dialog.h"
#include "card_monitor_window.h"
#include "core/message_texts.h"
#include "core/text_codec.h"
#include "daily_closing_panel.h"
#include "debug_window.h"
#include "fonts.h"
#include "function_monitor_window.h"
#include "init_window.h"
#include "language_tags.h"
#include "mass_window.h"
#include "output/cups_printer.h"
#include "pin_dialog.h"
#include "product_list_panel.h"
#include "qt_text.h"
#include "rate_editor.h"
#include "receipt_panel.h"
#include "right_column.h"
#include "scan_window.h"
#include "session/register_session.h"
#include "surface.h"
#include "time_window.h"
#include "window_place.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainterPath>
#include <QPrintDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

namespace kasse {

namespace {

// A mass run's view: receipt, list selection and the receipt's code, four times a second.
constexpr int kMassViewMs = 250;
// The scanner stands this far right of the main window where the screen has the room.
constexpr int kScannerGap = 50;

// Tag 0 leaves the action untagged. The language pass then skips it, and it keeps the text given
// here in every language.
QAction* MakeAction(QMenu* menu, const char* name, const QString& text, int tag)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    if (tag != 0)
        SetTag(action, tag, TagKind::MenuItem);
    return action;
}

QMenu* MakeMenu(QWidget* parent, const char* name, const QString& text, int tag)
{
    auto* menu = new QMenu(text, parent);
    menu->setObjectName(QString::fromLatin1(name));
    // The tag goes on the menu's action, not on the menu, because the language pass sets captions
    // on a QAction but has no case for a QMenu. The action is a child of the menu, so the pass
    // finds it.
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    if (tag != 0)
        SetTag(menu->menuAction(), tag, TagKind::MenuItem);
    return menu;
}

} // namespace

TVuziVuz::TVuziVuz(RegisterSession& session, Shell& shell, const AppWindows& windows, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_shell(shell), m_windows(windows)
{
    setObjectName(QStringLiteral("VuziVuz"));
    KeepOnScreenWhenShown(this);
    // The Kasse menu carries number 20 as well, so the window title and that menu both take the
    // text of "20cap".
    SetTag(this, 20, TagKind::Form);
    setWindowTitle(QStringLiteral("DAZo Zidazededazazid"));
    // There is no maximise button, because UpdateLayout alone decides the size and fixes it.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Hints also appear while another of the program's windows is the active one.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFont(ArialFont(12, false));
    // The dialogs are called through m_dialogs so that SetDialogs can replace them. An empty path
    // means that the user cancelled.
    m_dialogs.openProductList = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, QString(), folder);
    };
    m_dialogs.saveProductList = [this](const QString& folder) {
        QFileDialog dialog(this, QString(), folder, QStringLiteral("XML (*.xml)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an ending gets one: "list" is saved as "list.xml".
        dialog.setDefaultSuffix(QStringLiteral("xml"));
        dialog.setOption(QFileDialog::ReadOnly, false);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().front()
                   : QString();
    };
    m_dialogs.print = [this](QPrinter& printer, bool hasSelection) {
        QPrintDialog dialog(&printer, this);
        // The choice to print only the selection is offered just when the caller says there is
        // one.
        dialog.setOption(QAbstractPrintDialog::PrintSelection, hasSelection);
        return dialog.exec() == QDialog::Accepted;
    };
    m_dialogs.saveReceipt = [this](const QString& folder) {
        QFileDialog dialog(this, QString(), folder);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        // Replaces an existing file without asking, as the register always did.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().front()
                   : QString();
    };
    m_rawPrinter = MakeCupsPrinter();
    m_dialogs.confirm = [this](const QString& text, const QString& caption) {
        // Closing the box without a button counts as Cancel, so only a click on Ok confirms.
        return QMessageBox::question(this, caption, text, QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    m_dialogs.message = [this](const QString& text, const QString& caption) {
        QMessageBox::information(this, caption, text);
    };
    // The order matters: BuildMenus hands the context menu to the product list, which must exist
    // by then, and the handlers in ConnectWindows work on the actions made by BuildMenus.
    BuildControls();
    BuildMenus();
    ConnectWindows();
}

TVuziVuz::~TVuziVuz() = default;

void TVuziVuz::SetDialogs(MainWindowDialogs dialogs)
{
    // Replaces the whole set at once. Entries left unset in the new set are not filled from the
    // built-in ones.
    m_dialogs = std::move(dialogs);
}

// ---------------------------------------------------------------------------------------
// Controls

void TVuziVuz::BuildControls()
{
    // The surface is the parent of the panels and so comes first. Its callbacks test the panel
    // pointers because the panels are made only further down.
    m_surface = new Surface(
        [this] {
            // The QR image stays with the scroll position at which it was placed.
            if (m_receipt)
                m_receipt->UpdateCodeVisibility();
        },
        [this] {
            if (m_productList)
                m_productList->ForgetHover();
        },
        this);
    m_surface->setObjectName(QStringLiteral("Surface"));
    setCentralWidget(m_surface);
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    // The window has a fixed size, so a grip would have nothing to do.
    statusBar()->setSizeGripEnabled(false);

    // Made in this order, which is the order of the Tab key.
    m_bookingLine = new BookingLinePanel(m_surface, *this, this);
    m_productList = new ProductListPanel(
        m_surface, m_session.Products(), *this, [this] { return !m_windows.rates->isVisible(); }, this);
    // The receipt is given the code image of the product list, so the list has to be made before
    // it.
    m_receipt = new ReceiptPanel(
        m_surface, m_productList->CodeImage(), *this, [this] { return m_windows.scanner->isVisible(); },
        [this] { m_windows.scanner->ScannerHit(); }, this);
    m_massViewTimer = new QTimer(this);
    // Fires once for each start, so every further view of a mass run needs the timer started
    // again.
    m_massViewTimer->setSingleShot(true);
    m_massViewTimer->setInterval(kMassViewMs);
    connect(m_massViewTimer, &QTimer::timeout, this, &TVuziVuz::ShowMassView);
    // The callbacks are matched by position, so their order must stay that of the panel's own
    // declaration.
    m_dailyClosing = new DailyClosingPanel(m_surface,
                                           {[this] { RepSyncButtonClick(); }, [this] { BerRepButtonClick(); },
                                            [this] { TagButtonClick(); }, [this] { ReportButtonClick(); }},
                                           this);
    m_rightColumn = new RightColumn(m_surface,
                                    {[this](int number) { m_session.SelectOperator(number); },
                                     [this](int number, const QString& name) {
                                         // The session holds names in code page 1252, while the
                                         // edit field holds Unicode. FormCreate converts the other
                                         // way.
                                         ReportFailure(m_session.SetOperatorName(number, ToCp1252(name)));
                                     }},
                                    this);
}

// Each entry is made, named, tagged and connected in one step. Actions kept in members are the
// ones read, ticked or hidden again later.
void TVuziVuz::BuildMenus()
{
    QMenuBar* bar = menuBar();

    QMenu* file = MakeMenu(bar, "Datei1", QStringLiteral("Datei"), 1);
    bar->addMenu(file);
    QMenu* lists = MakeMenu(file, "Produktliste1", QStringLiteral("Produktliste öffnen"), 72);
    file->addMenu(lists);
    connect(MakeAction(lists, "ffnen1", QStringLiteral("Laden"), 61), &QAction::triggered, this,
            &TVuziVuz::LoadProductList);
    connect(MakeAction(lists, "Speichern1", QStringLiteral("Speichern"), 62), &QAction::triggered, this,
            &TVuziVuz::SaveProductList);
    connect(MakeAction(lists, "Speichern2", QStringLiteral("Speichern als"), 63), &QAction::triggered, this,
            &TVuziVuz::SaveProductListAs);
    QMenu* print = MakeMenu(file, "Belegdruck1", QStringLiteral("Belegdruck"), 75);
    file->addMenu(print);
    connect(MakeAction(print, "Standard1", QStringLiteral("Standard"), 76), &QAction::triggered, this,
            &TVuziVuz::PrintStandard);
    connect(MakeAction(print, "EPSON1", QStringLiteral("EPSON"), 77), &QAction::triggered, this,
            &TVuziVuz::PrintReceiptRaw);
    connect(MakeAction(file, "Belegspeichern1", QStringLiteral("Beleg speichern"), 78), &QAction::triggered,
            this, &TVuziVuz::SaveReceipt);
    connect(MakeAction(file, "Einreichen1", QStringLiteral("Journale einreichen"), 66), &QAction::triggered,
            this, &TVuziVuz::HandInJournals);
    file->addSeparator();
    // Goes through close, so closeEvent runs and the settings are saved just as with the title
    // bar's button.
    connect(MakeAction(file, "Close1", QStringLiteral("Close"), 0), &QAction::triggered, this,
            &QWidget::close);

    QMenu* options = MakeMenu(bar, "Optionen1", QStringLiteral("Optionen"), 70);
    bar->addMenu(options);
    QMenu* register_ = MakeMenu(options, "Kasse1", QStringLiteral("Kasse"), 20);
    options->addMenu(register_);
    m_trainingAction = MakeAction(register_, "Training1", QStringLiteral("Training"), 71);
    m_trainingAction->setCheckable(true);
    // The handlers listen to triggered, which Qt sends for a user's click but not for setChecked.
    // SetTraining can therefore set this tick itself without starting the handler again.
    connect(m_trainingAction, &QAction::triggered, this, [this](bool on) { SetTraining(on); });
    m_verifyAction =
        MakeAction(register_, "VerifikationaufZEM1", QStringLiteral("Verifikation auf ZEM"), 114);
    m_verifyAction->setCheckable(true);
    // The option goes to the debug window, not straight to the session. The session takes it from
    // there when optionsChanged arrives.
    connect(m_verifyAction, &QAction::triggered, this,
            [this](bool on) { m_windows.debug->SetVerifyOnModule(on); });
    connect(MakeAction(register_, "EditiereUStS1", QStringLiteral("Editiere UStS"), 141), &QAction::triggered,
            this, [this] {
                // The second argument is true as long as the receipt is not closed.
                m_windows.rates->ShowFor(m_bookingLine->RateTexts(), !m_session.Sale().ReceiptClosed());
            });
    QMenu* receipt = MakeMenu(register_, "Beleg1", QStringLiteral("Beleg"), 170);
    register_->addMenu(receipt);
    m_secText = MakeAction(receipt, "SecText", QStringLiteral("Text"), 0);
    m_secQrCode = MakeAction(receipt, "SecQRCode", QStringLiteral("QRCode"), 0);
    for (QAction* option : {m_secText, m_secQrCode})
        option->setCheckable(true);
    m_secQrCode->setChecked(true);
    // At least one of the two stays ticked: unticking one ticks the other (the session's rule).
    const auto showReceiptOptions = [this] {
        // Both ticks are read back from the session, because changing one may have changed the
        // other. With only QRCode ticked, unticking it leaves Text ticked.
        m_secText->setChecked(m_session.ReceiptSettings().secText);
        m_secQrCode->setChecked(m_session.ReceiptSettings().secQrCode);
    };
    // The helper is captured by value, since the handler outlives this method and a reference to
    // the local would dangle.
    connect(m_secText, &QAction::triggered, this, [this, showReceiptOptions](bool on) {
        m_session.SetSecurityText(on);
        showReceiptOptions();
    });
    connect(m_secQrCode, &QAction::triggered, this, [this, showReceiptOptions](bool on) {
        m_session.SetSecurityQrCode(on);
        showReceiptOptions();
    });
    QMenu* language = MakeMenu(options, "Sprache1", QStringLiteral("Sprache"), 2);
    options->addMenu(language);
    // Each row holds object name, caption, language number and section name. The last is a name of
    // its own: the entry shown as "Polnisch" loads the section "Polish".
    const std::array<std::tuple<const char*, const char*, int, const char*>, 4> languages{{
        {"Deutsch1", "Deutsch", 3, "Deutsch"},
        {"English1", "English", 4, "English"},
        {"Francais1", "Francais", 6, "Francais"},
        {"Polnisch1", "Polnisch", 7, "Polish"},
    }};
    for (const auto& [name, caption, tag, section] : languages) {
        // The handler needs its own string, because C++17 does not let a lambda capture a
        // structured binding.
        const std::string sectionName = section;
        connect(MakeAction(language, name, QString::fromUtf8(caption), tag), &QAction::triggered, this,
                [this, sectionName] { m_shell.ApplyLanguage(sectionName); });
    }

    QMenu* view = MakeMenu(bar, "Ansicht1", QStringLiteral("Ansicht"), 134);
    bar->addMenu(view);
    m_reportAction = MakeAction(view, "Tagesabschluss1", QStringLiteral("Tagesabschluss"), 96);
    m_reportAction->setCheckable(true);
    // The same slot serves the report button of the daily closing panel, so both ways switch the
    // view alike.
    connect(m_reportAction, &QAction::triggered, this, &TVuziVuz::ReportButtonClick);
    m_itemBoxAction = MakeAction(view, "Buchungsposition1", QStringLiteral("Buchungsposition"), 95);
    m_itemBoxAction->setCheckable(true);
    connect(m_itemBoxAction, &QAction::triggered, this, &TVuziVuz::ToggleBookingLinePanel);

    // This is an action directly in the menu bar, without a menu below it. It has no tag, so its
    // text stays the same in every language.
    QAction* scanner = bar->addAction(QStringLiteral("Scanner"));
    scanner->setObjectName(QStringLiteral("Scanner1"));
    connect(scanner, &QAction::triggered, this, [this] {
        TScanForm* scan = m_windows.scanner;
        // Above the main window while it is open, whatever is clicked there.
        scan->winId();
        // The winId call before this creates the native window. Without it windowHandle would be
        // null until the scanner was first shown.
        scan->windowHandle()->setTransientParent(windowHandle());
        PlaceScanner();
        scan->ScannerArm();
        scan->show();
        scan->raise();
        // The frame the window manager gives it is known only once it is shown.
        QTimer::singleShot(100, this, [this] {
            // The user may have closed the scanner during the 100 ms, and then the main window
            // must not be moved for it.
            if (m_windows.scanner->isVisible())
                PlaceScanner();
        });
    });

    QMenu* zem = MakeMenu(bar, "ZEM1", QStringLiteral("ZEM"), 0);
    bar->addMenu(zem);
    connect(MakeAction(zem, "Status1", QStringLiteral("Status"), 30), &QAction::triggered, this, [this] {
        if (Held())
            return;
        // The Busy object lives until the handler ends, so it spans both the module call and the
        // refresh of the receipt. The other module commands of this menu follow the same pattern.
        const Busy busy(*this);
        ReportFailure(m_session.ShowStatus());
        RefreshReceipt();
    });
    connect(MakeAction(zem, "ZEMdeakt1", QStringLiteral("deaktivieren"), 121), &QAction::triggered, this,
            [this] {
                if (Held())
                    return;
                const Busy busy(*this);
                ReportFailure(m_session.Deactivate());
                RefreshReceipt();
            });
    // The way back from a blocked transport PIN.
    connect(MakeAction(zem, "NeuesZEM1", QStringLiteral("neues eingebautes ZEM"), 122), &QAction::triggered,
            this, [this] {
                if (Held())
                    return;
                const Busy busy(*this);
                if (const Status renewed = m_session.RenewBuiltInModule(); !renewed)
                    m_dialogs.message(MessageText(renewed.error(), renewed.local()), windowTitle());
                // Refreshed after a failure as well, so the receipt shows whatever state the
                // attempt left.
                RefreshReceipt();
            });

    QMenu* developer = MakeMenu(bar, "Entwickler1", QStringLiteral("Entwickler"), 135);
    bar->addMenu(developer);
    m_timeAction = MakeAction(developer, "Zeit1", QStringLiteral("Zeit"), 23);
    m_timeAction->setCheckable(true);
    connect(m_timeAction, &QAction::triggered, this, [this](bool on) { m_windows.time->setVisible(on); });
    QMenu* monitors = MakeMenu(developer, "Ansicht2", QStringLiteral("Ansicht"), 134);
    developer->addMenu(monitors);
    m_cardMonitorAction = MakeAction(monitors, "KartenMonitor1", QStringLiteral("Karten-Monitor"), 21);
    m_cardMonitorAction->setCheckable(true);
    connect(m_cardMonitorAction, &QAction::triggered, this,
            [this](bool on) { m_windows.cardMonitor->SetMonitor(true, on); });
    m_funcMonitorAction = MakeAction(monitors, "ORKESAMonitor1", QStringLiteral("ORKESA-Monitor"), 22);
    m_funcMonitorAction->setCheckable(true);
    connect(m_funcMonitorAction, &QAction::triggered, this,
            [this](bool on) { m_windows.funcMonitor->setVisible(on); });
    m_debugAction = MakeAction(developer, "Debug1", QStringLiteral("Debug"), 0);
    m_debugAction->setCheckable(true);
    connect(m_debugAction, &QAction::triggered, this, [this] {
        QWidget* debug = m_windows.debug;
        // Qt has already flipped the tick when this runs, so it is set again from the window
        // itself. An open window gives unticked and is closed; a hidden one gives ticked and is
        // shown.
        m_debugAction->setChecked(!debug->isVisible());
        if (m_debugAction->isChecked())
            debug->show();
        else
            debug->close();
    });
    connect(MakeAction(developer, "MassTransact1", QStringLiteral("Mass.Transact."), 0), &QAction::triggered,
            this, [this] {
                QWidget* mass = m_windows.mass;
                mass->show();
                // If the window is already open, show does nothing and raise brings it to the
                // front.
                mass->raise();
            });

    // Entries 61 to 63 carry the same numbers as those in the Produktliste menu, so one text in
    // the language file serves both places.
    m_prodListMenu = new QMenu(this);
    m_prodListMenu->setObjectName(QStringLiteral("ProdListMenu"));
    connect(MakeAction(m_prodListMenu, "Lschen1", QStringLiteral("Löschen"), 64), &QAction::triggered, this,
            &TVuziVuz::DeleteProduct);
    connect(MakeAction(m_prodListMenu, "Speichern3", QStringLiteral("Speichern"), 62), &QAction::triggered,
            this, &TVuziVuz::SaveProductList);
    connect(MakeAction(m_prodListMenu, "Speichernunter1", QStringLiteral("Speichern unter"), 63),
            &QAction::triggered, this, &TVuziVuz::SaveProductListAs);
    connect(MakeAction(m_prodListMenu, "Laden1", QStringLiteral("Laden"), 61), &QAction::triggered, this,
            &TVuziVuz::LoadProductList);
    connect(MakeAction(m_prodListMenu, "EditiereBuchungsposition1",
                       QStringLiteral("Editiere Buchungsposition"), 65),
            &QAction::triggered, this, &TVuziVuz::EditBookingLine);
    m_productList->SetContextMenu(m_prodListMenu);
}

void TVuziVuz::ConnectWindows()
{
    // Without these connections a tick would stay on after its window was closed from its own
    // frame, and the next click would only take the tick away.
    connect(m_windows.cardMonitor, &TMonForm::closedByUser, this,
            [this] { m_cardMonitorAction->setChecked(false); });
    connect(m_windows.funcMonitor, &TFunkMonForm::closedByUser, this,
            [this] { m_funcMonitorAction->setChecked(false); });
    connect(m_windows.debug, &TDebugForm::closedByUser, this, [this] { m_debugAction->setChecked(false); });
    connect(m_windows.time, &TTimeF::closedByUser, this, [this] { m_timeAction->setChecked(false); });
    // All four options are copied whichever one changed, so the session matches the debug window
    // after each signal.
    connect(m_windows.debug, &TDebugForm::optionsChanged, this, [this] {
        DebugEditing& debug = m_session.Debug();
        debug.editTransaction = m_windows.debug->EditTransaction();
        debug.editVerify = m_windows.debug->EditVerify();
        m_session.SetVerifyOnModule(m_windows.debug->VerifyOnModule());
        m_session.SetHashOnModule(m_windows.debug->HashOnModule());
    });
    // The session gets back the string that WaitForEdit returns. closeEvent calls AbortWait so
    // that such a wait cannot hold up the end of the program.
    m_session.Debug().offerForEdit = [this](const std::string& command) {
        return m_windows.debug->WaitForEdit(command);
    };
    m_session.Debug().hide = [this] { m_windows.debug->HideAfterVerify(); };
    connect(m_windows.rates, &TFormUStS::ratesAccepted, this,
            [this](const std::array<QString, 6>& rates) { ApplyRates(rates); });
    connect(m_windows.rates, &TFormUStS::exclusiveChanged, this, [this](bool exclusive) {
        // Refused during a sale: the box shows the tax mode the sale keeps.
        if (const Status set = m_session.SetExclusive(exclusive); !set) {
            Notify(MessageText(set.error(), set.local()));
            m_windows.rates->SetExclusive(m_session.Sale().Exclusive());
        }
    });
    // The dialog hands the PIN to the session through this function and gets the result of the
    // activation back.
    m_windows.pin->SetActivate([this](const std::string& pin) { return m_session.Activate(pin); });
    m_windows.mass->SetTarget(*this, [this](int bound) { return m_session.Random(bound); });
    // The scanner reads the code as the receipt shows it.
    m_windows.scanner->SetSources(
        [this] { return m_receipt->CodeImage(); }, [this] { return m_session.LastVerifyUrl(); },
        [this](int n) { return QString::fromStdString(m_session.Lang().ScreenText(n)); });
    // The texts come for the screen, every letter of the language file kept.
    m_session.SetReportDialogs(
        {[this](const std::string& text, const std::string& caption) {
             // m_dialogs is read at the time of the call, so a set given later through SetDialogs
             // is used here too.
             return m_dialogs.confirm(QString::fromStdString(text), QString::fromStdString(caption));
         },
         [this](const std::string& text, const std::string& caption) {
             m_dialogs.message(QString::fromStdString(text), QString::fromStdString(caption));
         }});
}

// ---------------------------------------------------------------------------------------
// Creation and close

void TVuziVuz::FormCreate()
{
    const Settings& settings = m_session.GetSettings();
    m_rightColumn->SetOperatorName(1, FromCp1252(settings.operator1));
    m_rightColumn->SetOperatorName(2, FromCp1252(settings.operator2));
    for (std::size_t i = 0; i < settings.rates.size(); ++i)
        m_bookingLine->SetRateText(i, FromCp1252(settings.rates[i]));
    m_windows.rates->SetExclusive(settings.exclusive);
    ReportFailure(m_session.SetExclusive(settings.exclusive));
    // The stored rates take the same path as edited ones: they are offered to the session, and the
    // panel then shows what the session holds.
    ApplyRates(m_bookingLine->RateTexts());
    m_session.ResetAccumulators();
    // Setting the ticks does not start their handlers. The card monitor is therefore switched
    // explicitly below, while the function monitor waits for ModuleReady, which reads its tick.
    m_cardMonitorAction->setChecked(settings.cardMonitor);
    m_funcMonitorAction->setChecked(settings.funcMonitor);

    m_windows.cardMonitor->SetMonitor(true, settings.cardMonitor);

    // Both flags must be set before UpdateLayout, which derives the visible boxes and the window
    // width from them.
    m_reportMode = false;
    m_itemBoxShown = false;
    UpdateLayout();
    m_productList->Fill();
    m_productList->ForgetHover();
    m_productList->SetQuantityFresh();
    // The program starts with training off.
    SetTraining(false);
    m_session.ResetAccumulators();
    m_productList->SetQuantity(QStringLiteral("1"));
    RefreshReceipt();

    // After a failed scan the check runs at once and may end the program here.
    m_session.StartModuleCheck();
    if (m_shell.Terminating())
        return;

    // An empty list has no row 0 to select.
    if (m_productList->Count() > 0)
        m_productList->SelectRow(0);
    SetPanelColours();
}

void TVuziVuz::StoreSettings()
{
    // Operators, rates and tax mode are the session's already, as its commands took them.
    Settings& settings = m_session.GetSettings();
    settings.cardMonitor = m_cardMonitorAction->isChecked();
    settings.funcMonitor = m_funcMonitorAction->isChecked();
}

void TVuziVuz::closeEvent(QCloseEvent* event)
{
    // A command waiting in the debug window goes out unedited; the program still ends.
    m_windows.debug->AbortWait();
    // While the program is terminating, or when a close is already under way, the window closes
    // without storing anything.
    if (m_shell.Terminating() || m_closing) {
        event->accept();
        return;
    }
    // Set before the warning below, because the message box runs its own event loop, in which a
    // second close event can arrive.
    m_closing = true;
    m_windows.init->hide();
    StoreSettings();
    // A failed save is reported but does not keep the window open.
    if (const Status saved = m_session.SaveSettings(); !saved) {
        QMessageBox::warning(this, windowTitle(),
                             LangMessage(msg::kSettingsNotSaved,
                                         QStringLiteral("The settings could not be saved: %1"),
                                         {QString::fromStdString(MessageToUtf8(saved.error()))}));
    }
    event->accept();
    m_shell.Quit();
}

void TVuziVuz::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The masks are cut from the boxes' width and height at this moment, so they are made anew
    // each time the window is shown.
    ApplyRoundedRegions();
}

void TVuziVuz::ApplyRoundedRegions()
{
    for (QGroupBox* box : findChildren<QGroupBox*>()) {
        QPainterPath path;
        // The corners are 5 pixels wide and 10 high. A mask also cuts off mouse input, so clicks
        // in the clipped corners do not reach the box.
        path.addRoundedRect(QRectF(0, 0, box->width(), box->height()), 5, 10);
        box->setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
}

void TVuziVuz::SetPanelColours()
{
    m_receipt->SetColours();
    m_bookingLine->SetColours();
    m_dailyClosing->SetColours();
    m_productList->SetColours();
    RefreshReceipt();
}

// ---------------------------------------------------------------------------------------
// Module check

void TVuziVuz::ShowCardError()
{
    // The result of the dialog is not looked at: however it is closed, the program ends.
    m_windows.cardError->exec();
    m_shell.Terminate();
}

void TVuziVuz::AskTransportPin()
{
    // The same dialog object is used each time, so it is reset before it is shown. The PIN reaches
    // the session through the function set in ConnectWindows.
    m_windows.pin->Reset();
    m_windows.pin->exec();
    // The activation's report stands on the receipt.
    RefreshReceipt();
}

void TVuziVuz::ModuleReady(const ZemStatus& status)
{
    m_windows.init->ModuleReady();
    // The tick was set from the settings in FormCreate, but the window appears only now that the
    // module is ready.
    m_windows.funcMonitor->setVisible(m_funcMonitorAction->isChecked());
    m_rightColumn->ShowModule(FromCp1252(status.tpId + " - " + status.tpIdNo));
    UpdateLayout();
}

// ---------------------------------------------------------------------------------------
// Layout and shell commands

void TVuziVuz::UpdateLayout()
{
    // The boxes stand in a row, each placed from the right edge of the one before it: booking
    // line, product list, receipt, right column. The moves must keep this order, or a box would be
    // placed from an outdated neighbour.
    QGroupBox* itemBox = m_bookingLine->Box();
    QGroupBox* prodBox = m_productList->Box();
    QGroupBox* belegBox = m_receipt->Box();
    QGroupBox* reportBox = m_dailyClosing->Box();
    // With the booking line hidden the list starts at 3. With the booking line shown at x 3 and
    // 200 wide, it starts at 3 + 200 + 3 = 206.
    const int prodLeft = (!m_itemBoxShown || m_reportMode) ? 3 : itemBox->x() + itemBox->width() + 3;
    prodBox->move(prodLeft, prodBox->y());
    belegBox->move(prodBox->x() + prodBox->width() + 3, belegBox->y());
    // Read before setFixedSize, because the centring below needs the old place and width.
    const QRect before = frameGeometry();
    const QSize size(belegBox->x() + belegBox->width() + RightColumn::kWidth,
                     belegBox->y() + belegBox->height() + 52);
    const QSize frame = FrameSize(this, size);
    setFixedSize(size);
    // A wider window grows to both sides, so a centred one stays centred, and stays wholly
    // on the screen.
    if (isVisible() && frame != before.size()) {
        // A frame at x 100 that grows from 800 to 1000 moves to 100 + (800 - 1000) / 2 = 0. One
        // that shrinks moves right by half the difference. The top edge stays, unless Inside has
        // to shift the window.
        const QRect wanted(QPoint(before.x() + (before.width() - frame.width()) / 2, before.y()), frame);
        move(Inside(wanted, AvailableArea(this)));
    }
    // The daily closing takes the exact place of the product list, so this has to follow the
    // list's move above.
    reportBox->setGeometry(prodBox->geometry());
    m_rightColumn->Place(belegBox->x() + belegBox->width());

    const SaleView sale = m_session.Sale();
    m_receipt->ShowCurrentLine(sale.HasCurrentLine(), sale.Controls().stornoVisible);
    prodBox->setVisible(!m_reportMode);
    // isVisibleTo tells whether the box would be seen once the surface is. isVisible would say no
    // for every box as long as the main window itself is not yet shown.
    reportBox->setVisible(!prodBox->isVisibleTo(m_surface));
    // Report mode hides the booking line but leaves its flag alone, so it comes back when that
    // mode ends.
    itemBox->setVisible(m_itemBoxShown && !m_reportMode);
    m_verifyAction->setVisible(!reportBox->isVisibleTo(m_surface));
    // Sets the tick and the right column again from the session's own state, so a layout change
    // does not alter the training mode.
    SetTraining(sale.Training());
}

void TVuziVuz::PlaceScanner()
{
    TScanForm* scan = m_windows.scanner;
    // A scanner of 300 by 400, next to a main window whose frame adds 10 to the width and 40 to
    // the height, is first taken to be 310 by 440.
    const QRect main = frameGeometry();
    // Before its first showing the scanner's frame is taken to be the main window's.
    const QSize scanFrame = scan->frameGeometry().size() != scan->size()
                                ? scan->frameGeometry().size()
                                : scan->size() + main.size() - size();
    const BesidePlacement place =
        PlaceBeside(main, scanFrame, main.top() + height() / 2, kScannerGap, AvailableArea(this));
    // The placement may ask the main window to give way. It is moved only when its position really
    // differs.
    if (place.main != main.topLeft())
        move(place.main);
    scan->move(place.scanner);
}

void TVuziVuz::ToggleBookingLinePanel()
{
    m_itemBoxShown = !m_itemBoxShown;
    // The flag leads and the tick follows. In report mode the flag still changes, but UpdateLayout
    // keeps the box hidden until that mode ends.
    m_itemBoxAction->setChecked(m_itemBoxShown);
    UpdateLayout();
    update();
}

void TVuziVuz::SelectOperator(int number)
{
    // A mass run changes the operator per sale; the radio buttons follow with the view.
    if (m_windows.mass->Running()) {
        m_session.SelectOperator(number);
        MarkViewStale();
        return;
    }
    // The right column was given the session's SelectOperator as its callback when it was made.
    m_rightColumn->SelectOperator(number);
}

void TVuziVuz::LanguageApplied()
{
    // The pass has just rewritten the captions, so the positions and the training display are set
    // again.
    UpdateLayout();
}

// The session, the menu tick and the right column are changed together here, so change the mode
// through this method to keep the three in step.
void TVuziVuz::SetTraining(bool on)
{
    m_session.SetTraining(on);
    m_trainingAction->setChecked(on);
    m_rightColumn->ShowTraining(on);
}

void TVuziVuz::ShowClock(const QString& date, const QString& time)
{
    m_rightColumn->ShowClock(date, time);
}

void TVuziVuz::ApplyRates(const std::array<QString, 6>& rates)
{
    // The loop writes one slot for each entry of rates, so kVatContainers must not be less than 6.
    std::array<std::string, kVatContainers> texts;
    for (std::size_t i = 0; i < rates.size(); ++i)
        texts[i] = ToCp1252(rates[i]);
    // If the session refuses the texts, the user is told and the loop below puts the session's
    // rates back into the panel. RateText counts from 1, so rates[0] is read back as RateText(1).
    if (const Status set = m_session.SetRates(texts); !set)
        Notify(MessageText(set.error(), set.local()));
    // The panels show the rates the register holds.
    for (std::size_t i = 0; i < rates.size(); ++i)
        m_bookingLine->SetRateText(i, FromCp1252(m_session.Sale().RateText(static_cast<int>(i) + 1)));
}

bool TVuziVuz::QuantityFresh() const
{
    return m_productList->QuantityFresh();
}

} // namespace kasse
