#include "application.h"

#include "card_error_dialog.h"
#include "card_monitor_window.h"
#include "debug_window.h"
#include "function_monitor_window.h"
#include "init_window.h"
#include "language.h"
#include "mass_window.h"
#include "pin_dialog.h"
#include "qt_text.h"
#include "rate_editor.h"
#include "scan_window.h"
#include "session/lang_file.h"
#include "session/register_session.h"
#include "time_window.h"
#include "window_place.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>

#include <cstdio>

namespace kasse {

// The match is exact and case-sensitive: "deutsch" gives an empty code, which InstallQtTranslation
// takes as "install nothing".
QString QtLanguageCode(const std::string& section)
{
    if (section == "Deutsch")
        return QStringLiteral("de");
    if (section == "Francais")
        return QStringLiteral("fr");
    if (section == "Polish")
        return QStringLiteral("pl");
    return {};
}

Result<ProgramOptions> ParseProgramArguments(const QStringList& arguments)
{
    ProgramOptions options;
    options.data.root = DefaultDataFolder();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size())
                return std::nullopt;
            // Stepping i here makes the loop skip the value. With "--reader X --no-pcsc", i goes
            // from 1 to 2 for X, and the loop then moves on to 3. The next argument is taken as
            // the value even if it starts with "--".
            return arguments[++i].toStdString();
        };
        if (argument == QLatin1String("--data-dir") || argument == QLatin1String("--reader")) {
            const auto text = value();
            if (!text)
                return Result<ProgramOptions>::Failure(argument.toStdString() + " needs a value");
            if (argument == QLatin1String("--data-dir"))
                options.data.root = *text;
            else
                options.readerName = *text;
        } else if (argument == QLatin1String("--no-pcsc")) {
            options.usePcsc = false;
        } else if (argument == QLatin1String("--no-embedded")) {
            options.useEmbedded = false;
        } else {
            return Result<ProgramOptions>::Failure("unknown option '" + argument.toStdString() +
                                                   "' (known: --data-dir DIR, --reader NAME, --no-pcsc, "
                                                   "--no-embedded)");
        }
    }
    return options;
}

Program::Program(ProgramOptions options) : m_options(std::move(options)) {}

// The main window is released first because it holds references to the session, to this object and
// to m_windows. The session is closed only when no window is left to use it; it is null if Create
// failed or never ran.
Program::~Program()
{
    // The windows go first; the journal pair gets its closing tags at the very end.
    m_main.reset();
    m_time.reset();
    m_funcMonitor.reset();
    m_cardError.reset();
    m_pin.reset();
    m_debug.reset();
    m_rates.reset();
    m_scanner.reset();
    m_mass.reset();
    m_init.reset();
    m_cardMonitor.reset();
    if (m_session) {
        // The windows are gone: the log is the only place left to say so.
        if (const Status closed = m_session->Close(); !closed)
            std::fprintf(stderr, "kasse: the journal could not be closed: %s\n", closed.error().c_str());
    }
}

template <typename Window, typename... Args>
Window* Program::CreateWindow(std::unique_ptr<Window>& holder, Args&&... args)
{
    // The holder and the list are filled only after the window's constructor has returned. A
    // language pass started from inside that constructor does not reach the new window, and for
    // the main window m_main is still null then. The list holds plain pointers; the holder owns
    // the window.
    holder = std::make_unique<Window>(std::forward<Args>(args)...);
    m_languageWindows.push_back(holder.get());
    return holder.get();
}

Status Program::Create()
{
    SessionOptions options;
    options.data = m_options.data;
    options.readerName = m_options.readerName;
    options.usePcsc = m_options.usePcsc;
    options.useEmbedded = m_options.useEmbedded;
    options.loop = &m_loop;
    options.ui = this;
    options.notice = [this](const std::string& text) { QueueNotice(text); };
    // The default product list is read before any window; without it the program stops.
    auto session = RegisterSession::Open(std::move(options));
    if (!session)
        return Status::FailureOf(session);
    m_session = std::move(session).value();
    m_configuredLanguage = m_session->GetSettings().language;
    // The window shows the log's last lines; Speichern writes all of them, the older ones
    // from the disk. Without room there the window says that older lines were dropped.
    (void)m_session->FunctionMonitor().SpillTo(m_session->Data().root);

    // The card monitor belongs to nobody and never changes its language.
    m_cardMonitor = std::make_unique<TMonForm>(m_session->CardMonitorLines());
    m_windows.cardMonitor = m_cardMonitor.get();

    m_windows.init = CreateWindow(m_init, [this] { ApplyLanguage({}); });
    m_init->show();
    m_windows.mass = CreateWindow(m_mass);
    m_windows.mass->SetLangText(
        [this](int n) { return QString::fromStdString(m_session->Lang().ScreenText(n)); });
    m_windows.scanner = CreateWindow(m_scanner);
    m_windows.rates = CreateWindow(m_rates);
    m_windows.debug = CreateWindow(m_debug);
    m_windows.pin = CreateWindow(m_pin);
    m_windows.pin->SetPlaceUnder(m_windows.init);
    m_windows.cardError = CreateWindow(m_cardError);
    m_windows.funcMonitor = CreateWindow(m_funcMonitor, m_session->FunctionMonitor());
    m_windows.funcMonitor->SetScreenLine(
        [this](std::string_view line) { return m_session->Lang().ScreenLine(line); });
    m_windows.funcMonitor->SetLangText(
        [this](int n) { return QString::fromStdString(m_session->Lang().ScreenText(n)); });
    m_windows.time =
        CreateWindow(m_time, m_session->Clock(), [this](const QString& date, const QString& time) {
            if (m_main)
                m_main->ShowClock(date, time);
        });

    // The main window reads the language of the settings; its texts follow once the
    // module is ready.
    m_language = m_configuredLanguage;
    m_session->GetSettings().language = m_language;
    CreateWindow(m_main, *m_session, *this, m_windows);
    m_main->FormCreate();
    if (m_terminating)
        return {};
    m_main->show();
    // Centred with its frame, as far as the window manager has told it yet.
    const QRect area = AvailableArea(m_main.get());
    const QSize frame = m_main->frameGeometry().size();
    m_main->move(Inside(QRect(QPoint(area.x() + (area.width() - frame.width()) / 2,
                                     area.y() + (area.height() - frame.height()) / 2),
                              frame),
                        area));
    ShowNotices();
    return {};
}

QString Program::TakeNotices()
{
    QString text;
    for (const auto& notice : m_notices) {
        std::fprintf(stderr, "kasse: %s\n", notice.c_str());
        text += FromCp1252(notice) + QLatin1Char('\n');
    }
    m_notices.clear();
    return text.trimmed();
}

void Program::ShowNotices()
{
    if (m_notices.empty())
        return;
    const QString text = TakeNotices();
    // Not modal: the register is usable while the operator reads it.
    auto* box =
        new QMessageBox(QMessageBox::Warning, m_main->windowTitle(), text, QMessageBox::Ok, m_main.get());
    box->setObjectName(QStringLiteral("NoticeBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

int Program::Exec()
{
    // QApplication::exit has no effect before the loop runs, so an earlier Terminate has to be
    // caught here or the loop would start and stay.
    if (m_terminating)
        return 0;
    return QApplication::exec();
}

void Program::QueueNotice(std::string text)
{
    // The start-up loads the language more than once (the session, then each language
    // pass); the operator hears of a failure once.
    if (std::find(m_notices.begin(), m_notices.end(), text) == m_notices.end())
        m_notices.push_back(std::move(text));
}

void Program::ApplyLanguage(const std::string& name)
{
    if (!name.empty())
        m_language = name;
    if (!m_session)
        return;
    // The windows still take the section's captions below; the register's numbered texts
    // stay empty, so the operator hears why.
    if (const Status loaded = m_session->SetLanguage(m_language); !loaded) {
        QueueNotice("The texts of language '" + m_language + "' could not be read: " + loaded.error());
        if (m_main)
            ShowNotices();
    }
    auto section = LoadLangSection(m_session->Data().LangIni(), m_language);
    const LangSection texts = section ? std::move(section).value() : LangSection{};
    const QColor colour = m_main ? m_main->palette().color(QPalette::Button) : QColor();
    ApplyLanguagePass(m_languageWindows, texts, colour);
    InstallQtTranslation();
    if (m_funcMonitor)
        m_funcMonitor->LanguageChanged();
    if (m_main)
        m_main->LanguageApplied();
}

void Program::InstallQtTranslation()
{
    // The old translator goes first, so a change from "Deutsch" to English leaves none installed
    // even though the function returns early below.
    if (m_qtTranslator) {
        QApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    const QString code = QtLanguageCode(m_language);
    if (code.isEmpty())
        return;
    auto translator = std::make_unique<QTranslator>();
    // English needs none; a language Qt ships no catalogue for keeps Qt's English.
    if (translator->load(QStringLiteral("qt_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator.get());
        m_qtTranslator = std::move(translator);
    }
}

void Program::Terminate()
{
    // Set before m_quit so the request survives when no loop is running yet; Quit lacks the flag
    // and only ends a loop that already runs.
    m_terminating = true;
    m_quit();
}

void Program::Quit()
{
    m_quit();
}

void Program::ShowCardError()
{
    // What the register said on the way (a module refused for signing) goes with the
    // dialog, which ends the program.
    m_windows.cardError->SetReason(TakeNotices());
    if (m_main)
        m_main->ShowCardError();
}

void Program::AskTransportPin()
{
    if (m_main)
        m_main->AskTransportPin();
}

void Program::ModuleReady(const ZemStatus& status)
{
    if (m_main) {
        m_main->ModuleReady(status);
        // What the module check found in the journal (sales a crash cost, a new module).
        ShowNotices();
    }
}

} // namespace kasse
