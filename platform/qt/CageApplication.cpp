#include "platform/qt/CageApplication.h"
#include "platform/qt/CageReadersBus.h"

#include "foundation/CXDebug.h"
#include "platform/posix/CXDescriptorWrite.h"
#include "platform/posix/CXPlatformGlue.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageDisplayProbe.h"
#include "platform/qt/CageFileChooser.h"
#include "platform/qt/CageFont_qt.h"
#include "platform/qt/CageKeyboard.h"
#include "platform/qt/CageStyle_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtGui/QFileOpenEvent>
#include <QtCore/QLibraryInfo>
#include <QtCore/QLocale>
#include <QtCore/QThreadPool>
#include <QtCore/QTranslator>
#include <QtWidgets/QApplication>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <vector>
#include <unistd.h>

namespace {

CageApplicationDelegate* s_delegate = nullptr;
CageApplication::TerminationState s_terminationState = CageApplication::kRunning;
// Made by Create, destroyed by End (see the header).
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
// The X display that answered the last probe (WhyTheDisplayCannotOpen) whole and took the program's
// authorization; empty when none did. A fatal message while the application object is made for it
// then means that the display closed the toolkit's own connection, not that nobody is there.
std::string s_answeredDisplay;
char s_programName[256] = "kolm";
// The folders made for the toolkit's runtime folder while the application object is made (see
// ToolkitRuntimeFolder), the deepest last: a run that cannot open its display takes them away again,
// so that it leaves the home as it found it.
std::vector<CXFilePath> s_madeForToolkit;

// Only system calls: the process may be ending from another thread.
void RemoveFoldersMadeForToolkit()
{
    for (auto folder = s_madeForToolkit.rbegin(); folder != s_madeForToolkit.rend(); ++folder)
        (void)rmdir(folder->c_str()); // one that holds something now stays
}

void TakeAwayFoldersMadeForToolkit()
{
    RemoveFoldersMadeForToolkit();
    s_madeForToolkit.clear();
}

// Where the program's own lines go while the application object is made: the standard error as it was
// (QuietToolkit points the descriptor itself elsewhere meanwhile).
int s_terminal = STDERR_FILENO;

// The toolkit's libraries write some words straight to the standard error as they connect (the X
// library prints the reason a display refused it): while the application object is made, the
// standard error goes nowhere, so that a display that cannot be opened is said in the program's one
// line alone. Put back afterwards.
class QuietToolkit {
public:
    QuietToolkit()
    {
        const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && nowhere >= 0 && dup2(nowhere, STDERR_FILENO) >= 0) {
            s_terminal = saved;
        } else if (saved >= 0) {
            close(saved);
        }
        if (nowhere >= 0)
            close(nowhere);
    }
    ~QuietToolkit()
    {
        if (s_terminal == STDERR_FILENO)
            return;
        (void)dup2(s_terminal, STDERR_FILENO);
        close(s_terminal);
        s_terminal = STDERR_FILENO;
    }
    QuietToolkit(const QuietToolkit&) = delete;
    QuietToolkit& operator=(const QuietToolkit&) = delete;
};

// Held by whichever road ends the process while the application object is made (the toolkit's fatal
// message, the deadline of its connection): the one line is said once and the folders go once.
std::mutex s_endingWhileOpening;

// The one line as the user reads it: the program's name first.
std::string LineOfProgram(const CXString& line) { return std::string(s_programName) + ": " + line.GetCString() + "\n"; }

// Says the line (made by LineOfProgram) and ends the process with 1, taking away what was made for the
// toolkit. Only system calls: the main thread may be inside the toolkit.
[[noreturn]] void EndWhileOpening(const std::string& text)
{
    s_endingWhileOpening.lock(); // never unlocked: the process ends here
    (void)CXWriteAll(s_terminal, text); // a terminal that is gone does not keep the folders
    RemoveFoldersMadeForToolkit();
    _exit(1);
}

// The toolkit's own messages go to the program's log, never raw to the terminal. A display that
// cannot be opened is said in one line, and the process ends with 1 as it does without a display.
void RouteToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray text = message.toUtf8();
    CXDebugPrint("toolkit: %s", text.constData());
    if (type == QtFatalMsg && s_opening.load()) {
        if (!s_answeredDisplay.empty())
            EndWhileOpening(LineOfProgram(CXLocalisedStringOr(
                "$display_closed_the_connection",
                "cannot open the display (DISPLAY=$1): it answered at first, then closed the toolkit's connection "
                "without answering it",
                {CXString(s_answeredDisplay.c_str())})));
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
        EndWhileOpening(LineOfProgram(CXLocalisedStringOr(
            "$display_cannot_open",
            "cannot open the display ($1=$2): no display server answers there, or this program has no way to reach it",
            {CXString(which), CXString(display ? display : "")})));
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

// The bytes of a small regular file (a configuration file); false when there is none to read.
bool CageReadSmallFile(const std::string& path, std::string& out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 64 * 1024;
    out.clear();
    char buffer[4096];
    for (ssize_t n; regular && (n = read(fd, buffer, sizeof(buffer))) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return regular;
}

// The folders the toolkit finds its platform plugins in, as it looks: the one QT_QPA_PLATFORM_PLUGIN_PATH
// names, each of QT_PLUGIN_PATH's with its "platforms", the toolkit's own (or the one a qt.conf beside the
// program names), the program's own folder's.
// Set by a test: those alone.
std::mutex s_pluginFoldersMutex;
bool s_pluginFoldersSet = false;
std::vector<std::string> s_pluginFolders;

std::vector<std::string> PlatformPluginFolders()
{
    {
        const std::lock_guard<std::mutex> guard(s_pluginFoldersMutex);
        if (s_pluginFoldersSet)
            return s_pluginFolders;
    }
    std::vector<std::string> folders;
    if (const char* direct = getenv("QT_QPA_PLATFORM_PLUGIN_PATH"); direct && *direct)
        folders.push_back(direct);
    if (const char* paths = getenv("QT_PLUGIN_PATH"); paths && *paths) {
        std::string list = paths;
        for (size_t start = 0; start <= list.size();) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start)
                folders.push_back(list.substr(start, end - start) + "/platforms");
            start = end + 1;
        }
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string program = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
    const std::string own = program.substr(0, program.rfind('/'));
    // A "qt.conf" beside the program names the toolkit's folders once the application object exists,
    // which is after this is asked: read here as the toolkit reads it (its Paths' Prefix, relative to
    // the program's folder, and Plugins, relative to the prefix; "plugins" unless given).
    std::string conf;
    if (!own.empty() && CageReadSmallFile(own + "/qt.conf", conf)) {
        std::string section, prefix = own, plugins = "plugins";
        size_t start = 0;
        while (start < conf.size()) {
            const size_t end = std::min(conf.find('\n', start), conf.size());
            std::string line = conf.substr(start, end - start);
            start = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty() && line.front() == '[') {
                section = line;
                continue;
            }
            const size_t equals = line.find('=');
            if (section != "[Paths]" || equals == std::string::npos)
                continue;
            const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
            if (key == "Prefix")
                prefix = !value.empty() && value[0] == '/' ? value : own + "/" + value;
            else if (key == "Plugins")
                plugins = value;
        }
        folders.push_back((!plugins.empty() && plugins[0] == '/' ? plugins : prefix + "/" + plugins) + "/platforms");
    } else {
        folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
    }
    if (!own.empty())
        folders.push_back(own + "/platforms");
    return folders;
}

// Whether a plugin of the platform ("xcb", "wayland") lies in one of the toolkit's folders: the
// platform's library ("libqxcb.so"; for Wayland any of "libqwayland-*.so").
bool HasPlatformPlugin(const std::string& platform)
{
    const std::string prefix = platform == "xcb" ? "libqxcb." : "libqwayland-";
    for (const std::string& folder : PlatformPluginFolders()) {
        DIR* entries = opendir(folder.c_str());
        if (!entries)
            continue;
        bool found = false;
        while (const dirent* entry = readdir(entries)) {
            const std::string name = entry->d_name;
            found = found || (name.rfind(prefix, 0) == 0 && name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0);
        }
        closedir(entries);
        if (found)
            return true;
    }
    return false;
}

// The platform the toolkit is going to take, of those whose display the program judges before it
// starts ("xcb", "wayland"), or empty: another one ("offscreen"), or a list it tries in turn.
std::string PlatformToBeTaken()
{
    if (const char* platform = getenv("QT_QPA_PLATFORM"); platform && *platform) {
        std::string name = platform;
        if (name.find(';') != std::string::npos)
            return std::string();
        name = name.substr(0, name.find(':'));
        if (name == "xcb")
            return name;
        return name.rfind("wayland", 0) == 0 ? "wayland" : std::string();
    }
    if (X11DisplayToBeOpened())
        return "xcb";
    return IsSet("WAYLAND_DISPLAY") ? "wayland" : std::string();
}

// The line of a display that did not answer within the deadline of that many seconds.
CXString DidNotAnswer(const char* display, int seconds = CageApplication::kDisplayAnswerSeconds)
{
    return CXLocalisedStringOr("$display_did_not_answer",
                               "cannot open the display (DISPLAY=$1): it did not answer within $2 seconds",
                               {CXString(display), CXString::Fromf("%d", seconds)});
}

// Holds the making of the application object to the display's deadline: a display that answered the
// probe and then stops (one stopped right after it) would keep the toolkit's own connection, or any
// of its first requests, waiting for ever. What counts is the time the making thread waits without
// doing anything, as it does on a display that says nothing: while it works (loading the toolkit's
// plugins on a loaded machine, say) the deadline moves on. Work alone is no progress, though: a
// display that floods the connection with events, or sends its set-up's reply a byte at a time, keeps
// the thread reading without the connection ever getting through. However busy the thread is, the
// application object is made within kBusySeconds or never. Past either the process says the line and
// ends (EndWhileOpening), leaving nothing that was made for the toolkit. Made on the thread that makes
// the application object.
class ConnectionDeadline {
public:
    // idleLine is said past the deadline of waiting, busyLine past kDisplayBusySeconds of work.
    ConnectionDeadline(std::string idleLine, std::string busyLine, int seconds)
        : m_line(std::move(idleLine)), m_busyLine(std::move(busyLine))
    {
        m_hasClock = pthread_getcpuclockid(pthread_self(), &m_clock) == 0;
        m_thread = std::thread([this, seconds] { Watch(seconds); });
    }
    ~ConnectionDeadline()
    {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    ConnectionDeadline(const ConnectionDeadline&) = delete;
    ConnectionDeadline& operator=(const ConnectionDeadline&) = delete;

private:
    using Clock = std::chrono::steady_clock;
    // Less than this much work between two looks is waiting.
    static constexpr long long kWorkNanoseconds = 1000 * 1000;
    // The longest the making of the application object may take while working.
    static constexpr int kBusySeconds = CageApplication::kDisplayBusySeconds;

    long long WorkDone() const
    {
        timespec time{};
        if (!m_hasClock || clock_gettime(m_clock, &time) != 0)
            return 0;
        return static_cast<long long>(time.tv_sec) * 1000 * 1000 * 1000 + time.tv_nsec;
    }

    void Watch(int seconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const Clock::time_point started = Clock::now();
        Clock::time_point waitingSince = started;
        long long work = WorkDone();
        for (;;) {
            if (m_changed.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_finished; }))
                return;
            const long long now = WorkDone();
            if (now - work >= kWorkNanoseconds)
                waitingSince = Clock::now();
            work = now;
            const Clock::time_point at = Clock::now();
            if (at - waitingSince >= std::chrono::seconds(seconds))
                EndWhileOpening(m_line);
            if (at - started >= std::chrono::seconds(kBusySeconds))
                EndWhileOpening(m_busyLine);
        }
    }

    const std::string m_line;
    const std::string m_busyLine;
    bool m_hasClock = false;
    clockid_t m_clock{};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace

bool CageApplication::Create(int argc, char** argv, CXString* why)
{
    if (why)
        why->Clear();
    if (Exists())
        return true;
    if (!HasDisplay()) {
        if (why)
            *why = CXLocalisedStringOr("$display_none", kNoDisplayMessage);
        return false;
    }
    // A copy: the environment changes below.
    const char* named = X11DisplayToBeOpened();
    const std::string displayName = named ? named : "";
    const char* display = named ? displayName.c_str() : nullptr;
    // Before anything is made for the toolkit (its runtime folder): what is known against the display
    // now is said now, in the program's words, rather than in the toolkit's fatal message.
    if (const CXString refusal = WhyTheDisplayCannotOpen(); !refusal.IsEmpty()) {
        if (why)
            *why = refusal;
        return false;
    }
    s_argc = argc;
    if (argc > 0 && argv && argv[0] && argv[0][0]) {
        const char* slash = strrchr(argv[0], '/');
        snprintf(s_programName, sizeof(s_programName), "%s", slash && slash[1] ? slash + 1 : argv[0]);
    }
    qInstallMessageHandler(RouteToolkitMessage);
    // Before anything can ask for a font: fontconfig's configuration, read the short way.
    CageFontLoadConfiguration();
    // Root's own window asks root's own session bus for the reader's bus now, when the program's log is
    // its own, and before the display's deadline starts.
    TellRootsToolkitTheReadersBus();
    s_opening = true;
    {
        ToolkitRuntimeFolder runtime;
        const QuietToolkit quiet;
        // The toolkit connects on its own: the deadline covers that connection too.
        std::unique_ptr<ConnectionDeadline> deadline;
        if (display)
            deadline = std::make_unique<ConnectionDeadline>(LineOfProgram(DidNotAnswer(display)),
                                                            LineOfProgram(DidNotAnswer(display, kDisplayBusySeconds)),
                                                            kDisplayAnswerSeconds);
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
    (void)CageReadersBusJoin(); // without a reader's bus the window runs unread
    return true;
}

CXString CageApplication::WhyTheDisplayCannotOpen()
{
    s_answeredDisplay.clear();
    const std::string platform = PlatformToBeTaken();
    const bool wayland = platform == "wayland";
    const char* variable = wayland ? "WAYLAND_DISPLAY" : "DISPLAY";
    const char* value = getenv(variable);
    const std::string shown = value ? value : "";
    if (!platform.empty() && !HasPlatformPlugin(platform))
        return CXLocalisedStringOr("$display_no_plugin",
                                   "cannot open the display ($1=$2): the toolkit's platform plugin '$3' it needs is not installed",
                                   {CXString(variable), CXString(shown.c_str()), CXString(platform.c_str())});
    if (wayland) {
        // The toolkit's own rule: WAYLAND_DISPLAY's path, or its name (wayland-0 without one) in the
        // runtime folder. A compositor that is not there has no socket there.
        const std::string socketName = shown.empty() ? "wayland-0" : shown;
        const CXString runtime = GetUserPlace(CXUserPlace::Runtime);
        if (socketName[0] != '/' && runtime.IsEmpty())
            return CXLocalisedStringOr("$display_no_runtime_folder",
                                       "cannot open the display (WAYLAND_DISPLAY=$1): this program has no runtime folder "
                                       "of its user's (XDG_RUNTIME_DIR) to find its socket in",
                                       {CXString(socketName.c_str())});
        const std::string path = socketName[0] == '/' ? socketName : std::string(runtime.GetCString()) + "/" + socketName;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
            return CXLocalisedStringOr("$display_no_wayland_socket",
                                       "cannot open the display (WAYLAND_DISPLAY=$1): there is no Wayland socket at '$2'",
                                       {CXString(socketName.c_str()), CXString(path.c_str())});
        return CXString();
    }
    const char* display = X11DisplayToBeOpened();
    if (!display)
        return CXString();
    // A display that takes the connection and never answers would keep the toolkit waiting for ever.
    CageDisplayProbe::Refusal refusal;
    const CageDisplayProbe::Answer probed = CageDisplayProbe::ProbeX11(display, kDisplayAnswerSeconds * 1000, &refusal);
    if (probed == CageDisplayProbe::Answer::kSilent)
        return DidNotAnswer(display);
    // A display that closes the connection before answering closes the toolkit's too: said at once,
    // rather than left to the toolkit, which may wait out its own retries first.
    if (probed == CageDisplayProbe::Answer::kHungUp)
        return CXLocalisedStringOr("$display_hung_up",
                                   "cannot open the display (DISPLAY=$1): it closed the connection without answering",
                                   {CXString(display)});
    // The server refused the authorization the toolkit is about to bring too.
    if (refusal.refused)
        return refusal.reason.empty()
                   ? CXLocalisedStringOr("$display_refused_no_reason",
                                         "cannot open the display (DISPLAY=$1): its server refused this program's "
                                         "authorization, and gave no reason",
                                         {CXString(display)})
                   : CXLocalisedStringOr("$display_refused",
                                         "cannot open the display (DISPLAY=$1): its server refused this program's "
                                         "authorization: $2",
                                         {CXString(display), CXString(refusal.reason.c_str())});
    if (probed == CageDisplayProbe::Answer::kAnswered)
        s_answeredDisplay = display;
    return CXString();
}

void CageApplication::SetPlatformPluginFoldersForTesting(const std::vector<std::string>* folders)
{
    const std::lock_guard<std::mutex> guard(s_pluginFoldersMutex);
    s_pluginFoldersSet = folders != nullptr;
    s_pluginFolders = folders ? *folders : std::vector<std::string>();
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

namespace {

// How long the thread of the toolkit's bus connections may take to end once asked (it closes its
// connections, which sends their last messages), and the toolkit's threads to be gone after that.
constexpr unsigned long kBusThreadEndMilliseconds = 30 * 1000;

// Whether a thread of this process carries a name that starts with the prefix.
bool HasThreadNamed(const std::string& prefix)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* task = readdir(tasks)) {
        std::string name;
        if (task->d_name[0] != '.' && CageReadSmallFile(std::string("/proc/self/task/") + task->d_name + "/comm", name))
            found = found || name.rfind(prefix, 0) == 0;
    }
    closedir(tasks);
    return found;
}

// The toolkit lets its threads go once their work is over (waiting for one ends when its work has
// ended, not its thread): the rest of their way out, the thread's own clean-up, is waited for here, so
// that none of it runs beside what the process does next. The threads by the names they carry
// (/proc/self/task/*/comm, cut to 15 bytes). False when one is still there at the deadline.
bool WaitUntilThreadsAreGone(const std::vector<const char*>& names, unsigned long milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        bool left = false;
        for (const char* name : names)
            left = left || HasThreadNamed(name);
        if (!left)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The thread of the toolkit's bus connections, found through a connection that lives there (the
// reader's bus, the session bus, the system bus); null when none of them exists. Asked only while that
// thread runs: asking the toolkit for a connection before would start it.
QThread* ToolkitBusThread()
{
    if (!HasThreadNamed("QDBusConnection"))
        return nullptr;
    for (const char* name : {"a11y", "qt_default_session_bus", "qt_default_system_bus"}) {
        const QDBusConnection connection{QString::fromLatin1(name)};
        if (QDBusConnectionInterface* bus = connection.isConnected() ? connection.interface() : nullptr)
            return bus->thread();
    }
    CXDebugPrint("CageApplication::End> the thread of the toolkit's bus connections runs, and no connection names it");
    return nullptr;
}

} // namespace

void CageApplication::End()
{
    if (!s_application || QCoreApplication::instance() != s_application)
        return;
    // The widgets of views that died inside a callback, and whatever else waits for its deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int held = 0;
    for (QWidget* widget : QApplication::allWidgets())
        if (const auto* access = dynamic_cast<const CageViewWidgetAccess*>(widget); access && access->m_owner)
            ++held;
    if (held > 0) {
        CXDebugPrint("CageApplication::End> %d views still hold their widgets: the toolkit is left running", held);
        return;
    }
    // The toolkit's own windows (tool tips, menus, the file chooser's) go while the application object is
    // there; one may take others with it.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows.emplace_back(window);
    for (const QPointer<QWidget>& window : windows)
        delete window.data();
    QThread* bus = ToolkitBusThread();
    QThreadPool::globalInstance()->waitForDone();
    // The application object takes the accessibility bridge, the display's connection and its event
    // thread with it.
    delete s_application;
    s_application = nullptr;
    // Last: the bridge's connections were this thread's to close.
    // The threads ended here: the display's event thread, the pool's, and the bus thread when it was found.
    std::vector<const char*> ended{"QXcbEventQueue", "Thread (pooled)"};
    if (bus) {
        bus->quit();
        if (!bus->wait(QDeadlineTimer(kBusThreadEndMilliseconds)))
            CXDebugPrint("CageApplication::End> the thread of the toolkit's bus connections did not end within %lu ms",
                         kBusThreadEndMilliseconds);
        ended.push_back("QDBusConnection");
    }
    if (!WaitUntilThreadsAreGone(ended, kBusThreadEndMilliseconds))
        CXDebugPrint("CageApplication::End> a thread of the toolkit is still there %lu ms after its end",
                     kBusThreadEndMilliseconds);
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
    // A file chooser that is up holds its caller in its modal loop, where the quit's ticks would close
    // windows under it: it answers cancelled first, and the delegate is asked once the caller has taken
    // that answer (whoever asked: the session, the platform, the application's own quit).
    if (CageFileChooser::CancelThen([] { Terminate(); }))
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
