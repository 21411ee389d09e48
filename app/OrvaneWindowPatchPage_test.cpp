#include "app/OrvaneWindowPatchPage.h"

#include "app/OrvaneElevation_Wizard.h"
#include "app/OrvaneInstallationFolder.h"
#include "app/OrvaneTask_Worker.h"
#include "worker/OrvaneElevation.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneWebPageTestFixture.h"
#include "app/OrvaneWindowAccountPage.h"
#include "app/OrvaneWindowCheckPatchPage.h"
#include "app/OrvaneWindowStreamPage.h"
#include "app/OrvaneWindowTargetPage.h"
#include "app/OrvaneWindowWelcomePage.h"
#include "worker/OrvaneRootsHalf.h"
#include "worker/OrvaneWorker.h"
#include "worker/OrvaneWorkerProtocol.h"
#include "worker/OrvaneRemovalAttackTestSupport.h"
#include "app/OrvaneWizardTestFixture.h"
#include "concurrency/CXWorkerHost.h"
#include "patch/OrvaneDiffTestSupport.h"
#include "patch/OrvaneKillPointTestSupport.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "patch/OrvaneTask_Uninstall.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSWindowCage.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "system/CXMessageDigest.h"
#include "system/CXShownName.h"
#include "system/CXSystemCall.h"
#include "ui/NativeUIElement.h"
#include "widgets/TextPromptSheet.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UICheckbox.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIProgressBar.h"
#include "widgets/UIPushButton.h"
#include "platform/posix/CXTestLoginSession.h"

#include <algorithm>
#include <climits>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvane_test;

namespace {

using Info = OrvaneTask::ProgressInfo;

// A task whose record the test writes; it counts its answers and its death.
class ScriptedTask : public OrvaneTask {
public:
    ScriptedTask(int& deaths, std::vector<bool>& answers) : m_deaths(deaths), m_answers(answers) {}
    ~ScriptedTask() override
    {
        ++m_deaths;
        if (m_onDeath)
            m_onDeath();
    }
    bool SetTaskFilepath(const CXFilePath&) override { return m_accept; }
    bool HasEnded() const override { return m_ended; }
    bool LeftTargetPartlyChanged() const override { return m_partlyChanged; }
    void GetTaskProgress(ProgressInfo& out) const override { out = m_record; }
    void SetRetryResponse(bool retry) override
    {
        m_answers.push_back(retry);
        if (m_record.state == Info::STATE_RETRY_QUESTION)
            m_record.state = retry ? Info::STATE_RETRY_ACCEPTED : Info::STATE_FAILED;
    }

    Info m_record;
    bool m_accept = true;
    bool m_ended = true;
    bool m_partlyChanged = false;
    std::function<void()> m_onDeath;

private:
    int& m_deaths;
    std::vector<bool>& m_answers;
};

std::string MD5(const std::string& bytes)
{
    CXString hex = CXMessageDigest::CreateHexMD5(CXString(bytes.data(), static_cast<unsigned long>(bytes.size())));
    return std::string(hex.GetCString(), hex.GetLength());
}

} // namespace

class OrvanePatchPageTest : public OrvaneWizardTest {
protected:
    // The wizard's window shown and key, as the user has it; the caller asserts that it became key.
    NSWindowCage* ShowAsKeyWindow()
    {
        m_window->SetVisibility(true);
        NSWindowCage* platform = m_window->GetPlatformWindow();
        platform->MakeKeyAndOrderFront();
        for (int i = 0; i < 400 && !platform->IsKeyWindow(); ++i) {
            CageApplication::ProcessEventsForTesting();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return platform;
    }
    void SetUp() override
    {
        OrvaneWizardTest::SetUp();
        OrvaneWizardElevation::SetLauncherForTesting([this](const std::vector<CXString>&) {
            ++m_launches;
            return 0;
        });
        Configure(kOnlineConfig);
        OpenWindowWithPage();
        m_prompts.clear();
    }
    // Ends the window as a forced close does, and answers what it said on the standard error; the exit
    // code is the window's alone. The window and its page are gone after.
    std::string CloseWindowAndHearIt()
    {
        g_didedProcessExitCode = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
        CancelQuitCage();
        m_window = nullptr; // killed with its page
        m_page = nullptr;
        return testing::internal::GetCapturedStderr();
    }
    // The window with a page of the window's own, as the window makes it for index 5; no tick runs, so
    // its queued start waits (Kill runs it, and it refuses there for want of a target). The queued start
    // runs before this returns: without a target there is no record to save, so it stops there.
    void OpenWindowWithPage()
    {
        m_window = OpenWindow();
        m_page = new OrvaneWindowPatchPage(m_window);
        m_page->SetBounds(77, 0, 550, 260, UIElement::kAlignNear, UIElement::kAlignNear);
        m_page->Init();
        m_window->AddChild(m_page);
        CXWorkerHost::GetSingleton()->WaitOnTasks(m_page);
    }
    void TearDown() override
    {
        OrvaneWindowPatchPage::SetCancelHeardAfterForTesting(OrvaneWindowPatchPage::kCancelHeardAfterMs);
        OrvaneWizardElevation::SetLauncherForTesting(nullptr);
        SetRunningAsRootForTesting(-1);
        OrvaneElevation::SetCheckingUserForTesting(-1);
        OrvaneWizardTest::TearDown();
    }
    ScriptedTask* Give()
    {
        auto* task = new ScriptedTask(m_deaths, m_answers);
        m_page->SetPatchTask(task);
        return task;
    }
    void Step(ScriptedTask* task, int32_t state, float progress = 0, const char* status = "working")
    {
        task->m_record.state = state;
        task->m_record.progress = progress;
        task->m_record.status = status;
        m_page->Idle();
    }
    // Which of cancel, install, back, retry are shown.
    std::string Buttons() const
    {
        std::string shown;
        shown += m_page->m_cancelButton->GetVisibility() ? "C" : "-";
        shown += m_page->m_installButton->GetVisibility() ? "I" : "-";
        shown += m_page->m_backButton->GetVisibility() ? "B" : "-";
        shown += m_page->m_retryButton->GetVisibility() ? "R" : "-";
        return shown;
    }
    std::string Status() const { return S(m_page->m_statusText->GetText()); }
    // An installation into the product folder (made, with its program) as the user, whose menu entry
    // cannot be written: a file stands where the entries' folder would be.
    void InstallWhereNoMenuEntryCanBeWritten(const std::string& product)
    {
        SetRunningAsRootForTesting(0);
        ASSERT_EQ(rmdir((m_folder / "xdg/applications").c_str()), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "xdg/applications", "not a folder"));
        ASSERT_EQ(mkdir(product.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((product + "/bin").c_str(), 0755), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(product + "/bin/tool", "tool"));
        m_window->m_bIsInstallation = true;
        m_window->m_targetPath = CXFilePath(product.c_str());
    }
    CXResultCode Click(UIElement* control)
    {
        CXMessage click("click", control);
        return m_page->Message(click);
    }

    OrvaneWindow* m_window = nullptr;
    OrvaneWindowPatchPage* m_page = nullptr;
    int m_deaths = 0;
    std::vector<bool> m_answers;
    int m_launches = 0;
};

TEST_F(OrvanePatchPageTest, ASuccessfulRunPassesThroughItsStatesAndLetsGo)
{
    // The start found no target to work on (nor to save a record for), and says so on the page.
    EXPECT_NE(Status().find("is not an absolute path"), std::string::npos) << Status();
    EXPECT_EQ(Buttons(), "C---");
    EXPECT_FALSE(m_page->IsBusy());

    ScriptedTask* task = Give();
    EXPECT_TRUE(m_page->IsBusy());
    EXPECT_EQ(m_page->GetTaskHost(), CXTaskHost::GetCurrentThreadTaskHost());

    Step(task, Info::STATE_READY, 0, "loading");
    EXPECT_EQ(Buttons(), "-I--");
    EXPECT_EQ(S(m_page->m_installButton->GetTitle()), "$orvane_install");
    EXPECT_TRUE(m_page->m_installButton->IsEnabled());
    EXPECT_EQ(Status(), "loading");

    Step(task, Info::STATE_BUSY);
    EXPECT_EQ(Buttons(), "C---");
    // Escape cancels the work.
    EXPECT_EQ(m_page->m_cancelButton->GetPushButtonMode(), UIPushButton::kModeCancel);
    EXPECT_TRUE(m_page->m_progressBar->GetVisibility());
    EXPECT_TRUE(m_page->m_progressBar->IsIndeterminate());

    // Progress that has not begun (a download that waits for its first bytes) shows the busy bar.
    Step(task, Info::STATE_PROGRESS, 0.0f, "waiting");
    EXPECT_TRUE(m_page->m_progressBar->IsIndeterminate()) << "an empty bar that says nothing";
    Step(task, Info::STATE_PROGRESS, 0.5f, "copying");
    EXPECT_FALSE(m_page->m_progressBar->IsIndeterminate());
    EXPECT_EQ(m_page->m_progressBar->GetProgressMaximum(), 16384);
    EXPECT_EQ(m_page->m_progressBar->GetProgressValue(), 8192);
    EXPECT_EQ(Status(), "copying");
    Step(task, Info::STATE_PROGRESS, 0.33333f, "copying");
    EXPECT_EQ(m_page->m_progressBar->GetProgressValue(), 5461) << "truncated toward zero";
    Step(task, Info::STATE_PROGRESS, 1.0f, "copying");
    EXPECT_EQ(m_page->m_progressBar->GetProgressValue(), 16384);

    Step(task, Info::STATE_BUSY, 1.0f, "finishing");
    EXPECT_TRUE(m_page->m_progressBar->IsIndeterminate());

    Step(task, Info::STATE_SUCCEEDED, 1.0f, "done");
    EXPECT_EQ(Buttons(), "C---");
    EXPECT_EQ(S(m_page->m_cancelButton->GetTitle()), "$orvane_exit");
    // What was done, and where: a patch of the product in its folder (no target here). Return presses Quit.
    EXPECT_EQ(m_page->m_cancelButton->GetPushButtonMode(), UIPushButton::kModeDefault);
    EXPECT_EQ(Status(), "The product in  is up to date.");
    EXPECT_FALSE(m_page->m_progressBar->GetVisibility());
    EXPECT_FALSE(m_page->m_launchNowCheckbox->GetVisibility()) << "only after an installation";
    EXPECT_EQ(m_deaths, 1);
    EXPECT_FALSE(m_page->IsBusy());
    EXPECT_EQ(m_page->GetTaskHost(), nullptr);
    EXPECT_TRUE(m_prompts.empty());
}

// The page becomes the done page: the keyboard goes from Cancel to Quit, a control of its own (a reader
// told again of the focus on the object it is on already says nothing), named, and described by the
// page's new text, which the page's name then leaves to it. Cancel is still there, hidden, with no key
// of its own.
TEST_F(OrvanePatchPageTest, TheDonePageIsAnnouncedOnAQuitOfItsOwn)
{
    m_window->SetVisibility(true);
    m_window->GetPlatformWindow()->MakeKeyAndOrderFront();
    CageApplication::ProcessEventsForTesting();
    ScriptedTask* task = Give();
    Step(task, Info::STATE_PROGRESS, 0.5f, "copying");
    UIPushButton* cancel = m_page->m_cancelButton;
    cancel->SetKeyboardFocus();
    CageApplication::ProcessEventsForTesting();
    CageAccessibleStartRecordingForTesting();
    Step(task, Info::STATE_SUCCEEDED, 1.0f, "done");
    std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
    CageAccessibleStopRecordingForTesting();
    bool focused = false;
    std::string heard;
    for (const CageAccessibleEventRecord& e : events) {
        heard += S(e.kind) + " " + S(e.role) + " \"" + S(e.name) + "\"\n";
        focused = focused || (e.kind == "focus" && e.role == "push button" && e.name == "$orvane_exit");
    }
    EXPECT_TRUE(focused) << heard;
    // Said once: after Quit's name, and not again in the name of the page around it.
    EXPECT_EQ(TimesHeardWithTheFocus(m_page, m_page->m_cancelButton, m_page->m_statusText->GetText()), 1);
    EXPECT_NE(m_page->m_cancelButton, cancel) << "Quit is Cancel renamed: the focus did not move";
    EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus());
    EXPECT_EQ(S(CageAccessibleNodeForTesting(m_page->m_cancelButton->GetNativeButton()).description),
              "The product in  is up to date.");
    EXPECT_FALSE(cancel->GetVisibility());
    EXPECT_EQ(cancel->GetPushButtonMode(), UIPushButton::kModePlain) << "a hidden Cancel keeps Escape";
}

// The page opens at work on Cancel. A reader reads a control it is told of, and the page around it,
// over many questions while the work goes on: told of Cancel as the page opens, a reader still reading
// when the work ends (a patch of a few files ends within moments) heard the page with the done page's
// text in it, then Cancel, a control gone by then, then Quit. So Cancel is told only once the work has
// run a while (here: at once, or never by itself), and work that ended before is heard as the done or
// failed page opening, named by its text, on Quit, which says the text no second time. Either way the
// keyboard is Cancel's from the start and the page's text is heard once.
TEST_F(OrvanePatchPageTest, CancelIsToldToAReaderOnlyOnceTheWorkHasRunAWhile)
{
    ASSERT_TRUE(ShowAsKeyWindow()->IsKeyWindow());
    struct Row {
        const char* name;
        int64_t heardAfterMs;
        int32_t end;
        bool cancelHeard;
    };
    const Row rows[] = {{"done before Cancel was heard", INT64_MAX, Info::STATE_SUCCEEDED, false},
                        {"failed before Cancel was heard", INT64_MAX, Info::STATE_FAILED, false},
                        {"done after Cancel was heard", 0, Info::STATE_SUCCEEDED, true},
                        {"failed after Cancel was heard", 0, Info::STATE_FAILED, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (m_window)
            (void)CloseWindowAndHearIt();
        OpenWindowWithPage();
        ASSERT_TRUE(ShowAsKeyWindow()->IsKeyWindow());
        OrvaneWindowPatchPage::SetCancelHeardAfterForTesting(row.heardAfterMs);
        ScriptedTask* task = Give();
        // The keyboard is still on the control of the page before (the way on that started the work).
        auto* wayOn = new UIPushButton();
        wayOn->Init();
        m_window->AddChild(wayOn);
        wayOn->SetVisibility(true);
        wayOn->SetKeyboardFocus();
        ASSERT_TRUE(wayOn->HasKeyboardFocus());
        CageApplication::ProcessEventsForTesting();
        CageAccessibleStartRecordingForTesting();
        Step(task, Info::STATE_BUSY);
        UIPushButton* cancel = m_page->m_cancelButton;
        EXPECT_TRUE(cancel->HasKeyboardFocus()) << "the keyboard waits for nobody";
        CageApplication::ProcessEventsForTesting();
        Step(task, Info::STATE_PROGRESS, 0.5f, "copying");
        CageApplication::ProcessEventsForTesting();
        Step(task, row.end, 1.0f, "done");
        CageApplication::ProcessEventsForTesting();
        const std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
        CageAccessibleStopRecordingForTesting();
        std::string heard;
        int cancels = 0, quits = 0;
        for (const CageAccessibleEventRecord& e : events) {
            heard += S(e.kind) + " " + S(e.role) + " \"" + S(e.name) + "\"\n";
            if (e.kind == "focus" && e.role == "push button") {
                cancels += S(e.name) == "$orvane_cancel";
                quits += S(e.name) == "$orvane_exit";
            }
        }
        EXPECT_EQ(cancels, row.cancelHeard ? 1 : 0) << heard;
        EXPECT_EQ(quits, 1) << heard;
        UIPushButton* quit = m_page->m_cancelButton;
        EXPECT_NE(quit, cancel);
        EXPECT_TRUE(quit->HasKeyboardFocus());
        // Heard once: after Quit's name when the page's work was heard before, else in the page's name.
        EXPECT_EQ(TimesHeardWithTheFocus(m_page, quit, m_page->m_statusText->GetText()), 1);
        EXPECT_EQ(quit->GetAccessibleDescription().IsEmpty(), !row.cancelHeard);
        EXPECT_FALSE(cancel->GetVisibility());
        EXPECT_FALSE(cancel->IsReadersFocusHeld());
    }
}

TEST_F(OrvanePatchPageTest, TheDonePageSaysWhatWasDoneAndWhere)
{
    m_window->m_targetPath = CXFilePath("/games/Product");
    struct {
        const char* name;
        bool installation;
        bool uninstall;
        const char* expected;
    } rows[] = {{"Installed", true, false, "The product is installed in /games/Product."},
                {"Patched", false, false, "The product in /games/Product is up to date."},
                {"Removed", true, true, "/games/Product was removed."}};
    for (const auto& row : rows) {
        m_window->m_bIsInstallation = row.installation;
        g_bIsUninstall = row.uninstall;
        EXPECT_EQ(S(m_page->MakeDoneText()), row.expected) << row.name;
    }
    g_bIsUninstall = false;
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_operation_complete_install", "Installiert in $1."}});
    m_window->m_bIsInstallation = true;
    EXPECT_EQ(S(m_page->MakeDoneText()), "Installiert in /games/Product.");
}

// An installed product whose menu entry cannot be written is still installed, but the road does not
// pass over it in silence: the done page says why, and the road ends with exit code 1.
TEST_F(OrvanePatchPageTest, AMenuEntryThatCannotBeWrittenIsSaidOnTheDonePageAndInTheExitCode)
{
    const std::string product = m_folder / "Product";
    ASSERT_NO_FATAL_FAILURE(InstallWhereNoMenuEntryCanBeWritten(product));
    g_didedProcessExitCode = 0;
    ScriptedTask* task = Give();
    Step(task, OrvaneTask::ProgressInfo::STATE_SUCCEEDED, 1.0f);
    EXPECT_NE(Status().find("The product is installed in " + product), std::string::npos) << Status();
    EXPECT_NE(Status().find("Its menu entry could not be written: '" + (m_folder / "xdg/applications")), std::string::npos)
        << Status();
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    CancelQuitCage();
    EXPECT_EQ(g_didedProcessExitCode, 1);
    g_didedProcessExitCode = 0;
    SetRunningAsRootForTesting(-1);
}

// The record of a road whose work is done is saved as the done page opens. One that cannot be saved
// is said there, with why, in the texts' language, and the road ends with exit code 1: root acting for
// a user meets a link at the record folder's name (and follows none), a user a file in its place.
struct RecordRow {
    const char* name;
    const char* language;
    bool asRoot;
};

class OrvanePatchPageRecordTest : public OrvanePatchPageTest, public ::testing::WithParamInterface<RecordRow> {};

TEST_P(OrvanePatchPageRecordTest, ARecordThatCannotBeSavedIsSaidOnTheDonePageAndInTheExitCode)
{
    const RecordRow& row = GetParam();
    if (row.asRoot && geteuid() != 0)
        GTEST_SKIP() << "root's road needs root";
    const bool german = std::string(row.language) == "de";
    if (german)
        CXLocalisedStringLoadPairs(
            nullptr, {{"$orvane_operation_complete_install", "Velmar Demo ist in $1 installiert."},
                      {"$orvane_operation_complete_patch", "Velmar Demo in $1 ist aktuell."},
                      {"$orvane_record_not_saved", "Seine Einstellungen konnten nicht gespeichert werden: $1."},
                      {"$settings_folder_link", "'$1' ist ein Link oder kein Ordner"},
                      {"$settings_folder_not_folder", "'$1' ist kein Ordner"}});
    // A user's installation (its menu entry written), or root's patch of a product (which registers
    // nothing).
    const std::string product = m_folder / "Product";
    ASSERT_EQ(mkdir(product.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((product + "/bin").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(product + "/bin/tool", "tool"));
    SetRunningAsRootForTesting(row.asRoot ? -1 : 0);
    m_window->m_bIsInstallation = !row.asRoot;
    m_window->m_targetPath = CXFilePath(product.c_str());
    m_window->m_patchData.m_username = "someone";
    const std::string folder = m_folder / "home/.config/com.example.product";
    const std::string elsewhere = m_folder / "elsewhere";
    ASSERT_EQ(mkdir((m_folder / "home/.config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    if (row.asRoot) {
        ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    } else {
        ASSERT_TRUE(OrvaneTestWriteFile(folder, "not a folder"));
    }
    const std::string shownFolder = S(CXShownName(CXFilePath(folder.c_str())));
    const std::string cause = german ? (row.asRoot ? "'" + shownFolder + "' ist ein Link oder kein Ordner"
                                                   : "'" + shownFolder + "' ist kein Ordner")
                                     : (row.asRoot ? "'" + shownFolder + "' is a link or not a folder"
                                                   : "'" + shownFolder + "' is not a folder");
    const std::string sentence = german ? "Seine Einstellungen konnten nicht gespeichert werden: " + cause + "."
                                        : "Its settings could not be saved: " + cause + ".";
    g_didedProcessExitCode = 0;
    ScriptedTask* task = Give();
    Step(task, Info::STATE_SUCCEEDED, 1.0f);
    EXPECT_EQ(Status().rfind(german ? "Velmar Demo" : "The product", 0), 0u) << "the done text first: " << Status();
    EXPECT_NE(Status().find(sentence), std::string::npos) << Status();
    EXPECT_EQ(Status().find("menu entry"), std::string::npos) << "the entry was written: " << Status();
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    CancelQuitCage();
    EXPECT_EQ(g_didedProcessExitCode, 1);
    g_didedProcessExitCode = 0;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "written through the link";
    SetRunningAsRootForTesting(-1);
}

const RecordRow kRecordRows[] = {
    {"UsersInstallationEnglish", "en", false},
    {"UsersInstallationGerman", "de", false},
    {"RootsPatchEnglish", "en", true},
    {"RootsPatchGerman", "de", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, OrvanePatchPageRecordTest, ::testing::ValuesIn(kRecordRows),
                         [](const ::testing::TestParamInfo<RecordRow>& info) { return std::string(info.param.name); });

// That text runs over several lines, longest in German and when the record cannot be saved either: the
// page shows it whole, with the check box below it and above the buttons.
TEST_F(OrvanePatchPageTest, TheDonePagesTextWhenTheMenuEntryIsNotWrittenIsShownWhole)
{
    ASSERT_NO_FATAL_FAILURE(InstallWhereNoMenuEntryCanBeWritten(m_folder / "Velmar Demo"));
    ASSERT_EQ(mkdir((m_folder / "home/.config").c_str(), 0700), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "home/.config/com.example.product", "not a folder"));
    struct Language {
        const char* name;
        std::vector<std::pair<CXString, CXString>> texts;
    };
    const Language languages[] = {
        {"en",
         {{"$orvane_operation_complete_install", "Velmar Demo is installed in $1."},
          {"$orvane_entry_not_written", "Its menu entry could not be written: $1. Start it from its folder."},
          {"$orvane_record_not_saved", "Its settings could not be saved: $1."}}},
        {"de",
         {{"$orvane_operation_complete_install", "Velmar Demo ist in $1 installiert."},
          {"$orvane_entry_not_written",
           "Sein Men\xc3\xbc" "eintrag konnte nicht geschrieben werden: $1. Starten Sie es aus seinem Ordner."},
          {"$orvane_entry_write_failed", "'$1' kann nicht geschrieben werden ($2)"},
          {"$errno_not_folder", "ein Teil des Pfades ist kein Ordner"},
          {"$orvane_record_not_saved", "Seine Einstellungen konnten nicht gespeichert werden: $1."},
          {"$settings_folder_not_folder", "'$1' ist kein Ordner"}}},
    };
    for (const Language& language : languages) {
        SCOPED_TRACE(language.name);
        CXLocalisedStringLoadPairs(nullptr, language.texts);
        // Another record each time: one that could not be saved is tried again only once it changed.
        m_window->m_patchData.m_username = language.name;
        ScriptedTask* task = Give();
        Step(task, OrvaneTask::ProgressInfo::STATE_READY); // the page's own state, each time
        Step(task, OrvaneTask::ProgressInfo::STATE_SUCCEEDED, 1.0f); // the task goes with it
        ASSERT_NE(Status().find("Start"), std::string::npos) << Status();
        ASSERT_NE(Status().find("com.example.product' "), std::string::npos) << "the record's sentence: " << Status();
        ASSERT_TRUE(m_page->m_launchNowCheckbox->GetVisibility());
        int left, top, right, bottom;
        m_page->m_statusText->GetRequestedBounds(left, top, right, bottom);
        EXPECT_GE(bottom - top, m_page->m_statusText->GetTextHeightForWidth(right - left))
            << "the text is cut at its lower edge: " << Status();
        int boxLeft, boxTop, boxRight, boxBottom;
        m_page->m_launchNowCheckbox->GetRequestedBounds(boxLeft, boxTop, boxRight, boxBottom);
        EXPECT_GT(boxTop, bottom) << "the check box lies over the text";
        int buttonLeft, buttonTop, buttonRight, buttonBottom;
        m_page->m_cancelButton->GetRequestedBounds(buttonLeft, buttonTop, buttonRight, buttonBottom);
        EXPECT_LT(boxBottom, buttonTop) << "the check box lies in the buttons' row";
    }
    SetRunningAsRootForTesting(-1);
}

TEST_F(OrvanePatchPageTest, AnInstallationOffersToOpenTheProductAndTheCheckBoxSetsTheFlag)
{
    m_window->m_bIsInstallation = true;
    ScriptedTask* task = Give();
    Step(task, Info::STATE_SUCCEEDED, 1.0f);
    EXPECT_TRUE(m_page->m_launchNowCheckbox->GetVisibility());
    EXPECT_FALSE(m_page->m_launchNowCheckbox->GetCheckValue()) << "the flag was off at the start";
    m_page->m_launchNowCheckbox->SetCheckValue(true);
    (void)Click(m_page->m_launchNowCheckbox); // the answer is the window's: nobody handles the click
    EXPECT_TRUE(g_bShouldLaunchTargetOnExit);
    m_page->m_launchNowCheckbox->SetCheckValue(false);
    (void)Click(m_page->m_launchNowCheckbox);
    EXPECT_FALSE(g_bShouldLaunchTargetOnExit);
}

// The box is offered only where the product would start: an instance run as root that acts for no user
// starts no desktop program, so its done page offers none (and the window's end starts nothing).
TEST_F(OrvanePatchPageTest, AnInstanceThatCannotStartTheProductOffersNoLaunchBox)
{
    const struct {
        const char* name;
        long uid;
        bool offered;
    } rows[] = {{"a user", 1000, true}, {"root acting for nobody", 0, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CXSystemCall::SetEnvironmentForTesting([](const char*) -> const char* { return nullptr; });
        CXSystemCall::SetEffectiveUserIDForTesting(row.uid);
        m_window->m_bIsInstallation = true;
        m_window->m_patchData.m_username = row.name; // another record each time
        ScriptedTask* task = Give();
        Step(task, Info::STATE_READY);
        Step(task, Info::STATE_SUCCEEDED, 1.0f);
        EXPECT_EQ(m_page->m_launchNowCheckbox->GetVisibility(), row.offered);
        CXSystemCall::SetEffectiveUserIDForTesting(-1);
        CXSystemCall::SetEnvironmentForTesting(nullptr);
    }
}

// The start is offered only where the product's program can be run: never on a disk mounted noexec,
// nor where the user it starts as may not run it (root's program, 0744, for the user the tests start
// programs as); an ordinary disk offers it. What is not offered is not started as the window ends,
// whatever the flag says, and nothing is said of it.
TEST_F(OrvanePatchPageTest, TheStartIsOfferedOnlyWhereTheProductsProgramCanRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    ASSERT_NO_FATAL_FAILURE(MountNoexecDisk("1m"));
    const std::string disk = m_folder / "disk";
    const struct {
        const char* name;
        const char* folder;
        mode_t mode;
        bool offered;
    } rows[] = {
        {"OrdinaryDisk", "plain", 0755, true},
        {"DiskMountedNoexec", "disk", 0755, false},
        {"ProgramItsUserMayNotRun", "plain", 0744, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string product = m_folder / (std::string(row.folder) + "/Product");
        ASSERT_TRUE(std::filesystem::create_directories(product + "/bin") || std::filesystem::is_directory(product + "/bin"));
        ASSERT_TRUE(OrvaneTestWriteFile(product + "/bin/tool", "#!/bin/sh\n"));
        ASSERT_EQ(chmod((product + "/bin/tool").c_str(), row.mode), 0);
        m_window->m_bIsInstallation = true;
        m_window->m_targetPath = CXFilePath(product.c_str());
        m_window->m_patchData.m_username = row.name; // another record each time
        g_bShouldLaunchTargetOnExit = true; // an installation offers the start ticked
        m_page->m_launchNowCheckbox->SetCheckValue(true);
        ScriptedTask* task = Give();
        Step(task, Info::STATE_READY);
        Step(task, Info::STATE_SUCCEEDED, 1.0f);
        EXPECT_EQ(m_page->m_launchNowCheckbox->GetVisibility(), row.offered);
        EXPECT_EQ(OrvaneWindow::CanStartProduct(m_window->m_targetPath, m_window->m_anchorFilePath), row.offered);
    }
    // The window ends on the noexec disk's product: nothing is started.
    m_spawned.clear();
    g_didedProcessExitCode = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    CancelQuitCage();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_spawned, std::vector<std::string>()) << "the product was started";
    EXPECT_EQ(said.find("could not be started"), std::string::npos) << said;
    EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0) << strerror(errno);
}

// A start offered that fails all the same (the program's start refused as it is made) is said, on the
// standard error in the user's language, and the program ends with 1, not as if the product had
// started.
TEST_F(OrvanePatchPageTest, AStartThatFailsIsSaid)
{
    const struct {
        const char* name;
        const char* language;
        const char* line;
    } rows[] = {
        {"English", "en", "the product in '@' could not be started: permission was denied"},
        {"German", "de", "das Produkt in '@' konnte nicht gestartet werden: der Zugriff wurde verweigert"},
    };
    const std::string product = m_folder / "Product";
    ASSERT_EQ(mkdir(product.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((product + "/bin").c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(product + "/bin/tool", "#!/bin/sh\n"));
    ASSERT_EQ(chmod((product + "/bin/tool").c_str(), 0755), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool german = std::string(row.language) == "de";
        CXLocalisedStringLoadPairs(
            nullptr, {{"$orvane_launch_failed_line", german ? "das Produkt in '$1' konnte nicht gestartet werden: $2"
                                                            : "the product in '$1' could not be started: $2"},
                      {"$result_access_denied", german ? "der Zugriff wurde verweigert" : "permission was denied"}});
        if (!m_window)
            OpenWindowWithPage(); // the last row's window ended
        std::vector<std::string> started;
        CXSystemCall::SetSpawnerForTesting([&started](const CXSpawnRequest& request, CXSpawnOutcome&) {
            if (!request.m_arguments.empty() && std::string(request.m_arguments[0].GetCString()) == "systemd-inhibit")
                return CXResultCode(CXResultCode::OK);
            started.push_back(request.m_arguments.front().GetCString());
            return CXResultCode::FromPosixErr(EACCES); // as execve answers on a disk mounted noexec
        });
        m_window->m_bIsInstallation = true;
        m_window->m_targetPath = CXFilePath(product.c_str());
        m_window->m_patchData.m_username = row.name;
        g_bShouldLaunchTargetOnExit = true;
        m_page->m_launchNowCheckbox->SetCheckValue(true);
        ScriptedTask* task = Give();
        Step(task, Info::STATE_READY);
        Step(task, Info::STATE_SUCCEEDED, 1.0f);
        ASSERT_TRUE(m_page->m_launchNowCheckbox->GetVisibility());
        const std::string said = CloseWindowAndHearIt();
        EXPECT_EQ(started, std::vector<std::string>{product + "/bin/tool"});
        std::string line = row.line;
        line.replace(line.find('@'), 1, product);
        EXPECT_NE(said.find(line), std::string::npos) << said;
        EXPECT_EQ(g_didedProcessExitCode, 1);
        g_didedProcessExitCode = 0;
    }
}

// A start the command line asked for ("--launchtargetonexit") where nothing can start is not made, and
// it is said: on the done page, and as the window ends on the standard error in the user's language,
// with exit code 1, as a failed start is. Each row's cause is named: root acting for no user, a disk
// mounted noexec, a program its user may not run.
enum class StartBarrier { RootForNobody, NoexecDisk, NoExecuteBit };

struct NothingCanStartRow {
    const char* name;
    const char* language;
    StartBarrier barrier;
    const char* why;
};

class OrvaneNothingCanStartTest : public OrvanePatchPageTest, public ::testing::WithParamInterface<NothingCanStartRow> {};

TEST_P(OrvaneNothingCanStartTest, AStartAskedForOnTheCommandLineWhereNothingCanStartIsSaid)
{
    const NothingCanStartRow& row = GetParam();
    if (row.barrier == StartBarrier::NoexecDisk && geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (row.barrier == StartBarrier::NoExecuteBit && geteuid() == 1000)
        GTEST_SKIP() << "the program's owner is the user it starts as";
    std::string disk;
    if (row.barrier == StartBarrier::NoexecDisk) {
        ASSERT_NO_FATAL_FAILURE(MountNoexecDisk("1m"));
        disk = m_folder / "disk";
    }
    const bool german = std::string(row.language) == "de";
    CXLocalisedStringLoadPairs(
        nullptr,
        {{"$orvane_launch_failed_line", german ? "das Produkt in '$1' konnte nicht gestartet werden: $2"
                                               : "the product in '$1' could not be started: $2"},
         {"$orvane_launch_impossible", german ? "Von dort kann es nicht gestartet werden: $1." : "It cannot be started from there: $1."},
         {"$launch_no_user", german ? "dieses Programm läuft als root für keinen Benutzer, als der es Programme starten könnte"
                                    : "this copy runs as root for no user it could start programs as"}});
    const std::string parent = row.barrier == StartBarrier::NoexecDisk ? disk : std::string(m_folder / "plain");
    const std::string product = parent + "/Product";
    ASSERT_TRUE(std::filesystem::create_directories(product + "/bin"));
    ASSERT_TRUE(OrvaneTestWriteFile(product + "/bin/tool", "#!/bin/sh\n"));
    ASSERT_EQ(chmod((product + "/bin/tool").c_str(), row.barrier == StartBarrier::NoExecuteBit ? 0744 : 0755), 0);
    if (row.barrier == StartBarrier::RootForNobody) {
        CXSystemCall::SetEnvironmentForTesting([](const char*) -> const char* { return nullptr; });
        CXSystemCall::SetEffectiveUserIDForTesting(0);
    }
    m_window->m_bIsInstallation = true;
    m_window->m_targetPath = CXFilePath(product.c_str());
    m_window->m_patchData.m_username = row.name;
    g_bShouldLaunchTargetOnExit = true;
    g_bLaunchAskedOnCommandLine = true;
    ScriptedTask* task = Give();
    Step(task, Info::STATE_READY);
    Step(task, Info::STATE_SUCCEEDED, 1.0f);
    EXPECT_FALSE(m_page->m_launchNowCheckbox->GetVisibility());
    const std::string pageSays =
        (german ? "Von dort kann es nicht gestartet werden: " : "It cannot be started from there: ") + std::string(row.why) + ".";
    EXPECT_NE(Status().find(pageSays), std::string::npos) << Status();
    m_spawned.clear();
    const std::string said = CloseWindowAndHearIt();
    CXSystemCall::SetEnvironmentForTesting(nullptr);
    CXSystemCall::SetEffectiveUserIDForTesting(1000);
    EXPECT_EQ(m_spawned, std::vector<std::string>()) << "the product was started";
    const std::string line = (german ? "das Produkt in '" + product + "' konnte nicht gestartet werden: "
                                     : "the product in '" + product + "' could not be started: ") +
                             row.why;
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(g_didedProcessExitCode, 1);
    g_didedProcessExitCode = 0;
    if (!disk.empty()) {
        EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0) << strerror(errno);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Barriers, OrvaneNothingCanStartTest,
    ::testing::Values(
        NothingCanStartRow{"RootActingForNobody", "en", StartBarrier::RootForNobody,
                           "this copy runs as root for no user it could start programs as"},
        NothingCanStartRow{"RootActingForNobodyGerman", "de", StartBarrier::RootForNobody,
                           "dieses Programm läuft als root für keinen Benutzer, als der es Programme starten könnte"},
        NothingCanStartRow{"DiskMountedNoexec", "en", StartBarrier::NoexecDisk,
                           "the disk it is on does not let programs run (it is mounted noexec)"},
        NothingCanStartRow{"ProgramItsUserMayNotRun", "en", StartBarrier::NoExecuteBit,
                           "user 1000 may not run it (it has no execute permission for that user)"}),
    [](const ::testing::TestParamInfo<NothingCanStartRow>& info) { return std::string(info.param.name); });

// Run as root for nobody (sudo named a user, but the process runs in no login session of that user's),
// the work keeps its record among root's own settings and starts nothing for the user: the done page
// says so with why, and so does the standard error, in the user's language.
TEST_F(OrvanePatchPageTest, TheDonePageOfARootActingForNobodySaysWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root acting for nobody needs root";
    const CXTestLoginSession none(CXTestLoginSession::kUnset);
    CX_ASSERT_LOGIN_SESSION(none);
    const struct {
        const char* name;
        bool german;
        const char* why;
    } rows[] = {
        {"English", false,
         "The administrator acts for nobody here: SUDO_UID names user 4242, but this program runs in no login "
         "session of that user's."},
        {"German", true,
         "Der Administrator handelt hier für niemanden: SUDO_UID nennt Benutzer 4242, aber dieses Programm läuft in "
         "keiner Anmeldesitzung dieses Benutzers."},
    };
    const std::string product = m_folder / "Product";
    ASSERT_EQ(mkdir(product.c_str(), 0755), 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.german)
            CXLocalisedStringLoadPairs(
                nullptr, {{"$root_acts_for_nobody_no_session",
                           "Der Administrator handelt hier für niemanden: $1 nennt Benutzer $2, aber dieses Programm "
                           "läuft in keiner Anmeldesitzung dieses Benutzers. Starten Sie es aus der eigenen Anmeldung."},
                          {"$orvane_done_for_nobody", "Dieses Exemplar lief als Administrator für niemanden. $1"}});
        CXSystemCall::SetEnvironmentForTesting(
            [](const char* name) -> const char* { return std::string(name) == "SUDO_UID" ? "4242" : nullptr; });
        if (!m_window)
            OpenWindowWithPage(); // the last row's window ended
        m_window->m_bIsInstallation = true;
        m_window->m_targetPath = CXFilePath(product.c_str());
        m_window->m_patchData.m_username = row.name;
        ScriptedTask* task = Give();
        Step(task, Info::STATE_READY);
        testing::internal::CaptureStderr();
        Step(task, Info::STATE_SUCCEEDED, 1.0f);
        const std::string shown = Status();
        std::string said = testing::internal::GetCapturedStderr();
        said += CloseWindowAndHearIt();
        CXSystemCall::SetEnvironmentForTesting(nullptr);
        EXPECT_NE(shown.find(row.why), std::string::npos) << shown;
        EXPECT_NE(said.find(row.why), std::string::npos) << said;
        g_didedProcessExitCode = 0;
    }
}

// The box decides by the value the user gave it, however it was given: a screen reader's Toggle, which
// turns the box over without any click, counts as a click does, and an unticked box starts nothing when
// the window closes.
TEST_F(OrvanePatchPageTest, AReadersToggleOfTheLaunchBoxDecidesWhetherTheProductStarts)
{
    const std::string product = m_folder / "Product";
    ASSERT_EQ(mkdir(product.c_str(), 0755), 0);
    m_window->m_bIsInstallation = true;
    m_window->m_targetPath = CXFilePath(product.c_str());
    g_bShouldLaunchTargetOnExit = true; // an installation offers the start ticked
    m_page->m_launchNowCheckbox->SetCheckValue(true);
    ScriptedTask* task = Give();
    Step(task, Info::STATE_SUCCEEDED, 1.0f);
    ASSERT_TRUE(m_page->m_launchNowCheckbox->GetVisibility());
    CageView* box = GetUIElementCocoaNSView(m_page->m_launchNowCheckbox);
    for (bool expected : {false, true, false}) {
        ASSERT_TRUE(CageAccessibleDoActionForTesting(box, "Toggle"));
        EXPECT_EQ(m_page->m_launchNowCheckbox->GetCheckValue(), expected);
        EXPECT_EQ(g_bShouldLaunchTargetOnExit, expected);
    }
    m_spawned.clear();
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    CancelQuitCage();
    EXPECT_EQ(m_spawned, std::vector<std::string>()) << "the product was started";
}

struct FailureRow {
    const char* name;
    const char* error;
    const char* detail;
    const char* sheet; // null: no sheet
};

class OrvanePatchPageFailureTest : public OrvanePatchPageTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(OrvanePatchPageFailureTest, AFailureShowsItsTextOnlyWithAnError)
{
    const FailureRow& row = GetParam();
    ScriptedTask* task = Give();
    task->m_record.error = row.error;
    task->m_record.detail = row.detail;
    Step(task, Info::STATE_FAILED, 1.0f, "status of the task");
    // The page says that it failed, the sheet why: nothing is read twice at once.
    EXPECT_EQ(Status(), "$orvane_operation_failed");
    EXPECT_EQ(Buttons(), "C-B-");
    EXPECT_EQ(S(m_page->m_cancelButton->GetTitle()), "$orvane_exit");
    EXPECT_EQ(m_page->m_cancelButton->GetPushButtonMode(), UIPushButton::kModeDefault);
    EXPECT_EQ(m_deaths, 1);
    EXPECT_FALSE(m_page->IsBusy());
    if (!row.sheet) {
        EXPECT_TRUE(m_prompts.empty());
        return;
    }
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text), row.sheet);
    EXPECT_EQ(m_prompts[0].parent, m_page);
    // Once the sheet is dismissed, the reason stays on the page, its details (the cause's figures) with it.
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_EQ(Status(), std::string("$orvane_operation_failed\n\n") + row.sheet);
}

const FailureRow kFailureRows[] = {
    {"ErrorAndDetail", "The file could not be written.", "path: /x (result: -5)",
     "The file could not be written.\n\n$orvane_details_heading\npath: /x (result: -5)"},
    {"ErrorAlone", "The file could not be written.", "", "The file could not be written."},
    {"NoErrorNoSheet", "", "some detail", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rows, OrvanePatchPageFailureTest, ::testing::ValuesIn(kFailureRows),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

TEST_F(OrvanePatchPageTest, ARetryQuestionFreezesTheStatusAndRetryAnswersYes)
{
    ScriptedTask* task = Give();
    Step(task, Info::STATE_PROGRESS, 0.25f, "copying");
    task->m_record.error = "Disk full.";
    task->m_record.detail = "";
    Step(task, Info::STATE_RETRY_QUESTION, 0.25f, "copying");
    EXPECT_EQ(Buttons(), "C--R");
    EXPECT_EQ(S(m_page->m_cancelButton->GetTitle()), "$orvane_cancel");
    EXPECT_EQ(Status(), "Disk full.");
    EXPECT_FALSE(m_page->m_progressBar->GetVisibility());
    Step(task, Info::STATE_RETRY_QUESTION, 0.25f, "something else");
    EXPECT_EQ(Status(), "Disk full.") << "the question stays on screen";
    EXPECT_TRUE(m_prompts.empty());

    EXPECT_EQ(Click(m_page->m_retryButton), CXResultCode::OK);
    ASSERT_EQ(m_answers, std::vector<bool>{true});
    m_page->Idle();
    EXPECT_EQ(Buttons(), "C---");
    Step(task, Info::STATE_PROGRESS, 0.5f, "copying again");
    EXPECT_TRUE(m_page->m_progressBar->GetVisibility());
    EXPECT_EQ(m_page->m_progressBar->GetProgressValue(), 8192);
    EXPECT_EQ(Status(), "copying again");
    EXPECT_TRUE(m_page->IsBusy());
}

// The question's default, Try Again, sits at the right end of the row with Cancel left of it, as the
// default does on every page and sheet; once answered, the row is as it was.
TEST_F(OrvanePatchPageTest, TheRetryQuestionHasItsDefaultAtTheRightEnd)
{
    ScriptedTask* task = Give();
    Step(task, Info::STATE_PROGRESS, 0.25f);
    const Box2i atWork = m_page->m_cancelButton->GetBox();
    task->m_record.error = "Disk full.";
    Step(task, Info::STATE_RETRY_QUESTION, 0.25f);
    ASSERT_EQ(Buttons(), "C--R");
    EXPECT_EQ(m_page->m_retryButton->GetPushButtonMode(), UIPushButton::kModeDefault);
    EXPECT_EQ(m_page->m_retryButton->GetBox(), atWork) << "Try Again takes the way on's place";
    EXPECT_LT(m_page->m_cancelButton->GetBox().right, m_page->m_retryButton->GetBox().left)
        << "Cancel " << m_page->m_cancelButton->GetBox().left << "-" << m_page->m_cancelButton->GetBox().right
        << ", Try Again " << m_page->m_retryButton->GetBox().left << "-" << m_page->m_retryButton->GetBox().right;
    EXPECT_EQ(Click(m_page->m_retryButton), CXResultCode::OK);
    Step(task, Info::STATE_PROGRESS, 0.5f);
    EXPECT_EQ(m_page->m_cancelButton->GetBox(), atWork);
}

TEST_F(OrvanePatchPageTest, CancelDuringAQuestionAnswersNoAndForceClosesTheWindow)
{
    ScriptedTask* task = Give();
    task->m_record.error = "Disk full.";
    Step(task, Info::STATE_RETRY_QUESTION);
    EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
    EXPECT_EQ(m_answers, std::vector<bool>{false});
    EXPECT_FALSE(IsAlive(m_window)) << "no question: the page asked for ForceClose";
    EXPECT_EQ(m_deaths, 1) << "Kill releases the task";
}

// While the work runs, Cancel (and so Escape, its key) asks the window's closing question instead of
// stopping at once; a question still open when the work ends goes with it, and the page's result stays.
TEST_F(OrvanePatchPageTest, CancelDuringTheWorkAsksAndTheQuestionGoesWhenTheWorkEnds)
{
    const int32_t working[] = {Info::STATE_BUSY, Info::STATE_PROGRESS, Info::STATE_RETRY_ACCEPTED};
    for (const int32_t state : working) {
        SCOPED_TRACE(state);
        m_prompts.clear();
        ScriptedTask* task = Give();
        Step(task, state, 0.5f);
        EXPECT_EQ(m_page->m_cancelButton->GetPushButtonMode(), UIPushButton::kModeCancel);
        EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
        ASSERT_TRUE(IsAlive(m_window)) << "Cancel stopped the work without a question";
        EXPECT_TRUE(m_page->IsBusy());
        ASSERT_EQ(m_prompts.size(), 1u);
        EXPECT_EQ(S(m_prompts[0].firstCommand), "ForceClose");
        EXPECT_TRUE(OrvanePrompt::IsShown(m_window, OrvaneWindow::kCloseQuestionKey));
        // A second Escape while the question is shown asks nothing new.
        EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
        EXPECT_EQ(m_prompts.size(), 1u);

        task->m_record.error = "The download failed.";
        Step(task, Info::STATE_FAILED);
        EXPECT_FALSE(OrvanePrompt::IsShown(m_window, OrvaneWindow::kCloseQuestionKey))
            << "the question stayed over the failed page";
        EXPECT_TRUE(IsAlive(m_window));
        EXPECT_EQ(m_prompts.size(), 2u) << "the failure's own message";
        EXPECT_EQ(Buttons(), "C-B-");
    }
    // The question's Quit still stops the work.
    m_prompts.clear();
    ScriptedTask* task = Give();
    Step(task, Info::STATE_PROGRESS, 0.5f);
    EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
    ASSERT_EQ(m_prompts.size(), 1u);
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_FALSE(IsAlive(m_window));
}

// The ready, done and failed states and the retry question bring their default button after the page
// opened: it takes the keyboard then, so that Return and the focus ring agree from the start. Where the
// page's text changed with it (done, failed, the question), that button is described by the text: a
// reader says it after the button, in a page whose name it does not say again.
TEST_F(OrvanePatchPageTest, TheDefaultButtonOfALaterStateTakesTheFocus)
{
    m_window->SetVisibility(true);
    m_window->GetPlatformWindow()->MakeKeyAndOrderFront();
    for (int i = 0; i < 400 && !m_window->GetPlatformWindow()->IsKeyWindow(); ++i) {
        CageApplication::ProcessEventsForTesting();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(m_window->GetPlatformWindow()->IsKeyWindow());
    struct Row {
        const char* name;
        int32_t state;
        UIPushButton* OrvaneWindowPatchPage::*expected;
        bool described; // by the page's text
    };
    const Row rows[] = {{"ready", Info::STATE_READY, &OrvaneWindowPatchPage::m_installButton, false},
                        {"done", Info::STATE_SUCCEEDED, &OrvaneWindowPatchPage::m_cancelButton, true},
                        {"failed", Info::STATE_FAILED, &OrvaneWindowPatchPage::m_cancelButton, true},
                        {"retry question", Info::STATE_RETRY_QUESTION, &OrvaneWindowPatchPage::m_retryButton, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedTask* task = Give();
        Step(task, Info::STATE_NOT_STARTED);
        task = Give();
        task->m_record.error = "Failed to delete some files.";
        Step(task, Info::STATE_PROGRESS, 0.5f);
        Step(task, row.state);
        UIPushButton* expected = m_page->*row.expected;
        EXPECT_EQ(expected->GetPushButtonMode(), UIPushButton::kModeDefault);
        EXPECT_TRUE(expected->HasKeyboardFocus());
        EXPECT_TRUE(m_window->GetPlatformWindow()->IsShowingKeyboardFocusForTesting());
        if (row.described) {
            EXPECT_EQ(S(CageAccessibleNodeForTesting(expected->GetNativeButton()).description),
                      S(m_page->m_statusText->GetText()));
            EXPECT_EQ(TimesHeardWithTheFocus(m_page, expected, m_page->m_statusText->GetText()), 1);
        }
    }
    // Once the question is answered, Try Again goes and keeps no key.
    ScriptedTask* task = Give();
    task->m_record.error = "Failed to delete some files.";
    Step(task, Info::STATE_RETRY_QUESTION);
    EXPECT_EQ(Click(m_page->m_retryButton), CXResultCode::OK);
    m_page->Idle();
    EXPECT_EQ(m_page->m_retryButton->GetPushButtonMode(), UIPushButton::kModePlain);
}

// While the work runs, Cancel is the one control: it has the keyboard with its ring drawn, a reader is
// told so, the bar says what it is, and no button is the default. The close question asked from it
// gives the keyboard back to it when the user goes on.
TEST_F(OrvanePatchPageTest, AtWorkCancelHasTheFocusAndGetsItBackFromTheCloseQuestion)
{
    NSWindowCage* platform = ShowAsKeyWindow();
    ASSERT_TRUE(platform->IsKeyWindow());
    for (const int32_t state : {Info::STATE_BUSY, Info::STATE_PROGRESS, Info::STATE_RETRY_ACCEPTED}) {
        SCOPED_TRACE(state);
        ScriptedTask* task = Give();
        Step(task, Info::STATE_READY);
        EXPECT_TRUE(m_page->m_installButton->HasKeyboardFocus());
        Step(task, state, 0.4f);
        EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus());
        EXPECT_TRUE(platform->IsShowingKeyboardFocusForTesting());
        CageApplication::ProcessEventsForTesting();
        const CageAccessibleNode focus = CageAccessibleFocusForTesting(platform);
        EXPECT_EQ(S(focus.role), "push button");
        EXPECT_EQ(S(focus.name), S(m_page->m_cancelButton->GetTitle()));
        bool bar = false;
        for (const CageAccessibleNode& node : CageAccessibleTreeForTesting(platform)) {
            EXPECT_FALSE(node.isDefault) << "a default at work: " << S(node.name);
            if (node.role == "progress bar") {
                bar = true;
                EXPECT_FALSE(node.name.IsEmpty()) << "a nameless progress bar";
            }
        }
        EXPECT_EQ(bar, state != Info::STATE_RETRY_ACCEPTED) << "the bar shows while the work runs";
    }

    // The program's own question, as a sheet: answered with going on, the focus is Cancel's again.
    OrvanePrompt::SetPresenterForTesting(nullptr);
    EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
    CageApplication::ProcessEventsForTesting();
    std::vector<NSWindowCage*> sheets = platform->GetAttachedSheets();
    ASSERT_EQ(sheets.size(), 1u);
    // As the user's Continue: the question's going-on answer.
    OrvanePrompt::Withdraw(m_window, OrvaneWindow::kCloseQuestionKey);
    for (int i = 0; i < 200 && !platform->GetAttachedSheets().empty(); ++i)
        CageApplication::ProcessEventsForTesting();
    EXPECT_TRUE(platform->GetAttachedSheets().empty());
    EXPECT_TRUE(IsAlive(m_window));
    EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus()) << "the focus went to the window";
    EXPECT_EQ(S(CageAccessibleFocusForTesting(platform).role), "push button");
}

// A task let begin its work that has not yet said so (its thread not yet scheduled on a busy
// machine) is shown at work: the ready state's default button never flashes up with the keyboard, so a
// reader hears no focus on a button about to go, and a second Return presses Cancel, which asks.
TEST_F(OrvanePatchPageTest, AReleasedTaskThatStillSaysReadyIsShownAtWork)
{
    NSWindowCage* platform = ShowAsKeyWindow();
    ASSERT_TRUE(platform->IsKeyWindow());
    ScriptedTask* task = Give();
    task->m_record.state = Info::STATE_READY;
    m_page->ReleasePatchTask();
    m_page->Idle();
    EXPECT_EQ(Buttons(), "C---");
    EXPECT_EQ(m_page->m_cancelButton->GetPushButtonMode(), UIPushButton::kModeCancel);
    EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus());
    CageApplication::ProcessEventsForTesting();
    EXPECT_EQ(S(CageAccessibleFocusForTesting(platform).name), S(m_page->m_cancelButton->GetTitle()));
    for (const CageAccessibleNode& node : CageAccessibleTreeForTesting(platform))
        EXPECT_FALSE(node.isDefault) << "a default at work: " << S(node.name);
    OrvanePrompt::SetPresenterForTesting(nullptr);
    EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
    CageApplication::ProcessEventsForTesting();
    EXPECT_EQ(platform->GetAttachedSheets().size(), 1u) << "Cancel quit without asking";
    EXPECT_TRUE(IsAlive(m_window));
    OrvanePrompt::Withdraw(m_window, OrvaneWindow::kCloseQuestionKey);
    for (int i = 0; i < 200 && !platform->GetAttachedSheets().empty(); ++i)
        CageApplication::ProcessEventsForTesting();
    // Its thread says it works: nothing moves.
    Step(task, Info::STATE_BUSY);
    EXPECT_EQ(Buttons(), "C---");
    EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus());
}

// A Return meant for Quit that comes while the work still finishes presses Cancel, which asks; the
// question goes as the work ends (it is never left over the done page) and takes the keyboard with it:
// Quit has the focus and is the one default, and the next Return quits. A Return that comes after the
// work ended but before the page has looked again asks too, and its question goes at the next look.
TEST_F(OrvanePatchPageTest, AReturnWhileTheWorkFinishesLeavesNoQuestionOnTheDonePage)
{
    NSWindowCage* platform = ShowAsKeyWindow();
    ASSERT_TRUE(platform->IsKeyWindow());
    OrvanePrompt::SetPresenterForTesting(nullptr);
    for (const bool lookedAgain : {true, false}) {
        SCOPED_TRACE(lookedAgain ? "during the work" : "after the work, before the page looked");
        ScriptedTask* task = Give();
        Step(task, Info::STATE_PROGRESS, 0.99f, "finishing");
        ASSERT_TRUE(m_page->m_cancelButton->HasKeyboardFocus());
        if (!lookedAgain)
            task->m_record.state = Info::STATE_SUCCEEDED; // ended; Idle has not run yet
        EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
        CageApplication::ProcessEventsForTesting();
        ASSERT_TRUE(IsAlive(m_window)) << "the Return quit while the work ran";
        EXPECT_EQ(platform->GetAttachedSheets().size(), 1u) << "no question";
        Step(task, Info::STATE_SUCCEEDED, 1.0f, "done");
        for (int i = 0; i < 200 && !platform->GetAttachedSheets().empty(); ++i)
            CageApplication::ProcessEventsForTesting();
        EXPECT_TRUE(platform->GetAttachedSheets().empty()) << "the question stayed over the done page";
        EXPECT_FALSE(OrvanePrompt::IsShown(m_window, OrvaneWindow::kCloseQuestionKey));
        EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus()) << "Quit does not have the keyboard";
        EXPECT_EQ(m_page->m_cancelButton->GetPushButtonMode(), UIPushButton::kModeDefault);
        CageApplication::ProcessEventsForTesting();
        const CageAccessibleNode focus = CageAccessibleFocusForTesting(platform);
        EXPECT_EQ(S(focus.name), S(m_page->m_cancelButton->GetTitle()));
        int defaults = 0;
        for (const CageAccessibleNode& node : CageAccessibleTreeForTesting(platform))
            defaults += node.isDefault ? 1 : 0;
        EXPECT_EQ(defaults, 1);
        if (lookedAgain)
            continue;
        // The next Return is Quit's, and asks nothing.
        EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
        EXPECT_FALSE(IsAlive(m_window)) << "Return on the done page did not quit";
    }
}

// The close question asked while the update downloads, on each road that asks it: the quit (Ctrl+Q, whose
// protocol goes on step by step), the window's close button and Cancel. It waits while the download
// ends and the apply runs. Answered with going on, by Return or a click, the window stays through the
// quit's later steps and ends on the done page; left unanswered until the work ends, the question goes,
// and with it the quit that asked it, so that the done page stays as well. Only a Return on the done
// page itself then ends the road.
TEST_F(OrvanePatchPageTest, GoingOnOrTheWorksEndAtTheCloseQuestionEndsOnTheDonePage)
{
    enum class Ask { kQuit, kCloseButton, kCancel };
    enum class Then { kReturn, kClick, kTheWorkEnds };
    struct Row {
        const char* name;
        Ask ask;
        Then then;
    };
    const Row rows[] = {{"quit, Return", Ask::kQuit, Then::kReturn},
                        {"quit, a click", Ask::kQuit, Then::kClick},
                        {"quit, the work ends", Ask::kQuit, Then::kTheWorkEnds},
                        {"close button, Return", Ask::kCloseButton, Then::kReturn},
                        {"close button, the work ends", Ask::kCloseButton, Then::kTheWorkEnds},
                        {"Cancel, a click", Ask::kCancel, Then::kClick},
                        {"Cancel, the work ends", Ask::kCancel, Then::kTheWorkEnds}};
    NSWindowCage* platform = ShowAsKeyWindow();
    ASSERT_TRUE(platform->IsKeyWindow());
    // The window's own page at work, as the road has it: Close asks about it.
    m_window->m_pageIndex = OrvaneWindow::kPatchPage;
    m_window->m_currentPage = m_page;
    OrvanePrompt::SetPresenterForTesting(nullptr);
    auto question = [this]() -> TextPromptSheet* {
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* window : windows)
            if (auto* sheet = dynamic_cast<TextPromptSheet*>(window);
                sheet && sheet->GetVisibility() && sheet->GetParentElement() == m_window)
                return sheet;
        return nullptr;
    };
    // The quit protocol's steps, as the ticks take them, with the events between them.
    auto steps = [] {
        for (int i = 0; i < 6; ++i) {
            KolmAdvanceQuitProtocol();
            CageApplication::ProcessEventsForTesting();
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedTask* task = Give();
        Step(task, Info::STATE_PROGRESS, 0.3f, "Downloading the update");
        if (row.ask == Ask::kQuit)
            QuitCage();
        else if (row.ask == Ask::kCloseButton)
            EXPECT_FALSE(platform->GetDelegate()->WindowShouldClose());
        else
            EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
        steps();
        TextPromptSheet* sheet = question();
        ASSERT_NE(sheet, nullptr) << "no question";
        ASSERT_TRUE(IsAlive(m_window));
        // The download is over while the question waits; the apply runs.
        Step(task, Info::STATE_BUSY, 0, "Applying the update");
        steps();
        ASSERT_TRUE(IsAlive(m_window));
        ASSERT_EQ(question(), sheet) << "the question went while the work went on";
        NSButtonCage* goOn = sheet->GetButton(0)->GetNativeButton();
        if (row.then == Then::kReturn)
            EXPECT_TRUE(goOn->TypeKeyEquivalentForTesting("\r"));
        else if (row.then == Then::kClick)
            goOn->ClickWithMouseForTesting();
        else
            Step(task, Info::STATE_SUCCEEDED, 1.0f, "done");
        steps();
        ASSERT_TRUE(IsAlive(m_window)) << "the window went";
        EXPECT_TRUE(platform->IsVisible());
        EXPECT_EQ(question(), nullptr) << "the question stayed";
        EXPECT_FALSE(g_bHasUserRequestedQuit) << "the quit is still under way";
        if (row.then != Then::kTheWorkEnds) {
            EXPECT_TRUE(m_page->IsBusy()) << "the work stopped";
            Step(task, Info::STATE_SUCCEEDED, 1.0f, "done");
            steps();
            ASSERT_TRUE(IsAlive(m_window)) << "the window went at the work's end";
        }
        EXPECT_EQ(m_page->m_lastTaskState, Info::STATE_SUCCEEDED);
        EXPECT_EQ(S(m_page->m_cancelButton->GetTitle()), "$orvane_exit") << "no done page";
        EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus());
    }
    EXPECT_TRUE(m_page->m_cancelButton->GetNativeButton()->TypeKeyEquivalentForTesting("\r"));
    EXPECT_FALSE(IsAlive(m_window)) << "Return on the done page did not end the road";
    CageApplication::ResetTerminationStateForTesting();
}

// A Return meant for the close question, asked by Escape during an update, lands on no page when the
// work's end takes the question back first: pressed before the done page came, or just after it came
// (before anyone could see it), it does not press that page's Quit. Once the done page has been there
// a moment, Return quits.
TEST_F(OrvanePatchPageTest, AReturnMeantForTheCloseQuestionDoesNotQuitTheDonePageThatTookItsPlace)
{
    struct Row {
        const char* name;
        int64_t endAfter;    // after the question came
        int64_t returnAfter; // after the question came
    };
    const Row rows[] = {{"the work ends after the Return was pressed, before it was handled", 1100, 1000},
                        {"the work ends just before the Return", 900, 1000},
                        {"the work ends the moment the Return is pressed", 1000, 1000}};
    OrvaneTestHeldInputClock clock;
    NSWindowCage* platform = ShowAsKeyWindow();
    ASSERT_TRUE(platform->IsKeyWindow());
    m_window->m_pageIndex = OrvaneWindow::kPatchPage;
    m_window->m_currentPage = m_page;
    OrvanePrompt::SetPresenterForTesting(nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedTask* task = Give();
        Step(task, Info::STATE_PROGRESS, 0.3f, "Downloading the update");
        clock.m_now += CageKeyGuard::kGuardMilliseconds; // the page at work has been seen
        platform->TypeKeyForTesting("\x1b", clock.m_now);
        for (int i = 0; i < 6; ++i) {
            KolmAdvanceQuitProtocol();
            CageApplication::ProcessEventsForTesting();
        }
        ASSERT_EQ(platform->GetAttachedSheets().size(), 1u) << "Escape asked nothing";
        const int64_t asked = clock.m_now;
        clock.m_now = asked + row.endAfter;
        Step(task, Info::STATE_SUCCEEDED, 1.0f, "done");
        for (int i = 0; i < 200 && !platform->GetAttachedSheets().empty(); ++i)
            CageApplication::ProcessEventsForTesting();
        ASSERT_TRUE(platform->GetAttachedSheets().empty()) << "the question stayed over the done page";
        clock.m_now = std::max(clock.m_now, asked + row.returnAfter);
        platform->TypeKeyForTesting("\r", asked + row.returnAfter);
        CageApplication::ProcessEventsForTesting();
        ASSERT_TRUE(IsAlive(m_window)) << "the Return meant for the question quit the done page";
        EXPECT_TRUE(platform->IsVisible());
        EXPECT_EQ(S(m_page->m_cancelButton->GetTitle()), "$orvane_exit") << "no done page";
        EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus());
    }
    clock.m_now += CageKeyGuard::kGuardMilliseconds;
    platform->TypeKeyForTesting("\r", clock.m_now);
    EXPECT_FALSE(IsAlive(m_window)) << "Return on the done page, once seen, did not quit";
    CageApplication::ResetTerminationStateForTesting();
}

// A task whose work is over may still end (the root road's worker writes its log and leaves after its
// last record). The done page does not wait for that: it is the done page at once, and closing it asks
// nothing; the task goes at the first look after it has ended, or with the window, which is hidden by
// then, on every road that closes it.
TEST_F(OrvanePatchPageTest, TheDonePageDoesNotWaitForATaskThatStillEndsAndTheWindowGoesFirst)
{
    NSWindowCage* platform = ShowAsKeyWindow();
    ASSERT_TRUE(platform->IsKeyWindow());
    for (const int32_t end : {Info::STATE_SUCCEEDED, Info::STATE_FAILED}) {
        SCOPED_TRACE(end);
        ScriptedTask* task = Give();
        task->m_ended = false;
        Step(task, Info::STATE_PROGRESS, 0.5f);
        Step(task, end, 1.0f, "done");
        ASSERT_EQ(m_deaths, 0) << "the page waited for the task's end";
        EXPECT_FALSE(m_page->IsBusy()) << "closing the done page would ask";
        EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus());
        // What it says while it ends changes nothing; it goes once it has ended.
        Step(task, Info::STATE_FAILED, 1.0f, "later");
        EXPECT_EQ(m_deaths, 0);
        EXPECT_EQ(m_page->m_lastTaskState, end);
        task->m_ended = true;
        m_page->Idle();
        EXPECT_EQ(m_deaths, 1);
        m_deaths = 0;
        OrvanePrompt::SetPresenterForTesting(nullptr);
    }
    // Quit while it still ends: the window is hidden before the task is waited for.
    ScriptedTask* task = Give();
    task->m_ended = false;
    Step(task, Info::STATE_SUCCEEDED, 1.0f, "done");
    bool shownAtItsEnd = true;
    task->m_onDeath = [&] { shownAtItsEnd = platform->IsVisible(); };
    EXPECT_EQ(Click(m_page->m_cancelButton), CXResultCode::OK);
    EXPECT_FALSE(IsAlive(m_window));
    EXPECT_EQ(m_deaths, 1);
    EXPECT_FALSE(shownAtItsEnd) << "the window was still shown while its task was waited for";
}

// The worker of the root road, after its last record: the done page comes while it still ends, and
// closing the window waits for it a bounded time, then leaves it to finish on its own.
TEST_F(OrvanePatchPageTest, AWorkerSlowToLeaveHoldsNeitherTheDonePageNorTheQuit)
{
    const std::string gate = m_folder / "gate", ended = m_folder / "ended";
    Info done;
    done.state = Info::STATE_SUCCEEDED;
    done.progress = 1.0f;
    done.status = "Done.";
    auto print = [](const std::string& line) {
        std::string quoted = "printf '%s' '";
        for (char c : line)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'; ";
    };
    // Its log takes long to write: until the test opens the gate (or 30 s). Its last line may meet a
    // closed socket, as the worker's own may: it goes on.
    const std::string script = "trap '' PIPE; " + print(OrvaneWorkerProtocol::EncodeProgress(done)) + "i=0; while [ ! -e '" + gate +
                               "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; " +
                               print(OrvaneWorkerProtocol::Encode({"end", "4"})) + "touch '" + ended + "'";
    m_window->m_targetPath = m_folder.FilePath("opt");
    OrvaneTask_Worker::SetEndWaitForTesting(300);
    auto* task = new OrvaneTask_Worker({"/bin/sh", "-c", script.c_str()}, {});
    m_page->SetPatchTask(task);
    task->StartTask();
    for (int i = 0; i < 2000 && m_page->m_lastTaskState != Info::STATE_SUCCEEDED; ++i) {
        m_page->Idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(m_page->m_lastTaskState, Info::STATE_SUCCEEDED);
    EXPECT_FALSE(OrvaneTestFileExists(ended)) << "the done page came only once the worker had left";
    EXPECT_FALSE(m_page->IsBusy());
    // The close road: nothing is asked, and the close does not wait for the worker's end.
    EXPECT_EQ(m_window->SendClose(), CXResultCode::OK);
    EXPECT_FALSE(IsAlive(m_window));
    EXPECT_FALSE(OrvaneTestFileExists(ended)) << "the close waited for the worker's end";
    OrvaneTask_Worker::SetEndWaitForTesting(0);
    // It finishes on its own.
    ASSERT_TRUE(OrvaneTestWriteFile(gate, ""));
    for (int i = 0; i < 2000 && !OrvaneTestFileExists(ended); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(OrvaneTestFileExists(ended));
}

TEST_F(OrvanePatchPageTest, BackPostsPrevPageAndAnUnknownStateOnlyRedoesTheLayout)
{
    ScriptedTask* task = Give();
    Step(task, Info::STATE_BUSY);
    Step(task, 9, 0, "odd");
    EXPECT_EQ(m_page->m_lastTaskState, 9);
    EXPECT_EQ(Buttons(), "C---");
    EXPECT_EQ(Status(), "odd");
    Step(task, Info::STATE_FAILED, 1.0f);
    EXPECT_EQ(Click(m_page->m_backButton), CXResultCode::OK);
    m_window->m_pageIndex = 5;
    CXMainTickForTesting::Tick();
    EXPECT_EQ(m_window->m_pageIndex, 4) << "prev-page reached the window at the next tick";
}

TEST_F(OrvanePatchPageTest, ARefusedTargetClearsTheWindowsTargetAndShowsTheTasksFailure)
{
    m_window->m_targetPath = m_folder.FilePath("home");
    auto* task = new ScriptedTask(m_deaths, m_answers);
    task->m_accept = false;
    task->m_record.state = Info::STATE_FAILED;
    task->m_record.error = "No target.";
    m_page->SetPatchTask(task);
    EXPECT_FALSE(m_window->m_targetPath);
    m_page->Idle();
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text), "No target.");
}

// ---- StartPatchTask: what must hold before any instance elevates or works ----

class OrvanePatchPageStartTest : public OrvanePatchPageTest {
protected:
    void SetUp() override
    {
        OrvanePatchPageTest::SetUp();
        m_product = InstallProduct("com.example.product", true);
        m_window->m_targetPath = CXFilePath(m_product.c_str());
        m_window->m_patchData.m_patchControlURI = "https://updates.example.com/control.txt";
        m_window->m_patchData.m_patchDataURI = "https://updates.example.com/patch.bin";
        g_escalationStage = 2; // the work stays here
    }
    std::string Refusal()
    {
        CXFilePath resolved;
        return S(m_page->CheckWorkInputs(resolved));
    }
    // The wizard as user 4242, whose own product it is: work on it is handed to the user's own copy
    // of the program (made below copies/).
    void ActAsTheProductsOwner()
    {
        SetRunningAsRootForTesting(0);
        OrvaneElevation::SetCheckingUserForTesting(4242);
        OrvaneElevation::SetCopyRootForTesting(m_folder.FilePath("copies"));
        mkdir((m_folder / "copies").c_str(), 0755);
        ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
        for (const std::string& path : {m_folder / "installed", m_product, m_product + "/bin", m_product + "/bin/tool",
                                        m_product + "/uninstall.dat"})
            ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0) << path;
    }
    std::string m_product;
};

// In the administrator's window (drawn with the user's rights, root's half on its channel) the work's
// target inside a folder the user may not look into is judged by root's half as the target page
// judged it: a target root's half takes goes on as named (the worker opens it by root's rules,
// through no link), one it refuses is refused in its words; outside that window it cannot be found.
TEST_F(OrvanePatchPageStartTest, ATargetTheUserMayNotLookIntoIsJudgedByRootsHalf)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder only root may enter is root's";
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
    const std::string rootOnly = m_folder / "rootonly";
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    const std::string target = rootOnly + "/new";
    m_window->m_bIsInstallation = true;
    m_window->m_targetPath = CXFilePath(target.c_str());
    const struct {
        const char* name;
        const char* answer; // root's half's; null: no administrator's window
        const char* said;   // a part of the refusal; "" when taken
    } rows[] = {
        {"taken by root's half", "checked ", ""},
        {"refused by root's half", "checked The target folder is gone.", "The target folder is gone."},
        {"no administrator's window", nullptr, "cannot be found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int channel[2] = {-1, -1};
        std::string asked;
        std::thread half;
        if (row.answer) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel), 0);
            OrvaneRootsHalf::TakeChannel(channel[1]);
            ASSERT_EQ(OrvaneRootsHalf::GetChannel(), channel[1]);
            half = std::thread([&asked, &row, fd = channel[0]] {
                char request[4096] = {};
                const ssize_t n = recv(fd, request, sizeof request, 0);
                if (n > 0) {
                    asked.assign(request, static_cast<size_t>(n));
                    (void)send(fd, row.answer, strlen(row.answer), 0);
                }
            });
        }
        std::string said;
        CXFilePath resolved;
        {
            CXScopedFileIdentity user(4242, 4242, {});
            ASSERT_TRUE(user);
            said = S(m_page->CheckWorkInputs(resolved));
        }
        if (row.answer) {
            shutdown(channel[1], SHUT_RDWR); // a half that was asked nothing ends
            half.join();
            OrvaneRootsHalf::ForgetChannelForTesting();
            close(channel[0]);
            close(channel[1]);
            EXPECT_NE(asked.find(std::string(1, '\0') + target + std::string(1, '\0')), std::string::npos) << asked;
        }
        if (*row.said) {
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
            EXPECT_EQ(std::string(resolved.c_str()), target);
        }
    }
}

// A relaunched copy of the wizard reads the account and addresses from the saved record: without it
// the copy is not started. (The worker is handed them on its input and needs no record.) A patch of
// the user's own product whose built-in patch has no data file of its own runs from such a copy.
TEST_F(OrvanePatchPageStartTest, ARecordThatCannotBeSavedStopsBeforeTheRelaunch)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "judging as another user needs root";
    Configure(kBuiltInConfig);
    OrvaneTestWriteFile(m_folder / "data/control.txt", "orvane-version 1\n");
    g_escalationStage = 0;
    ActAsTheProductsOwner();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(OrvaneWizardElevation::NeedsWorker(m_window->m_targetPath, false));
    ASSERT_TRUE(OrvaneWizardElevation::WillHandWorkOn(m_window->m_targetPath, false));
    // The settings folder cannot be made below a plain file.
    OrvaneTestWriteFile(m_folder / "plain", "x");
    CXFileSystem::SetUserHomeForTesting(m_folder.FilePath("plain"));
    // A window of the built-in patch on the product; its page's queued start is the first try.
    m_prompts.clear();
    OrvaneWindow* window = OpenWindow();
    window->InternalSetFilePath(CXFilePath(m_product.c_str()));
    ASSERT_FALSE(window->IsDataInternalised());
    auto* page = new OrvaneWindowPatchPage(window);
    page->SetBounds(77, 0, 550, 260, UIElement::kAlignNear, UIElement::kAlignNear);
    page->Init();
    window->AddChild(page);
    CXWorkerHost::GetSingleton()->WaitOnTasks(page);
    EXPECT_EQ(m_launches, 0);
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_NE(S(m_prompts[0].text).find("Unable to save the settings"), std::string::npos) << S(m_prompts[0].text);
    // The message names the settings file, so the user can find what stands in the way.
    EXPECT_NE(S(m_prompts[0].text).find("orvane-settings.dat"), std::string::npos) << S(m_prompts[0].text);
    EXPECT_FALSE(page->IsBusy());

    CXFileSystem::SetUserHomeForTesting(m_folder.FilePath("home"));
    page->StartPatchTask();
    EXPECT_EQ(m_launches, 1) << "with the record saved the relaunch goes ahead";
    EXPECT_FALSE(page->IsBusy()) << "an instance that handed the work on makes no task";
    EXPECT_TRUE(OrvaneTestFileExists(m_folder / "home/.config/com.example.product/orvane-settings.dat"));
    OrvaneElevation::SetCopyRootForTesting(CXFilePath());
}

// The rights check that refuses a copy of the program (a worker anybody could have changed, not the
// one the installed action names) ends the road before anything is done: no record is written for
// the target, neither before the sheet is answered nor after the window goes, and the page's line
// names the road that did not complete.
TEST_F(OrvanePatchPageStartTest, ARoadTheRightsCheckRefusesWritesNoRecord)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "judging as another user needs root";
    const struct {
        const char* name;
        bool uninstall;
        const char* failed;
    } rows[] = {
        {"Patch", false, "$orvane_operation_failed"},
        {"Uninstall", true, "The removal did not complete."},
    };
    // No installed action names any worker: the check refuses this one, and pkexec is never asked.
    OrvaneElevation::SetPolkitActionsFolderForTesting(m_folder.FilePath("no-actions"));
    g_escalationStage = 0;
    SetRunningAsRootForTesting(0);
    OrvaneElevation::SetCheckingUserForTesting(4242); // a user who may not write the target
    const std::string record = m_folder / "home/.config/com.example.product/orvane-settings.dat";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        g_bIsUninstall = row.uninstall;
        m_prompts.clear();
        m_window = OpenWindow();
        (void)m_window->SetFilePath(CXFilePath(m_product.c_str()), true);
        m_window->m_patchData.m_patchControlURI = "https://updates.example.com/control.txt";
        m_window->m_patchData.m_patchDataURI = "https://updates.example.com/patch.bin";
        ASSERT_TRUE(OrvaneWizardElevation::NeedsWorker(m_window->m_targetPath, true));
        auto* page = new OrvaneWindowPatchPage(m_window);
        page->SetBounds(77, 0, 550, 260, UIElement::kAlignNear, UIElement::kAlignNear);
        page->Init();
        m_window->AddChild(page);
        CXWorkerHost::GetSingleton()->WaitOnTasks(page); // the queued start
        EXPECT_FALSE(OrvaneTestFileExists(record)) << "written as the road started";
        for (int i = 0; i < 2000 && page->IsBusy(); ++i) {
            page->Idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(page->IsBusy());
        ASSERT_EQ(m_prompts.size(), 1u);
        EXPECT_NE(S(m_prompts[0].text).find("This copy of the program cannot ask for administrator rights"),
                  std::string::npos)
            << S(m_prompts[0].text);
        EXPECT_EQ(S(page->m_statusText->GetText()), row.failed);
        EXPECT_FALSE(OrvaneTestFileExists(record)) << "written before the sheet was answered";
        OrvanePrompt::Answer(m_prompts[0], 0);
        EXPECT_EQ(S(page->m_statusText->GetText()).rfind(std::string(row.failed) + "\n\n", 0), 0u)
            << S(page->m_statusText->GetText());
        EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
        CancelQuitCage();
        EXPECT_FALSE(OrvaneTestFileExists(record)) << "left after the window went";
        EXPECT_EQ(g_didedProcessExitCode, 1);
        g_didedProcessExitCode = 0;
    }
    OrvaneElevation::SetPolkitActionsFolderForTesting(CXFilePath());
}

// A product on a disk mounted read-only is not a rights problem: the road says "read-only" before
// anything is asked (no worker, no administrator's password, no copy of the program), on every road
// that writes there, as a user who cannot write the target and as root, in English and German, and
// it ends with 1. The disk is a folder bound onto itself read-only in a mount namespace of this
// thread's own (the test's other threads stay in theirs).
TEST_F(OrvanePatchPageStartTest, AReadOnlyDiskIsSaidAsSuchAndNothingIsAsked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    struct Row {
        const char* name;
        const char* language;
        bool asRoot;
        bool installation;
        bool uninstall;
        bool streamOnly;
    };
    const Row rows[] = {
        {"UsersPatch", "en", false, false, false, false},
        {"UsersPatchGerman", "de", false, false, false, false},
        {"UsersInstallation", "en", false, true, false, false},
        {"UsersStreamChange", "en", false, false, false, true},
        {"UsersUninstallGerman", "de", false, false, true, false},
        {"RootsPatch", "en", true, false, false, false},
        {"RootsInstallationGerman", "de", true, true, false, false},
    };
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    const std::string disk = m_folder / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    std::vector<std::string> mounted;
    auto bindReadOnly = [&](const std::string& path) {
        ASSERT_EQ(mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        mounted.push_back(path);
        ASSERT_EQ(mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0) << strerror(errno);
    };
    ASSERT_NO_FATAL_FAILURE(bindReadOnly(m_product));
    ASSERT_NO_FATAL_FAILURE(bindReadOnly(disk));
    // Nobody may ask for rights: no action names the worker, so before, the rights check refused it.
    OrvaneElevation::SetPolkitActionsFolderForTesting(m_folder.FilePath("no-actions"));
    std::vector<std::string> workers;
    OrvaneWizardElevation::SetWorkerLauncherForTesting([&](const std::vector<CXString>& line) {
        workers.push_back(S(line.front()));
        return std::vector<CXString>{"/bin/true"};
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool german = std::string(row.language) == "de";
        CXLocalisedStringLoadPairs(
            nullptr, {{"$orvane_target_read_only",
                       german ? "\xe2\x80\x9e$1\xe2\x80\x9c liegt auf einem schreibgesch\xc3\xbctzt eingeh\xc3\xa4ngten "
                                "Datentr\xc3\xa4ger: Dort kann nichts geschrieben werden, und auch Administratorrechte "
                                "\xc3\xa4ndern daran nichts. Es wurde nichts ge\xc3\xa4ndert."
                              : "'$1' lies on a disk that is mounted read-only: nothing can be written there, and no "
                                "administrator rights can change that. Nothing was changed."}});
        g_escalationStage = 0;
        g_bIsUninstall = row.uninstall;
        g_bShouldSetPatchStreamOnly = row.streamOnly;
        SetRunningAsRootForTesting(row.asRoot ? -1 : 0);
        OrvaneElevation::SetCheckingUserForTesting(row.asRoot ? -1 : 4242); // a user who may not write there
        m_prompts.clear();
        m_launches = 0;
        workers.clear();
        g_didedProcessExitCode = 0;
        m_window = OpenWindow();
        m_window->m_bIsInstallation = row.installation;
        const std::string target = row.installation ? disk + "/Velmar Demo" : m_product;
        (void)m_window->SetFilePath(CXFilePath(target.c_str()), true);
        m_window->m_patchData.m_patchControlURI = "https://updates.example.com/control.txt";
        m_window->m_patchData.m_patchDataURI = "https://updates.example.com/patch.bin";
        auto* page = new OrvaneWindowPatchPage(m_window);
        page->SetBounds(77, 0, 550, 260, UIElement::kAlignNear, UIElement::kAlignNear);
        page->Init();
        m_window->AddChild(page);
        CXWorkerHost::GetSingleton()->WaitOnTasks(page); // the queued start
        for (int i = 0; i < 2000 && page->IsBusy(); ++i) {
            page->Idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(page->IsBusy()) << "a task was started";
        EXPECT_TRUE(workers.empty()) << "the worker was started: " << (workers.empty() ? "" : workers[0]);
        EXPECT_EQ(m_launches, 0) << "a copy was started";
        ASSERT_EQ(m_prompts.size(), 1u);
        const std::string text = S(m_prompts[0].text);
        EXPECT_NE(text.find(german ? "schreibgesch\xc3\xbctzt" : "read-only"), std::string::npos) << text;
        EXPECT_NE(text.find(S(CXShownName(CXFilePath(target.c_str())))), std::string::npos) << text;
        EXPECT_EQ(text.find(german ? "kann keine Administratorrechte" : "cannot ask for administrator"), std::string::npos)
            << text;
        OrvanePrompt::Answer(m_prompts[0], 0);
        EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
        CancelQuitCage();
        EXPECT_EQ(g_didedProcessExitCode, 1);
        g_didedProcessExitCode = 0;
    }
    g_bShouldSetPatchStreamOnly = false;
    g_bIsUninstall = false;
    OrvaneWizardElevation::SetWorkerLauncherForTesting(nullptr);
    OrvaneElevation::SetPolkitActionsFolderForTesting(CXFilePath());
    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
        EXPECT_EQ(umount2(it->c_str(), MNT_DETACH), 0) << *it;
}

// An uninstall's copy needs no record: none is written before it is started, and one that cannot be
// written does not stop it.
TEST_F(OrvanePatchPageStartTest, AnUninstallHandedToItsCopyWritesNoRecord)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "judging as another user needs root";
    g_escalationStage = 0;
    g_bIsUninstall = true; // an uninstall of the user's own product runs from the user's own copy
    ActAsTheProductsOwner();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(OrvaneWizardElevation::NeedsWorker(m_window->m_targetPath, true));
    const OrvaneTestSnapshot home = OrvaneTestTakeSnapshot(m_folder / "home");
    m_page->StartPatchTask();
    EXPECT_EQ(m_launches, 1);
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_FALSE(m_page->IsBusy()) << "an instance that handed the work on makes no task";
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_folder / "home"), home) << "no record is written for the copy";
    OrvaneElevation::SetCopyRootForTesting(CXFilePath());
}

// A target named by a path as long as a path may be (4,096 bytes): the refusal names it shortened in
// the middle, so that its box stays a few lines tall and the reason at its end is read whole.
TEST_F(OrvanePatchPageStartTest, ALongTargetIsNamedShortenedInTheMiddleAndTheReasonIsRead)
{
    const std::string path = "/" + std::string(4090, 'n') + "/Game";
    ASSERT_EQ(path.size(), 4096u);
    m_window->m_targetPath = CXFilePath(path.c_str());
    m_page->StartPatchTask();
    ASSERT_EQ(m_prompts.size(), 1u);
    const std::string text = S(m_prompts[0].text);
    EXPECT_LT(text.size(), 300u) << text;
    EXPECT_NE(text.find("'/nnn"), std::string::npos) << text;
    EXPECT_NE(text.find("\xe2\x80\xa6"), std::string::npos) << text;
    EXPECT_NE(text.find("nnn/Game'"), std::string::npos) << text;
    const std::string reason = "cannot be found.";
    ASSERT_GT(text.size(), reason.size());
    EXPECT_EQ(text.substr(text.size() - reason.size()), reason) << text;
    // As the program shows it: a box of a few lines.
    m_window->SetVisibility(true);
    TextPromptSheet* box = TextPromptSheet::ShowMessage(m_page, m_prompts[0].text);
    ASSERT_NE(box, nullptr);
    EXPECT_LT(box->GetHeight(), 200);
    EXPECT_EQ(Status(), text) << "the page says it too";
}

// A refused start leaves the page nothing to do but leave: once the sheet that says why is dismissed,
// Cancel has the keyboard (Return and Space press it there) and Escape presses it, and it ends the
// road. Before, only a click did.
TEST_F(OrvanePatchPageStartTest, ARefusedStartIsLeftWithTheKeyboard)
{
    NSWindowCage* platform = ShowAsKeyWindow();
    ASSERT_TRUE(platform->IsKeyWindow());
    m_window->m_targetPath = CXFilePath("relative/Product");
    m_page->StartPatchTask();
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_NE(S(m_prompts[0].text).find("not an absolute path"), std::string::npos) << S(m_prompts[0].text);
    EXPECT_FALSE(m_page->IsBusy());
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_TRUE(IsAlive(m_window)) << "the refusal is read on the page";
    EXPECT_EQ(Buttons(), "C---");
    EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus()) << "nothing has the keyboard: Return does nothing";
    EXPECT_TRUE(platform->IsShowingKeyboardFocusForTesting());
    EXPECT_TRUE(m_page->m_cancelButton->GetNativeButton()->TypeKeyEquivalentForTesting("\x1b")) << "Escape does nothing";
    EXPECT_FALSE(IsAlive(m_window));
}

// A failed road (a refusal of rights among its causes: nothing was changed) leaves the page nothing to
// do but leave: once the sheet that says why is dismissed, Quit has the keyboard, Return presses it as
// the default and Escape presses it too, and it ends the road. Before, Escape did nothing. The key stays
// the failed page's: the work started again (Back, then on) gives Escape back to Cancel alone.
TEST_F(OrvanePatchPageTest, AFailedRoadIsLeftWithEscapeToo)
{
    NSWindowCage* platform = ShowAsKeyWindow();
    ASSERT_TRUE(platform->IsKeyWindow());
    ScriptedTask* task = Give();
    task->m_record.error = "This copy of the program cannot ask for administrator rights. Nothing was changed.";
    Step(task, Info::STATE_FAILED, 1.0f);
    ASSERT_EQ(m_prompts.size(), 1u);
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_EQ(Buttons(), "C-B-");
    EXPECT_EQ(m_page->m_cancelButton->GetPushButtonMode(), UIPushButton::kModeDefault);
    EXPECT_TRUE(m_page->m_cancelButton->HasKeyboardFocus());
    EXPECT_TRUE(m_page->m_cancelButton->GetAlsoCancels());
    task = Give();
    Step(task, Info::STATE_BUSY);
    EXPECT_FALSE(m_page->m_cancelButton->GetAlsoCancels()) << "at work Escape asks, as Cancel's own key";
    task->m_record.error = "Failed to delete some files.";
    Step(task, Info::STATE_FAILED, 1.0f);
    ASSERT_EQ(m_prompts.size(), 2u);
    OrvanePrompt::Answer(m_prompts[1], 0);
    EXPECT_TRUE(IsAlive(m_window));
    EXPECT_TRUE(m_page->m_cancelButton->GetNativeButton()->TypeKeyEquivalentForTesting("\x1b")) << "Escape does nothing";
    EXPECT_FALSE(IsAlive(m_window));
}

// A run cut off in its commit (its worker killed while it put the files in place) left the product
// part new, part old: the page's line says so in place of the road's, which may say the product is
// as it was, and keeps saying it once the sheet with the cause is dismissed.
TEST_F(OrvanePatchPageTest, ARunCutOffInItsCommitDoesNotSayTheProductIsAsItWas)
{
    const std::string roads = "$orvane_operation_failed";
    const std::string cut = "The work was cut off while it put the new files in place.";
    for (const bool partly : {false, true}) {
        SCOPED_TRACE(partly ? "cut off in its commit" : "failed");
        m_prompts.clear();
        ScriptedTask* task = Give();
        Step(task, Info::STATE_BUSY);
        task->m_partlyChanged = partly;
        task->m_record.error = "The privileged part of the program was ended by a signal (SIGKILL).";
        Step(task, Info::STATE_FAILED, 1.0f);
        EXPECT_EQ(Status(), partly ? cut : roads);
        ASSERT_EQ(m_prompts.size(), 1u);
        OrvanePrompt::Answer(m_prompts[0], 0);
        EXPECT_EQ(Status().rfind((partly ? cut : roads) + "\n\nThe privileged part", 0), 0u) << Status();
    }
}

// Where the user needs administrator rights the page runs the worker and shows its work: the
// worker's command line, its progress and its end reach the page, which stays to the end.
TEST_F(OrvanePatchPageStartTest, WhereRightsAreNeededThePageRunsTheWorkerAndStays)
{
    g_escalationStage = 0;
    SetRunningAsRootForTesting(0);
    OrvaneElevation::SetCheckingUserForTesting(4242); // a user who may not write the target
    std::vector<std::string> started;
    // The worker's part played by a script that reports a patch and its end.
    const std::string script = "printf 'progress\t3\t3f000000\tHalf way\t\t\nprogress\t4\t3f800000\t"
                               "Done.\t\t\nend\t4\n'";
    OrvaneWizardElevation::SetWorkerLauncherForTesting([&](const std::vector<CXString>& line) {
        std::string text;
        for (const CXString& entry : line)
            text += (text.empty() ? "" : " ") + S(entry);
        started.push_back(text);
        return std::vector<CXString>{"/bin/sh", "-c", script.c_str()};
    });
    m_page->StartPatchTask();
    OrvaneWizardElevation::SetWorkerLauncherForTesting(nullptr);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], "pkexec " + S(OrvaneWizardElevation::GetWorkerPath().AsString()) + " --target " + m_product +
                              " --escalationstage 1");
    EXPECT_EQ(m_launches, 0) << "no relaunch";
    EXPECT_TRUE(m_page->IsBusy());
    for (int i = 0; i < 2000 && m_page->IsBusy(); ++i) {
        m_page->Idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(m_page->IsBusy());
    EXPECT_EQ(Status(), S(m_page->MakeDoneText()));
    EXPECT_FALSE(g_bHasUserRequestedQuit) << "the wizard stays to the end";
    EXPECT_TRUE(m_prompts.empty());
}

// Work that stays in this instance has the record in memory: a record that cannot be saved costs
// the next run its remembered account, never this run its work.
TEST_F(OrvanePatchPageStartTest, ARecordThatCannotBeSavedDoesNotStopWorkDoneHere)
{
    g_bIsUninstall = true; // a task that needs no network
    OrvaneTestWriteFile(m_folder / "plain", "x");
    CXFileSystem::SetUserHomeForTesting(m_folder.FilePath("plain"));
    m_page->StartPatchTask();
    EXPECT_EQ(m_launches, 0);
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_TRUE(m_page->IsBusy()) << "the task runs";
    m_page->SetPatchTask(nullptr);
    CXFileSystem::SetUserHomeForTesting(m_folder.FilePath("home"));
}

TEST_F(OrvanePatchPageStartTest, AWindowClosedBeforeTheFirstTickStartsNothing)
{
    g_escalationStage = 0;
    SetRunningAsRootForTesting(0);
    auto* page = new OrvaneWindowPatchPage(m_window);
    page->Init();
    m_window->AddChild(page);
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    EXPECT_FALSE(IsAlive(m_window));
    EXPECT_EQ(m_launches, 0);
    EXPECT_TRUE(m_prompts.empty());
}

TEST_F(OrvanePatchPageStartTest, TheWorkInputsThePrivilegedInstanceAccepts)
{
    EXPECT_EQ(Refusal(), "");

    m_window->m_patchData.m_patchDataURI = "";
    EXPECT_EQ(Refusal(), "") << "an empty data address is the built-in payload";
    OrvaneTestWriteFile(m_folder / "data/control.txt", "x");
    m_window->m_patchData.m_patchControlURI = CXString(("file://" + (m_folder / "data/control.txt")).c_str());
    EXPECT_EQ(Refusal(), "") << "a file of the program's own data folder";

    const char* refusedAddresses[] = {"http://updates.example.com/control.txt", "ftp://x/y", "file:///etc/passwd"};
    for (const char* address : refusedAddresses) {
        m_window->m_patchData.m_patchControlURI = address;
        EXPECT_NE(Refusal().find("addresses are not accepted"), std::string::npos) << address;
    }
    // No address at all: none was looked up (--start skips the lookup), which is what the user reads.
    m_window->m_patchData.m_patchControlURI = "";
    EXPECT_NE(Refusal().find("No update was looked up"), std::string::npos) << Refusal();
    OrvaneTestWriteFile(m_folder / "outside.txt", "x");
    m_window->m_patchData.m_patchControlURI = CXString(("file://" + (m_folder / "data/../outside.txt")).c_str());
    EXPECT_NE(Refusal().find("addresses are not accepted"), std::string::npos) << "a way out of the data folder";
    m_window->m_patchData.m_patchControlURI = "https://updates.example.com/control.txt";

    m_window->m_targetPath = CXFilePath("installed/Product");
    EXPECT_NE(Refusal().find("not an absolute path"), std::string::npos);
    (void)!symlink(m_product.c_str(), (m_folder / "link").c_str());
    m_window->m_targetPath = m_folder.FilePath("link");
    EXPECT_NE(Refusal().find("not a resolved path"), std::string::npos);
    m_window->m_targetPath = m_folder.FilePath("installed/../installed/Product");
    EXPECT_NE(Refusal().find("not a resolved path"), std::string::npos);
    m_window->m_targetPath = m_folder.FilePath("home");
    // The refusal names the file that is missing.
    EXPECT_NE(Refusal().find("does not hold the product: 'bin/tool' is missing"), std::string::npos) << Refusal();

    m_window->m_targetPath = CXFilePath(m_product.c_str());
    g_bIsUninstall = true;
    EXPECT_EQ(Refusal(), "");
    unlink((m_product + "/uninstall.dat").c_str());
    EXPECT_NE(Refusal().find("'uninstall.dat' is missing"), std::string::npos) << Refusal();

    // A refusal shows its sheet, stays on the page once the sheet is gone, and makes no task.
    m_page->StartPatchTask();
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(Status(), S(m_prompts[0].text));
    EXPECT_FALSE(m_page->IsBusy());
}

// A user's own instance follows the links the user made above the chosen folder (a games folder on a
// second disk, a home reached through a link) once, before the work, and says where the work goes;
// root's instance works only where the path really leads, and nobody follows the chosen folder's own
// name when it is a link.
TEST_F(OrvanePatchPageStartTest, AUsersInstanceFollowsTheLinksAboveTheChosenFolder)
{
    (void)!symlink((m_folder / "installed").c_str(), (m_folder / "games").c_str());
    (void)!symlink(m_product.c_str(), (m_folder / "product-link").c_str());
    const std::string productName = m_product.substr(m_product.rfind('/') + 1);
    struct Row {
        const char* name;
        int root;
        std::string chosen;
        std::string expected; // the target the work gets; empty: refused as not resolved
    };
    const Row rows[] = {
        {"the user's instance, a linked folder above", 0, m_folder / "games" + "/" + productName, m_product},
        {"the user's instance, '..' above", 0, m_folder / "installed/../installed" + "/" + productName, m_product},
        {"root's instance", 1, m_folder / "games" + "/" + productName, ""},
        {"the chosen folder itself a link", 0, m_folder / "product-link", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(InstallProduct("com.example.product", true), m_product); // the removal of a row before took it
        SetRunningAsRootForTesting(row.root);
        g_bIsUninstall = true; // a road that needs no addresses; stage 2 keeps the work here
        m_prompts.clear();
        m_window->m_targetPath = CXFilePath(row.chosen.c_str());
        m_page->StartPatchTask();
        if (row.expected.empty()) {
            ASSERT_EQ(m_prompts.size(), 1u);
            EXPECT_NE(S(m_prompts[0].text).find("not a resolved path"), std::string::npos) << S(m_prompts[0].text);
            EXPECT_FALSE(m_page->IsBusy());
            continue;
        }
        EXPECT_TRUE(m_prompts.empty()) << (m_prompts.empty() ? "" : S(m_prompts[0].text));
        EXPECT_EQ(std::string(m_window->m_targetPath.c_str()), row.expected);
        EXPECT_NE(Status().find("leads to '" + row.expected + "'"), std::string::npos) << Status();
        EXPECT_TRUE(m_page->IsBusy()) << "the removal runs in the folder the links lead to";
        m_page->SetPatchTask(nullptr);
    }
    SetRunningAsRootForTesting(-1);
}

// An installation makes the folders it goes into (a fresh home has no games folder yet), and goes
// only into a folder it makes or one holding nothing but the product's own files: the uninstall
// later removes the product's folder whole.
TEST_F(OrvanePatchPageStartTest, AnInstallationGoesIntoFoldersItMakesOrThatHoldOnlyTheProduct)
{
    m_window->m_bIsInstallation = true;
    OrvaneTestWriteFile(m_folder / "data/control.txt",
                        "datafilesize 1\npatch-operations {\n  op {\n    command create-file\n    destination-filepath \"bin/tool\"\n  }\n}\n");
    m_window->m_patchData.m_patchControlURI = CXString(("file://" + (m_folder / "data/control.txt")).c_str());
    m_window->m_patchData.m_patchDataURI = "";
    mkdir((m_folder / "empty").c_str(), 0755);
    mkdir((m_folder / "partial").c_str(), 0755);
    mkdir((m_folder / "partial/bin").c_str(), 0755);
    mkdir((m_folder / "partial/patcher-temp").c_str(), 0755);
    OrvaneTestWriteFile(m_folder / "partial/bin/tool", "x");
    OrvaneTestWriteFile(m_folder / "partial/uninstall.dat", "x");
    OrvaneTestWriteFile(m_folder / "partial/patcher-temp/left", "x");
    mkdir((m_folder / "notes").c_str(), 0755);
    OrvaneTestWriteFile(m_folder / "notes/notes.txt", "mine");
    mkdir((m_folder / "games").c_str(), 0755);
    mkdir((m_folder / "games/bin").c_str(), 0755);
    mkdir((m_folder / "games/Other Game").c_str(), 0755);
    mkdir((m_folder / "linked").c_str(), 0755);
    ASSERT_EQ(symlink((m_folder / "partial/bin").c_str(), (m_folder / "linked/bin").c_str()), 0);
    OrvaneTestWriteFile(m_folder / "plain", "x");
    const struct {
        const char* target; // relative to the scratch folder
        const char* refusal; // a part of the refusal; "" for none
    } rows[] = {
        {"fresh/Games/Product", ""},
        {"empty", ""},
        {"partial", ""},
        {"notes", "it already holds 'notes.txt', which is not the product's"},
        {"games", "it already holds 'Other Game'"},
        {"linked", "it already holds 'bin'"},
        {"plain", "it is not a folder"},
        {"fresh/../Product", "cannot be found"},
        {"plain/Games/Product", "cannot be found"},
    };
    for (const auto& row : rows) {
        m_window->m_targetPath = m_folder.FilePath(row.target);
        const std::string refusal = Refusal();
        if (!*row.refusal)
            EXPECT_EQ(refusal, "") << row.target;
        else
            EXPECT_NE(refusal.find(row.refusal), std::string::npos) << row.target << ": " << refusal;
    }
    // The missing folders are left to the work, which makes them.
    EXPECT_FALSE(CXFileSystem::Exists(m_folder.FilePath("fresh")));
    EXPECT_EQ(OrvaneTestReadFile(m_folder / "notes/notes.txt"), "mine");
}

// A wizard run as root (sudo) does an installation itself: it asks the target root's questions, the
// worker's own, for the user it acts for, and refuses before anything changes: a folder anyone may
// write (as /tmp) on the way, and an empty folder a first user laid where the product goes while the
// wizard acts for a second one.
TEST_F(OrvanePatchPageStartTest, ARootWizardAsksTheTargetRootsQuestionsBeforeItInstalls)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "folders of other users need root";
    SetRunningAsRootForTesting(1);
    m_window->m_bIsInstallation = true;
    OrvaneTestWriteFile(m_folder / "data/control.txt",
                        "patch-operations {\n  op {\n    command create-file\n    destination-filepath \"bin/tool\"\n  }\n}\n");
    m_window->m_patchData.m_patchControlURI = CXString(("file://" + (m_folder / "data/control.txt")).c_str());
    m_window->m_patchData.m_patchDataURI = "";
    const std::string shared = m_folder / "shared", opt = m_folder / "opt2";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(opt.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((opt + "/Velmar Demo").c_str(), 0755), 0);
    ASSERT_EQ(chown((opt + "/Velmar Demo").c_str(), 4242, 4242), 0);
    setenv("SUDO_UID", "4243", 1);
    const CXTestLoginSession login(4243); // sudo asked in the user's own login session
    CX_ASSERT_LOGIN_SESSION(login);
    const struct {
        std::string target;
        const char* refusal;
    } rows[] = {
        {shared + "/Velmar Demo", "other users may change"},
        {opt + "/Velmar Demo", "belongs to neither the administrator nor you"},
    };
    for (const auto& row : rows) {
        m_prompts.clear();
        m_window->m_targetPath = CXFilePath(row.target.c_str());
        m_page->StartPatchTask();
        ASSERT_EQ(m_prompts.size(), 1u) << row.target;
        EXPECT_NE(S(m_prompts[0].text).find(row.refusal), std::string::npos) << S(m_prompts[0].text);
        EXPECT_FALSE(m_page->IsBusy());
    }
    unsetenv("SUDO_UID");
    SetRunningAsRootForTesting(-1);
    EXPECT_FALSE(CXFileSystem::Exists(CXFilePath((shared + "/Velmar Demo").c_str())));
    EXPECT_FALSE(CXFileSystem::Exists(CXFilePath((opt + "/Velmar Demo/bin").c_str())));
}

// The uninstall's mark, which anyone may leave anywhere, makes no folder a product the wizard run as
// root (sudo) removes: not a folder others may change (sticky as /tmp, or open to all), not the
// caller's home, not a folder of the caller's that is no product, whoever made the mark. Each is
// refused before anything is removed; a task that started anyway is run to its end, so that what it
// removed shows.
TEST_F(OrvanePatchPageStartTest, AMarkAnyoneMayLeaveMakesNoFolderAProductARootWizardRemoves)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "folders of other users need root";
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m_folder / "attack").c_str(), 0755), 0);
    const OrvaneRemovalAttack attack(m_folder / "attack", 4242, 4545);
    SetRunningAsRootForTesting(1);
    g_bIsUninstall = true;
    setenv("SUDO_UID", "4242", 1);
    for (const OrvaneRemovalAttackRow& row : attack.Rows()) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(attack.Lay(row));
        const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(row.target);
        m_prompts.clear();
        m_window->m_targetPath = CXFilePath(row.target.c_str());
        m_page->StartPatchTask();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_page->IsBusy() && std::chrono::steady_clock::now() < deadline) {
            if (m_page->m_lastTaskState == Info::STATE_RETRY_QUESTION)
                m_page->m_task->SetRetryResponse(false);
            CXMainTickForTesting::Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(m_prompts.empty()) << "no refusal";
        const std::string refusal = S(m_prompts[0].text);
        EXPECT_TRUE(refusal.find("other users may change") != std::string::npos ||
                    refusal.find("does not hold the product") != std::string::npos)
            << refusal;
        EXPECT_EQ(OrvaneTestTakeSnapshot(row.target), before);
        m_page->SetPatchTask(nullptr);
    }
    unsetenv("SUDO_UID");
    SetRunningAsRootForTesting(-1);
}

// ---- End to end: the real tasks against the loopback web service ----

class OrvanePatchPageEndToEndTest : public OrvaneWizardTest {
protected:
    void SetUp() override
    {
        OrvaneWizardTest::SetUp();
        // As root the next stage starts directly: the work runs in this process.
        SetRunningAsRootForTesting(1);
        OrvaneWizardElevation::SetLauncherForTesting([](const std::vector<CXString>&) { return -1; });
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/openssl.crt", m_service.GetAuthorityPEM()));
        Configure("application-bundle-id com.velmar.demo\npatch-anchor-file bin/velmar-demo\n"
                  "installation-folder-name \"Velmar Demo\"\nweb-service-host " +
                  m_service.GetHost() + "\n");
        // The old build: the demo product as shipped.
        m_target = m_folder / "Velmar Demo";
        mkdir(m_target.c_str(), 0755);
        ASSERT_EQ(CXFileSystem::CopyTree(CXFilePath((m_target + "/bin").c_str()), CXFilePath(ORVANE_DEMO_PRODUCT_DIR "/bin"), true), CXResultCode::OK);
        ASSERT_EQ(CXFileSystem::CopyTree(CXFilePath((m_target + "/levels").c_str()), CXFilePath(ORVANE_DEMO_PRODUCT_DIR "/levels"), true), CXResultCode::OK);
        ASSERT_EQ(CXFileSystem::CopyTree(CXFilePath((m_target + "/readme.txt").c_str()), CXFilePath(ORVANE_DEMO_PRODUCT_DIR "/readme.txt"), true), CXResultCode::OK);
        m_oldReadme = OrvaneTestReadFile(m_target + "/readme.txt");
        ASSERT_FALSE(m_oldReadme.empty());
    }
    void TearDown() override
    {
        OrvaneWizardElevation::SetLauncherForTesting(nullptr);
        SetRunningAsRootForTesting(-1);
        OrvaneElevation::SetCheckingUserForTesting(-1);
        OrvaneWizardTest::TearDown();
    }
    // The new build: the readme grows by a line (a difference) and a new level appears.
    void ServePatch(bool broken)
    {
        m_newReadme = m_oldReadme + "Version 2.\n";
        m_newLevel = "level three\n";
        std::string records = DataRecord(m_newLevel, MD5(m_newLevel)) +
                              DataRecord(CopyRecord(static_cast<uint32_t>(m_oldReadme.size())) + ReplaceRecord(0, "Version 2.\n"),
                                         MD5(m_newReadme));
        const std::string data = ZLibCompress(records);
        const std::string control =
            "datafilesize " + std::to_string(data.size()) + "\ndatafilechecksum \"" + (broken ? std::string(32, '0') : MD5(data)) +
            "\"\norvane-version 1\npatch-operations {\n"
            "  op {\n    command create-file\n    destination-filepath \"levels/level-3.txt\"\n"
            "    destination-permissions \"posix:rw-r--r--\"\n    destination-checksum \"" + MD5(m_newLevel) + "\"\n"
            "    estimated-effort 10\n  }\n"
            "  op {\n    command edit-file\n    source-filepath \"readme.txt\"\n    source-checksum \"" + MD5(m_oldReadme) +
            "\"\n    destination-filepath \"readme.txt\"\n    destination-permissions \"posix:rw-r--r--\"\n"
            "    destination-checksum \"" + MD5(m_newReadme) + "\"\n    estimated-effort 100\n  }\n}\n";
        m_service.SetAnswer("/files/control.txt", 200, control);
        m_service.SetAnswer("/files/patch.bin", 200, data);
        // The record the check-patch page saves for the target.
        OrvaneData record;
        record.m_username = "player";
        record.m_password = "secret";
        record.m_streamId = "live";
        record.m_patchControlURI = CXString(("https://" + m_service.GetHost() + "/files/control.txt").c_str());
        record.m_patchDataURI = CXString(("https://" + m_service.GetHost() + "/files/patch.bin").c_str());
        ASSERT_TRUE(record.SaveDataForPatchFilepath("com.velmar.demo", CXFilePath(m_target.c_str())));
    }
    // The program's own road: started with "start" and the target, on the real pages.
    OrvaneWindowPatchPage* RunToTheEnd()
    {
        OrvaneWindow::SetPageFactoryForTesting(nullptr);
        g_guiDefaultTarget = CXFilePath(m_target.c_str());
        g_guiShouldStartImmediately = true;
        m_window = OpenWindow();
        auto* page = dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage());
        if (!page)
            return nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        CXMainTickForTesting::Tick(); // the queued start
        while (page->IsBusy() && std::chrono::steady_clock::now() < deadline) {
            CXMainTickForTesting::Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return page;
    }

    OrvaneTestWebService m_service;
    OrvaneWindow* m_window = nullptr;
    std::string m_target;
    std::string m_oldReadme;
    std::string m_newReadme;
    std::string m_newLevel;
};

// A disk without room for the work: the sheet says so with the figures, and once it is dismissed the
// page still does, so that a person who closed it (or a reader that comes later) can read why.
TEST_F(OrvanePatchPageEndToEndTest, ADiskWithoutRoomKeepsItsFiguresOnTheFailedPage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's road needs root";
    ServePatch(false);
    const unsigned long long noneFree = 0;
    OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(&noneFree);
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
    OrvaneWindowPatchPage* page = RunToTheEnd();
    OrvaneTask_ApplyFilePatches::SetFreeBytesForTesting(nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsBusy());
    ASSERT_EQ(m_prompts.size(), 1u);
    const std::string sheet = S(m_prompts[0].text);
    const std::string figures = "There is not enough free space on the disk: ";
    const size_t cause = sheet.find(figures);
    ASSERT_NE(cause, std::string::npos) << sheet;
    EXPECT_NE(sheet.find("only 0 bytes are free.", cause), std::string::npos) << sheet;
    OrvanePrompt::Answer(m_prompts[0], 0);
    const std::string status = S(page->m_statusText->GetText());
    EXPECT_EQ(status, "$orvane_operation_failed\n\n" + sheet);
    EXPECT_TRUE(page->m_cancelButton->HasKeyboardFocus());
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), before);
}

TEST_F(OrvanePatchPageEndToEndTest, AnOnlinePatchTurnsTheOldBuildIntoTheNewOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's road needs root";
    ServePatch(false);
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
    OrvaneWindowPatchPage* page = RunToTheEnd();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsBusy());
    EXPECT_EQ(S(page->m_statusText->GetText()), S(page->MakeDoneText()));
    EXPECT_TRUE(m_prompts.empty()) << S(m_prompts.front().text);
    EXPECT_EQ(OrvaneTestReadFile(m_target + "/readme.txt"), m_newReadme);
    EXPECT_EQ(OrvaneTestReadFile(m_target + "/levels/level-3.txt"), m_newLevel);
    OrvaneTestSnapshot after = OrvaneTestTakeSnapshot(m_target);
    after.erase("levels/level-3.txt");
    after.erase("readme.txt");
    OrvaneTestSnapshot expected = before;
    expected.erase("readme.txt");
    EXPECT_EQ(after, expected) << "nothing else changed";
    EXPECT_EQ(m_service.GetRequestLines().size(), 2u);
}

TEST_F(OrvanePatchPageEndToEndTest, ABrokenPatchLeavesTheOldBuildAndShowsTheFailure)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's road needs root";
    ServePatch(true);
    const OrvaneTestSnapshot before = OrvaneTestTakeSnapshot(m_target);
    OrvaneWindowPatchPage* page = RunToTheEnd();
    ASSERT_NE(page, nullptr);
    // The broken data file is a retry question first; the test answers no as the user's Cancel would.
    for (int i = 0; i < 2000 && page->IsBusy(); ++i) {
        if (page->m_lastTaskState == Info::STATE_RETRY_QUESTION)
            page->m_task->SetRetryResponse(false);
        CXMainTickForTesting::Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(page->IsBusy());
    ASSERT_FALSE(m_prompts.empty());
    EXPECT_FALSE(S(m_prompts.back().text).empty());
    EXPECT_EQ(S(page->m_statusText->GetText()), "$orvane_operation_failed") << "the page repeats the sheet";
    // The reason stays on the page once its sheet is dismissed.
    OrvanePrompt::Answer(m_prompts.back(), 0);
    const std::string status = S(page->m_statusText->GetText());
    EXPECT_EQ(status.rfind("$orvane_operation_failed\n\n", 0), 0u) << status;
    EXPECT_GT(status.size(), std::string("$orvane_operation_failed\n\n").size()) << status;
    EXPECT_NE(S(m_prompts.back().text).find(status.substr(std::string("$orvane_operation_failed\n\n").size())),
              std::string::npos);
    EXPECT_TRUE(page->m_backButton->GetVisibility());
    EXPECT_EQ(OrvaneTestTakeSnapshot(m_target), before);
}

TEST_F(OrvanePatchPageEndToEndTest, UninstallRemovesOnlyWhatItsListNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's road needs root";
    // The list names two files of the product and one beside it, which is not the product's to
    // remove; the product's folder goes as a whole at the end.
    std::string list(4, '\0');
    for (const std::string& path : {m_target + "/readme.txt", m_target + "/bin/velmar-demo", m_folder / "beside.txt"})
        list += PrefixedString(path);
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", list));
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "beside.txt", "stays"));
    ServePatch(false);
    g_bIsUninstall = true;
    // Removing a product always runs from the temporary copy: this is the copy's own stage.
    g_escalationStage = 2;
    OrvaneWindowPatchPage* page = RunToTheEnd();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsBusy());
    EXPECT_TRUE(m_prompts.empty()) << S(m_prompts.front().text);
    EXPECT_EQ(S(page->m_statusText->GetText()), S(page->MakeDoneText()));
    EXPECT_FALSE(OrvaneTestFileExists(m_target));
    EXPECT_EQ(OrvaneTestReadFile(m_folder / "beside.txt"), "stays");
    EXPECT_EQ(m_service.GetRequestLines().size(), 0u) << "uninstalling fetches nothing";
}

// How the uninstall road names its folder when it is run again: found by its bundle id, or given
// with "--target" (and "--start", which skips the target page when there is work).
enum class LeftoverRoad { kFoundByItsBundleId, kGivenTarget, kGivenTargetWithStart };

constexpr LeftoverRoad kLeftoverRoads[] = {LeftoverRoad::kFoundByItsBundleId, LeftoverRoad::kGivenTarget,
                                           LeftoverRoad::kGivenTargetWithStart};

const char* LeftoverRoadName(LeftoverRoad road)
{
    return road == LeftoverRoad::kFoundByItsBundleId ? "found by its bundle id"
           : road == LeftoverRoad::kGivenTarget      ? "--target"
                                                     : "--target --start";
}

// An uninstall killed between removing the product's folder and removing its entry leaves the entry
// and the record of a folder that is gone: the same road again, whether it finds the folder by its
// bundle id or is given it, takes both away, says so and ends well. An entry that is not this
// program's stays, and so does the record.
class OrvaneLeftoverUninstallTest : public OrvanePatchPageEndToEndTest {
protected:
    void TearDown() override
    {
        JoinTheWorker();
        OrvaneInstalledProduct::SetHomeOfUserForTesting(nullptr);
        SetRunningAsRootForTesting(-1);
        g_guiShouldStartImmediately = false;
        OrvanePatchPageEndToEndTest::TearDown();
    }
    // Opens the uninstall's window as the road names its target.
    void OpenUninstallWindow(LeftoverRoad road, const std::string& target)
    {
        OrvaneWindow::SetPageFactoryForTesting(nullptr);
        g_bIsUninstall = true;
        g_didedProcessExitCode = 0;
        g_guiDefaultTarget = road == LeftoverRoad::kFoundByItsBundleId ? CXFilePath() : CXFilePath(target.c_str());
        g_guiShouldStartImmediately = road == LeftoverRoad::kGivenTargetWithStart;
        m_window = OpenWindow();
        g_guiShouldStartImmediately = false;
    }
    // Registers the product everything in it owner's (mark: as this program does; without: as the
    // product's own entry), saves its record, removes its folder as the killed uninstall did, then
    // runs the uninstall road again to its end, on each of the roads.
    void KillAfterTheFolderThenUninstallAgain(uid_t owner, const std::string& entry, bool ours)
    {
        for (const LeftoverRoad road : kLeftoverRoads) {
            if (!OrvaneTestFileExists(m_target)) {
                ASSERT_EQ(CXFileSystem::CopyTree(CXFilePath(m_target.c_str()), CXFilePath(ORVANE_DEMO_PRODUCT_DIR), true),
                          CXResultCode::OK);
            }
            KillAfterTheFolderThenUninstallAgain(owner, entry, ours, road);
            if (HasFatalFailure())
                return;
            OrvaneTestRemoveTree(entry); // an entry that is not ours stays, for the next road to lay again
            ASSERT_TRUE(OrvaneData::RemoveDataForPatchFilepath("com.velmar.demo", CXFilePath(m_target.c_str())));
        }
    }
    // The kill table of the whole uninstall road in the user's instance, run again as again names it.
    void RunUninstallKillTable(LeftoverRoad again);
    // The worker the user's wizard starts is this program's own, on a thread of this process, reached
    // through two FIFOs from a shell that stands where pkexec would: each command line the wizard
    // starts goes to m_workerLines, the worker's exit code to m_workerCode.
    void RunTheWorkerOnAThread()
    {
        OrvaneElevation::SetCheckingUserForTesting(4242);
        const std::string toWorker = m_folder / "to-worker", fromWorker = m_folder / "from-worker";
        for (const std::string& fifo : {toWorker, fromWorker})
            if (!OrvaneTestFileExists(fifo)) {
                ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            }
        m_workerLines.clear();
        m_workerCode = -1;
        OrvaneWizardElevation::SetWorkerLauncherForTesting([this, toWorker, fromWorker](const std::vector<CXString>& line) {
            std::vector<std::string> arguments;
            std::string text;
            for (const CXString& argument : line) {
                arguments.push_back(S(argument));
                text += (text.empty() ? "" : " ") + S(argument);
            }
            m_workerLines.push_back(text);
            arguments.erase(arguments.begin()); // pkexec
            m_worker = std::thread([this, arguments, toWorker, fromWorker] {
                const int in = open(toWorker.c_str(), O_RDONLY | O_CLOEXEC);
                const int out = open(fromWorker.c_str(), O_WRONLY | O_CLOEXEC);
                std::vector<const char*> argv;
                for (const std::string& argument : arguments)
                    argv.push_back(argument.c_str());
                m_workerCode = OrvaneWorker::Run(static_cast<int>(argv.size()), argv.data(), in, out);
                close(in);
                close(out);
            });
            // A command started in the background reads nothing unless given its input explicitly.
            return std::vector<CXString>{"/bin/sh", "-c",
                                         ("exec 3<&0; cat <&3 > '" + toWorker + "' 2>/dev/null & exec cat < '" +
                                          fromWorker + "'").c_str()};
        });
    }
    void JoinTheWorker()
    {
        OrvaneWizardElevation::SetWorkerLauncherForTesting(nullptr);
        if (m_worker.joinable())
            m_worker.join();
    }
    // Ticks until the window's page has no work left (and, asked to, has started the worker), for up
    // to seconds.
    void SettleThePage(int seconds, bool worker = false)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        CXMainTickForTesting::Tick(); // a queued start
        while (m_window->GetCurrentPage() &&
               (m_window->GetCurrentPage()->IsBusy() || (worker && m_workerLines.empty())) &&
               std::chrono::steady_clock::now() < deadline) {
            CXMainTickForTesting::Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::vector<std::string> m_workerLines;
    std::thread m_worker;
    int m_workerCode = -1;
    void KillAfterTheFolderThenUninstallAgain(uid_t owner, const std::string& entry, bool ours, LeftoverRoad road)
    {
        SCOPED_TRACE(entry + ", " + LeftoverRoadName(road));
        for (const char* path : {"", "/bin", "/bin/velmar-demo", "/levels", "/levels/level-1.txt", "/levels/level-2.txt",
                                 "/readme.txt"})
            ASSERT_EQ(lchown((m_target + path).c_str(), owner, owner), 0) << path;
        ASSERT_TRUE(OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", CXFilePath(m_target.c_str()),
                                                     CXFilePath("bin/velmar-demo")));
        std::string text = OrvaneTestReadFile(entry);
        ASSERT_NE(text.find("X-Orvane-Registered=true\n"), std::string::npos) << "the installation's entry";
        if (!ours) {
            text.erase(text.find("X-Orvane-Registered=true\n"));
            ASSERT_TRUE(OrvaneTestWriteFile(entry, text));
        }
        OrvaneData record;
        record.m_username = "player";
        ASSERT_TRUE(record.SaveDataForPatchFilepath("com.velmar.demo", CXFilePath(m_target.c_str())));
        ASSERT_EQ(CXFileSystem::DeleteTree(CXFilePath(m_target.c_str())), CXResultCode::OK);

        OpenUninstallWindow(road, m_target);
        auto* page = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
        if (ours) {
            EXPECT_NE(page, nullptr) << "the road opens where it says what went";
        }
        if (ours && page) {
            const std::string heading = S(page->m_headingText->GetText());
            EXPECT_NE(heading.find("removed from the folder below already; its menu entry and saved settings are now "
                                   "removed"),
                      std::string::npos)
                << heading;
            EXPECT_EQ(S(page->m_targetField->GetText()), m_target);
            EXPECT_FALSE(page->m_nextButton->IsEnabled()) << "nothing is left to remove";
        }
        EXPECT_TRUE(m_prompts.empty()) << S(m_prompts.front().text);
        EXPECT_EQ(OrvaneTestFileExists(entry), !ours);
        OrvaneData left;
        left.LoadDataForPatchFilepath("com.velmar.demo", CXFilePath(m_target.c_str()));
        EXPECT_EQ(left == OrvaneData(), ours) << "the record goes with the entry";
        EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
        CancelQuitCage();
        EXPECT_EQ(g_didedProcessExitCode, ours ? 0 : 1);
        g_didedProcessExitCode = 0;
    }
};

TEST_F(OrvaneLeftoverUninstallTest, AUsersOwnEntryAndRecordGo)
{
    SetRunningAsRootForTesting(0);
    KillAfterTheFolderThenUninstallAgain(geteuid(), m_folder / "xdg/applications/com.velmar.demo.desktop", true);
}

TEST_F(OrvaneLeftoverUninstallTest, AnEntryThatIsNotOursStays)
{
    SetRunningAsRootForTesting(0);
    KillAfterTheFolderThenUninstallAgain(geteuid(), m_folder / "xdg/applications/com.velmar.demo.desktop", false);
}

// The administrator's worker that removed the folder and its own entry, its window killed before it
// took the record away: given the folder, the same road takes the record away, says so and ends well.
// Only what names that folder goes: another folder's leftover entry stays, and a folder still at the
// name, holding something else, is refused with its record and everything in it kept.
TEST_F(OrvaneLeftoverUninstallTest, TheRecordAloneOfTheFolderGivenThatWentGoes)
{
    SetRunningAsRootForTesting(0);
    const CXFilePath folder(m_target.c_str());
    const std::string other = m_folder / "Other", entry = m_folder / "xdg/applications/com.velmar.demo.desktop";
    ASSERT_TRUE(OrvaneTestWriteFile(entry, "[Desktop Entry]\nType=Application\nName=Velmar Demo\nExec=\"" + other +
                                               "/bin/velmar-demo\"\nPath=" + other + "\nX-Orvane-Registered=true\n"));
    ASSERT_EQ(CXFileSystem::DeleteTree(folder), CXResultCode::OK);
    OrvaneData record;
    record.m_username = "player";
    for (const LeftoverRoad road : {LeftoverRoad::kGivenTarget, LeftoverRoad::kGivenTargetWithStart}) {
        SCOPED_TRACE(LeftoverRoadName(road));
        ASSERT_TRUE(record.SaveDataForPatchFilepath("com.velmar.demo", folder));
        OpenUninstallWindow(road, m_target);
        auto* page = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
        ASSERT_NE(page, nullptr);
        const std::string heading = S(page->m_headingText->GetText());
        EXPECT_NE(heading.find("removed from the folder below already; its saved settings are now removed"),
                  std::string::npos)
            << heading;
        EXPECT_EQ(S(page->m_targetField->GetText()), m_target);
        EXPECT_FALSE(page->m_nextButton->IsEnabled()) << "nothing is left to remove";
        EXPECT_TRUE(m_prompts.empty()) << S(m_prompts.front().text);
        EXPECT_FALSE(OrvaneData::HasRecordForPatchFilepath("com.velmar.demo", folder));
        EXPECT_TRUE(OrvaneTestFileExists(entry)) << "another folder's entry stays";
        EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
        CancelQuitCage();
        EXPECT_EQ(g_didedProcessExitCode, 0);
        g_didedProcessExitCode = 0;
    }

    ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
    ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/mine.txt", "not the product"));
    ASSERT_TRUE(OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", folder, CXFilePath("bin/velmar-demo")));
    const std::string ours = OrvaneTestReadFile(entry);
    ASSERT_TRUE(record.SaveDataForPatchFilepath("com.velmar.demo", folder));
    for (const LeftoverRoad road : {LeftoverRoad::kGivenTarget, LeftoverRoad::kGivenTargetWithStart}) {
        SCOPED_TRACE(std::string("something else at the name, ") + LeftoverRoadName(road));
        OpenUninstallWindow(road, m_target);
        EXPECT_FALSE(m_window->m_removedFolder);
        EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
        CancelQuitCage();
        EXPECT_EQ(g_didedProcessExitCode, 1);
        g_didedProcessExitCode = 0;
        EXPECT_EQ(OrvaneTestReadFile(m_target + "/mine.txt"), "not the product");
        EXPECT_EQ(OrvaneTestReadFile(entry), ours);
        EXPECT_TRUE(OrvaneData::HasRecordForPatchFilepath("com.velmar.demo", folder));
    }

    // A path that names a folder gone only through "..": the record of the folder it folds to stays.
    const CXFilePath kept = m_folder.FilePath("Kept");
    ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
    ASSERT_TRUE(record.SaveDataForPatchFilepath("com.velmar.demo", kept));
    OpenUninstallWindow(LeftoverRoad::kGivenTarget, m_folder / "Gone/../Kept");
    EXPECT_FALSE(m_window->m_removedFolder);
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    CancelQuitCage();
    g_didedProcessExitCode = 0;
    EXPECT_TRUE(OrvaneData::HasRecordForPatchFilepath("com.velmar.demo", kept));
}

// Root's place: the system's folder for a product root's through and through, the owner's own folder
// (found when root acts for that user: its data folder is the user's, from the password database) for
// one a user owns.
TEST_F(OrvaneLeftoverUninstallTest, RootsEntriesAndRecordGo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a product root's through and through, or another user's, needs root";
    SetRunningAsRootForTesting(1);
    KillAfterTheFolderThenUninstallAgain(0, m_folder / "system/applications/com.velmar.demo.desktop", true);
    if (HasFatalFailure())
        return;

    constexpr uid_t kUser = 4242;
    const std::string home = m_folder / "users/ann";
    ASSERT_EQ(mkdir((m_folder / "users").c_str(), 0755), 0);
    for (const std::string& folder : {home, home + "/.local", home + "/.local/share"}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
        ASSERT_EQ(chown(folder.c_str(), kUser, kUser), 0) << folder;
    }
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0); // the user reaches their home
    OrvaneInstalledProduct::SetHomeOfUserForTesting([home](uid_t uid) { return uid == kUser ? home : std::string(); });
    // Root acting for the user (sudo): the user's home, records and data folder are the user's.
    SetPlatformEnvironmentForTesting([](const char* name) -> const char* {
        return std::string(name) == "SUDO_UID" ? "4242" : nullptr;
    });
    const CXTestLoginSession login(kUser); // sudo asked in the user's own login session
    CX_ASSERT_LOGIN_SESSION(login);
    SetAccountHomeForTesting(kUser, home.c_str());
    CXFileSystem::SetUserHomeForTesting(CXFilePath(home.c_str()));
    ASSERT_EQ(CXFileSystem::CopyTree(CXFilePath(m_target.c_str()), CXFilePath(ORVANE_DEMO_PRODUCT_DIR), true),
              CXResultCode::OK);
    KillAfterTheFolderThenUninstallAgain(kUser, home + "/.local/share/applications/com.velmar.demo.desktop", true);
    SetPlatformEnvironmentForTesting(nullptr);
}

// The whole uninstall road in the user's instance, killed on entering each of its file-system calls
// in turn (the task's work on the folder, then what the folder leaves: the record and the menu
// entry, as the page's success has the window remove them), then the same road again in the wizard:
// it finishes every time. Nothing outside the target is touched, another target's record stays, and
// in the end no folder, no entry and no record is left.
TEST_F(OrvaneLeftoverUninstallTest, KilledAtAnyFileSystemCallTheSameRoadAgainFinishes)
{
    RunUninstallKillTable(LeftoverRoad::kFoundByItsBundleId);
}

// The same table, the road naming its folder with "--target", through the target page and with
// "--start": a kill after the folder went leaves its entry and record, or its record alone, which the
// road given the folder that went takes away.
TEST_F(OrvaneLeftoverUninstallTest, KilledAtAnyFileSystemCallTheSameRoadGivenItsFolderFinishes)
{
    RunUninstallKillTable(LeftoverRoad::kGivenTarget);
}

TEST_F(OrvaneLeftoverUninstallTest, KilledAtAnyFileSystemCallTheSameRoadGivenItsFolderWithStartFinishes)
{
    RunUninstallKillTable(LeftoverRoad::kGivenTargetWithStart);
}

void OrvaneLeftoverUninstallTest::RunUninstallKillTable(LeftoverRoad again)
{
    SetRunningAsRootForTesting(0);
    g_escalationStage = 2; // the work runs in this instance
    const std::string target = m_target, entry = m_folder / "xdg/applications/com.velmar.demo.desktop";
    const CXFilePath folder(target.c_str());
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "beside.txt", "stays"));
    const OrvaneTestSnapshot product = OrvaneTestTakeSnapshot(target);
    OrvaneData other;
    other.m_username = "other";
    ASSERT_TRUE(other.SaveDataForPatchFilepath("com.velmar.demo", m_folder.FilePath("Other")));
    auto hasRecord = [&] {
        OrvaneData left;
        left.LoadDataForPatchFilepath("com.velmar.demo", folder);
        return !(left == OrvaneData());
    };
    auto makeProduct = [&] {
        (void)CXFileSystem::DeleteTree(folder); // none there is the usual case
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        for (const char* part : {"/bin", "/levels", "/readme.txt"})
            ASSERT_EQ(CXFileSystem::CopyTree(CXFilePath((target + part).c_str()),
                                             CXFilePath((std::string(ORVANE_DEMO_PRODUCT_DIR) + part).c_str()), true),
                      CXResultCode::OK);
        std::string list(4, '\0');
        for (const std::string& path : {target + "/readme.txt", target + "/bin/velmar-demo", m_folder / "beside.txt"})
            list += PrefixedString(path);
        ASSERT_TRUE(OrvaneTestWriteFile(target + "/uninstall.dat", list));
        ASSERT_TRUE(OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", folder,
                                                     CXFilePath("bin/velmar-demo")));
        OrvaneData record;
        record.m_username = "player";
        ASSERT_TRUE(record.SaveDataForPatchFilepath("com.velmar.demo", folder));
    };
    // The road as the wizard runs it: the entry's place while the folder is there, the task, then what
    // the folder left.
    auto road = [folder] {
        CXFilePath applications;
        int64_t owner = -1;
        if (!OrvaneInstalledProduct::GetRegistrationPlace(folder, applications, owner))
            return 3;
        OrvaneTask_Uninstall task;
        if (!task.SetTaskFilepath(folder))
            return 2;
        task.StartTask();
        const Info end = OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; });
        if (end.state != Info::STATE_SUCCEEDED)
            return 1;
        return OrvaneWindow::RemoveWhatTheFolderLeft("com.velmar.demo", folder, applications, owner) ? 0 : 4;
    };
    // The same road again, in the wizard, finding its folder or given it: empty when it finished, else
    // why not.
    auto roadAgain = [&]() -> std::string {
        m_prompts.clear();
        OpenUninstallWindow(again, target);
        if (dynamic_cast<OrvaneWindowWelcomePage*>(m_window->GetCurrentPage()))
            (void)Send(m_window, "next-page");
        std::string failure;
        if (!m_window->m_removedFolder) {
            auto* page = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
            const bool started = dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage()) != nullptr;
            if (!started && (!page || !page->m_nextButton->IsEnabled())) {
                failure = "refused: " + (page ? S(page->m_targetField->GetText()) + ": " + S(page->m_problemText->GetText())
                                              : std::string("no target page"));
            } else {
                if (!started)
                    (void)Send(m_window, "next-page");
                auto* patch = dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage());
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                CXMainTickForTesting::Tick(); // the queued start
                while (patch && patch->IsBusy() && std::chrono::steady_clock::now() < deadline) {
                    CXMainTickForTesting::Tick();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (!patch || S(patch->m_statusText->GetText()) != S(patch->MakeDoneText()))
                    failure = "not done: " + (patch ? S(patch->m_statusText->GetText()) : std::string("no patch page"));
            }
        }
        (void)Send(m_window, "ForceClose");
        CancelQuitCage();
        if (failure.empty() && g_didedProcessExitCode != 0)
            failure = "exit code " + std::to_string(g_didedProcessExitCode);
        g_didedProcessExitCode = 0;
        return failure;
    };
    // Damaged: the file beside the product or the other product's record changed, or a product file a
    // kill leaves is not whole (as it was made, mode and bytes).
    auto damage = [&] {
        OrvaneData left;
        left.LoadDataForPatchFilepath("com.velmar.demo", m_folder.FilePath("Other"));
        std::string found;
        if (OrvaneTestReadFile(m_folder / "beside.txt") != "stays")
            found += "beside.txt changed\n";
        if (!(left == other))
            found += "the other product's record changed\n";
        for (const auto& [path, facts] : OrvaneTestTakeSnapshot(target))
            if (facts.rfind("file ", 0) == 0 && product.count(path) && product.at(path) != facts)
                found += path + " is not whole\n";
        return found;
    };
    auto left = [&] {
        return OrvaneTestFileExists(target) || OrvaneTestFileExists(entry) || hasRecord();
    };
    KillTable table;
    table.what = std::string("uninstall road with its entry and record, again ") + LeftoverRoadName(again);
    table.lay = makeProduct;
    table.work = road;
    table.damage = damage;
    table.leftWork = left; // else killed after the last of it went
    table.runAgain = roadAgain;
    table.leftover = [&] {
        return left() ? "folder " + std::to_string(OrvaneTestFileExists(target)) + ", entry " +
                            std::to_string(OrvaneTestFileExists(entry)) + ", record " + std::to_string(hasRecord())
                      : std::string();
    };
    table.morePointsThan = 10;
    RunKillTable(table);
}

// A product root installed for every user, its uninstall by a user through the worker cut short
// after the folder went: the administrator's entry is left, which the user may not remove. The same
// road again proposes the folder that went; Remove has the worker remove the entry, and the record
// goes with it.
TEST_F(OrvaneLeftoverUninstallTest, RootsEntryLeftForAUserGoesThroughTheWorker)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's entry needs root";
    SetRunningAsRootForTesting(1);
    const std::string entry = m_folder / "system/applications/com.velmar.demo.desktop";
    ASSERT_TRUE(OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", CXFilePath(m_target.c_str()),
                                                 CXFilePath("bin/velmar-demo")));
    ASSERT_TRUE(OrvaneTestFileExists(entry));
    OrvaneData record;
    record.m_username = "player";
    ASSERT_TRUE(record.SaveDataForPatchFilepath("com.velmar.demo", CXFilePath(m_target.c_str())));
    ASSERT_EQ(CXFileSystem::DeleteTree(CXFilePath(m_target.c_str())), CXResultCode::OK);

    // The user's wizard, whose worker runs on a thread of this process.
    SetRunningAsRootForTesting(0);
    g_escalationStage = 0;
    g_bIsUninstall = true;
    g_didedProcessExitCode = 0;
    RunTheWorkerOnAThread();
    OrvaneWindow::SetPageFactoryForTesting(nullptr);
    m_window = OpenWindow();
    if (dynamic_cast<OrvaneWindowWelcomePage*>(m_window->GetCurrentPage())) {
        EXPECT_EQ(Send(m_window, "next-page"), CXResultCode::OK);
    }
    auto* target = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(S(target->m_targetField->GetText()), m_target);
    const std::string heading = S(target->m_headingText->GetText());
    EXPECT_NE(heading.find("Remove takes away its menu entry, which needs administrator rights"), std::string::npos)
        << heading;
    EXPECT_TRUE(target->m_nextButton->IsEnabled());
    EXPECT_TRUE(OrvaneTestFileExists(entry)) << "nothing is removed before Remove";

    EXPECT_EQ(Send(m_window, "next-page"), CXResultCode::OK);
    auto* page = dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    CXMainTickForTesting::Tick(); // the queued start
    while ((page->IsBusy() || m_workerLines.empty()) && std::chrono::steady_clock::now() < deadline) {
        CXMainTickForTesting::Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    JoinTheWorker();
    ASSERT_EQ(m_workerLines.size(), 1u);
    EXPECT_EQ(m_workerLines[0], "pkexec " + S(OrvaneWizardElevation::GetWorkerPath().AsString()) + " --target " +
                                    m_target + " --escalationstage 1 --uninstall");
    EXPECT_EQ(m_workerCode, OrvaneWorker::kExitSucceeded);
    EXPECT_FALSE(page->IsBusy());
    EXPECT_TRUE(m_prompts.empty()) << S(m_prompts.front().text);
    EXPECT_EQ(S(page->m_statusText->GetText()), S(page->MakeDoneText()));
    EXPECT_FALSE(OrvaneTestFileExists(entry)) << "the administrator's entry outlived its product";
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    CancelQuitCage();
    OrvaneData left;
    left.LoadDataForPatchFilepath("com.velmar.demo", CXFilePath(m_target.c_str()));
    EXPECT_TRUE(left == OrvaneData()) << "the record goes with the entry";
    EXPECT_EQ(g_didedProcessExitCode, 0);
    g_didedProcessExitCode = 0;
}

// The user's window killed while root's worker removes a product root's through and through: the
// worker goes on, removes the folder and then its own menu entry, and nothing takes the user's record
// away. Killed before the worker took its entry, or after, the same road given the folder finishes:
// root's entry goes through the worker, and the record with it; the record alone goes at once. Through
// the target page and with "--start", the road ends well, and nothing of the product is left.
TEST_F(OrvaneLeftoverUninstallTest, WhatAKilledWindowLeftOfRootsRemovalGoesOnTheSameRoadGivenTheFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's entry needs root";
    const std::string entry = m_folder / "system/applications/com.velmar.demo.desktop";
    const CXFilePath folder(m_target.c_str());
    for (const bool entryLeft : {true, false}) {
        for (const LeftoverRoad road : {LeftoverRoad::kGivenTarget, LeftoverRoad::kGivenTargetWithStart}) {
            SCOPED_TRACE(std::string(entryLeft ? "killed before the worker took its entry, "
                                               : "killed after the worker took its entry, ") +
                         LeftoverRoadName(road));
            SetRunningAsRootForTesting(1);
            if (!OrvaneTestFileExists(m_target)) {
                ASSERT_EQ(CXFileSystem::CopyTree(folder, CXFilePath(ORVANE_DEMO_PRODUCT_DIR), true), CXResultCode::OK);
            }
            ASSERT_TRUE(OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", folder,
                                                         CXFilePath("bin/velmar-demo")));
            ASSERT_TRUE(OrvaneTestFileExists(entry));
            OrvaneData record;
            record.m_username = "player";
            ASSERT_TRUE(record.SaveDataForPatchFilepath("com.velmar.demo", folder));
            ASSERT_EQ(CXFileSystem::DeleteTree(folder), CXResultCode::OK);
            if (!entryLeft) {
                ASSERT_EQ(unlink(entry.c_str()), 0);
            }

            SetRunningAsRootForTesting(0);
            g_escalationStage = 0;
            RunTheWorkerOnAThread();
            m_prompts.clear();
            OpenUninstallWindow(road, m_target);
            if (dynamic_cast<OrvaneWindowWelcomePage*>(m_window->GetCurrentPage())) {
                EXPECT_EQ(Send(m_window, "next-page"), CXResultCode::OK);
            }
            if (auto* page = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
                page && page->m_nextButton->IsEnabled()) {
                EXPECT_EQ(Send(m_window, "next-page"), CXResultCode::OK);
            }
            SettleThePage(30, entryLeft);
            JoinTheWorker();
            EXPECT_EQ(m_workerLines.size(), entryLeft ? 1u : 0u) << "the worker is asked only for root's entry";
            if (entryLeft) {
                auto* page = dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage());
                auto* target = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
                ASSERT_NE(page, nullptr) << "page " << m_window->m_pageIndex << ": "
                                         << (target ? S(target->m_problemText->GetText()) : std::string());
                EXPECT_EQ(S(page->m_statusText->GetText()), S(page->MakeDoneText()));
                EXPECT_EQ(m_workerCode, OrvaneWorker::kExitSucceeded);
            } else {
                auto* page = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
                ASSERT_NE(page, nullptr) << "page " << m_window->m_pageIndex;
                EXPECT_NE(S(page->m_headingText->GetText()).find("its saved settings are now removed"), std::string::npos)
                    << S(page->m_headingText->GetText());
            }
            EXPECT_TRUE(m_prompts.empty()) << S(m_prompts.front().text);
            EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
            CancelQuitCage();
            EXPECT_FALSE(OrvaneTestFileExists(entry)) << "the administrator's entry outlived its product";
            EXPECT_FALSE(OrvaneData::HasRecordForPatchFilepath("com.velmar.demo", folder)) << "the record is left";
            EXPECT_EQ(g_didedProcessExitCode, 0);
            g_didedProcessExitCode = 0;
        }
    }
}

// The user's installation of the demo product from its built-in patch, the whole road as the done page
// has it: the work, then the menu entry, then the record, the road's last write. Killed on entering
// each of its file-system calls in turn, the same road again finishes it every time, through the
// pages and with "start": each file a kill leaves is the product's and whole, and so are the entry and
// the record; another target's record stays; in the end the product is whole, the entry names it, the
// record is saved and nothing is left beside them.
class OrvaneInstallationKillTest : public OrvanePatchPageEndToEndTest {
protected:
    void SetUp() override
    {
        OrvanePatchPageEndToEndTest::SetUp();
        SetRunningAsRootForTesting(0);
        ASSERT_NO_FATAL_FAILURE(ConfigureTheDemosBuiltInInstallation(m_record));
        m_product = m_folder / "opt/Velmar Demo";
        m_entry = m_folder / "xdg/applications/com.velmar.demo.desktop";
        m_settings = m_folder / "home/.config/com.velmar.demo";
    }
    void TearDown() override
    {
        SetRunningAsRootForTesting(-1);
        OrvanePatchPageEndToEndTest::TearDown();
    }
    // The road in the killed child, as the wizard's instance runs it: a folder it makes is noted
    // first, and the note goes once the work is done there.
    int Road() const
    {
        const CXFilePath folder(m_product.c_str());
        if (!OrvaneTestFileExists(m_product) && !OrvaneInstallationFolder::MakeTarget("com.velmar.demo", folder))
            return 5;
        OrvaneTask_ApplyFilePatches task;
        task.Init(CXURI(m_record.m_patchControlURI), CXURI(m_record.m_patchDataURI));
        task.SetInstallation(true);
        if (!task.SetTaskFilepath(folder))
            return 2;
        task.StartTask();
        const Info end =
            OrvaneTestWaitFor(task, [](int32_t s) { return s == Info::STATE_SUCCEEDED || s == Info::STATE_FAILED; }, 60);
        if (end.state != Info::STATE_SUCCEEDED)
            return 1;
        OrvaneInstallationFolder::ForgetInstallation("com.velmar.demo", folder);
        if (!OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", folder, CXFilePath("bin/velmar-demo")))
            return 3;
        return m_record.SaveDataForPatchFilepath("com.velmar.demo", folder) ? 0 : 4;
    }
    // The same road again in the wizard, with "start" or through its pages: empty when it finished,
    // "refused: <why>" when it would not take the folder, else what went wrong.
    std::string RoadAgain(bool start)
    {
        OrvaneWindow::SetPageFactoryForTesting(nullptr);
        g_guiShouldStartImmediately = start;
        g_guiDefaultTarget = m_given ? CXFilePath(m_product.c_str()) : CXFilePath();
        g_didedProcessExitCode = 0;
        m_prompts.clear();
        m_window = OpenWindow();
        std::string failure;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto settle = [&] {
            CXMainTickForTesting::Tick();
            while (m_window->GetCurrentPage() && m_window->GetCurrentPage()->IsBusy() &&
                   std::chrono::steady_clock::now() < deadline) {
                CXMainTickForTesting::Tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        for (int step = 0; step < 8 && failure.empty(); ++step) {
            settle();
            OrvaneWindowPage* page = m_window->GetCurrentPage();
            if (!page || dynamic_cast<OrvaneWindowPatchPage*>(page))
                break;
            if (auto* target = dynamic_cast<OrvaneWindowTargetPage*>(page); target && !target->m_nextButton->IsEnabled())
                failure = "refused: " + S(target->m_targetField->GetText()) + ": " + S(target->m_problemText->GetText());
            else if (start)
                failure = "refused: \"start\" opened on page " + std::to_string(m_window->m_pageIndex);
            else
                (void)Send(m_window, "next-page"); // the welcome page's sheet posts it when agreed to
        }
        auto* patch = dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage());
        if (failure.empty()) {
            settle();
            if (!patch)
                failure = "no patch page";
            else if (S(patch->m_statusText->GetText()) != S(patch->MakeDoneText()))
                failure = "not done: " + S(patch->m_statusText->GetText());
            else if (!m_prompts.empty())
                failure = "asked: " + S(m_prompts.front().text);
        }
        (void)Send(m_window, "ForceClose");
        CancelQuitCage();
        g_guiShouldStartImmediately = false;
        if (failure.empty() && g_didedProcessExitCode != 0)
            failure = "exit code " + std::to_string(g_didedProcessExitCode);
        g_didedProcessExitCode = 0;
        return failure;
    }
    // The names in a folder (none when it is missing).
    static std::set<std::string> Names(const std::string& folder)
    {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            names.insert(entry.path().filename().string());
        return names;
    }
    void RunTable(bool start)
    {
        const CXFilePath folder(m_product.c_str());
        OrvaneData other;
        other.m_username = "other";
        ASSERT_TRUE(other.SaveDataForPatchFilepath("com.velmar.demo", m_folder.FilePath("Other")));
        // What the road leaves when nothing stops it.
        ASSERT_EQ(Road(), 0);
        const OrvaneTestSnapshot product = OrvaneTestTakeSnapshot(m_product);
        const std::string entryText = OrvaneTestReadFile(m_entry);
        ASSERT_NE(entryText.find("Path=" + m_product + "\n"), std::string::npos) << entryText;
        const std::set<std::string> settingsNames = Names(m_settings), applicationsNames = Names(m_folder / "xdg/applications");
        auto recordOf = [](const CXFilePath& target) {
            OrvaneData record;
            record.PeekDataForPatchFilepath("com.velmar.demo", target);
            return record;
        };
        // Damaged: a path of the product that is neither missing nor the product's own and whole (the
        // staging folder is the next run's to clear), an entry or a record other than the road's, or
        // another target's record lost.
        auto damage = [&] {
            std::string found;
            for (const auto& [path, facts] : OrvaneTestTakeSnapshot(m_product, "patcher-temp"))
                if (!product.count(path) || product.at(path) != facts)
                    found += path + " is " + facts.substr(0, 12) + "\n";
            if (OrvaneTestFileExists(m_entry) && OrvaneTestReadFile(m_entry) != entryText)
                found += "the entry is not whole\n";
            if (OrvaneData::HasRecordForPatchFilepath("com.velmar.demo", folder) && recordOf(folder) != m_record)
                found += "the record is not whole\n";
            if (recordOf(m_folder.FilePath("Other")) != other)
                found += "the other target's record changed\n";
            return found;
        };
        KillTable table;
        table.what = std::string(start ? "user's installation, the same road with \"start\"" : "user's installation, the same road through the pages") +
                     (m_given ? ", given a folder of another name" : "");
        table.lay = [&] {
            OrvaneTestRemoveTree(m_product);
            OrvaneTestRemoveTree(m_entry);
            OrvaneTestRemoveTree(m_entry + ".tmp");
            ASSERT_TRUE(OrvaneData::RemoveDataForPatchFilepath("com.velmar.demo", folder));
            for (const char* left : {"/orvane-settings.dat.tmp", "/orvane-settings.dat.abku"})
                OrvaneTestRemoveTree(m_settings + left);
        };
        table.work = [&] { return Road(); };
        table.damage = damage;
        // Killed after the record was in place, the road has done its work (a finished installation is
        // not installed again); a backup the record's replace left goes with the next read.
        table.leftWork = [&] {
            return OrvaneTestTakeSnapshot(m_product) != product || OrvaneTestReadFile(m_entry) != entryText ||
                   recordOf(folder) != m_record;
        };
        table.runAgain = [&] { return RoadAgain(start); };
        table.leftover = [&] {
            std::string left;
            if (OrvaneTestTakeSnapshot(m_product) != product)
                left += "the product is not whole\n";
            if (OrvaneTestReadFile(m_entry) != entryText)
                left += "no entry for it\n";
            if (recordOf(folder) != m_record)
                left += "no record for it\n";
            if (OrvaneInstallationFolder::WasMadeByAnInstallation("com.velmar.demo", folder))
                left += "the note of the folder it made\n";
            for (const auto& [place, names] : {std::make_pair(m_settings, settingsNames),
                                               std::make_pair(m_folder / "xdg/applications", applicationsNames)})
                for (const std::string& name : Names(place))
                    if (!names.count(name))
                        left += place + "/" + name + " is left\n";
            return left;
        };
        table.morePointsThan = 20;
        RunKillTable(table);
    }

    OrvaneData m_record;
    std::string m_product, m_entry, m_settings;
    bool m_given = false; // the road again is given the product's folder with "--target"
};

TEST_F(OrvaneInstallationKillTest, KilledAtAnyFileSystemCallTheSameRoadThroughThePagesFinishes)
{
    RunTable(false);
}

TEST_F(OrvaneInstallationKillTest, KilledAtAnyFileSystemCallTheSameRoadWithStartFinishes)
{
    RunTable(true);
}

// The same tables for a folder named otherwise than the product, given with "--target": killed just
// after the road made it, still empty, the same road again installs into that folder, as the first
// run did, and not into a folder of the product's name inside it; the road's note of the folder it
// made goes with its work.
TEST_F(OrvaneInstallationKillTest, AFolderOfAnotherNameKilledAtAnyFileSystemCallTheSameRoadGivenItFinishesThere)
{
    m_product = m_folder / "opt/My Game";
    m_given = true;
    RunTable(false);
}

TEST_F(OrvaneInstallationKillTest, AFolderOfAnotherNameKilledAtAnyFileSystemCallTheSameRoadGivenItWithStartFinishesThere)
{
    m_product = m_folder / "opt/My Game";
    m_given = true;
    RunTable(true);
}

// The administrator's installation through the worker, the worker killed right after it made the
// folder it was given (a folder of another name than the product's): the window stays and says the
// work failed, and the folder is left empty. The same road given that folder again takes it for its
// own and hands the worker that folder, not a folder of the product's name inside it; an empty folder
// no installation made still receives the product's own folder.
TEST_F(OrvaneInstallationKillTest, AFolderTheKilledWorkerMadeIsTheSameRoadsOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a user who may not write the folder above needs root";
    const std::string given = m_folder / "opt/My Game";
    const CXFilePath folder(given.c_str());
    g_escalationStage = 0;
    OrvaneElevation::SetCheckingUserForTesting(4242); // a user who may not write the folder above
    std::vector<std::string> targets;
    OrvaneWizardElevation::SetWorkerLauncherForTesting([&](const std::vector<CXString>& line) {
        for (size_t i = 0; i + 1 < line.size(); ++i)
            if (S(line[i]) == "--target")
                targets.push_back(S(line[i + 1]));
        // The worker killed right after it made its folder.
        return std::vector<CXString>{"/bin/sh", "-c", ("mkdir -p '" + targets.back() + "' && kill -KILL $$").c_str()};
    });
    for (const bool start : {false, true}) {
        SCOPED_TRACE(start ? "--target --start" : "--target, through the pages");
        OrvaneTestRemoveTree(given);
        for (int run = 0; run < 2; ++run) {
            OrvaneWindow::SetPageFactoryForTesting(nullptr);
            g_guiDefaultTarget = folder;
            g_guiShouldStartImmediately = start;
            g_didedProcessExitCode = 0;
            m_prompts.clear();
            targets.clear();
            m_window = OpenWindow();
            g_guiShouldStartImmediately = false;
            EXPECT_EQ(S(m_window->m_targetPath.AsString()), given) << "run " << run;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            auto settle = [&](bool worker) {
                CXMainTickForTesting::Tick();
                while (m_window->GetCurrentPage() &&
                       (m_window->GetCurrentPage()->IsBusy() || (worker && targets.empty())) &&
                       std::chrono::steady_clock::now() < deadline) {
                    CXMainTickForTesting::Tick();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            };
            for (int step = 0; step < 8 && !dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage()); ++step) {
                settle(false);
                if (!dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage()))
                    (void)Send(m_window, "next-page");
            }
            settle(true);
            EXPECT_EQ(targets, std::vector<std::string>{given}) << "run " << run;
            (void)Send(m_window, "ForceClose");
            CancelQuitCage();
            EXPECT_EQ(g_didedProcessExitCode, 1) << "the work failed";
            g_didedProcessExitCode = 0;
            EXPECT_TRUE(OrvaneTestFileExists(given));
            EXPECT_TRUE(OrvaneInstallationFolder::WasMadeByAnInstallation("com.velmar.demo", folder))
                << "the folder the road made and left keeps its note";
        }
    }
    OrvaneWizardElevation::SetWorkerLauncherForTesting(nullptr);
    // An empty folder that no installation noted is the user's.
    OrvaneInstallationFolder::ForgetInstallation("com.velmar.demo", folder);
    g_guiDefaultTarget = folder;
    m_window = OpenWindow();
    EXPECT_EQ(S(m_window->m_targetPath.AsString()), given + "/Velmar Demo");
    (void)Send(m_window, "ForceClose");
    CancelQuitCage();
    g_didedProcessExitCode = 0;
}

// The menu entry's place depends on who owns the product's folder, and the road ends with the folder
// gone: a root uninstall removes the entry its installation wrote, for every user or for the owner.
class OrvaneRootUninstallTest : public OrvanePatchPageEndToEndTest {
protected:
    static constexpr uid_t kUser = 4242;
    void SetUp() override
    {
        OrvanePatchPageEndToEndTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "a product root's through and through, or another user's, needs root";
        m_home = m_folder / "users/ann";
        ASSERT_EQ(mkdir((m_folder / "users").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(m_home.c_str(), 0755), 0);
        ASSERT_EQ(chown(m_home.c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0); // the user reaches their home
        SetRunningAsRootForTesting(1);
        const std::string home = m_home;
        OrvaneInstalledProduct::SetHomeOfUserForTesting([home](uid_t uid) { return uid == kUser ? home : std::string(); });
    }
    void TearDown() override
    {
        OrvaneInstalledProduct::SetHomeOfUserForTesting(nullptr);
        SetRunningAsRootForTesting(-1);
        OrvanePatchPageEndToEndTest::TearDown();
    }
    // Installs the entry for the product, everything in it owner's, then runs the uninstall road.
    void UninstallAndExpectNoEntry(uid_t owner, const std::string& entry)
    {
        ASSERT_TRUE(OrvaneTestWriteFile(m_target + "/uninstall.dat", std::string(4, '\0')));
        for (const char* path : {"", "/bin", "/bin/velmar-demo", "/levels", "/levels/level-1.txt", "/levels/level-2.txt",
                                 "/readme.txt", "/uninstall.dat"})
            ASSERT_EQ(lchown((m_target + path).c_str(), owner, owner), 0) << path;
        ASSERT_TRUE(OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", CXFilePath(m_target.c_str()),
                                                     CXFilePath("bin/velmar-demo")));
        ASSERT_TRUE(OrvaneTestFileExists(entry)) << "the installation's entry";

        g_bIsUninstall = true;
        g_escalationStage = 2; // the copy's own stage
        // Root works in a user's folder only for that user (sudo run by them, in their login session).
        if (owner != 0)
            setenv("SUDO_UID", std::to_string(owner).c_str(), 1);
        const CXTestLoginSession login(owner != 0 ? CXTestLoginSession::SessionGroup(owner) : CXTestLoginSession::CurrentGroup());
        CX_ASSERT_LOGIN_SESSION(login);
        OrvaneWindowPatchPage* page = RunToTheEnd();
        unsetenv("SUDO_UID");
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(page->IsBusy());
        EXPECT_TRUE(m_prompts.empty()) << S(m_prompts.front().text);
        EXPECT_EQ(S(page->m_statusText->GetText()), S(page->MakeDoneText()));
        EXPECT_FALSE(OrvaneTestFileExists(m_target));
        EXPECT_FALSE(OrvaneTestFileExists(entry)) << "the entry outlived its product";
    }

    std::string m_home;
};

TEST_F(OrvaneRootUninstallTest, TheEntryOfAProductRootsThroughAndThroughGoes)
{
    UninstallAndExpectNoEntry(0, m_folder / "system/applications/com.velmar.demo.desktop");
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId("com.velmar.demo"));
}

TEST_F(OrvaneRootUninstallTest, TheEntryOfAProductInAUsersFolderGoes)
{
    UninstallAndExpectNoEntry(kUser, m_home + "/.local/share/applications/com.velmar.demo.desktop");
}

// ---- The whole online road: target, account, stream, patch lookup, elevation, patch ----

class OrvaneOnlineRoadTest : public OrvaneWebPageTest {
protected:
    void SetUp() override
    {
        OrvaneWebPageTest::SetUp();
        SetRunningAsRootForTesting(1); // the direct-start road
        OrvaneWizardElevation::SetLauncherForTesting([](const std::vector<CXString>&) { return -1; });
    }
    void TearDown() override
    {
        OrvaneWizardElevation::SetLauncherForTesting(nullptr);
        SetRunningAsRootForTesting(-1);
        OrvaneElevation::SetCheckingUserForTesting(-1);
        OrvaneWebPageTest::TearDown();
    }
    // Presses the current page's Next once it is idle; true once the patch page is reached.
    bool StepToThePatchPage()
    {
        for (int step = 0; step < 8; ++step) {
            if (!TickUntil([this] { return !IsAlive(m_window) || !m_window->GetCurrentPage() || !m_window->GetCurrentPage()->IsBusy(); }))
                return false;
            if (!IsAlive(m_window) || !m_prompts.empty())
                return false;
            OrvaneWindowPage* page = m_window->GetCurrentPage();
            if (dynamic_cast<OrvaneWindowPatchPage*>(page))
                return true;
            if (auto* target = dynamic_cast<OrvaneWindowTargetPage*>(page))
                Click(target, target->m_nextButton);
            else if (auto* account = dynamic_cast<OrvaneWindowAccountPage*>(page)) {
                account->m_usernameField->SetText("ann");
                account->m_passwordField->SetText("pw");
                (void)Send(account, "UIEditTextControl::text-changed");
                Click(account, account->m_nextButton);
            } else if (auto* stream = dynamic_cast<OrvaneWindowStreamPage*>(page))
                Click(stream, stream->m_nextButton);
            else if (auto* check = dynamic_cast<OrvaneWindowCheckPatchPage*>(page))
                Click(check, check->m_nextButton);
            else
                return false;
            TickFor(3);
        }
        return false;
    }
};

TEST_F(OrvaneOnlineRoadTest, AnOnlinePatchRunsFromTheAccountToTheNewBuild)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's road needs root";
    ConfigureOnline();
    const std::string oldTool = OrvaneTestReadFile(m_product + "/bin/tool");
    const std::string newTool = oldTool + "echo two\n";
    const std::string extra = "new file\n";
    const std::string data = ZLibCompress(
        DataRecord(extra, MD5(extra)) +
        DataRecord(CopyRecord(static_cast<uint32_t>(oldTool.size())) + ReplaceRecord(0, "echo two\n"), MD5(newTool)));
    const std::string control =
        "datafilesize " + std::to_string(data.size()) + "\ndatafilechecksum \"" + MD5(data) +
        "\"\norvane-version 1\npatch-operations {\n"
        "  op {\n    command create-file\n    destination-filepath \"bin/extra.txt\"\n"
        "    destination-permissions \"posix:rw-r--r--\"\n    destination-checksum \"" + MD5(extra) + "\"\n  }\n"
        "  op {\n    command edit-file\n    source-filepath \"bin/tool\"\n    source-checksum \"" + MD5(oldTool) +
        "\"\n    destination-filepath \"bin/tool\"\n    destination-permissions \"posix:rwxr-xr-x\"\n"
        "    destination-checksum \"" + MD5(newTool) + "\"\n  }\n}\n";
    const std::string base = "https://" + m_service.GetHost();
    m_service.SetAnswer("/streams/velmarstreamcheck.php", 200, "good 1\nstream \"live Live\"\ndefault-stream live\n");
    m_service.SetAnswer("/streams/getstreamfile.php", 200,
                        "good 1\npatch-control-file \"" + base + "/files/control.txt\"\npatch-data-file \"" + base +
                            "/files/patch.bin\"\ndescription \"Version two\"\n");
    m_service.SetAnswer("/files/control.txt", 200, control);
    m_service.SetAnswer("/files/patch.bin", 200, data);

    m_window = OpenWindow();
    ASSERT_EQ(S(m_window->m_targetPath.AsString()), m_product);
    ASSERT_TRUE(StepToThePatchPage()) << (m_prompts.empty() ? std::string("no prompt") : S(m_prompts[0].text));
    auto* page = dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    CXMainTickForTesting::Tick(); // the queued start
    EXPECT_TRUE(TickUntil([page] { return !page->IsBusy(); }));
    EXPECT_EQ(S(page->m_statusText->GetText()), S(page->MakeDoneText()));
    EXPECT_TRUE(m_prompts.empty()) << S(m_prompts.front().text);
    EXPECT_EQ(OrvaneTestReadFile(m_product + "/bin/tool"), newTool);
    EXPECT_EQ(OrvaneTestReadFile(m_product + "/bin/extra.txt"), extra);

    // The record a later run reads, written once the work is done (as the window goes): account,
    // stream and both addresses.
    EXPECT_EQ(Send(m_window, "ForceClose"), CXResultCode::OK);
    m_window = nullptr;
    CancelQuitCage();
    OrvaneData record;
    record.LoadDataForPatchFilepath("com.example.product", CXFilePath(m_product.c_str()));
    EXPECT_EQ(S(record.m_username), "ann");
    EXPECT_EQ(S(record.m_streamId), "live");
    EXPECT_EQ(S(record.m_patchDataURI), base + "/files/patch.bin");
}

// Every page's row puts the way on (Continue, Install, Sign In, Cancel, Quit...) in one frame and the
// way back (Go Back, Try Again) in another, the same on every page and in every state of the work
// page, with the demo's German titles (some wider than the row's 100 points, and the work page's
// hidden Install button titled as it is before the work starts).
TEST_F(OrvanePatchPageTest, EveryPageKeepsItsButtonsInTheSameFrames)
{
    CXLocalisedStringLoadPairs(
        nullptr, {{"$orvane_welcome_next", "Weiter"},           {"$orvane_target_next", "Weiter"},
                  {"$orvane_target_change_targets", "Anderer Ordner ..."},
                  {"$orvane_account_next", "Anmelden"},         {"$orvane_account_back", "Zurück"},
                  {"$orvane_stream_next", "Weiter"},            {"$orvane_stream_back", "Zurück"},
                  {"$orvane_stream_change_stream", "Anderer Kanal ..."},
                  {"$orvane_check_install", "Installieren"},    {"$orvane_check_apply_patch", "Aktualisieren"},
                  {"$orvane_check_back", "Zurück"},             {"$orvane_install", "Installieren"},
                  {"$orvane_waiting", "Bitte warten ..."},      {"$orvane_not_configured", "Nicht eingerichtet"},
                  {"$orvane_cancel", "Abbrechen"},              {"$orvane_exit", "Beenden"},
                  {"$orvane_back", "Zurück"},                   {"$orvane_retry", "Erneut versuchen"}});
    std::set<std::string> wayOn = {"Weiter", "Anmelden", "Installieren", "Aktualisieren", "Bitte warten ...",
                                   "Abbrechen", "Beenden"};
    std::set<std::string> wayBack = {"Zurück"};
    struct Seen {
        std::string where;
        Box2i frame;
    };
    std::vector<Seen> on, back;
    // The visible buttons of the way on and the way back of a page as it is now.
    auto Read = [&](UIElement* page, const std::string& where) {
        int found = 0;
        for (UIElement* child = page->GetFirstChild(); child; child = child->GetNextSibling()) {
            auto* button = dynamic_cast<UIPushButton*>(child);
            if (!button || !button->GetVisibility())
                continue;
            const std::string title = S(button->GetTitle());
            if (wayOn.count(title))
                on.push_back({where + " " + title, button->GetBox()}), ++found;
            else if (wayBack.count(title))
                back.push_back({where + " " + title, button->GetBox()}), ++found;
        }
        EXPECT_GT(found, 0) << where << ": no button of the row";
    };
    auto Page = [&](OrvaneWindowPage* page, const std::string& where) {
        page->SetBounds(77, 0, 550, 260, UIElement::kAlignNear, UIElement::kAlignNear);
        page->Init();
        m_window->AddChild(page);
        Read(page, where);
        page->Kill();
    };
    m_window->m_bIsInstallation = true;
    Page(new OrvaneWindowWelcomePage(m_window), "welcome");
    Page(new OrvaneWindowTargetPage(m_window), "target");
    Page(new OrvaneWindowCheckPatchPage(m_window), "check (installation)");
    m_window->m_bIsInstallation = false;
    Page(new OrvaneWindowAccountPage(m_window), "account");
    Page(new OrvaneWindowStreamPage(m_window), "stream");
    Page(new OrvaneWindowCheckPatchPage(m_window), "check (patch)");

    // The work page through its states: ready, at work, a question, done, failed (made afresh, in the
    // titles above).
    m_page->Kill();
    m_page = new OrvaneWindowPatchPage(m_window);
    m_page->SetBounds(77, 0, 550, 260, UIElement::kAlignNear, UIElement::kAlignNear);
    m_page->Init();
    m_window->AddChild(m_page);
    CXWorkerHost::GetSingleton()->WaitOnTasks(m_page);
    ScriptedTask* task = Give();
    const struct {
        const char* name;
        int32_t state;
    } states[] = {{"ready", Info::STATE_READY},
                  {"at work", Info::STATE_PROGRESS},
                  {"question", Info::STATE_RETRY_QUESTION},
                  {"done", Info::STATE_SUCCEEDED}};
    for (const auto& row : states) {
        Step(task, row.state, 0.5f);
        // The question's default, Try Again, is its way on; Cancel steps aside to the way back.
        const bool question = row.state == Info::STATE_RETRY_QUESTION;
        if (question) {
            wayOn = {"Erneut versuchen"};
            wayBack = {"Abbrechen"};
        }
        Read(m_page, std::string("work page ") + row.name);
        if (question) {
            wayOn = {"Abbrechen", "Beenden"};
            wayBack = {"Zurück"};
        }
    }
    task = Give();
    Step(task, Info::STATE_FAILED, 1.0f);
    Read(m_page, "work page failed");

    ASSERT_FALSE(on.empty());
    ASSERT_FALSE(back.empty());
    for (const Seen& seen : on)
        EXPECT_EQ(seen.frame, on.front().frame) << seen.where << " (" << seen.frame.left << "-" << seen.frame.right
                                                << ") is not where " << on.front().where << " is ("
                                                << on.front().frame.left << "-" << on.front().frame.right << ")";
    for (const Seen& seen : back)
        EXPECT_EQ(seen.frame, back.front().frame) << seen.where << " (" << seen.frame.left << "-" << seen.frame.right
                                                  << ") is not where " << back.front().where << " is ("
                                                  << back.front().frame.left << "-" << back.front().frame.right << ")";
    EXPECT_GE(back.front().frame.right, on.front().frame.left - 20) << "the way back beside the way on";
    EXPECT_EQ(on.front().frame.right, 550 - 77 - 24);
}
