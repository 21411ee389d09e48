/*
 * Checks the termination protocol, the file hand-over, the main-thread queue, the judgement of the
 * display, the repeating timer and the language switch against a running Qt application object.
 * The termination and file tests share a fixture that plugs a recording delegate into the static
 * application class and compares the journal it wrote, so the order of the calls is checked along
 * with their number. That static state outlives a test, so the fixture resets it on both sides.
 * The display tests need no application object: they rewrite environment variables, ask, and put
 * the old values back. The timer and language tests make sure of the application object
 * themselves.
 */
#include "platform/qt/CageApplication.h"

#include "platform/qt/CageFileChooser.h"
#include "platform/qt/CageRepeatingTimer.h"
#include "platform/qt/CageTestApplication.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QLocale>
#include <QtCore/QEventLoop>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtGui/QKeySequence>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Writes a line into m_journal for launch, open and termination calls, in the order they arrive,
// so one vector comparison proves both that a call came and that no extra one did. The questions
// about untitled files and the last window are answered without a line, so they can't disturb an
// expected journal.
class RecordingDelegate : public CageApplicationDelegate {
public:
    void ApplicationDidFinishLaunching() override { m_journal.push_back("launched"); }
    bool ApplicationOpenFile(const CXString& path) override
    {
        m_journal.push_back(std::string("open ") + path.GetCString());
        return true;
    }
    void ApplicationOpenFiles(const std::vector<CXString>& paths) override
    {
        // Records the count, not the paths, so two files give "open 2" while a single file handed
        // to ApplicationOpenFile gives "open " and its path: the entry shows which of the two ways
        // was taken.
        m_journal.push_back("open " + std::to_string(paths.size()));
    }
    bool ApplicationShouldOpenUntitledFile() override { return true; }
    bool ApplicationOpenUntitledFile() override { return true; }
    TerminateReply ApplicationShouldTerminate() override
    {
        m_journal.push_back("should-terminate");
        return m_reply;
    }
    bool ApplicationShouldTerminateAfterLastWindowClosed() override { return false; }
    void ApplicationWillTerminate() override { m_journal.push_back("will-terminate"); }

    // What ApplicationShouldTerminate answers. The default keeps a termination pending after
    // Terminate; a test that wants another answer sets it before calling Terminate.
    TerminateReply m_reply = kTerminateLater;
    std::vector<std::string> m_journal;
};

// Gives each test a fresh delegate, and so an empty journal, while the application object and its
// termination state belong to the whole process.
class CageApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test framework skip the test body, so no test runs
        // without an application object.
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CageApplication::ResetTerminationStateForTesting();
        CageApplication::SetDelegate(&m_delegate);
    }
    void TearDown() override
    {
        // The delegate is a member of the fixture and isn't owned by the application class, so the
        // pointer is withdrawn before the fixture dies.
        CageApplication::SetDelegate(nullptr);
        CageApplication::ResetTerminationStateForTesting();
    }

    RecordingDelegate m_delegate;
};

TEST_F(CageApplicationTest, TerminateLaterWaitsForTheReplyAndNoGoesBackToRunning)
{
    CageApplication::Terminate();
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminationPending);
    // A second request while one is pending does not ask again.
    CageApplication::Terminate();
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"should-terminate"}));
    // The refusal must bring the state back to running, or the next Terminate would be ignored as
    // a second request.
    CageApplication::ReplyToApplicationShouldTerminate(false);
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kRunning);
    // A reply with nothing pending changes nothing.
    CageApplication::ReplyToApplicationShouldTerminate(true);
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kRunning);
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"should-terminate"}));
}

TEST_F(CageApplicationTest, ReplyYesRunsWillTerminateOnce)
{
    CageApplication::Terminate();
    CageApplication::ReplyToApplicationShouldTerminate(true);
    // By now the state is kTerminating, no longer pending, so this reply must be dropped;
    // otherwise "will-terminate" would stand in the journal twice.
    CageApplication::ReplyToApplicationShouldTerminate(true);
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"should-terminate", "will-terminate"}));
}

TEST_F(CageApplicationTest, CancelAndNowAnswers)
{
    m_delegate.m_reply = CageApplicationDelegate::kTerminateCancel;
    CageApplication::Terminate();
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kRunning);
    // The cancel left nothing pending, so the second Terminate asks again, which explains the two
    // "should-terminate" entries. This answer then goes straight to kTerminating without a reply.
    m_delegate.m_reply = CageApplicationDelegate::kTerminateNow;
    CageApplication::Terminate();
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
    EXPECT_EQ(m_delegate.m_journal,
              std::vector<std::string>({"should-terminate", "should-terminate", "will-terminate"}));
}

TEST_F(CageApplicationTest, RunTellsTheDelegateAndEndsWhenTheTerminationIsConfirmed)
{
    // Both timers are set before Run because Run blocks; they fire once its loop turns. The
    // request comes at 20 ms and the reply at 60 ms, so the loop has to keep running while the
    // termination is pending.
    QTimer::singleShot(20, [] { CageApplication::Terminate(); });
    bool pendingWhenAnswered = false;
    QTimer::singleShot(60, [&pendingWhenAnswered] {
        pendingWhenAnswered = CageApplication::GetTerminationState() == CageApplication::kTerminationPending;
        CageApplication::ReplyToApplicationShouldTerminate(true);
    });
    EXPECT_EQ(CageApplication::Run(), 0);
    EXPECT_TRUE(pendingWhenAnswered);
    // "launched" comes first although the timers were set before Run: the delegate hears of the
    // launch as soon as the loop turns, ahead of the 20 ms timer.
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"launched", "should-terminate", "will-terminate"}));
}

// The toolkit paints and converts images on threads of its pool, which stay for 30 s once idle. After
// the run loop they must be gone: the process's exit would otherwise end the pool during its static
// destruction, and its threads would run beside the destructors of what they use.
TEST_F(CageApplicationTest, NoThreadOfTheToolkitsPoolOutlivesTheRun)
{
    // Written by the pool's thread and read by this one, hence atomic; null means the task hasn't
    // run yet.
    std::atomic<QThread*> pooled{nullptr};
    QThreadPool::globalInstance()->start([&pooled] { pooled = QThread::currentThread(); });
    while (!pooled)
        QThread::yieldCurrentThread();
    // The thread now waits idle in the pool, for 30 s unless the pool ends it first.
    bool ended = false;
    // The signal comes from the destructor of the thread object, so it proves that the pool gave
    // the thread up, not merely that the thread is idle.
    QObject::connect(pooled.load(), &QObject::destroyed, [&ended] { ended = true; });
    // The delegate answers "later" by default, so the request and its confirmation can follow each
    // other in one timer shot.
    QTimer::singleShot(20, [] {
        CageApplication::Terminate();
        CageApplication::ReplyToApplicationShouldTerminate(true);
    });
    EXPECT_EQ(CageApplication::Run(), 0);
    EXPECT_TRUE(ended);
    // If the thread object survived, its later destruction would write to the local flag after
    // this function has returned. The pointer may be used only in this case, since otherwise the
    // object is gone.
    if (!ended)
        QObject::disconnect(pooled.load(), &QObject::destroyed, nullptr, nullptr);
}

TEST_F(CageApplicationTest, FilesHandedOverReachTheDelegate)
{
    // An empty list is answered with false and reaches no delegate method: the journal below holds
    // entries for the other two calls only.
    EXPECT_FALSE(CageApplication::OpenFiles({}));
    EXPECT_TRUE(CageApplication::OpenFiles({CXString("/tmp/a")}));
    EXPECT_TRUE(CageApplication::OpenFiles({CXString("/tmp/a"), CXString("/tmp/b")}));
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"open /tmp/a", "open 2"}));
}

TEST_F(CageApplicationTest, QueuedFunctionsRunWhenTheLoopTurns)
{
    int runs = 0;
    CageApplication::PerformOnMainThread([&runs] { ++runs; });
    // Still zero: the function must be queued, not called on the spot, even though the caller is
    // already on the main thread.
    EXPECT_EQ(runs, 0);
    CageApplication::ProcessEventsForTesting();
    EXPECT_EQ(runs, 1);
}

// The session (or the platform) asks the program to quit while a file chooser is up: the chooser holds
// its caller in its modal loop, so it answers cancelled first, and the delegate is asked only once the
// caller has taken that answer, as for every other quit.
TEST_F(CageApplicationTest, AQuitAskedWhileAFileChooserIsUpCancelsItBeforeTheDelegateIsAsked)
{
    std::vector<std::string> inside;
    // Plays the chooser's modal loop: the quit request arrives inside it, and the journal is
    // copied at that moment to show whether the delegate was asked too early. It then returns an
    // accepted choice on purpose, so that the cancelled answer expected below can come only from
    // the quit request.
    CageFileChooser::SetRunnerForTesting([this, &inside](const CageFileChooserRequest&) {
        CageApplication::Terminate();
        inside = m_delegate.m_journal;
        CageFileChooserAnswer chosen;
        chosen.accepted = true;
        chosen.entries.push_back(CageFileChooserEntry{true, CXString("/chosen")});
        return chosen;
    });
    const CageFileChooserAnswer answer = CageFileChooser::Run(CageFileChooserRequest());
    // The runner captures this test's locals by reference, so it must not stay installed after the
    // test.
    CageFileChooser::SetRunnerForTesting(nullptr);
    EXPECT_FALSE(answer.accepted);
    EXPECT_TRUE(inside.empty()) << "the delegate was asked while the chooser held its caller";
    // The request is only queued at this point. The state turns to pending once the events are
    // processed and the delegate has answered "later".
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kRunning);
    CageApplication::ProcessEventsForTesting();
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"should-terminate"}));
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminationPending);
}

TEST(CageApplicationDisplay, DisplayIsJudgedFromTheEnvironment)
{
    // A null pointer unsets the variable and "" sets it to an empty value; both must count as no
    // display.
    struct Row {
        const char* name;
        const char* display;
        const char* wayland;
        const char* platform;
        bool expected;
    };
    const Row rows[] = {
        {"nothing", nullptr, nullptr, nullptr, false},
        {"empty values", "", "", "", false},
        {"X11", ":0", nullptr, nullptr, true},
        {"Wayland", nullptr, "wayland-0", nullptr, true},
        {"platform named", nullptr, nullptr, "offscreen", true},
    };
    std::string saved[3];
    // Kept beside the value because an empty string alone can't tell a variable that was unset
    // from one that was set to nothing.
    bool had[3];
    const char* names[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    for (int i = 0; i < 3; ++i) {
        const char* v = getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    for (const Row& row : rows) {
        // In the order of names, since the index pairs a value with its variable.
        const char* values[3] = {row.display, row.wayland, row.platform};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        // A non-fatal check, so a failing row still lets the loop below restore the environment.
        EXPECT_EQ(CageApplication::HasDisplay(), row.expected) << row.name;
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

// Where the display cannot be opened the line says which and names it: the platform plugin the display
// needs and the toolkit's folders lack (xcb for DISPLAY, wayland for WAYLAND_DISPLAY), or the Wayland
// socket that is not there (by its path: WAYLAND_DISPLAY's own, or that name in the runtime folder). A
// socket that is there has nothing said against it.
TEST(CageApplicationDisplay, WhereTheDisplayCannotOpenTheLineSaysWhichAndNamesIt)
{
    // An array, not a pointer to a literal, because mkdtemp writes the folder's name over the X's.
    char pattern[] = "/tmp/cageapplication_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string scratch = pattern;
    const std::string empty = scratch + "/empty", plugins = scratch + "/plugins", live = scratch + "/wl-live";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(plugins.c_str(), 0755), 0);
    // Zero-length files are enough: the rows using this folder expect to get past the plugin
    // question, which is thus settled by the files being there and not by loading them.
    for (const std::string& file : {plugins + "/libqxcb.so", plugins + "/libqwayland-generic.so", scratch + "/not-a-socket"})
        ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0) << file;
    // A compositor's socket: one that listens.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Bounded, because sun_path is a short fixed array.
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", live.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // Root believes no runtime folder it was handed: a name has nowhere to be looked for.
    const bool root = geteuid() == 0;
    const std::string inRuntime =
        root ? "cannot open the display (WAYLAND_DISPLAY=wl-gone): this program has no runtime folder of its user's "
               "(XDG_RUNTIME_DIR) to find its socket in"
             : "cannot open the display (WAYLAND_DISPLAY=wl-gone): there is no Wayland socket at '" + scratch + "/wl-gone'";
    // Rows set or unset the whole list, so the session the tests run in can't influence the
    // answer. XDG_SESSION_TYPE belongs to it because a row may leave QT_QPA_PLATFORM unset and
    // still expect the Wayland plugin to be asked for.
    const char* const names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE"};
    // A row's plugin folder decides how far the judgement gets. With the empty folder the missing
    // plugin is reported, though ":4711" or "wl-0" may not exist either; with the filled one the
    // socket is looked for. A value with a path is taken as it is, while "wl-gone" is joined to
    // XDG_RUNTIME_DIR, giving scratch + "/wl-gone".
    const struct {
        const char* name;
        std::vector<std::string> values; // in the order of names; "-": unset
        std::string folder;              // where the platform plugins are
        std::string says;
    } rows[] = {
        {"NoXcbPlugin", {":4711", "-", "-", "-", "-"}, empty,
         "cannot open the display (DISPLAY=:4711): the toolkit's platform plugin 'xcb' it needs is not installed"},
        {"NoWaylandPlugin", {"-", "wl-0", "wayland", "-", "-"}, empty,
         "cannot open the display (WAYLAND_DISPLAY=wl-0): the toolkit's platform plugin 'wayland' it needs is not "
         "installed"},
        {"NoWaylandPluginForASessionsCompositor", {"-", "wl-0", "-", "-", "wayland"}, empty,
         "cannot open the display (WAYLAND_DISPLAY=wl-0): the toolkit's platform plugin 'wayland' it needs is not "
         "installed"},
        {"NoSocketAtThePath", {"-", scratch + "/gone", "-", "-", "wayland"}, plugins,
         "cannot open the display (WAYLAND_DISPLAY=" + scratch + "/gone): there is no Wayland socket at '" + scratch + "/gone'"},
        {"AFileThatIsNoSocket", {"-", scratch + "/not-a-socket", "wayland", "-", "-"}, plugins,
         "cannot open the display (WAYLAND_DISPLAY=" + scratch + "/not-a-socket): there is no Wayland socket at '" + scratch +
             "/not-a-socket'"},
        {"NoSocketOfThatNameInTheRuntimeFolder", {"-", "wl-gone", "-", scratch, "wayland"}, plugins, inRuntime},
        {"ASocketThatListens", {"-", live, "-", "-", "wayland"}, plugins, ""},
    };
    std::string saved[5];
    bool had[5];
    for (int i = 0; i < 5; ++i) {
        const char* v = getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    for (const auto& row : rows) {
        for (int i = 0; i < 5; ++i) {
            if (row.values[static_cast<size_t>(i)] != "-")
                setenv(names[i], row.values[static_cast<size_t>(i)].c_str(), 1);
            else
                unsetenv(names[i]);
        }
        // Handed over by pointer, so the vector has to live through the question two lines on; the
        // null after the loop brings back the toolkit's own folders.
        const std::vector<std::string> folders = {row.folder};
        CageApplication::SetPlatformPluginFoldersForTesting(&folders);
        EXPECT_EQ(std::string(CageApplication::WhyTheDisplayCannotOpen().GetCString()), row.says) << row.name;
    }
    CageApplication::SetPlatformPluginFoldersForTesting(nullptr);
    for (int i = 0; i < 5; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
    // Closing doesn't remove the socket's file, so it is unlinked with the others. The scratch
    // folder goes last, as rmdir takes only empty folders.
    close(listener);
    for (const std::string& file : {plugins + "/libqxcb.so", plugins + "/libqwayland-generic.so", scratch + "/not-a-socket", live})
        (void)unlink(file.c_str());
    for (const std::string& folder : {empty, plugins, scratch})
        (void)rmdir(folder.c_str());
}

TEST(CageRepeatingTimerTest, PreciseAndFiresInsideANestedLoop)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    int ticks = 0;
    CageRepeatingTimer timer(16, [&ticks] { ++ticks; });
    EXPECT_TRUE(timer.IsPrecise());
    EXPECT_EQ(timer.GetInterval(), 16);
    timer.Start();
    // A nested loop such as a modal dialog's: the timer keeps the tick going inside it.
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    // 200 ms at 16 ms a tick would give about 12; asking for 3 leaves room for a loaded machine
    // and still proves that it repeats.
    EXPECT_GE(ticks, 3);
    timer.Invalidate();
    EXPECT_FALSE(timer.IsActive());
}

TEST(CageRepeatingTimerTest, ACallbackMayDeleteItsTimer)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    CageRepeatingTimer* timer = nullptr;
    int ticks = 0;
    // The pointer is declared beforehand so that the callback can capture it by reference and see
    // the value assigned here. After the delete the callback still writes through its captures, so
    // the timer has to keep the callable alive until it returns and touch none of its own members
    // afterwards.
    timer = new CageRepeatingTimer(1, [&] {
        ++ticks;
        delete timer;
        timer = nullptr;
    });
    timer->Start();
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    // Exactly one: at 1 ms the timer could fire dozens of times in the 50 ms the loop runs if the
    // delete didn't stop it.
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(timer, nullptr);
}

} // namespace

namespace {

// The toolkit speaks the program's language: its own texts (the folder chooser's words, the key names
// in menu shortcuts) and its dates, while the C library's numbers stay "C".
TEST(CageApplicationLanguage, TheToolkitsOwnTextsAndDatesFollowTheProgramsLanguage)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    // Holds the keys, not their text, so the same object reads "Strg+Q" and later "Ctrl+Q" as the
    // language changes.
    const QKeySequence quit(Qt::CTRL | Qt::Key_Q);
    CageApplication::UseLanguage("de");
    EXPECT_EQ(quit.toString(QKeySequence::NativeText), QStringLiteral("Strg+Q"));
    // Asks only that the text differs from the English source, so the test doesn't hang on the
    // toolkit's German wording. It does need the toolkit's German translations on the system.
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Create New Folder"), QStringLiteral("Create New Folder"));
    EXPECT_NE(QCoreApplication::translate("QFileSystemModel", "Date Modified"), QStringLiteral("Date Modified"));
    EXPECT_EQ(QLocale().language(), QLocale::German);
    EXPECT_EQ(QLocale().toString(QDate(2026, 3, 1), QStringLiteral("MMMM")), QStringLiteral("März"));
    // With a null pointer setlocale only reports the current setting and changes nothing.
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    CageApplication::UseLanguage("en");
    EXPECT_EQ(quit.toString(QKeySequence::NativeText), QStringLiteral("Ctrl+Q"));
    EXPECT_EQ(QLocale().language(), QLocale::system().language() == QLocale::English ? QLocale::system().language()
                                                                                       : QLocale::English);
    // Takes the language away again, since it applies to the whole process and would carry over
    // into later tests.
    CageApplication::UseLanguage(CXString());
}

} // namespace
