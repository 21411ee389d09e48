#include "app/OrvaneWizardTestFixture.h"

#include "app/OrvaneData.h"
#include "app/OrvaneSettingsFile.h"
#include "app/OrvaneWindowConfiguration.h"
#include "app/OrvaneWindowPatchPage.h"
#include "app/OrvaneWindowTargetPage.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "platform/posix/CXPlatformGlue.h"
#include "widgets/UICageStaticText.h"
#include "platform/qt/NSButtonCage.h"
#include "widgets/TextPromptSheet.h"
#include "widgets/UIPushButton.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <system_error>
#include <thread>

namespace {

struct SequenceRow {
    const char* name;
    const char* config;
    bool uninstall;
    bool setStream;
    bool start;
    bool target;
    // The first page, then every page "next-page" reaches until the window closes.
    std::vector<int> pages;
};

class OrvaneWindowSequenceTest : public OrvaneWizardTest, public ::testing::WithParamInterface<SequenceRow> {};

TEST_P(OrvaneWindowSequenceTest, FirstPageAndForwardSteps)
{
    const SequenceRow& row = GetParam();
    Configure(row.config);
    g_bIsUninstall = row.uninstall;
    g_bShouldSetPatchStreamOnly = row.setStream;
    g_guiShouldStartImmediately = row.start;
    if (row.target) {
        // An existing folder the desktop does not know: only "--target" names it.
        g_guiDefaultTarget = m_folder.FilePath("home");
    }
    OrvaneWindow* window = OpenWindow();
    std::vector<int> seen;
    while (IsAlive(window) && seen.size() < 10) {
        seen.push_back(window->m_pageIndex);
        EXPECT_EQ(Send(window, "next-page"), CXResultCode::OK);
    }
    EXPECT_FALSE(IsAlive(window)) << "stepping past the last page closes the window";
    EXPECT_EQ(seen, row.pages);
}

const SequenceRow kSequenceRows[] = {
    {"OnlinePatch", kOnlineConfig, false, false, false, false, {1, 2, 3, 4, 5}},
    {"BuiltInPatch", kBuiltInConfig, false, false, false, false, {1, 4, 5}},
    {"Installation", kInstallConfig, false, false, false, false, {0, 1, 4, 5}},
    {"Uninstall", kOnlineConfig, true, false, false, false, {0, 1, 5}},
    {"SetStream", kOnlineConfig, false, true, false, false, {1, 2, 3}},
    {"StartWithTarget", kOnlineConfig, false, false, true, true, {5}},
    {"StartWithoutTarget", kOnlineConfig, false, false, true, false, {1, 2, 3, 4, 5}},
    {"StartInSetStreamModeNeverPatches", kOnlineConfig, false, true, true, true, {1, 2, 3}},
    {"StartUninstall", kOnlineConfig, true, false, true, true, {5}},
};

INSTANTIATE_TEST_SUITE_P(Modes, OrvaneWindowSequenceTest, ::testing::ValuesIn(kSequenceRows),
                         [](const ::testing::TestParamInfo<SequenceRow>& info) { return std::string(info.param.name); });

TEST_F(OrvaneWizardTest, PrevPageClosesBeforeTheFirstPageAndIsNotTheWindowsOnPageZero)
{
    Configure(kOnlineConfig);
    OrvaneWindow* window = OpenWindow();
    ASSERT_EQ(window->m_pageIndex, 1);
    EXPECT_EQ(Send(window, "prev-page"), CXResultCode::OK);
    EXPECT_FALSE(IsAlive(window));

    Configure(kInstallConfig);
    window = OpenWindow();
    ASSERT_EQ(window->m_pageIndex, 0);
    EXPECT_EQ(Send(window, "prev-page"), CXResultCode::NotImplemented);
    EXPECT_TRUE(IsAlive(window));
    EXPECT_EQ(window->m_pageIndex, 0);
}

TEST_F(OrvaneWizardTest, TheProgramMakesEveryPageKindOfTheSequence)
{
    OrvaneWindow::SetPageFactoryForTesting(nullptr);
    for (int32_t index = OrvaneWindow::kWelcomePage; index <= OrvaneWindow::kPatchPage; ++index)
        EXPECT_TRUE(OrvaneWindow::HasPageKind(index)) << "page " << index;
    EXPECT_FALSE(OrvaneWindow::HasPageKind(OrvaneWindow::kPatchPage + 1));
}

TEST_F(OrvaneWizardTest, APageMessagePostedByAPageThatDiedIsDropped)
{
    Configure(kOnlineConfig);
    OrvaneWindow* window = OpenWindow();
    ASSERT_EQ(window->m_pageIndex, 1);
    window->GetCurrentPage()->PostPageMessage(true, OrvaneShownBy::kPerson);
    window->SetPageIndex(3); // kills the page that posted
    CXMainTickForTesting::Tick();
    CXMainTickForTesting::Tick();
    EXPECT_EQ(window->m_pageIndex, 3);

    // A live page's message arrives at the next tick and moves the window on.
    window->GetCurrentPage()->PostPageMessage(true, OrvaneShownBy::kPerson);
    EXPECT_EQ(window->m_pageIndex, 3);
    CXMainTickForTesting::Tick();
    EXPECT_EQ(window->m_pageIndex, 4);

    // Closed before the tick: nothing arrives anywhere.
    window->GetCurrentPage()->PostPageMessage(true, OrvaneShownBy::kPerson);
    EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK);
    CXMainTickForTesting::Tick();
    EXPECT_FALSE(IsAlive(window));
}

TEST_F(OrvaneWizardTest, ClosingABusyPageAsks)
{
    Configure(kOnlineConfig);
    m_busyPages = true;

    // "Continue Patching" keeps the window and withdraws a pending quit.
    OrvaneWindow* window = OpenWindow();
    window->SetPageIndex(OrvaneWindow::kPatchPage);
    QuitCage();
    EXPECT_EQ(window->SendClose(), CXResultCode::Cancelled);
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text), "Cancel patch attempt and revert changes?");
    ASSERT_EQ(m_prompts[0].buttons.size(), 2u);
    EXPECT_EQ(S(m_prompts[0].buttons[0]), "Quit");
    EXPECT_EQ(S(m_prompts[0].buttons[1]), "Continue Patching");
    EXPECT_TRUE(m_prompts[0].secondIsDefault) << "Return must not quit";
    EXPECT_TRUE(IsAlive(window));
    OrvanePrompt::Answer(m_prompts[0], 1);
    EXPECT_TRUE(IsAlive(window));
    EXPECT_FALSE(g_bHasUserRequestedQuit);

    // "Quit" closes it through "ForceClose".
    EXPECT_EQ(window->SendClose(), CXResultCode::Cancelled);
    ASSERT_EQ(m_prompts.size(), 2u);
    OrvanePrompt::Answer(m_prompts[1], 0);
    EXPECT_FALSE(IsAlive(window));

    // After the elevation handed the work on, closing asks nothing.
    window = OpenWindow();
    OrvaneWindow::SetDidEscalateAndIsNowQuitting(true);
    EXPECT_EQ(window->SendClose(), CXResultCode::OK);
    EXPECT_EQ(m_prompts.size(), 2u);
    EXPECT_FALSE(IsAlive(window));
}

// The close question names what would stop on each road: only a request to the service before the
// patch page, the installation, the removal or the update on it.
struct CloseQuestionRow {
    const char* name;
    const char* config;
    bool uninstall;
    int32_t page;
    const char* question;
    const char* goOn;
};

class OrvaneCloseQuestionTest : public OrvaneWizardTest, public ::testing::WithParamInterface<CloseQuestionRow> {};

TEST_P(OrvaneCloseQuestionTest, SaysWhatWouldStop)
{
    const CloseQuestionRow& row = GetParam();
    Configure(row.config);
    g_bIsUninstall = row.uninstall;
    m_busyPages = true;
    OrvaneWindow* window = OpenWindow();
    window->SetPageIndex(row.page);
    EXPECT_EQ(window->SendClose(), CXResultCode::Cancelled);
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text), row.question);
    ASSERT_EQ(m_prompts[0].buttons.size(), 2u);
    EXPECT_EQ(S(m_prompts[0].buttons[0]), "Quit");
    EXPECT_EQ(S(m_prompts[0].buttons[1]), row.goOn);
    OrvanePrompt::Answer(m_prompts[0], 1);
    EXPECT_TRUE(IsAlive(window));
}

const CloseQuestionRow kCloseQuestionRows[] = {
    {"SigningIn", kOnlineConfig, false, OrvaneWindow::kAccountPage, "Stop and quit? Nothing has been changed yet.",
     "Keep Waiting"},
    {"LookingForThePatch", kOnlineConfig, false, OrvaneWindow::kCheckPatchPage,
     "Stop and quit? Nothing has been changed yet.", "Keep Waiting"},
    {"Updating", kOnlineConfig, false, OrvaneWindow::kPatchPage, "Cancel patch attempt and revert changes?",
     "Continue Patching"},
    {"Installing", kInstallConfig, false, OrvaneWindow::kPatchPage,
     "Cancel the installation and remove what it installed?", "Continue Installing"},
    {"Removing", kOnlineConfig, true, OrvaneWindow::kPatchPage, "Stop removing the product?", "Continue Removing"},
};

INSTANTIATE_TEST_SUITE_P(Roads, OrvaneCloseQuestionTest, ::testing::ValuesIn(kCloseQuestionRows),
                         [](const ::testing::TestParamInfo<CloseQuestionRow>& info) { return std::string(info.param.name); });

// The close question as the program shows it: Return and Escape go on, Quit takes a click.
TEST_F(OrvaneWizardTest, TheCloseQuestionsKeysGoOn)
{
    Configure(kOnlineConfig);
    m_busyPages = true;
    OrvaneWindow* window = OpenWindow();
    window->SetVisibility(true);
    window->SetPageIndex(OrvaneWindow::kPatchPage);
    OrvanePrompt::SetPresenterForTesting({});
    EXPECT_EQ(window->SendClose(), CXResultCode::Cancelled);
    auto* sheet = dynamic_cast<TextPromptSheet*>(CXUIWindow::GetFrontWindow(false));
    ASSERT_NE(sheet, nullptr) << "no close question";
    // The default, going on, sits at the right end of the row, as on every other sheet; Quit beside it.
    UIPushButton* quitButton = sheet->GetButton(1);
    UIPushButton* goOnButton = sheet->GetButton(0);
    EXPECT_EQ(S(quitButton->GetTitle()), "Quit");
    EXPECT_EQ(S(goOnButton->GetTitle()), "Continue Patching");
    int quitLeft, top, quitRight, bottom, goOnLeft, goOnRight;
    quitButton->GetRequestedBounds(quitLeft, top, quitRight, bottom);
    goOnButton->GetRequestedBounds(goOnLeft, top, goOnRight, bottom);
    EXPECT_LT(quitLeft, goOnLeft) << "the default is not at the right end";
    NSButtonCage* quit = quitButton->GetNativeButton();
    NSButtonCage* goOn = goOnButton->GetNativeButton();
    ASSERT_TRUE(quit && goOn);
    EXPECT_FALSE(quit->TypeKeyEquivalentForTesting("\r"));
    EXPECT_FALSE(quit->TypeKeyEquivalentForTesting("\x1b"));
    EXPECT_TRUE(goOn->TypeKeyEquivalentForTesting("\r"));
    CXMainTickForTesting::Tick();
    EXPECT_TRUE(IsAlive(window)) << "Return quit";
    EXPECT_FALSE(g_bHasUserRequestedQuit);
}

// A page opens with the keyboard on its default button, and the focus drawn: Space and Return go where
// the user sees.
TEST_F(OrvaneWizardTest, EachPageOpensWithItsDefaultButtonFocused)
{
    Configure(kInstallConfig);
    OrvaneWindow::SetPageFactoryForTesting(nullptr);
    OrvaneWindow* window = OpenWindow();
    window->SetVisibility(true);
    for (int32_t index : {OrvaneWindow::kWelcomePage, OrvaneWindow::kTargetPage}) {
        window->SetPageIndex(index);
        auto* button = dynamic_cast<UIPushButton*>(window->GetKeyboardFocus());
        ASSERT_NE(button, nullptr) << "page " << index << ": no button has the keyboard";
        EXPECT_EQ(button->GetPushButtonMode(), UIPushButton::kModeDefault) << "page " << index;
        EXPECT_TRUE(window->GetPlatformWindow()->IsShowingKeyboardFocusForTesting()) << "page " << index;
    }
}

// Whatever a page shows, some control it can use has the keyboard, its focus drawn: where the way on
// cannot be taken (a folder that cannot take the product, a lookup still running or refused), the
// next button that can be used has it, so that Tab, Space and a reader start from a control that is
// there. Titles are the texts' keys: no texts are loaded.
struct FocusRow {
    const char* name;
    const char* config;
    bool uninstall;
    enum Before { kNothing, kProductInstalled, kDefaultFolderTaken } before;
    int32_t page;
    bool untilPrompt; // the page is looked at once it has shown a message; else as it opens
    const char* focused;  // the title of the button with the keyboard
};

class OrvanePageFocusTest : public OrvaneWizardTest, public ::testing::WithParamInterface<FocusRow> {};

TEST_P(OrvanePageFocusTest, AUsableControlHasTheKeyboard)
{
    const FocusRow& row = GetParam();
    Configure(row.config);
    g_bIsUninstall = row.uninstall;
    if (row.before == FocusRow::kProductInstalled)
        (void)InstallProduct("com.example.product", true);
    if (row.before == FocusRow::kDefaultFolderTaken) {
        mkdir((m_folder / "opt/Product").c_str(), 0755);
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "opt/Product/notes.txt", "mine"));
    }
    OrvaneWindow::SetPageFactoryForTesting(nullptr);
    OrvaneWindow* window = OpenWindow();
    window->SetVisibility(true);
    window->SetPageIndex(row.page);
    ASSERT_EQ(window->m_pageIndex, row.page);
    for (int i = 0; row.untilPrompt && m_prompts.empty() && i < 2000; ++i) {
        CXMainTickForTesting::Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(m_prompts.empty(), !row.untilPrompt);
    auto* button = dynamic_cast<UIPushButton*>(window->GetKeyboardFocus());
    ASSERT_NE(button, nullptr) << "no button has the keyboard";
    EXPECT_EQ(button->GetParent(), window->GetCurrentPage());
    EXPECT_TRUE(button->GetVisibility());
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_EQ(S(button->GetTitle()), row.focused);
    EXPECT_TRUE(window->GetPlatformWindow()->IsShowingKeyboardFocusForTesting());
}

const FocusRow kFocusRows[] = {
    {"Welcome", kInstallConfig, false, FocusRow::kNothing, OrvaneWindow::kWelcomePage, false, "$orvane_welcome_next"},
    {"TargetThatTakesTheInstallation", kInstallConfig, false, FocusRow::kNothing, OrvaneWindow::kTargetPage, false,
     "$orvane_target_next"},
    {"TargetTakenByAnotherFolder", kInstallConfig, false, FocusRow::kDefaultFolderTaken, OrvaneWindow::kTargetPage,
     false, "$orvane_target_change_targets"},
    {"NoProductToPatch", kOnlineConfig, false, FocusRow::kNothing, OrvaneWindow::kTargetPage, false,
     "$orvane_target_change_targets"},
    {"ProductToRemove", kOnlineConfig, true, FocusRow::kProductInstalled, OrvaneWindow::kTargetPage, false,
     "Cancel"},
    {"LookingForThePatch", kBuiltInConfig, false, FocusRow::kProductInstalled, OrvaneWindow::kCheckPatchPage, false,
     "$orvane_check_back"},
    {"PatchDoesNotFit", kBuiltInConfig, false, FocusRow::kProductInstalled, OrvaneWindow::kCheckPatchPage, true,
     "$orvane_check_back"},
    {"PatchPageBeforeItsStart", kOnlineConfig, false, FocusRow::kProductInstalled, OrvaneWindow::kPatchPage, false,
     "$orvane_cancel"},
    {"PatchRefused", kOnlineConfig, false, FocusRow::kProductInstalled, OrvaneWindow::kPatchPage, true,
     "$orvane_cancel"},
};

INSTANTIATE_TEST_SUITE_P(PagesAndStates, OrvanePageFocusTest, ::testing::ValuesIn(kFocusRows),
                         [](const ::testing::TestParamInfo<FocusRow>& info) { return std::string(info.param.name); });

TEST_F(OrvaneWizardTest, AnIdlePageClosesWithoutAQuestion)
{
    Configure(kOnlineConfig);
    OrvaneWindow* window = OpenWindow();
    EXPECT_EQ(window->SendClose(), CXResultCode::OK);
    EXPECT_TRUE(m_prompts.empty());
    EXPECT_FALSE(IsAlive(window));
}

TEST_F(OrvaneWizardTest, ADamagedConfigurationSaysSoAndQuitsWhenDismissed)
{
    Configure("");
    OrvaneWindow* window = OpenWindow();
    ASSERT_EQ(m_prompts.size(), 1u);
    EXPECT_EQ(S(m_prompts[0].text),
              "This application is damaged. Please redownload it. (data/patch-config.txt names no usable "
              "\"application-bundle-id\")");
    // Only the box, as a window of its own: the wizard's window with its icon and no page is gone.
    EXPECT_EQ(m_prompts[0].parent, nullptr);
    EXPECT_FALSE(IsAlive(window));
    CancelQuitCage(); // no window is left under the recorded box
    g_didedProcessExitCode = 0;
    testing::internal::CaptureStderr();
    OrvanePrompt::Answer(m_prompts[0], 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_bHasUserRequestedQuit);
    EXPECT_EQ(g_didedProcessExitCode, 1) << "a damaged program did no work";
    EXPECT_NE(said.find(std::string(GetProgramName()) + ": " + S(m_prompts[0].text) + "\n"), std::string::npos) << said;
    g_didedProcessExitCode = 0;
}

struct KillRow {
    const char* name;
    bool target;
    bool launchFlag;
    bool succeeded;
    bool targetExists;
    bool saved;
    bool launched;
};

class OrvaneWindowKillTest : public OrvaneWizardTest, public ::testing::WithParamInterface<KillRow> {};

TEST_P(OrvaneWindowKillTest, SavesQuitsAndLaunchesOnlyWhenEverythingHolds)
{
    const KillRow& row = GetParam();
    Configure(kOnlineConfig);
    std::string target = m_folder / "target";
    if (row.targetExists)
        mkdir(target.c_str(), 0755);
    if (row.target)
        g_guiDefaultTarget = CXFilePath(target.c_str());
    OrvaneWindow* window = OpenWindow();
    window->m_patchData.m_username = "someone";
    window->SetTaskSucceeded(row.succeeded);
    g_bShouldLaunchTargetOnExit = row.launchFlag;
    window->SetVisibility(true);
    EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK);
    EXPECT_FALSE(IsAlive(window));
    EXPECT_TRUE(g_bHasUserRequestedQuit) << "the last window starts the quit";

    OrvaneData record;
    record.LoadDataForPatchFilepath("com.example.product", CXFilePath(target.c_str()));
    EXPECT_EQ(S(record.m_username), row.saved ? "someone" : "");
    ASSERT_EQ(m_spawned.size(), row.launched ? 1u : 0u);
    if (row.launched) {
        EXPECT_NE(m_spawned[0].find("file://" + target), std::string::npos) << m_spawned[0];
    }
}

const KillRow kKillRows[] = {
    {"NoTarget", false, true, true, true, false, false},
    {"TargetWithoutLaunchFlag", true, false, true, true, true, false},
    {"LaunchWithoutSuccess", true, true, false, true, false, false}, // a road that did nothing writes no record
    {"LaunchOfAMissingTarget", true, true, true, false, true, false},
    {"LaunchAfterSuccess", true, true, true, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneWindowKillTest, ::testing::ValuesIn(kKillRows),
                         [](const ::testing::TestParamInfo<KillRow>& info) { return std::string(info.param.name); });

// The product opened at the end: its program when the anchor file is one inside the folder, else the
// folder itself.
TEST_F(OrvaneWizardTest, TheProductIsStartedByItsProgramOrElseItsFolderIsOpened)
{
    const std::string target = m_folder / "Product";
    mkdir(target.c_str(), 0755);
    mkdir((target + "/bin").c_str(), 0755);
    OrvaneTestWriteFile(target + "/bin/game", "#!/bin/sh\n");
    OrvaneTestWriteFile(target + "/bin/data", "data");
    chmod((target + "/bin/game").c_str(), 0755);
    OrvaneTestWriteFile(m_folder / "outside", "#!/bin/sh\n");
    chmod((m_folder / "outside").c_str(), 0755);
    (void)!symlink((m_folder / "outside").c_str(), (target + "/bin/link").c_str());
    struct Case {
        const char* anchor;
        std::string expected;
    } cases[] = {
        {"bin/game", target + "/bin/game "},
        {"bin/data", "xdg-open file://" + target + " "},   // not a program
        {"bin/link", "xdg-open file://" + target + " "},   // leads out of the folder
        {"../outside", "xdg-open file://" + target + " "}, // the same
        {"bin/missing", "xdg-open file://" + target + " "},
        {"", "xdg-open file://" + target + " "},
    };
    for (const Case& c : cases) {
        m_spawned.clear();
        EXPECT_TRUE(OrvaneWindow::LaunchProduct(CXFilePath(target.c_str()), CXFilePath(c.anchor)).IsOK()) << c.anchor;
        ASSERT_EQ(m_spawned.size(), 1u) << c.anchor;
        EXPECT_EQ(m_spawned[0], c.expected) << c.anchor;
    }
}

TEST_F(OrvaneWizardTest, AnotherVisibleWindowKeepsTheProgramRunning)
{
    Configure(kOnlineConfig);
    OrvaneWindow* first = OpenWindow();
    OrvaneWindow* second = OpenWindow();
    first->SetVisibility(true);
    second->SetVisibility(true);
    EXPECT_EQ(Send(second, "ForceClose"), CXResultCode::OK);
    EXPECT_FALSE(g_bHasUserRequestedQuit);
    EXPECT_EQ(Send(first, "ForceClose"), CXResultCode::OK);
    EXPECT_TRUE(g_bHasUserRequestedQuit);
}

TEST_F(OrvaneWizardTest, TheProposedTarget)
{
    // Installing: the default folder plus the installation folder's name...
    Configure(kInstallConfig);
    OrvaneWindow* window = OpenWindow();
    EXPECT_EQ(S(window->m_targetPath.AsString()), m_folder / "opt/Product");
    EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK);

    // ...but never one that holds anything else.
    mkdir((m_folder / "opt/Product").c_str(), 0755);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "opt/Product/notes.txt", "mine"));
    window = OpenWindow();
    EXPECT_FALSE(window->m_targetPath);
    EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK);

    // Patching: the product the desktop entry names; none without an entry.
    Configure(kOnlineConfig);
    window = OpenWindow();
    EXPECT_FALSE(window->m_targetPath);
    EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK);
    std::string product = InstallProduct("com.example.product", false);
    window = OpenWindow();
    EXPECT_EQ(S(window->m_targetPath.AsString()), product);
    EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK);

    // Uninstalling: only an installed product with its anchor file and its removal list.
    g_bIsUninstall = true;
    window = OpenWindow();
    EXPECT_FALSE(window->m_targetPath) << "no uninstall.dat";
    EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK);
    InstallProduct("com.example.product", true);
    window = OpenWindow();
    EXPECT_EQ(S(window->m_targetPath.AsString()), product);
    EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK);
    unlink((product + "/bin/tool").c_str());
    window = OpenWindow();
    EXPECT_FALSE(window->m_targetPath) << "no anchor file";
}

TEST_F(OrvaneWizardTest, ChangingTheTargetReloadsItsRecordAndKeepsTheBuiltInAddresses)
{
    Configure(kBuiltInConfig);
    OrvaneData saved;
    saved.m_username = "alice";
    saved.m_patchControlURI = "https://example.com/other.txt";
    ASSERT_TRUE(saved.SaveDataForPatchFilepath("com.example.product", m_folder.FilePath("a")));
    OrvaneWindow* window = OpenWindow();
    window->m_patchData.m_username = "bob";
    EXPECT_TRUE(window->SetFilePath(m_folder.FilePath("a"), true));
    EXPECT_EQ(S(window->m_patchData.m_username), "alice");
    EXPECT_EQ(S(window->m_patchData.m_patchControlURI), S(GetDataFilePath("control.txt").AsFileURIString()));
    // The same path again changes nothing.
    window->m_patchData.m_username = "carol";
    window->SetFilePath(m_folder.FilePath("a"), true);
    EXPECT_EQ(S(window->m_patchData.m_username), "carol");
}

// A target's record stays only while there is something there: a successful uninstall takes it, and
// an installation that did not happen leaves none for a folder that had none. An instance that
// handed its work on leaves the record to the one that does it. A road that did nothing (refused,
// cancelled, left on its first page) writes none, whether or not a record was there.
TEST_F(OrvaneWizardTest, TheRecordOfATargetStaysOnlyWhileThereIsSomethingThere)
{
    enum Road { kPatch, kStream };
    struct {
        const char* name;
        const char* config;
        bool uninstall;
        bool hadRecord;
        bool succeeded;
        bool handedOver;
        bool recordAfter;
        bool pageSaved = true; // the patch page saves the record before the work starts
        Road road = kPatch;
        bool nothingToDo = false;
    } rows[] = {
        {"UninstallSucceeded", kOnlineConfig, true, true, true, false, false},
        {"UninstallCancelled", kOnlineConfig, true, true, false, false, true},
        {"InstallationSucceeded", kInstallConfig, false, false, true, false, true},
        {"InstallationCancelled", kInstallConfig, false, false, false, false, false},
        {"InstallationCancelledIntoAFolderWithARecord", kInstallConfig, false, true, false, false, true},
        {"InstallationHandedOver", kInstallConfig, false, false, false, true, true},
        {"PatchCancelled", kOnlineConfig, false, false, false, false, true},
        {"UninstallRefusedWhereNothingIsInstalled", kOnlineConfig, true, false, false, false, false, false},
        {"UninstallOfAFolderThatIsGoneCancelled", kOnlineConfig, true, false, false, false, false, false},
        {"PatchLeftOnItsFirstPage", kOnlineConfig, false, false, false, false, false, false},
        {"StreamRoadLeftOnItsFirstPage", kOnlineConfig, false, false, false, false, false, false, kStream},
        {"StreamRoadDone", kOnlineConfig, false, false, false, false, true, false, kStream, true},
    };
    const CXFilePath target = m_folder.FilePath("opt/Product");
    const std::string settingsFolder = OrvaneSettingsFile::GetFilePath("com.example.product").GetParentPath().c_str();
    for (const auto& row : rows) {
        std::error_code ignored; // a folder that is not there yet is the first row's case
        std::filesystem::remove_all(settingsFolder, ignored);
        if (row.hadRecord) {
            OrvaneData saved;
            saved.m_username = "alice";
            ASSERT_TRUE(saved.SaveDataForPatchFilepath("com.example.product", target)) << row.name;
        }
        Configure(row.config);
        g_bIsUninstall = row.uninstall;
        g_bShouldSetPatchStreamOnly = row.road == kStream;
        g_guiDefaultTarget = target;
        // An uninstall's folder with a record is there as its road begins: given one that is gone, the
        // road takes what is left of it at its start.
        std::filesystem::remove_all(target.c_str(), ignored);
        if (row.uninstall && row.hadRecord) {
            ASSERT_TRUE(std::filesystem::create_directory(target.c_str())) << row.name;
        }
        OrvaneWindow* window = OpenWindow();
        ASSERT_EQ(std::string(window->m_targetPath.c_str()), std::string(target.c_str())) << row.name;
        window->m_patchData.m_username = "bob";
        if (row.pageSaved)
            window->SavePatchDataForCurrentFilepath();
        if (row.nothingToDo)
            window->SetNothingToDo();
        window->SetTaskSucceeded(row.succeeded);
        OrvaneWindow::SetDidEscalateAndIsNowQuitting(row.handedOver);
        EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK) << row.name;
        OrvaneWindow::SetDidEscalateAndIsNowQuitting(false);
        CancelQuitCage();
        OrvaneData record;
        record.PeekDataForPatchFilepath("com.example.product", target);
        EXPECT_EQ(!(record == OrvaneData()), row.recordAfter) << row.name;
        if (!row.hadRecord && !row.recordAfter) {
            // Nothing at all was written for it: no settings folder either.
            struct stat st;
            EXPECT_NE(lstat(settingsFolder.c_str(), &st), 0) << row.name;
        }
        ResetDidedGlobalsForTesting();
    }
}

TEST_F(OrvaneWizardTest, TheWindowIsAFixedSizeTopLevelWithItsIconAndTitle)
{
    Configure(std::string(kOnlineConfig) + "window-name \"Demo Patcher\"\n");
    OrvaneWindow* window = OpenWindow();
    EXPECT_FALSE(window->IsResizable());
    EXPECT_TRUE(window->IsClosable());
    EXPECT_EQ(window->GetWidth(), 550);
    EXPECT_EQ(window->GetHeight(), 260);
    EXPECT_EQ(S(window->GetTitle()), "Demo Patcher");
    ASSERT_NE(window->m_patchIcon, nullptr);
    EXPECT_EQ(window->m_backgroundIcon, nullptr) << "no background file";
    EXPECT_EQ(window->GetCurrentPage()->GetBox(), Box2i(77, 0, 550, 260));
}

// The process's exit code once the wizard's window has closed: 0 only for a road that did its work,
// had none to do (no patch needed, the stream road's Done) or handed it on; 1 for one that was left.
TEST_F(OrvaneWizardTest, TheExitCodeSaysWhetherTheRoadDidItsWork)
{
    const struct {
        const char* name;
        bool setStream;
        int forward; // "next-page" steps before the close
        bool succeeded, nothingToDo, handedOver;
        int exitCode;
    } rows[] = {
        {"LeftOnTheFirstPage", false, 0, false, false, false, 1},
        {"WorkDone", false, 0, true, false, false, 0},
        {"NoPatchNeeded", false, 0, false, true, false, 0},
        {"HandedOn", false, 0, false, false, true, 0},
        {"StreamRoadDone", true, 3, false, false, false, 0},
    };
    for (const auto& row : rows) {
        Configure(kOnlineConfig);
        g_bShouldSetPatchStreamOnly = row.setStream;
        g_didedProcessExitCode = 0;
        OrvaneWindow* window = OpenWindow();
        window->SetTaskSucceeded(row.succeeded);
        if (row.nothingToDo)
            window->SetNothingToDo();
        OrvaneWindow::SetDidEscalateAndIsNowQuitting(row.handedOver);
        for (int step = 0; step < row.forward && IsAlive(window); ++step)
            EXPECT_EQ(Send(window, "next-page"), CXResultCode::OK) << row.name;
        if (IsAlive(window)) {
            EXPECT_EQ(Send(window, "ForceClose"), CXResultCode::OK) << row.name;
        }
        OrvaneWindow::SetDidEscalateAndIsNowQuitting(false);
        CancelQuitCage();
        EXPECT_EQ(g_didedProcessExitCode, row.exitCode) << row.name;
        g_didedProcessExitCode = 0;
        ResetDidedGlobalsForTesting();
    }
}

// The stream road's Done keeps the stream chosen while its page is still there: a record that cannot
// be saved (a link where its folder goes) is said in a sheet, with why, the window goes once it is
// dismissed, and the road ends with 1. Nothing is written through the link.
TEST_F(OrvaneWizardTest, AStreamTheRoadCannotKeepIsSaidBeforeTheWindowGoes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a link on root's way needs root";
    Configure(kOnlineConfig);
    g_bShouldSetPatchStreamOnly = true;
    g_guiDefaultTarget = m_folder.FilePath("opt/Product");
    std::string folder, elsewhere;
    PlantLinkAtTheRecordFolder(folder, elsewhere);
    ASSERT_FALSE(HasFatalFailure());
    g_didedProcessExitCode = 0;
    OrvaneWindow* window = OpenWindow();
    window->m_patchData.m_streamId = "beta";
    for (int step = 0; step < 3 && IsAlive(window) && m_prompts.empty(); ++step)
        EXPECT_EQ(Send(window, "next-page"), CXResultCode::OK);
    ASSERT_EQ(m_prompts.size(), 1u) << "nothing said";
    EXPECT_TRUE(IsAlive(window)) << "the window went before it said so";
    EXPECT_EQ(S(m_prompts[0].text), "The release stream chosen for '" + (m_folder / "opt/Product") +
                                        "' could not be saved: '" + folder + "' is a link or not a folder.");
    OrvanePrompt::Answer(m_prompts[0], 0);
    EXPECT_FALSE(IsAlive(window));
    CancelQuitCage();
    EXPECT_EQ(g_didedProcessExitCode, 1);
    g_didedProcessExitCode = 0;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "written through the link";
}

} // namespace

namespace {

// The folder an installation is named, by whichever road it is named, gets one answer: the
// "--target" option through the pages, the same with "--start" (no target page), and the target
// page's chooser. A folder holding a finished installation of the product, and that installation's
// own folder, are refused alike, in the words of the product's folder; a mount root (a disk mounted
// noexec) is a folder like any other; a folder holding an installation cut short takes it, and the
// road finishes it.
class OrvaneInstallationTargetRoadsTest : public OrvaneWizardTest {
protected:
    enum class Road { Pages, Start, Chooser };

    void SetUp() override
    {
        OrvaneWizardTest::SetUp();
        SetRunningAsRootForTesting(0);
        OrvaneWindow::SetPageFactoryForTesting(nullptr);
        CXLocalisedStringLoadPairs(nullptr, {{"$orvane_target_in_use", "in use: $1"}});
        ASSERT_NO_FATAL_FAILURE(ConfigureTheDemosBuiltInInstallation(m_record));
    }
    void TearDown() override
    {
        g_guiDefaultTarget = CXFilePath();
        g_guiShouldStartImmediately = false;
        SetRunningAsRootForTesting(-1);
        OrvaneWizardTest::TearDown();
    }
    // Installs the demo product into product as the wizard's road does: the work, the menu entry, and
    // (finished) the record, the road's last write.
    void Install(const std::string& product, bool finished)
    {
        const CXFilePath folder(product.c_str());
        OrvaneTestRemoveTree(product);
        ASSERT_TRUE(OrvaneData::RemoveDataForPatchFilepath("com.velmar.demo", folder));
        OrvaneTask_ApplyFilePatches task;
        task.Init(CXURI(m_record.m_patchControlURI), CXURI(m_record.m_patchDataURI));
        task.SetInstallation(true);
        ASSERT_TRUE(task.SetTaskFilepath(folder));
        task.StartTask();
        const OrvaneTask::ProgressInfo end = OrvaneTestWaitFor(
            task, [](int32_t s) { return s == OrvaneTask::ProgressInfo::STATE_SUCCEEDED || s == OrvaneTask::ProgressInfo::STATE_FAILED; }, 60);
        ASSERT_EQ(end.state, OrvaneTask::ProgressInfo::STATE_SUCCEEDED) << S(end.detail);
        ASSERT_TRUE(OrvaneInstalledProduct::Register("com.velmar.demo", "Velmar Demo", folder, CXFilePath("bin/velmar-demo")));
        if (finished) {
            ASSERT_TRUE(m_record.SaveDataForPatchFilepath("com.velmar.demo", folder));
        }
    }
    // Lets the window's queued work run until its page is no longer busy.
    void Settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        CXMainTickForTesting::Tick();
        while (m_window->GetCurrentPage() && m_window->GetCurrentPage()->IsBusy() && std::chrono::steady_clock::now() < deadline) {
            CXMainTickForTesting::Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // What the road answers for the folder given: "installed in <folder>" when it took it and the
    // installation was done there, else the refusal the user reads.
    std::string Answer(Road road, const std::string& given)
    {
        m_prompts.clear();
        g_guiDefaultTarget = road == Road::Chooser ? CXFilePath() : CXFilePath(given.c_str());
        g_guiShouldStartImmediately = road == Road::Start;
        CageFileChooser::SetRunnerForTesting([given](const CageFileChooserRequest&) {
            CageFileChooserAnswer answer;
            answer.accepted = true;
            answer.entries.push_back({true, CXString(given.c_str())});
            return answer;
        });
        m_window = OpenWindow();
        std::string answer;
        if (road != Road::Start) {
            m_window->SetPageIndex(OrvaneWindow::kTargetPage); // past the welcome page and its agreement
            auto* page = dynamic_cast<OrvaneWindowTargetPage*>(m_window->GetCurrentPage());
            if (!page)
                return "no target page";
            if (road == Road::Chooser && page->ChangeTarget() != CXResultCode::OK)
                answer = m_prompts.empty() ? "refused in silence" : S(m_prompts[0].text);
            else if (!page->m_nextButton->IsEnabled())
                answer = S(page->m_problemText->GetText());
            for (int step = 0; answer.empty() && step < 8 && !dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage());
                 ++step) {
                (void)Send(m_window, "next-page");
                Settle();
            }
        }
        Settle();
        if (answer.empty()) {
            auto* patch = dynamic_cast<OrvaneWindowPatchPage*>(m_window->GetCurrentPage());
            if (!patch)
                answer = "no patch page";
            else if (S(patch->m_statusText->GetText()) != S(patch->MakeDoneText()))
                answer = S(patch->m_statusText->GetText());
            else
                answer = "installed in " + S(m_window->m_targetPath.AsString());
        }
        (void)Send(m_window, "ForceClose");
        CancelQuitCage();
        g_didedProcessExitCode = 0;
        return answer;
    }

    OrvaneData m_record;
    OrvaneWindow* m_window = nullptr;
};

struct SameAnswerRow {
    const char* name;
    const char* given;   // in the scratch folder
    const char* product; // where the product lies, in the scratch folder
    bool finished;
    const char* answer; // "@" the scratch folder
};

class OrvaneTargetRoadsSameAnswerTest : public OrvaneInstallationTargetRoadsTest,
                                        public ::testing::WithParamInterface<SameAnswerRow> {};

TEST_P(OrvaneTargetRoadsSameAnswerTest, EveryRoadGivesAFolderTheSameAnswer)
{
    const SameAnswerRow& row = GetParam();
    const bool onDisk = std::string(row.given) == "/disk";
    if (onDisk && geteuid() != 0)
        GTEST_SKIP() << "mounting a disk needs root";
    const std::string disk = m_folder / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (onDisk) {
        ASSERT_NO_FATAL_FAILURE(MountNoexecDisk("256m"));
    }
    ASSERT_EQ(mkdir((m_folder / "games").c_str(), 0755), 0);
    std::string expected = row.answer;
    expected.replace(expected.find('@'), 1, m_folder.Path());
    for (const auto& [road, roadName] : {std::pair{Road::Pages, "--target"}, std::pair{Road::Start, "--target --start"},
                                          std::pair{Road::Chooser, "the chooser"}}) {
        Install(m_folder / (row.product + 1), row.finished);
        EXPECT_EQ(Answer(road, m_folder / (row.given + 1)), expected) << roadName;
    }
    OrvaneTestRemoveTree(m_folder / (row.product + 1));
    if (onDisk) {
        EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0) << strerror(errno);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OrvaneTargetRoadsSameAnswerTest,
    ::testing::Values(
        SameAnswerRow{"ADiskMountedNoexecHoldingTheProduct", "/disk", "/disk/Velmar Demo", true, "in use: @/disk/Velmar Demo"},
        SameAnswerRow{"AFolderHoldingTheProduct", "/games", "/games/Velmar Demo", true, "in use: @/games/Velmar Demo"},
        SameAnswerRow{"TheProductItself", "/games/Velmar Demo", "/games/Velmar Demo", true, "in use: @/games/Velmar Demo"},
        SameAnswerRow{"AFolderHoldingAnInstallationCutShort", "/games", "/games/Velmar Demo", false,
                      "installed in @/games/Velmar Demo"}),
    [](const ::testing::TestParamInfo<SameAnswerRow>& info) { return std::string(info.param.name); });

// A folder named as the product to update that is not the product but holds it (a disk's mount root,
// the folder it was installed in) is refused on every road, and each refusal names the product's
// folder to choose instead; a folder that does not hold it is refused without one.
struct ProductInsideRow {
    const char* name;
    const char* given;
    const char* instead; // "" for none
};

class OrvaneTargetRoadsProductInsideTest : public OrvaneInstallationTargetRoadsTest,
                                           public ::testing::WithParamInterface<ProductInsideRow> {};

TEST_P(OrvaneTargetRoadsProductInsideTest, EveryRoadNamesTheProductInsideTheFolderRefused)
{
    const ProductInsideRow& row = GetParam();
    const bool onDisk = std::string(row.given) == "/disk";
    if (onDisk && geteuid() != 0)
        GTEST_SKIP() << "mounting a disk needs root";
    Configure("application-bundle-id com.velmar.demo\npatch-anchor-file bin/velmar-demo\n"
              "installation-folder-name \"Velmar Demo\"\n");
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_target_product_inside", "choose instead: $1"}});
    const std::string disk = m_folder / "disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (onDisk) {
        ASSERT_NO_FATAL_FAILURE(MountNoexecDisk("8m"));
    }
    for (const char* folder : {"/disk/Velmar Demo/bin", "/games/Velmar Demo/bin", "/other/Velmar Demo 2/bin"})
        std::filesystem::create_directories(m_folder / (folder + 1));
    for (const char* program : {"/disk/Velmar Demo/bin/velmar-demo", "/games/Velmar Demo/bin/velmar-demo",
                                "/other/Velmar Demo 2/bin/velmar-demo"})
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / (program + 1), "#!/bin/sh\n"));
    const std::string hint = *row.instead ? " choose instead: " + (m_folder / (row.instead + 1)) : std::string();
    for (const auto& [road, roadName] : {std::pair{Road::Pages, "--target"}, std::pair{Road::Start, "--target --start"},
                                          std::pair{Road::Chooser, "the chooser"}}) {
        const std::string answer = Answer(road, m_folder / (row.given + 1));
        EXPECT_NE(answer.find("bin/velmar-demo"), std::string::npos) << roadName << ": " << answer;
        const std::string end = answer.substr(answer.size() - std::min(answer.size(), hint.size()));
        if (hint.empty())
            EXPECT_EQ(answer.find("choose instead"), std::string::npos) << roadName << ": " << answer;
        else
            EXPECT_EQ(end, hint) << roadName << ": " << answer;
    }
    if (onDisk) {
        EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0) << strerror(errno);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, OrvaneTargetRoadsProductInsideTest,
                         ::testing::Values(ProductInsideRow{"ADiskMountedNoexecHoldingTheProduct", "/disk", "/disk/Velmar Demo"},
                                           ProductInsideRow{"AFolderHoldingTheProduct", "/games", "/games/Velmar Demo"},
                                           ProductInsideRow{"AFolderHoldingAnotherFolder", "/other", ""}),
                         [](const ::testing::TestParamInfo<ProductInsideRow>& info) { return std::string(info.param.name); });

} // namespace
