#pragma once

// The life of the windowed register: the start sequence, the windows in their creation
// order, the interface language, and the end.

#include "core/result.h"
#include "main_window.h"
#include "qt_loop.h"
#include "session/data_folder.h"

#include <QApplication>
#include <QStringList>
#include <QTranslator>

#include <functional>

#include <memory>
#include <string>
#include <vector>

namespace kasse {

class RegisterSession;

struct ProgramOptions
{
    DataFolder data;
    std::string readerName;
    bool usePcsc = true;
    bool useEmbedded = true;
};

// The language code of Qt's translations for a section of the language file ("de" for
// Deutsch); empty for English and sections it does not know.
QString QtLanguageCode(const std::string& section);

// --data-dir DIR, --reader NAME, --no-pcsc, --no-embedded.
Result<ProgramOptions> ParseProgramArguments(const QStringList& arguments);

class Program final : public Shell, private ModuleCheckUi
{
public:
    explicit Program(ProgramOptions options);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Everything up to the visible main window. Fails (before any window) when the
    // default product list cannot be read.
    Status Create();
    // The message loop; the exit code.
    int Exec();

    void ApplyLanguage(const std::string& name) override;
    void Terminate() override;
    void Quit() override;
    // How the message loop is ended; tests that run no loop replace it.
    void SetQuit(std::function<void()> quit) { m_quit = std::move(quit); }
    bool Terminating() const override { return m_terminating; }
    const std::string& LanguageName() const { return m_language; }

    RegisterSession& Session() { return *m_session; }
    TVuziVuz& MainWindow() { return *m_main; }
    const AppWindows& Windows() const { return m_windows; }

private:
    // The module check's dialogs belong to the main window, which exists only later.
    void ShowCardError() override;
    void AskTransportPin() override;
    void ModuleReady(const ZemStatus& status) override;

    // Settings that could not be used, told once the main window is up.
    void ShowNotices();
    // The notices so far as lines, also written to the log; none are left.
    QString TakeNotices();
    void QueueNotice(std::string text);
    void InstallQtTranslation();

    template <typename Window, typename... Args>
    Window* CreateWindow(std::unique_ptr<Window>& holder, Args&&... args);

    ProgramOptions m_options;
    QtLoop m_loop;
    std::unique_ptr<RegisterSession> m_session;
    std::string m_language = "Deutsch";
    std::string m_configuredLanguage;
    std::vector<std::string> m_notices;
    bool m_terminating = false;
    std::function<void()> m_quit = [] { QApplication::exit(0); };

    std::unique_ptr<TMonForm> m_cardMonitor;
    std::unique_ptr<TInitForm> m_init;
    std::unique_ptr<TMassTransForm> m_mass;
    std::unique_ptr<TScanForm> m_scanner;
    std::unique_ptr<TFormUStS> m_rates;
    std::unique_ptr<TDebugForm> m_debug;
    std::unique_ptr<TPINForm> m_pin;
    std::unique_ptr<TCardErrForm> m_cardError;
    std::unique_ptr<TFunkMonForm> m_funcMonitor;
    std::unique_ptr<TTimeF> m_time;
    std::unique_ptr<TVuziVuz> m_main;
    AppWindows m_windows;
    // The windows the language pass reaches, in creation order (not the card monitor).
    std::vector<QWidget*> m_languageWindows;
    // Qt's own texts (dialog buttons, file and print dialogs) in the interface language.
    std::unique_ptr<QTranslator> m_qtTranslator;
};

} // namespace kasse
