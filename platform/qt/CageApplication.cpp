#include "platform/qt/CageApplication.h"

#include "foundation/CXDebug.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXFileSystem.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageDisplayProbe.h"
#include "platform/qt/CageFont_qt.h"
#include "platform/qt/CageKeyboard.h"
#include "platform/qt/CageStyle_qt.h"

#include <QtCore/QEvent>
#include <QtGui/QFileOpenEvent>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QThreadPool>
#include <QtCore/QTranslator>
#include <QtWidgets/QApplication>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

namespace {

CageApplicationDelegate* s_delegate = nullptr;
CageApplication::TerminationState s_terminationState = CageApplication::kRunning;
// Made by Create and never destroyed (see the header).
QApplication* s_application = nullptr;
// QApplication keeps a reference to the count for its lifetime.
int s_argc = 0;

bool IsSet(const char* name)
{
    const char* value = getenv(name);
    return value && *value;
}

// Set while the application object is made: a fatal message then means that no display could be
// opened (a display named but not running, no platform plugin for it).
std::atomic<bool> s_opening{false};
char s_programName[256] = "kolm";
// The folders made for the toolkit's runtime folder while the application object is made (see
// ToolkitRuntimeFolder), the deepest last: a run that cannot open its display takes them away again,
// so that it leaves the home as it found it.
std::vector<CXFilePath> s_madeForToolkit;

void TakeAwayFoldersMadeForToolkit()
{
    for (auto folder = s_madeForToolkit.rbegin(); folder != s_madeForToolkit.rend(); ++folder)
        (void)rmdir(folder->c_str()); // one that holds something now stays
    s_madeForToolkit.clear();
}

// The toolkit's own messages go to the program's log, never raw to the terminal. A display that
// cannot be opened is said in one line, and the process ends with 1 as it does without a display.
void RouteToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray text = message.toUtf8();
    CXDebugPrint("toolkit: %s", text.constData());
    if (type == QtFatalMsg && s_opening.load()) {
        const char* display = getenv("QT_QPA_PLATFORM");
        const char* which = "QT_QPA_PLATFORM";
        if (!(display && *display)) {
            display = getenv("DISPLAY");
            which = "DISPLAY";
        }
        if (!(display && *display)) {
            display = getenv("WAYLAND_DISPLAY");
            which = "WAYLAND_DISPLAY";
        }
        fprintf(stderr, "%s: cannot open the display (%s=%s): no display server answers there, or this program has "
                        "no way to reach it\n",
                s_programName, which, display ? display : "");
        fflush(stderr);
        TakeAwayFoldersMadeForToolkit();
        _exit(1);
    }
}

// Without a usable XDG_RUNTIME_DIR the toolkit makes a runtime folder of its own as it starts
// ("runtime-<user>" in the temporary folder) and leaves it behind: a folder outside the program's
// places. While the application object is made, the toolkit is shown the program's log folder
// instead, when that is this user's own and private; the variable is put back as it was afterwards,
// so that nothing the program starts inherits it. The runtime folder is the one the platform's rule
// gives (an ordinary user's absolute XDG_RUNTIME_DIR is left alone; root believes none, as a user's
// may be handed to it by su -m). The folders made for it are noted until the display has answered.
class ToolkitRuntimeFolder {
public:
    ToolkitRuntimeFolder()
    {
        if (!GetUserPlace(CXUserPlace::Runtime).IsEmpty())
            return;
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        const CXFilePath folder = CXFileSystem::GetLogFolderPath(&s_madeForToolkit);
        struct stat st;
        if (!folder || !folder.IsAbsolutePath() || lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
            TakeAwayFoldersMadeForToolkit();
            return;
        }
        m_hadValue = runtime != nullptr;
        if (runtime)
            m_value = runtime;
        m_replaced = setenv("XDG_RUNTIME_DIR", folder.c_str(), 1) == 0;
    }
    ~ToolkitRuntimeFolder()
    {
        if (!m_replaced)
            return;
        if (m_hadValue)
            setenv("XDG_RUNTIME_DIR", m_value.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    ToolkitRuntimeFolder(const ToolkitRuntimeFolder&) = delete;
    ToolkitRuntimeFolder& operator=(const ToolkitRuntimeFolder&) = delete;

private:
    bool m_replaced = false;
    bool m_hadValue = false;
    std::string m_value;
};

// The application object of a program. Quit requests and files handed over are sent to the
// application object itself, where no event filter sees them: they are turned into the termination
// protocol and the open-file handlers here.
class CageQApplication : public QApplication {
public:
    using QApplication::QApplication;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Quit) {
            // Refused here: the protocol decides, and leaves the loop itself once it confirms.
            event->ignore();
            CageApplication::Terminate();
            return true;
        }
        if (event->type() == QEvent::FileOpen) {
            auto* open = static_cast<QFileOpenEvent*>(event);
            CageApplication::OpenFiles({CXString(open->file().toUtf8().constData())});
            return true;
        }
        return QApplication::event(event);
    }
};

} // namespace

bool CageApplication::HasDisplay() { return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

namespace {

// The X display the toolkit is going to open (DISPLAY), or null when it takes another platform: the one
// QT_QPA_PLATFORM names ("offscreen", "wayland", a list of them), or a Wayland session's own.
const char* X11DisplayToBeOpened()
{
    if (!IsSet("DISPLAY"))
        return nullptr;
    const char* platform = getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return strncmp(platform, "xcb", 3) == 0 && !strchr(platform, ';') ? getenv("DISPLAY") : nullptr;
    const char* session = getenv("XDG_SESSION_TYPE");
    if (IsSet("WAYLAND_DISPLAY") && session && strcmp(session, "wayland") == 0)
        return nullptr;
    return getenv("DISPLAY");
}

} // namespace

bool CageApplication::Create(int argc, char** argv, CXString* why)
{
    if (why)
        why->Clear();
    if (Exists())
        return true;
    if (!HasDisplay())
        return false;
    // Before anything is made for the toolkit (its runtime folder): a display that takes the
    // connection and never answers would keep the toolkit waiting for ever.
    if (const char* display = X11DisplayToBeOpened()) {
        if (CageDisplayProbe::ProbeX11(display, kDisplayAnswerSeconds * 1000) == CageDisplayProbe::Answer::kSilent) {
            if (why)
                *why = CXString::Fromf("cannot open the display (DISPLAY=%s): it did not answer within %d seconds",
                                       display, kDisplayAnswerSeconds);
            return false;
        }
    }
    s_argc = argc;
    if (argc > 0 && argv && argv[0] && argv[0][0]) {
        const char* slash = strrchr(argv[0], '/');
        snprintf(s_programName, sizeof(s_programName), "%s", slash && slash[1] ? slash + 1 : argv[0]);
    }
    qInstallMessageHandler(RouteToolkitMessage);
    // Before anything can ask for a font: fontconfig's configuration, read the short way.
    CageFontLoadConfiguration();
    s_opening = true;
    {
        ToolkitRuntimeFolder runtime;
        s_application = new CageQApplication(s_argc, argv);
    }
    s_opening = false;
    // The display answered: what was made for the toolkit is the program's log folder from now on.
    s_madeForToolkit.clear();
    // Our own protocol decides when the program ends, never the last window closing.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The style Qt chose, wrapped before any widget exists so that no widget is polished twice (see
    // CageStyle_qt.h: the first window's menu bar no longer loads every image plugin).
    QApplication::setStyle(new CageStyle(QApplication::style()));
    // Qt takes the locale from the environment; the text formats print and parse numbers in "C".
    setlocale(LC_NUMERIC, "C");
    CageKeyboard::Install();
    CageAccessibleInstall();
    return true;
}

void CageApplication::UseLanguage(const CXString& language)
{
    if (!QCoreApplication::instance())
        return;
    static QTranslator* s_translator = nullptr;
    if (s_translator) {
        QCoreApplication::removeTranslator(s_translator);
        delete s_translator;
        s_translator = nullptr;
    }
    const QString code = QString::fromUtf8(language.GetCString(), static_cast<qsizetype>(language.GetLength()));
    QLocale locale = QLocale::system();
    if (!code.isEmpty() && QLocale(code).language() != locale.language())
        locale = QLocale(code);
    QLocale::setDefault(locale);
    if (!code.isEmpty() && QLocale(code).language() != QLocale::English) {
        auto* translator = new QTranslator();
        if (translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator);
            s_translator = translator;
        } else {
            delete translator; // the system has none: the toolkit's texts stay English
        }
    }
    // The locale above is Qt's own; the C library's number format stays the text formats'.
    setlocale(LC_NUMERIC, "C");
}

bool CageApplication::Exists() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void CageApplication::SetDelegate(CageApplicationDelegate* delegate) { s_delegate = delegate; }

CageApplicationDelegate* CageApplication::GetDelegate() { return s_delegate; }

int CageApplication::Run()
{
    if (!Exists())
        return 1;
    QGuiApplication::setQuitOnLastWindowClosed(false);
    PerformOnMainThread([] {
        if (s_delegate)
            s_delegate->ApplicationDidFinishLaunching();
    });
    const int result = QApplication::exec();
    // Painting and image conversions ran on threads of the toolkit's pool, which linger idle. They end
    // here, while everything they use is whole: left to the process's exit, the pool would end them
    // during the static destruction, beside the destructors of what they touch.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}

void CageApplication::PerformOnMainThread(std::function<void()> function)
{
    if (!QCoreApplication::instance())
        return;
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(function), Qt::QueuedConnection);
}

void CageApplication::Terminate()
{
    if (s_terminationState != kRunning)
        return;
    CageApplicationDelegate::TerminateReply reply =
        s_delegate ? s_delegate->ApplicationShouldTerminate() : CageApplicationDelegate::kTerminateNow;
    switch (reply) {
    case CageApplicationDelegate::kTerminateCancel:
        break;
    case CageApplicationDelegate::kTerminateLater:
        s_terminationState = kTerminationPending;
        break;
    default:
        s_terminationState = kTerminationPending;
        ReplyToApplicationShouldTerminate(true);
        break;
    }
}

void CageApplication::ReplyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (s_terminationState != kTerminationPending)
        return;
    if (!shouldTerminate) {
        s_terminationState = kRunning;
        return;
    }
    s_terminationState = kTerminating;
    if (s_delegate)
        s_delegate->ApplicationWillTerminate();
    // Leaves the run loop once the current event is done; without a running loop this does nothing.
    QCoreApplication::exit(0);
}

CageApplication::TerminationState CageApplication::GetTerminationState() { return s_terminationState; }

void CageApplication::ProcessEventsForTesting()
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void CageApplication::ResetTerminationStateForTesting() { s_terminationState = kRunning; }

bool CageApplication::OpenFiles(const std::vector<CXString>& paths)
{
    if (!s_delegate || paths.empty())
        return false;
    if (paths.size() == 1)
        return s_delegate->ApplicationOpenFile(paths[0]);
    s_delegate->ApplicationOpenFiles(paths);
    return true;
}
