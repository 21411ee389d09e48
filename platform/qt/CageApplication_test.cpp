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

namespace {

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

    TerminateReply m_reply = kTerminateLater;
    std::vector<std::string> m_journal;
};

class CageApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CageApplication::ResetTerminationStateForTesting();
        CageApplication::SetDelegate(&m_delegate);
    }
    void TearDown() override
    {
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
    CageApplication::ReplyToApplicationShouldTerminate(true);
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"should-terminate", "will-terminate"}));
}

TEST_F(CageApplicationTest, CancelAndNowAnswers)
{
    m_delegate.m_reply = CageApplicationDelegate::kTerminateCancel;
    CageApplication::Terminate();
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kRunning);
    m_delegate.m_reply = CageApplicationDelegate::kTerminateNow;
    CageApplication::Terminate();
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminating);
    EXPECT_EQ(m_delegate.m_journal,
              std::vector<std::string>({"should-terminate", "should-terminate", "will-terminate"}));
}

TEST_F(CageApplicationTest, RunTellsTheDelegateAndEndsWhenTheTerminationIsConfirmed)
{
    QTimer::singleShot(20, [] { CageApplication::Terminate(); });
    bool pendingWhenAnswered = false;
    QTimer::singleShot(60, [&pendingWhenAnswered] {
        pendingWhenAnswered = CageApplication::GetTerminationState() == CageApplication::kTerminationPending;
        CageApplication::ReplyToApplicationShouldTerminate(true);
    });
    EXPECT_EQ(CageApplication::Run(), 0);
    EXPECT_TRUE(pendingWhenAnswered);
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"launched", "should-terminate", "will-terminate"}));
}

// The toolkit paints and converts images on threads of its pool, which stay for 30 s once idle. After
// the run loop they must be gone: the process's exit would otherwise end the pool during its static
// destruction, and its threads would run beside the destructors of what they use.
TEST_F(CageApplicationTest, NoThreadOfTheToolkitsPoolOutlivesTheRun)
{
    std::atomic<QThread*> pooled{nullptr};
    QThreadPool::globalInstance()->start([&pooled] { pooled = QThread::currentThread(); });
    while (!pooled)
        QThread::yieldCurrentThread();
    // The thread now waits idle in the pool, for 30 s unless the pool ends it first.
    bool ended = false;
    QObject::connect(pooled.load(), &QObject::destroyed, [&ended] { ended = true; });
    QTimer::singleShot(20, [] {
        CageApplication::Terminate();
        CageApplication::ReplyToApplicationShouldTerminate(true);
    });
    EXPECT_EQ(CageApplication::Run(), 0);
    EXPECT_TRUE(ended);
    if (!ended)
        QObject::disconnect(pooled.load(), &QObject::destroyed, nullptr, nullptr);
}

TEST_F(CageApplicationTest, FilesHandedOverReachTheDelegate)
{
    EXPECT_FALSE(CageApplication::OpenFiles({}));
    EXPECT_TRUE(CageApplication::OpenFiles({CXString("/tmp/a")}));
    EXPECT_TRUE(CageApplication::OpenFiles({CXString("/tmp/a"), CXString("/tmp/b")}));
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"open /tmp/a", "open 2"}));
}

TEST_F(CageApplicationTest, QueuedFunctionsRunWhenTheLoopTurns)
{
    int runs = 0;
    CageApplication::PerformOnMainThread([&runs] { ++runs; });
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
    CageFileChooser::SetRunnerForTesting([this, &inside](const CageFileChooserRequest&) {
        CageApplication::Terminate();
        inside = m_delegate.m_journal;
        CageFileChooserAnswer chosen;
        chosen.accepted = true;
        chosen.entries.push_back(CageFileChooserEntry{true, CXString("/chosen")});
        return chosen;
    });
    const CageFileChooserAnswer answer = CageFileChooser::Run(CageFileChooserRequest());
    CageFileChooser::SetRunnerForTesting(nullptr);
    EXPECT_FALSE(answer.accepted);
    EXPECT_TRUE(inside.empty()) << "the delegate was asked while the chooser held its caller";
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kRunning);
    CageApplication::ProcessEventsForTesting();
    EXPECT_EQ(m_delegate.m_journal, std::vector<std::string>({"should-terminate"}));
    EXPECT_EQ(CageApplication::GetTerminationState(), CageApplication::kTerminationPending);
}

TEST(CageApplicationDisplay, DisplayIsJudgedFromTheEnvironment)
{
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
    bool had[3];
    const char* names[3] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    for (int i = 0; i < 3; ++i) {
        const char* v = getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
    }
    for (const Row& row : rows) {
        const char* values[3] = {row.display, row.wayland, row.platform};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        EXPECT_EQ(CageApplication::HasDisplay(), row.expected) << row.name;
    }
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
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
    EXPECT_GE(ticks, 3);
    timer.Invalidate();
    EXPECT_FALSE(timer.IsActive());
}

TEST(CageRepeatingTimerTest, ACallbackMayDeleteItsTimer)
{
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    CageRepeatingTimer* timer = nullptr;
    int ticks = 0;
    timer = new CageRepeatingTimer(1, [&] {
        ++ticks;
        delete timer;
        timer = nullptr;
    });
    timer->Start();
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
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
    const QKeySequence quit(Qt::CTRL | Qt::Key_Q);
    CageApplication::UseLanguage("de");
    EXPECT_EQ(quit.toString(QKeySequence::NativeText), QStringLiteral("Strg+Q"));
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Create New Folder"), QStringLiteral("Create New Folder"));
    EXPECT_NE(QCoreApplication::translate("QFileSystemModel", "Date Modified"), QStringLiteral("Date Modified"));
    EXPECT_EQ(QLocale().language(), QLocale::German);
    EXPECT_EQ(QLocale().toString(QDate(2026, 3, 1), QStringLiteral("MMMM")), QStringLiteral("März"));
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    CageApplication::UseLanguage("en");
    EXPECT_EQ(quit.toString(QKeySequence::NativeText), QStringLiteral("Ctrl+Q"));
    EXPECT_EQ(QLocale().language(), QLocale::system().language() == QLocale::English ? QLocale::system().language()
                                                                                       : QLocale::English);
    CageApplication::UseLanguage(CXString());
}

} // namespace
