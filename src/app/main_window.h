#pragma once

// The register's face: free booking lines, the product list and the receipt side by side,
// the daily-closing panel in the product list's place, and the clock, logo, module
// identity, training mark and operators in the right-hand column.

#include "booking_commands.h"
#include "card/module_check.h"
#include "core/result.h"
#include "mass_window.h"

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QPrinter;
class QTimer;

namespace kasse {

class BookingLinePanel;
class DailyClosingPanel;
class ProductListPanel;
class RawPrinter;
class ReceiptPanel;
class RegisterSession;
class RightColumn;
class Surface;
class TCardErrForm;
class TDebugForm;
class TFormUStS;
class TFunkMonForm;
class TInitForm;
class TMassTransForm;
class TMonForm;
class TPINForm;
class TQRImage;
class TScanForm;
class TTimeF;
enum class ReportOutcome : std::uint8_t;

// What the main window asks of the program around it.
class Shell
{
public:
    virtual ~Shell() = default;
    virtual void ApplyLanguage(const std::string& name) = 0;
    // Ends the program without the close steps (the card error dialog).
    virtual void Terminate() = 0;
    // Ends the message loop after the close steps.
    virtual void Quit() = 0;
    virtual bool Terminating() const = 0;
};

// The other windows, all created before the main window and living as long as it.
struct AppWindows
{
    TMonForm* cardMonitor = nullptr;
    TInitForm* init = nullptr;
    TMassTransForm* mass = nullptr;
    TScanForm* scanner = nullptr;
    TFormUStS* rates = nullptr;
    TDebugForm* debug = nullptr;
    TPINForm* pin = nullptr;
    TCardErrForm* cardError = nullptr;
    TFunkMonForm* funcMonitor = nullptr;
    TTimeF* time = nullptr;
};

// File and message dialogs; tests answer them.
struct MainWindowDialogs
{
    std::function<QString(const QString& folder)> openProductList;
    std::function<QString(const QString& folder)> saveProductList;
    // OK and Cancel; true for OK.
    std::function<bool(const QString& text, const QString& caption)> confirm;
    std::function<void(const QString& text, const QString& caption)> message;
    // The print dialog: false when cancelled; the printer carries the choice.
    std::function<bool(QPrinter& printer, bool hasSelection)> print;
    // The receipt file to write; empty when cancelled.
    std::function<QString(const QString& folder)> saveReceipt;
};

class TVuziVuz final : public QMainWindow, public ModuleCheckUi, public MassTarget, public BookingCommands
{
    Q_OBJECT

public:
    TVuziVuz(RegisterSession& session, Shell& shell, const AppWindows& windows, QWidget* parent = nullptr);
    ~TVuziVuz() override;
    TVuziVuz(const TVuziVuz&) = delete;
    TVuziVuz& operator=(const TVuziVuz&) = delete;

    // The creation steps; the module check may run (and end the program) inside.
    void FormCreate();

    // ModuleCheckUi
    void ShowCardError() override;
    void AskTransportPin() override;
    void ModuleReady(const ZemStatus& status) override;

    void UpdateLayout();
    void SelectOperator(int number) override;
    void SetTraining(bool on);
    void ShowClock(const QString& date, const QString& time);
    void SetDialogs(MainWindowDialogs dialogs);
    // After the language pass: captions of other lengths get their room again.
    void LanguageApplied();

    // The register's commands, as the buttons, keys and menus run them.
    void BookLine() override;
    void StornoLine() override;
    void BookDiscount(int sign) override;
    void BookSpecialItem() override;
    void Summe() override;
    void Abbruch() override;
    void Kassieren() override;
    // One booking of the mass transactions: the session's draw of product and quantity.
    void BookRandomProduct(int maxQuantity) override;
    bool MainWindowClosing() const override;
    void MassRunStarted() override;
    void MassRunEnded() override;
    // Draws the last sale's code under the receipt.
    void ShowReceiptQR();
    // Datei > Belegdruck > Standard / EPSON, Datei > Beleg speichern.
    void PrintStandard();
    void PrintReceiptRaw();
    void SaveReceipt();
    void HandInJournals();
    void SetRawPrinter(std::unique_ptr<RawPrinter> printer);

    // Product list commands.
    void LoadProductList();
    void SaveProductList();
    void SaveProductListAs();
    void DeleteProduct();
    void AddProductFromItemBox() override;
    void EditBookingLine();

    void ToggleBookingLinePanel();
    // The scanner beside the main window, both wholly on the screen.
    void PlaceScanner();
    // The daily-closing panel.
    void ReportButtonClick();
    void RepSyncButtonClick();
    void BerRepButtonClick();
    void TagButtonClick();
    bool ReportMode() const { return m_reportMode; }
    bool QuantityFresh() const;
    // The settings the close steps write, as the controls hold them.
    void StoreSettings();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Busy;

    // A mass run's view follows with a timer instead of each command.
    void MarkViewStale();
    void ShowMassView();
    // The windows a mass run's view timer draws: this one and the monitors.
    std::array<QWidget*, 3> MassViewWindows() const;
    // A receipt or message line for the screen, with the letters of the language file.
    QString ScreenLine(const std::string& line) const;

    void BuildControls();
    void BuildMenus();
    void ConnectWindows();
    void SetPanelColours();
    void ApplyRoundedRegions();

    // The receipt, the memo colour and the button states as the register holds them.
    void RefreshReceipt();
    void ShowReceiptNow();
    void AfterCashOut();
    // A refused command is told where the operator looks, over the foot of the receipt,
    // in the interface language; a command that went through takes the note away.
    void ReportFailure(const Status& status);
    // A report that could not be sent, was answered malformed or not journalled shows why
    // under the receipt; a refused or cancelled one leaves the note as it was.
    void ReportFailure(const Result<ReportOutcome>& report);
    // The failure's text in the interface language where the language file has one.
    QString MessageText(const std::string& error, const LocalText& local) const;
    // Text `number` of the language file (`english` where it has none), filled in.
    QString LangMessage(int number, const QString& english, const QStringList& values) const;
    void Notify(const QString& text);
    void ApplyRates(const std::array<QString, 6>& rates);
    bool Held() const;
    // The frame of a sale command: nothing while the window is held, busy meanwhile, a
    // failure told and the receipt shown as the session then has it.
    template <typename Command>
    void RunSaleCommand(Command&& command);

    RegisterSession& m_session;
    Shell& m_shell;
    AppWindows m_windows;
    MainWindowDialogs m_dialogs;
    std::unique_ptr<RawPrinter> m_rawPrinter;

    // Window state.
    bool m_reportMode = false;
    bool m_itemBoxShown = false;
    int m_busy = 0;
    bool m_closing = false;
    bool m_refreshScheduled = false;
    int m_massRow = -1;
    bool m_qrPending = false;

    // The panels; their controls are owned by Qt's parent chain.
    Surface* m_surface = nullptr;
    BookingLinePanel* m_bookingLine = nullptr;
    ProductListPanel* m_productList = nullptr;
    ReceiptPanel* m_receipt = nullptr;
    DailyClosingPanel* m_dailyClosing = nullptr;
    RightColumn* m_rightColumn = nullptr;
    QTimer* m_massViewTimer = nullptr;
    QMenu* m_prodListMenu = nullptr;
    QAction* m_trainingAction = nullptr;
    QAction* m_verifyAction = nullptr;
    QAction* m_secText = nullptr;
    QAction* m_secQrCode = nullptr;
    QAction* m_cardMonitorAction = nullptr;
    QAction* m_funcMonitorAction = nullptr;
    QAction* m_timeAction = nullptr;
    QAction* m_debugAction = nullptr;
    QAction* m_itemBoxAction = nullptr;
    QAction* m_reportAction = nullptr;
};

// Holds the window's commands back while one runs (a command waiting in the debug
// window keeps the event loop turning).
class TVuziVuz::Busy
{
public:
    explicit Busy(TVuziVuz& window) : m_window(window) { ++m_window.m_busy; }
    ~Busy() { --m_window.m_busy; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    TVuziVuz& m_window;
};

} // namespace kasse
