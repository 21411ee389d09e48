// The window on a real X display under a window manager (Xvfb and openbox, where the machine has them):
// what the window manager decided about it, read from the properties it keeps on the window (the
// actions it allows, the frame it drew) rather than from the hints the window gave.
//
// The test starts the display and the window manager in a scratch folder of its own, then runs itself
// again in a child process on that display (the application object of this process may already exist,
// on another platform); the child makes the windows and judges them. The same display, with a reader's
// bus beside it, shows that the program's end of the toolkit leaves none of the toolkit's threads.
#include "platform/qt/NSWindowCage.h"

#include "platform/qt/CageApplication.h"

#include "platform/qt/CageAccessible_qt.h"
#include "platform/qt/CageTestApplication.h"

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Set in the child: the display it runs its windows on.
constexpr const char* kChildDisplayVariable = "KOLM_TEST_WINDOW_MANAGER_DISPLAY";
// Generous: on a machine loaded well past its cores, Xvfb has been seen to take longer than 15 s to start.
constexpr auto kStartDeadline = std::chrono::seconds(90);
constexpr auto kChildDeadline = std::chrono::seconds(300);
constexpr auto kDecisionDeadline = std::chrono::seconds(60);

// The first line a child writes on a pipe (without its line end), read from the pipe's reading end until
// the deadline or the pipe's end, after which the reading end is closed; empty when no whole line came.
std::string FirstLineFrom(int fd, Clock::time_point deadline)
{
    std::string text;
    while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (poll(&wait, 1, std::max(left, 0)) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    const size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

// --- The display and its window manager (the parent) ------------------------------------------------

bool InPath(const char* name)
{
    const char* path = getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Starts the program with the caller's environment and the given variables over it; standard input
// from /dev/null, standard output and error into the descriptors.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& variables, int out, int err)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string current = *entry;
        const bool replaced = std::any_of(variables.begin(), variables.end(), [&](const std::string& v) {
            return current.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
        });
        if (!replaced && current.rfind("WAYLAND_DISPLAY=", 0) != 0)
            environment.push_back(current);
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the process until the deadline; kills it then. True with its status when it ended by itself.
bool WaitFor(pid_t pid, Clock::time_point deadline, int& status)
{
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Xvfb and openbox with their settings and logs in a scratch folder; everything ends with the object.
class Desktop {
public:
    ~Desktop()
    {
        int status = 0;
        for (pid_t pid : {m_windowManager, m_display}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                WaitFor(pid, Clock::now() + std::chrono::seconds(30), status);
            }
        }
        std::error_code ignored;
        if (!m_scratch.empty())
            fs::remove_all(m_scratch, ignored);
    }

    bool Start()
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/window-manager-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return Fail("cannot make a scratch folder: " + std::string(strerror(errno)));
        m_scratch = pattern;
        const std::string log = m_scratch + "/log";
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int pipeFds[2];
        if (logFd < 0 || pipe2(pipeFds, O_CLOEXEC) != 0)
            return Fail("cannot open the log or a pipe: " + std::string(strerror(errno)));
        // Xvfb picks a free display itself and names it on its standard output once it listens.
        m_display = Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                          pipeFds[1], logFd);
        close(pipeFds[1]);
        const auto deadline = Clock::now() + kStartDeadline;
        const std::string number = FirstLineFrom(pipeFds[0], deadline);
        if (number.empty()) {
            close(logFd);
            return Fail("Xvfb opened no display: " + ReadText(log));
        }
        m_displayName = ":" + number;
        // openbox announces itself before its start is over, and a window mapped until then is never
        // managed: the command it runs once it manages windows makes the file that says so.
        const std::string home = m_scratch + "/home", ready = m_scratch + "/ready";
        mkdir(home.c_str(), 0700);
        m_windowManager = Spawn({"openbox", "--sm-disable", "--startup", "touch '" + ready + "'"},
                                {"DISPLAY=" + m_displayName, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                 "XDG_CACHE_HOME=" + home + "/.cache", "XDG_DATA_HOME=" + home + "/.local/share",
                                 "XDG_STATE_HOME=" + home + "/.local/state"},
                                logFd, logFd);
        close(logFd);
        while (m_windowManager > 0 && access(ready.c_str(), F_OK) != 0) {
            int status = 0;
            if (waitpid(m_windowManager, &status, WNOHANG) == m_windowManager) {
                m_windowManager = -1;
                return Fail("openbox ended at its start: " + ReadText(log));
            }
            if (Clock::now() >= deadline)
                return Fail("openbox did not start: " + ReadText(log));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_windowManager > 0 || Fail("cannot start openbox");
    }

    const std::string& DisplayName() const { return m_displayName; }
    const std::string& Scratch() const { return m_scratch; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& why)
    {
        m_error = why;
        return false;
    }

    std::string m_scratch;
    std::string m_displayName;
    std::string m_error;
    pid_t m_display = -1;
    pid_t m_windowManager = -1;
};

// Runs the current test again in a child process on the display; true when it passed. `output` gets
// what it said.
bool RunThisTestOn(const Desktop& desktop, std::string& output, const std::vector<std::string>& variables = {})
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string log = desktop.Scratch() + "/child";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> environment{"DISPLAY=" + desktop.DisplayName(), "QT_QPA_PLATFORM=xcb",
                                         std::string(kChildDisplayVariable) + "=" + desktop.DisplayName(),
                                         "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    environment.insert(environment.end(), variables.begin(), variables.end());
    const pid_t child = Spawn({"/proc/self/exe", filter}, environment, logFd, logFd);
    close(logFd);
    int status = 0;
    const bool ended = child > 0 && WaitFor(child, Clock::now() + kChildDeadline, status);
    output = ReadText(log);
    if (!ended)
        output += "\n(the child did not end in time and was killed)";
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// In the parent: starts a display and its window manager and runs the current test there in a child,
// which judges; skips where the machine has no such display.
void RunThisTestOnADesktop()
{
    if (!InPath("Xvfb") || !InPath("openbox"))
        GTEST_SKIP() << "needs Xvfb and openbox (packages xvfb and openbox)";
    Desktop desktop;
    ASSERT_TRUE(desktop.Start()) << desktop.Error();
    std::string output;
    EXPECT_TRUE(RunThisTestOn(desktop, output)) << output;
}

// --- What the window manager decided (the child) ------------------------------------------------------

class WindowManagerView {
public:
    WindowManagerView() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~WindowManagerView() { xcb_disconnect(m_connection); }
    bool Connected() const { return !xcb_connection_has_error(m_connection); }

    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    // The 32-bit items of a property (atoms or numbers); empty when the window has none.
    std::vector<uint32_t> Items(xcb_window_t window, const char* property)
    {
        std::vector<uint32_t> items;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            items.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        free(reply);
        return items;
    }

    std::string Text(xcb_window_t window, const char* property)
    {
        std::string text;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (reply && reply->format == 8)
            text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<size_t>(xcb_get_property_value_length(reply)));
        free(reply);
        return text;
    }

    bool Has(const std::vector<uint32_t>& atoms, const char* name) { return std::count(atoms.begin(), atoms.end(), Atom(name)) > 0; }

    // Holds the server for this client alone: the others' requests wait until Release, while what the
    // server sends them still goes out.
    void Hold()
    {
        xcb_grab_server(m_connection);
        RoundTrip(m_connection);
    }
    void Release()
    {
        xcb_ungrab_server(m_connection);
        RoundTrip(m_connection);
    }

    // Sends the window a property notice of this client's making, as any client on the display may.
    void SendPropertyNotice(xcb_window_t window, xcb_atom_t atom, xcb_timestamp_t time)
    {
        xcb_property_notify_event_t notice{};
        notice.response_type = XCB_PROPERTY_NOTIFY;
        notice.window = window;
        notice.atom = atom;
        notice.time = time;
        notice.state = XCB_PROPERTY_NEW_VALUE;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&notice));
        RoundTrip(m_connection);
    }

private:
    // Makes a round trip, so everything asked before has been done by the server.
    static void RoundTrip(xcb_connection_t* connection)
    {
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_connection_t* m_connection;
};

bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + kDecisionDeadline;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Waits until the window manager has taken everything the window did so far. It names the window with
// a title it reads as it takes the window (before it is done with it) or when the title changes; it
// handles what comes in order. So once it shows a first new title, a second one set then reaches it
// only after it was done with everything before.
bool Settle(NSWindowCage* window, WindowManagerView& view, const std::string& title)
{
    for (const std::string& shown : {title, title + " (settled)"}) {
        window->SetTitle(CXString(shown.c_str()));
        const bool named = WaitUntil([&] {
            const xcb_window_t id = static_cast<xcb_window_t>(CageAccessibleWidgetOfWindow(window)->winId());
            return view.Text(id, "_NET_WM_VISIBLE_NAME").rfind(shown, 0) == 0;
        });
        if (!named)
            return false;
    }
    return true;
}

constexpr uint32_t kFixed = NSWindowCage::kTitled | NSWindowCage::kClosable | NSWindowCage::kMiniaturizable;
constexpr uint32_t kResizable = kFixed | NSWindowCage::kResizable;

struct WindowManagerRow {
    const char* name;
    uint32_t mask; // the window is made with it and shown
    int changes;   // then changed this often while shown
    // Makes the change of the turn (0, 1, ...); answers whether the window is resizable now.
    std::function<bool(NSWindowCage*, int)> change;
};

// What the window manager should have decided about a shown window that it has taken.
void ExpectTakenFor(WindowManagerView& view, NSWindowCage* window, bool resizable)
{
    const xcb_window_t id = static_cast<xcb_window_t>(CageAccessibleWidgetOfWindow(window)->winId());
    const std::vector<uint32_t> allowed = view.Items(id, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_EQ(view.Has(allowed, "_NET_WM_ACTION_MAXIMIZE_HORZ"), resizable);
    EXPECT_EQ(view.Has(allowed, "_NET_WM_ACTION_MAXIMIZE_VERT"), resizable);
    EXPECT_EQ(view.Has(allowed, "_NET_WM_ACTION_RESIZE"), resizable);
    EXPECT_TRUE(view.Has(allowed, "_NET_WM_ACTION_MINIMIZE"));
    EXPECT_TRUE(view.Has(allowed, "_NET_WM_ACTION_CLOSE"));
    EXPECT_EQ(view.Items(id, "_NET_WM_WINDOW_TYPE"), std::vector<uint32_t>{view.Atom("_NET_WM_WINDOW_TYPE_NORMAL")});
    // The frame's left, right, top and bottom: a title bar at the top, and at the bottom a handle to
    // resize by, wider than the border at the sides, only on a resizable window.
    const std::vector<uint32_t> frame = view.Items(id, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_GT(frame[2], frame[3]);
    EXPECT_EQ(frame[3] > frame[0], resizable) << "bottom " << frame[3] << ", left " << frame[0];
}

// Counts the property notices of one name that another client sent, as this process takes them.
class SentNoticeCounter : public QAbstractNativeEventFilter {
public:
    explicit SentNoticeCounter(xcb_atom_t atom) : m_atom(atom) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (type == "xcb_generic_event_t" && event->response_type == (XCB_PROPERTY_NOTIFY | 0x80) &&
            static_cast<const xcb_property_notify_event_t*>(message)->atom == m_atom)
            ++m_count;
        return false;
    }
    int Count() const { return m_count; }

private:
    xcb_atom_t m_atom;
    int m_count = 0;
};

} // namespace

// A window of a fixed size is one the window manager lets the user neither resize nor maximize: it
// allows no such action and draws no handle to resize it by (openbox still draws a maximize button
// beside a minimize button, as one that cannot be pressed, in themes that show the difference). A
// resizable window gets both. Each is a normal window of the program that can be minimized and closed.
// openbox lays out its frame from the size limits it knows when it maps or resizes the window; later
// changes of the limits alone change the actions it allows but not the frame, so a window seen
// resizable at such a moment keeps a handle and a maximize button that does nothing.
TEST(NSWindowCageUnderAWindowManager, AFixedSizeWindowIsNeitherResizedNorMaximizedAndAResizableOneIs)
{
    if (!getenv(kChildDisplayVariable)) {
        RunThisTestOnADesktop();
        return;
    }

    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    WindowManagerView view;
    ASSERT_TRUE(view.Connected()) << getenv(kChildDisplayVariable);
    // A style change on a shown window races the window manager, which takes the window anew: it is
    // made several times.
    const WindowManagerRow rows[] = {
        {"fixed", kFixed, 0, nullptr},
        {"resizable", kResizable, 0, nullptr},
        {"fixed, its size changed", kFixed, 2,
         [](NSWindowCage* w, int turn) {
             w->SetFrame(CageFrame(100, 200, 600 - 80 * turn, 340 - 40 * turn), false);
             w->SetContentSize(420 + 20 * turn, 240 + 10 * turn);
             return false;
         }},
        {"its style changed back and forth", kResizable, 12,
         [](NSWindowCage* w, int turn) {
             const bool resizable = turn % 2 == 1;
             w->SetStyleMask(resizable ? kResizable : kFixed);
             return resizable;
         }},
    };
    for (const WindowManagerRow& row : rows) {
        SCOPED_TRACE(row.name);
        NSWindowCage* window = NSWindowCage::Create(CageFrame(100, 200, 550, 279), row.mask);
        window->MakeKeyAndOrderFront();
        ASSERT_TRUE(Settle(window, view, std::string(row.name) + ": shown"));
        ExpectTakenFor(view, window, (row.mask & NSWindowCage::kResizable) != 0);
        for (int turn = 0; turn < row.changes; ++turn) {
            SCOPED_TRACE("change " + std::to_string(turn + 1));
            const bool resizable = row.change(window, turn);
            ASSERT_TRUE(Settle(window, view, std::string(row.name) + ": change " + std::to_string(turn + 1)));
            ExpectTakenFor(view, window, resizable);
        }
        delete window;
        QCoreApplication::processEvents();
    }
}

// Content that came by itself takes keys by the X server's time of its showing, which the server tells
// in the notice that answers the window's own question. Another client on the display can send a
// notice of the same shape with a time of its choosing; it is not believed, and the window goes on
// waiting for the server's own.
TEST(NSWindowCageUnderAWindowManager, ANoticeAnotherClientSentDoesNotTellWhenContentWasShown)
{
    if (!getenv(kChildDisplayVariable)) {
        RunThisTestOnADesktop();
        return;
    }

    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    WindowManagerView other;
    ASSERT_TRUE(other.Connected()) << getenv(kChildDisplayVariable);
    const xcb_atom_t shown = other.Atom("_KOLM_CONTENT_SHOWN");
    SentNoticeCounter sent(shown);
    QCoreApplication::instance()->installNativeEventFilter(&sent);
    NSWindowCage* window = NSWindowCage::Create(CageFrame(100, 200, 400, 240), kFixed);
    window->MakeKeyAndOrderFront();
    ASSERT_TRUE(Settle(window, other, "forged notice"));
    const xcb_window_t id = static_cast<xcb_window_t>(CageAccessibleWidgetOfWindow(window)->winId());

    // A first showing, answered by the server (the window learns then what it asks by, once).
    window->NoteContentReplaced(NSWindowCage::ContentCause::kByItself);
    ASSERT_TRUE(WaitUntil([&] { return !window->IsAwaitingServersTimeForTesting(); }));

    // The other client holds the server, so the window's question waits while the forged notice comes.
    other.Hold();
    window->NoteContentReplaced(NSWindowCage::ContentCause::kByItself);
    EXPECT_TRUE(window->IsAwaitingServersTimeForTesting());
    other.SendPropertyNotice(id, shown, 1);
    EXPECT_TRUE(WaitUntil([&] { return sent.Count() == 1; }));
    EXPECT_TRUE(window->IsAwaitingServersTimeForTesting());

    other.Release();
    EXPECT_TRUE(WaitUntil([&] { return !window->IsAwaitingServersTimeForTesting(); }));
    QCoreApplication::instance()->removeNativeEventFilter(&sent);
    delete window;
    QCoreApplication::processEvents();
}

// --- The toolkit's end (the child) --------------------------------------------------------------------

namespace {

// The names of this process's threads now (/proc/self/task/*/comm), one per thread.
std::multiset<std::string> ThreadNames()
{
    std::multiset<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* task = tasks ? readdir(tasks) : nullptr) {
        if (task->d_name[0] == '.')
            continue;
        std::string name = ReadText(std::string("/proc/self/task/") + task->d_name + "/comm");
        names.insert(name.substr(0, name.find('\n')));
    }
    if (tasks)
        closedir(tasks);
    return names;
}

std::string Listed(const std::multiset<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += " '" + name + "'";
    return text;
}

// A bus of the test's own (dbus-daemon) for the accessibility bridge to join, in a scratch folder.
class ReadersBus {
public:
    ~ReadersBus()
    {
        int status = 0;
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            WaitFor(m_daemon, Clock::now() + std::chrono::seconds(30), status);
        }
    }
    bool Start(const std::string& folder)
    {
        int pipeFds[2];
        const int logFd = open((folder + "/bus-log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (logFd < 0 || pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        m_daemon = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                          "--address=unix:path=" + folder + "/bus"},
                         {}, pipeFds[1], logFd);
        close(pipeFds[1]);
        close(logFd);
        m_address = FirstLineFrom(pipeFds[0], Clock::now() + kStartDeadline);
        return !m_address.empty();
    }
    const std::string& Address() const { return m_address; }

private:
    pid_t m_daemon = -1;
    std::string m_address;
};

} // namespace

// The program's application object made on a display with a reader's bus up, so that the toolkit runs
// its display's event thread and the thread of its bus connections, and a window shown: once the
// toolkit has ended (CageApplication::End), none of the toolkit's threads is left, only those that ran
// before the application object was made. Left to the process's exit, those threads ran on through
// the static destruction, beside the destructors of what they touch.
TEST(CageApplicationEnd, NoThreadOfTheToolkitOutlivesItsEnd)
{
    if (!getenv(kChildDisplayVariable)) {
        if (!InPath("Xvfb") || !InPath("openbox") || !InPath("dbus-daemon"))
            GTEST_SKIP() << "needs Xvfb, openbox and dbus-daemon (packages xvfb, openbox and dbus-daemon)";
        Desktop desktop;
        ASSERT_TRUE(desktop.Start()) << desktop.Error();
        ReadersBus bus;
        ASSERT_TRUE(bus.Start(desktop.Scratch())) << ReadText(desktop.Scratch() + "/bus-log");
        std::string output;
        EXPECT_TRUE(RunThisTestOn(desktop, output, {"AT_SPI_BUS_ADDRESS=" + bus.Address()})) << output;
        return;
    }

    ASSERT_FALSE(CageApplication::Exists()) << "the child made an application object before the test";
    const std::multiset<std::string> before = ThreadNames();
    static char name[] = "platform_qt_tests";
    static char* argv[] = {name, nullptr};
    CXString why;
    ASSERT_TRUE(CageApplication::Create(1, argv, &why)) << why.GetCString();
    ASSERT_TRUE(QAccessible::isActive()) << "the accessibility bridge did not join the reader's bus";
    NSWindowCage* window = NSWindowCage::Create(CageFrame(100, 200, 400, 300), NSWindowCage::kTitled);
    window->MakeKeyAndOrderFront();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const std::multiset<std::string> running = ThreadNames();
    for (const char* thread : {"QXcbEventQueue", "QDBusConnection"})
        ASSERT_EQ(running.count(thread), 1u) << "the toolkit runs no thread '" << thread << "':" << Listed(running);
    window->OrderOut();
    delete window;

    CageApplication::End();

    EXPECT_FALSE(CageApplication::Exists());
    // The toolkit names every thread it starts; one the process gained that carries the process's own
    // name is not the toolkit's (a sanitizer's runtime starts one).
    const std::string own = ReadText("/proc/self/comm").substr(0, ReadText("/proc/self/comm").find('\n'));
    std::multiset<std::string> gained = ThreadNames();
    for (const std::string& name : before)
        if (gained.count(name) > 0)
            gained.erase(gained.find(name));
    gained.erase(own);
    EXPECT_TRUE(gained.empty()) << "the toolkit's threads left after its end:" << Listed(gained)
                                << "\n(before the application object:" << Listed(before) << ")";
}
