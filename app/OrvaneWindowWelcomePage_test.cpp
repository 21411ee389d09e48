// The welcome page and its licence agreement sheet, driven with clicks on the real buttons; and the
// fresh installation of the demo product from end to end through the real pages.
#include "app/OrvaneWizardTestFixture.h"

#include "app/OrvaneEULASheet.h"
#include "app/OrvaneElevation_Wizard.h"
#include "app/OrvaneWindowCheckPatchPage.h"
#include "app/OrvaneWindowPatchPage.h"
#include "app/OrvaneWindowTargetPage.h"
#include "app/OrvaneWindowWelcomePage.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSScrollerCage.h"
#include "platform/qt/NSWindowCage.h"
#include "platform/posix/CXPlatformGlue.h"
#include "widgets/GTextData.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIPushButton.h"
#include "widgets/UIScrollBar.h"
#include "widgets/UIScrollFrame.h"
#include "widgets/UITextView.h"
#include "widgets/ntex.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <algorithm>

#include <unistd.h>

namespace {

void Click(UIPushButton* button) { button->GetNativeButton()->ClickWithMouseForTesting(); }

OrvaneEULASheet* FindSheet()
{
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    for (CXUIWindow* window : windows)
        if (auto* sheet = dynamic_cast<OrvaneEULASheet*>(window))
            return sheet;
    return nullptr;
}

class OrvaneWelcomePageTest : public OrvaneWizardTest {
protected:
    void SetUp() override
    {
        OrvaneWizardTest::SetUp();
        OrvaneWindow::SetPageFactoryForTesting(nullptr);
        CXLocalisedStringLoadPairs(nullptr, {{"$orvane_eula_filename", "licence.txt"},
                                             {"$orvane_welcome_install", "Install $2 with $1"},
                                             {"$orvane_welcome_uninstall", "Remove $1"},
                                             {"$orvane_eula_unreadable", "unreadable: $1"}});
    }
    OrvaneWindowWelcomePage* OpenOnWelcomePage()
    {
        Configure(std::string(kInstallConfig) + "window-name \"Demo Installer\"\n");
        m_window = OpenWindow();
        auto* page = dynamic_cast<OrvaneWindowWelcomePage*>(m_window->GetCurrentPage());
        if (page)
            page->AddMessageHandler([this](const CXMessage& message) {
                if (message.GetMessage() == "next-page")
                    ++m_nextPages;
                return CXResultCode(CXResultCode::NotImplemented);
            });
        return page;
    }
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            CXMainTickForTesting::Tick();
    }

    OrvaneWindow* m_window = nullptr;
    int m_nextPages = 0;
};

TEST_F(OrvaneWelcomePageTest, TheAgreementIsReadWholeAndScrolls)
{
    std::string text = "LICENCE \xc3\xa9t\xc3\xa9\r\n";
    for (int i = 0; i < 300; ++i)
        text += "Line " + std::to_string(i) + " of the agreement.\n";
    text += std::string("tail with a NUL\0 inside", 23);
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/licence.txt", text));
    OrvaneWindowWelcomePage* page = OpenOnWelcomePage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(S(page->m_welcomeText->GetText()), "Install Product with Demo Installer");

    Click(page->m_nextButton);
    OrvaneEULASheet* sheet = FindSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(S(sheet->m_textView->GetText()), text);
    EXPECT_TRUE(sheet->m_agreeButton->IsEnabled());
    // Read-only, and all of it in the interface's font at a readable size.
    EXPECT_FALSE(sheet->m_textView->GetIsEditable());
    const GTextData* model = sheet->m_textView->GetModel();
    ASSERT_NE(model, nullptr);
    for (const GTextData::style_run& run : model->style_runs) {
        if (run.ch >= static_cast<int64_t>(text.size()))
            continue;
        const GTextData::ntexi_style& style = model->styles[static_cast<size_t>(run.style)];
        EXPECT_EQ(S(style.font), "System Font Regular") << "from " << run.ch;
        EXPECT_GE(style.size, 12) << "from " << run.ch;
    }

    // The geometry: 500 by 500, the text 50 points above the bottom, the buttons 13 points in.
    EXPECT_EQ(sheet->GetWidth(), 500);
    EXPECT_EQ(sheet->GetHeight(), 500);
    EXPECT_EQ(sheet->m_scrollFrame->GetBox(), Box2i(0, 0, 500, 450));
    // Each button is at least 90 points wide and as wide as its title needs, Decline 11 points left of
    // Agree.
    const int agreeWidth = std::max(90, sheet->m_agreeButton->GetFittingWidth());
    const int declineWidth = std::max(90, sheet->m_declineButton->GetFittingWidth());
    EXPECT_EQ(sheet->m_agreeButton->GetBox(), Box2i(487 - agreeWidth, 463, 487, 487));
    EXPECT_EQ(sheet->m_declineButton->GetBox(), Box2i(476 - agreeWidth - declineWidth, 463, 476 - agreeWidth, 487));
    // Return agrees, Escape declines; the sheet opens with the keyboard on Agree, the focus drawn.
    EXPECT_EQ(sheet->m_agreeButton->GetPushButtonMode(), UIPushButton::kModeDefault);
    EXPECT_EQ(sheet->m_declineButton->GetPushButtonMode(), UIPushButton::kModeCancel);
    EXPECT_TRUE(sheet->m_agreeButton->HasKeyboardFocus());
    EXPECT_TRUE(sheet->GetPlatformWindow()->IsShowingKeyboardFocusForTesting());
    EXPECT_EQ(sheet->m_textView->GetBox().bottom, 449); // the border line below it
    // The text keeps the wizard's margins, and opens at its top: the first line whole, 15 points
    // under the view's top edge, 24 in from its left.
    ntex* view = sheet->m_textView->GetView();
    ASSERT_NE(view, nullptr);
    long scrollX = -1, scrollY = -1;
    view->GetScroll(&scrollX, &scrollY);
    EXPECT_EQ(scrollY, 0);
    EXPECT_DOUBLE_EQ(sheet->m_textView->GetVerticalAxis().m_position, 0);
    Box2i first;
    view->find_rect(0, &first);
    EXPECT_EQ(first.top, view->GetTextArea().top);
    EXPECT_EQ(first.top, 15);
    EXPECT_GE(first.left, 24);
    EXPECT_EQ(view->GetTextArea().left, 24);

    // The long text needs the bar, which scrolls the text to its end.
    UIScrollBar* bar = sheet->m_scrollBar;
    ASSERT_TRUE(bar->GetVisibility());
    EXPECT_GT(bar->GetAxis().m_maximum, 0);
    EXPECT_EQ(bar->GetBox().right, 500);
    bar->GetNativeScroller()->DragKnobToEndForTesting();
    EXPECT_DOUBLE_EQ(sheet->m_textView->GetVerticalAxis().m_position, bar->GetAxis().m_maximum);
    EXPECT_DOUBLE_EQ(sheet->m_scrollFrame->GetVerticalAxis().m_position, bar->GetAxis().m_maximum);

    Click(sheet->m_declineButton);
}

TEST_F(OrvaneWelcomePageTest, AgreePostsOneNextPageAtTheNextTick)
{
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/licence.txt", "Be nice.\n"));
    OrvaneWindowWelcomePage* page = OpenOnWelcomePage();
    ASSERT_NE(page, nullptr);
    Click(page->m_nextButton);
    OrvaneEULASheet* sheet = FindSheet();
    ASSERT_NE(sheet, nullptr);
    Click(sheet->m_agreeButton);
    // Closed at once; the page hears of it only at the next tick.
    EXPECT_EQ(FindSheet(), nullptr);
    EXPECT_EQ(m_nextPages, 0);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kWelcomePage);
    CXMainTickForTesting::Tick(); // "eula-agree" reaches the page, which posts "next-page"
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kWelcomePage);
    CXMainTickForTesting::Tick();
    EXPECT_EQ(m_nextPages, 1);
    Ticks(5);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kTargetPage);
}

// Quit from the menu or its key while the agreement is up ends the program then, as on the page under
// it: the agreement asks nothing about quitting, and no answer to it later finds a quit still waiting.
// The window's end says why, as a window closed early does.
TEST_F(OrvaneWelcomePageTest, QuitWhileTheAgreementIsUpEndsTheProgramThen)
{
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/licence.txt", "The terms.\n"));
    OrvaneWindowWelcomePage* page = OpenOnWelcomePage();
    ASSERT_NE(page, nullptr);
    m_window->SetVisibility(true);
    Click(page->m_nextButton);
    ASSERT_NE(FindSheet(), nullptr);
    g_didedProcessExitCode = 0;
    testing::internal::CaptureStderr();
    QuitCage();
    for (int i = 0; i < 8 && IsAlive(m_window); ++i) {
        KolmAdvanceQuitProtocol();
        CageApplication::ProcessEventsForTesting();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    CancelQuitCage();
    EXPECT_FALSE(IsAlive(m_window)) << "the quit waited for the agreement";
    EXPECT_EQ(m_nextPages, 0);
    EXPECT_EQ(g_didedProcessExitCode, 1);
    EXPECT_NE(said.find("the window was closed before the installation was done"), std::string::npos) << said;
    g_didedProcessExitCode = 0;
}

TEST_F(OrvaneWelcomePageTest, DeclineOnlyClosesAndTheSheetComesBackNextTime)
{
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/licence.txt", "Be nice.\n"));
    OrvaneWindowWelcomePage* page = OpenOnWelcomePage();
    ASSERT_NE(page, nullptr);
    Click(page->m_nextButton);
    ASSERT_NE(FindSheet(), nullptr);
    Click(FindSheet()->m_declineButton);
    EXPECT_EQ(FindSheet(), nullptr);
    Ticks(5);
    EXPECT_EQ(m_nextPages, 0);
    EXPECT_EQ(m_window->GetCurrentPage(), page);
    EXPECT_TRUE(page->m_nextButton->IsEnabled());

    Click(page->m_nextButton);
    ASSERT_NE(FindSheet(), nullptr);
    Click(FindSheet()->m_agreeButton);
    Ticks(5);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kTargetPage);
}

struct UnreadableRow {
    const char* name;
    bool write;
    const char* contents;
};

class OrvaneUnreadableAgreementTest : public OrvaneWelcomePageTest, public ::testing::WithParamInterface<UnreadableRow> {};

// A named agreement that cannot be read is never accepted, and never a dead end either: Try Again
// reads it again, Quit ends the program.
TEST_P(OrvaneUnreadableAgreementTest, ShowsAnErrorWithTryAgainAndQuit)
{
    const UnreadableRow& row = GetParam();
    if (row.write) {
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/licence.txt", row.contents));
    }
    OrvaneWindowWelcomePage* page = OpenOnWelcomePage();
    ASSERT_NE(page, nullptr);
    Click(page->m_nextButton);
    OrvaneEULASheet* sheet = FindSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(S(sheet->m_textView->GetText()), "unreadable: " + m_folder / "data/licence.txt");
    EXPECT_EQ(S(sheet->m_agreeButton->GetTitle()), "Try Again");
    EXPECT_EQ(S(sheet->m_declineButton->GetTitle()), "Quit");
    ASSERT_TRUE(sheet->m_agreeButton->IsEnabled());
    // Trying again while the file is still unreadable changes nothing and accepts nothing.
    Click(sheet->m_agreeButton);
    EXPECT_EQ(FindSheet(), sheet);
    Ticks(5);
    EXPECT_EQ(m_nextPages, 0);
    EXPECT_EQ(S(sheet->m_agreeButton->GetTitle()), "Try Again");

    // Quit closes the sheet and asks the program to quit.
    Click(sheet->m_declineButton);
    EXPECT_EQ(FindSheet(), nullptr);
    EXPECT_TRUE(g_bHasUserRequestedQuit);
    CancelQuitCage();
    Ticks(5);
    EXPECT_EQ(m_nextPages, 0);

    // Once the file is readable, Try Again shows it and Agree accepts it.
    Click(page->m_nextButton);
    sheet = FindSheet();
    ASSERT_NE(sheet, nullptr);
    std::filesystem::remove_all(m_folder / "data/licence.txt");
    ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/licence.txt", "Be nice.\n"));
    Click(sheet->m_agreeButton);
    EXPECT_EQ(S(sheet->m_textView->GetText()), "Be nice.\n");
    EXPECT_NE(S(sheet->m_agreeButton->GetTitle()), "Try Again");
    EXPECT_NE(S(sheet->m_declineButton->GetTitle()), "Quit");
    EXPECT_EQ(m_nextPages, 0);
    Click(sheet->m_agreeButton);
    Ticks(5);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kTargetPage);
    EXPECT_FALSE(g_bHasUserRequestedQuit);
}

const UnreadableRow kUnreadableRows[] = {
    {"Missing", false, ""},
    {"Empty", true, ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, OrvaneUnreadableAgreementTest, ::testing::ValuesIn(kUnreadableRows),
                         [](const ::testing::TestParamInfo<UnreadableRow>& info) { return std::string(info.param.name); });

// A product without an agreement names no file: the sheet holds no text and Agree goes on.
TEST_F(OrvaneWelcomePageTest, AProductWithoutAnAgreementGoesOn)
{
    const struct {
        const char* name;
        bool named;
    } rows[] = {{"NoFileNameText", false}, {"EmptyFileNameText", true}};
    for (const auto& row : rows) {
        CXLocalisedStringUnload(nullptr);
        CXLocalisedStringLoadPairs(nullptr, {{"$orvane_welcome_install", "Install $2 with $1"}});
        if (row.named)
            CXLocalisedStringLoadPairs(nullptr, {{"$orvane_eula_filename", ""}});
        OrvaneWindowWelcomePage* page = OpenOnWelcomePage();
        ASSERT_NE(page, nullptr) << row.name;
        Click(page->m_nextButton);
        OrvaneEULASheet* sheet = FindSheet();
        ASSERT_NE(sheet, nullptr) << row.name;
        EXPECT_EQ(S(sheet->m_textView->GetText()), "") << row.name;
        ASSERT_TRUE(sheet->m_agreeButton->IsEnabled()) << row.name;
        EXPECT_NE(S(sheet->m_agreeButton->GetTitle()), "Try Again") << row.name;
        Click(sheet->m_agreeButton);
        Ticks(5);
        EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kTargetPage) << row.name;
        EXPECT_FALSE(g_bHasUserRequestedQuit) << row.name;
        m_window->SetVisibility(false);
        m_window->Kill();
        Ticks(2);
        CancelQuitCage(); // the last window gone asks to quit
    }
}

TEST_F(OrvaneWelcomePageTest, AFolderInPlaceOfTheFileIsUnreadable)
{
    mkdir((m_folder / "data/licence.txt").c_str(), 0755);
    CXString text;
    EXPECT_FALSE(OrvaneEULASheet::ReadAgreementText((m_folder / "data/licence.txt").c_str(), text));
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(OrvaneWelcomePageTest, UninstallGoesStraightOn)
{
    g_bIsUninstall = true;
    InstallProduct("com.example.product", true);
    OrvaneWindowWelcomePage* page = OpenOnWelcomePage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(S(page->m_welcomeText->GetText()), "Remove Product");
    Click(page->m_nextButton);
    EXPECT_EQ(FindSheet(), nullptr);
    Ticks(1);
    EXPECT_EQ(m_nextPages, 1);
    Ticks(5);
    EXPECT_EQ(m_window->m_pageIndex, OrvaneWindow::kTargetPage);
}

// ---- The fresh installation of the demo product, from end to end ----

class OrvaneInstallationRoadTest : public OrvaneWelcomePageTest {
protected:
    void SetUp() override
    {
        OrvaneWelcomePageTest::SetUp();
        CXLocalisedStringUnload(nullptr);
        // As root the next stage starts directly: the work runs in this process.
        SetRunningAsRootForTesting(1);
        OrvaneWizardElevation::SetLauncherForTesting([](const std::vector<CXString>&) { return -1; });
        // The demo product's data folder as the build lays it out.
        for (const auto& entry : std::filesystem::directory_iterator(ORVANE_DATA_DIR))
            std::filesystem::copy(entry.path(), m_folder / ("data/" + entry.path().filename().string()));
        ASSERT_TRUE(OrvaneWindowConfiguration::LoadConfigFile());
        m_target = m_folder / "opt/Velmar Demo";
    }
    void TearDown() override
    {
        OrvaneWizardElevation::SetLauncherForTesting(nullptr);
        SetRunningAsRootForTesting(-1);
        OrvaneWelcomePageTest::TearDown();
    }
    bool TickUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            CXMainTickForTesting::Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    template <class Page>
    Page* CurrentPage()
    {
        return dynamic_cast<Page*>(m_window->GetCurrentPage());
    }
    // Welcome, the agreement answered, and (when accepted) the target page.
    void Start(bool agree)
    {
        m_window = OpenWindow();
        auto* welcome = CurrentPage<OrvaneWindowWelcomePage>();
        ASSERT_NE(welcome, nullptr);
        Click(welcome->m_nextButton);
        OrvaneEULASheet* sheet = FindSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->m_agreeButton->IsEnabled()) << S(sheet->m_textView->GetText());
        EXPECT_EQ(S(sheet->m_textView->GetText()), OrvaneTestReadFile(std::string(ORVANE_DATA_DIR) + "/license-en.txt"));
        m_beforeAnswer = OrvaneTestTakeSnapshot(m_folder.Path());
        Click(agree ? sheet->m_agreeButton : sheet->m_declineButton);
    }

    std::string m_target;
    OrvaneTestSnapshot m_beforeAnswer;
};

TEST_F(OrvaneInstallationRoadTest, AcceptedTheDemoProductIsInstalledByteForByte)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's road needs root";
    Start(true);
    ASSERT_TRUE(TickUntil([&] { return CurrentPage<OrvaneWindowTargetPage>() != nullptr; }));
    auto* target = CurrentPage<OrvaneWindowTargetPage>();
    EXPECT_EQ(S(CXFileSystem::GetNativeFilepathStringUTF8(m_window->m_targetPath)), m_target);
    ASSERT_TRUE(target->m_nextButton->IsEnabled());
    Click(target->m_nextButton);

    ASSERT_TRUE(TickUntil([&] {
        auto* check = CurrentPage<OrvaneWindowCheckPatchPage>();
        return check && check->m_nextButton->IsEnabled() && check->m_nextButton->GetVisibility();
    })) << (m_prompts.empty() ? std::string() : S(m_prompts.back().text));
    Click(CurrentPage<OrvaneWindowCheckPatchPage>()->m_nextButton);

    // Running as root, the patch page may start the work itself at once (the relaunched instance's
    // road); otherwise the user clicks Install.
    ASSERT_TRUE(TickUntil([&] {
        auto* patch = CurrentPage<OrvaneWindowPatchPage>();
        if (!patch)
            return false;
        if (patch->m_statusText->GetText() == patch->MakeDoneText() && !patch->IsBusy())
            return true;
        if (!patch->IsBusy() && patch->m_installButton->IsEnabled() && patch->m_installButton->GetVisibility())
            Click(patch->m_installButton);
        return false;
    })) << (m_prompts.empty() ? std::string() : S(m_prompts.back().text));
    auto* patch = CurrentPage<OrvaneWindowPatchPage>();
    EXPECT_EQ(S(patch->m_statusText->GetText()), S(patch->MakeDoneText()));
    EXPECT_TRUE(m_prompts.empty()) << S(m_prompts.front().text);

    const std::string source = ORVANE_DEMO_PRODUCT_DIR;
    const OrvaneTestSnapshot installed = OrvaneTestTakeSnapshot(m_target);
    const OrvaneTestSnapshot shipped = OrvaneTestTakeSnapshot(source);
    for (const auto& [path, entry] : shipped) {
        ASSERT_TRUE(installed.count(path)) << path;
        if (OrvaneTestFileExists(source + "/" + path) && !OrvaneTestReadFile(source + "/" + path).empty()) {
            EXPECT_EQ(OrvaneTestReadFile(m_target + "/" + path), OrvaneTestReadFile(source + "/" + path)) << path;
        }
    }
}

TEST_F(OrvaneInstallationRoadTest, DeclinedNothingIsWritten)
{
    Start(false);
    for (int i = 0; i < 20; ++i)
        CXMainTickForTesting::Tick();
    EXPECT_NE(CurrentPage<OrvaneWindowWelcomePage>(), nullptr);
    EXPECT_EQ(FindSheet(), nullptr);
    EXPECT_FALSE(OrvaneTestFileExists(m_target));
    const OrvaneTestSnapshot after = OrvaneTestTakeSnapshot(m_folder.Path());
    for (const auto& [path, entry] : after)
        EXPECT_TRUE(m_beforeAnswer.count(path)) << "written: " << path;
    EXPECT_EQ(after, m_beforeAnswer);
}

} // namespace
