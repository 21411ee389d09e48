/*
 * These tests drive a real OrvaneApp through its Message entry and check the menus it builds, the
 * status it gives each command and the text About shows. The constructor reads names and texts as
 * it builds the menus, so a test sets its configuration and loads its texts before it makes the
 * app. Commands and status questions take the same road: the front window or its focused element
 * first, then the app itself. RecordingWindow stands in for that front window, and the fixture
 * keeps process-wide state such as the display name from leaking between tests.
 */
#include "app/OrvaneWizardTestFixture.h"

#include "app/DidedMain.h"
#include "app/OrvaneApp.h"
#include "app/OrvaneWindowConfiguration.h"
#include "concurrency/CXThread.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"
#include "ui/CXMenu.h"
#include "widgets/TextPromptSheet.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIEditTextControl.h"

#include <algorithm>

namespace {

// A plain window that handles the commands it is told to.
class RecordingWindow : public CXUIWindow {
public:
    // Notes the message's name before deciding anything, so refused messages are recorded too. A
    // status question is recorded as "update-command-status", not as the command it asks about.
    // What is not claimed goes on to CXUIWindow, whose NotImplemented lets the app have its turn.
    CXResultCode Message(const CXMessage& message) override
    {
        m_seen.push_back(std::string(message.GetMessage().GetCString()));
        if (!m_handles.empty() && message.GetMessage() == m_handles.c_str())
            return CXResultCode::OK;
        return CXUIWindow::Message(message);
    }
    // The one command name this window claims; while it is empty the window claims nothing.
    std::string m_handles;
    std::vector<std::string> m_seen;
};

class OrvaneAppTest : public OrvaneWizardTest {
protected:
    // The base comes first, then the default configuration. A test that needs another one calls
    // Configure again before it makes the app.
    void SetUp() override
    {
        OrvaneWizardTest::SetUp();
        Configure(kOnlineConfig);
    }
    void TearDown() override
    {
        // Null when the test made no app or has already deleted it, which delete accepts. The
        // destructor also sets the static menu pointers back to null, so the next test starts
        // without menus.
        delete m_app;
        // The constructor sets this name and the destructor leaves it, so it is emptied here
        // before the next test.
        NSMenuCage::SetApplicationDisplayName(CXString());
        OrvaneWizardTest::TearDown();
    }
    // Asks the way a menu item does. Parameter 0 carries the command that AnswerCommandStatus
    // reads, and source matters to it for "bring-window-to-front" only. The question passes
    // through Message, so the front window may answer before the app does.
    CXResultCode Status(const char* command, CXMessageTarget* source = nullptr)
    {
        CXMessageStringParam status("update-command-status", source, CXString(command));
        return m_app->Message(status);
    }
    // Reads the titles from the platform's bar, not from the CXMenu objects, so it shows what
    // really stands there. Without a main menu the list is empty.
    static std::vector<std::string> BarTitles()
    {
        std::vector<std::string> titles;
        NSMenuCage* bar = NSMenuCage::GetMainMenu();
        for (int32_t i = 0; bar && i < bar->CountItems(); ++i)
            titles.push_back(S(bar->ItemAtIndex(i)->GetTitle()));
        return titles;
    }
    static RecordingWindow* MakeWindow(const char* title, bool visible)
    {
        auto* window = new RecordingWindow();
        window->Init();
        window->SetTitle(title);
        window->SetVisibility(visible);
        return window;
    }

    OrvaneApp* m_app = nullptr;
};

// The window takes the configuration the start read (dided_ProcessArgv), not a file put in its place
// since: the start reads it once.
TEST_F(OrvaneWizardTest, TheWindowTakesTheConfigurationTheStartRead)
{
    const std::string path = m_folder / "data/patch-config.txt";
    ASSERT_TRUE(OrvaneTestWriteFile(path, "application-bundle-id com.example.main\nwindow-name \"First\"\n"));
    // Kept so that the last line can put it back after the start and dided_Kill have run.
    const int niceness = CXThread::GetBackgroundNiceness();
    // The counter may already stand above zero, so the test compares the difference and not the
    // total.
    const int before = OrvaneWindowConfiguration::GetFileReadsForTesting();
    const char* argv[] = {"orvane-patcher"};
    ASSERT_TRUE(dided_ProcessArgv(1, argv));
    // Overwritten between the two steps of the start: a second read in dided_Main would show up as
    // "Second" in the title and as a difference of 2 below.
    ASSERT_TRUE(OrvaneTestWriteFile(path, "application-bundle-id com.example.main\nwindow-name \"Second\"\n"));
    dided_Main();
    EXPECT_EQ(S(OrvaneWindowConfiguration::GetConfigString(OrvaneWindowConfiguration::GetConfigRoot(), "window-name")),
              "First");
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(S(windows[0]->GetTitle()), "First");
    EXPECT_EQ(OrvaneWindowConfiguration::GetFileReadsForTesting() - before, 1);
    dided_Kill();
    CXThread::SetBackgroundNiceness(niceness);
}

TEST_F(OrvaneAppTest, StartsWithTheMenusAndAVisibleWizardWindow)
{
    // Loaded before the app is made, because the constructor looks each title up once, when it
    // adds the item.
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_menu_undo", "Undo"}});
    m_app = new OrvaneApp();
    auto* window = dynamic_cast<OrvaneWindow*>(CXUIWindow::GetFrontWindow(false));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->m_pageIndex, 1);
    CXMenu* edit = OrvaneApp::GetEditMenuForTesting();
    ASSERT_NE(edit, nullptr);
    // Edit stands in the bar even where the page has no text to edit.
    EXPECT_GE(NSMenuCage::GetMainMenu()->IndexOfItemWithSubmenu(edit->GetNSMenu()), 0);
    // Undo and redo, the separator, then cut, copy, paste, clear and select all: 2 + 1 + 5 = 8.
    // The separator counts as an item, so it shifts the indexes after it.
    EXPECT_EQ(edit->CountMenuItems(), 8u);
    EXPECT_EQ(S(edit->GetMenuItemTitle(0)), "Undo");
    EXPECT_EQ(S(edit->GetMenuItemCommandMessageName(1)), "edit-redo");
    // Undo's key is 0x5A; redo has the same key with the bit 0x10000 added, which is all that
    // tells the two apart.
    EXPECT_EQ(edit->GetMenuItemInfo(1)->key, 0x1005Au);
}

// A damaged configuration (here cut inside its texts) shows only the box that says so, as a window of
// its own: no menu with raw keys, and no wizard window with the product's icon and no page beside it.
// The program waits for the box; answering it, or closing it by its title bar, ends the program with 1.
TEST_F(OrvaneAppTest, ADamagedConfigurationShowsOnlyItsBox)
{
    Configure(std::string(kOnlineConfig) + "\nlocales {\n en {\n");
    OrvanePrompt::SetPresenterForTesting(nullptr); // the program's own box
    for (const bool byTitleBar : {false, true}) {
        SCOPED_TRACE(byTitleBar ? "closed by its title bar" : "answered");
        // The round before left a quit request and exit code 1 behind. Without this reset the
        // second round would fail its check that the program still waits for the box.
        CancelQuitCage();
        g_didedProcessExitCode = 0;
        // The constructor takes its early return here: no menus, only OpenWizardWindow. The wizard
        // window is gone once its Init returns, so OpenWizardWindow must look its pointer up in
        // the window list before using it.
        m_app = new OrvaneApp();
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        ASSERT_EQ(windows.size(), 1u) << "a window stands beside the box";
        auto* box = dynamic_cast<TextPromptSheet*>(windows[0]);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->GetVisibility());
        EXPECT_EQ(box->GetParentElement(), nullptr);
        EXPECT_FALSE(box->GetPlatformWindow()->IsSheet());
        const std::string damaged = "This application is damaged. Please redownload it. (data/patch-config.txt is cut short";
        // rfind with position 0 finds the text only at the very start, so the result 0 means
        // "begins with". What follows "cut short" is left open.
        EXPECT_EQ(S(box->GetPromptControl()->GetText()).rfind(damaged, 0), 0u) << S(box->GetPromptControl()->GetText());
        EXPECT_EQ(S(box->GetTitle()).rfind(damaged, 0), 0u) << S(box->GetTitle());
        EXPECT_EQ(m_app->GetEditMenuForTesting(), nullptr);
        EXPECT_EQ(m_app->GetHelpMenuForTesting(), nullptr);
        EXPECT_FALSE(g_bHasUserRequestedQuit) << "the program did not wait for the box";
        if (byTitleBar)
            (void)box->SendClose();
        else
            box->OnButtonClick(0);
        EXPECT_TRUE(g_bHasUserRequestedQuit);
        EXPECT_EQ(g_didedProcessExitCode, 1);
        windows.clear();
        CXUIWindow::GetWindowList(windows);
        EXPECT_TRUE(windows.empty());
        // Deleted inside the loop so that each round builds its own app, and set to null because
        // TearDown deletes m_app again.
        delete m_app;
        m_app = nullptr;
    }
    // The exit code is a global of the process; the expected 1 must not outlive the test.
    g_didedProcessExitCode = 0;
}

TEST_F(OrvaneAppTest, CommandsGoToTheFrontWindowFirst)
{
    m_app = new OrvaneApp();
    RecordingWindow* window = MakeWindow("Front", true);
    // The wizard window is already open, so the recording window has to be raised to become the
    // first receiver.
    window->BringToFront(false);
    ASSERT_EQ(CXUIWindow::GetFrontWindow(false), window);

    window->m_handles = "edit-undo";
    CXMessage undo("edit-undo", nullptr);
    EXPECT_EQ(m_app->Message(undo), CXResultCode::OK);
    EXPECT_EQ(window->m_seen.back(), "edit-undo");

    // Nobody handles it: the command is not implemented and its item is disabled.
    window->m_handles.clear();
    // The same message now falls all the way through: the window declines it, no name in
    // OrvaneApp::Message matches, and the base class answers NotImplemented.
    EXPECT_EQ(m_app->Message(undo), CXResultCode::NotImplemented);
    EXPECT_EQ(Status("edit-undo"), CXResultCode::WrongState);
    // The window answers for its own commands.
    EXPECT_EQ(Status("minimize-window"), CXResultCode::OK);
}

TEST_F(OrvaneAppTest, EditCommandsReachTheFocusedTextField)
{
    m_app = new OrvaneApp();
    RecordingWindow* window = MakeWindow("Front", true);
    window->SetBounds(100, 100, 400, 300, UIElement::kAlignNear, UIElement::kAlignNear);
    auto* field = new UIEditTextControl();
    field->SetBounds(10, 10, 200, 32, UIElement::kAlignNear, UIElement::kAlignNear);
    field->Init();
    window->AddChild(field);
    // Raised with true here, unlike in the test above, since the field needs the keyboard focus
    // and not just a window in front.
    window->BringToFront(true);
    field->SetKeyboardFocus();
    if (window->GetKeyboardFocus() != field)
        GTEST_SKIP() << "this platform gives the offscreen window no keyboard focus";
    field->SetText("some text");
    EXPECT_EQ(Status("edit-select-all"), CXResultCode::OK);
    CXMessage selectAll("edit-select-all", nullptr);
    EXPECT_EQ(m_app->Message(selectAll), CXResultCode::OK);
    int start = -1, end = -1;
    field->GetTextSelection(start, end);
    EXPECT_EQ(start, 0);
    // "some text" has 4 + 1 + 4 = 9 characters, and the end of a selection lies behind its last
    // character.
    EXPECT_EQ(end, 9);
    // Message hands a command to the focused element instead of the window, not to both. The
    // window may have seen other messages, so only the last one is checked.
    EXPECT_TRUE(window->m_seen.empty() || window->m_seen.back() != "edit-select-all") << "the field answered first";
}

TEST_F(OrvaneAppTest, CommandStatusAnswers)
{
    m_app = new OrvaneApp();
    EXPECT_EQ(Status("about-app"), CXResultCode::OK);
    EXPECT_EQ(Status("show-help"), CXResultCode::OK);
    EXPECT_EQ(Status("close-front-window"), CXResultCode::OK);
    EXPECT_EQ(Status("bring-all-windows-to-front"), CXResultCode::OK);
    EXPECT_EQ(Status("bring-window-to-front"), CXResultCode::WrongState);
    // Any source that is not null is enough for the status, even the app, which is no window. Only
    // the command itself checks the type of the source.
    EXPECT_EQ(Status("bring-window-to-front", m_app), CXResultCode::OK);
    EXPECT_EQ(Status("edit-copy"), CXResultCode::WrongState);
    // Quit is always offered; the platform's hide commands are served by nothing.
    EXPECT_EQ(Status("CXMenuManager::QuitApplication"), CXResultCode::OK);
    EXPECT_EQ(Status("CXMenuManager::Hide"), CXResultCode::WrongState);

    // With no visible window the window commands are disabled.
    CXMessage close("close-front-window", nullptr);
    // The wizard window does not handle this command, so the app closes the front window itself
    // and answers OK.
    EXPECT_EQ(m_app->Message(close), CXResultCode::OK);
    EXPECT_EQ(CXUIWindow::GetFrontWindow(false), nullptr);
    EXPECT_TRUE(g_bHasUserRequestedQuit) << "closing the last window quits";
    EXPECT_EQ(Status("close-front-window"), CXResultCode::WrongState);
    EXPECT_EQ(Status("bring-all-windows-to-front"), CXResultCode::WrongState);
}

// One menu bar for the whole road: no Window menu in a one-window program, and Edit stays in its place
// from page to page (its items greyed where nothing can be edited).
TEST_F(OrvaneAppTest, TheMenuBarIsTheSameOnEveryPageAndHasNoWindowMenu)
{
    // The Window text is loaded although no such menu is expected: were one made, it would stand
    // in the bar under a readable title. File needs no text, as the constructor gives it an
    // English fallback.
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_menu_edit", "Edit"}, {"$orvane_menu_window", "Window"}});
    m_app = new OrvaneApp();
    auto* window = dynamic_cast<OrvaneWindow*>(CXUIWindow::GetFrontWindow(false));
    ASSERT_NE(window, nullptr);
    const std::vector<std::string> expected = {S(NSMenuCage::GetProcessName()), "File", "Edit"};
    // Ends on the page it began with, so going back is covered as well as going forward.
    for (int32_t page : {OrvaneWindow::kAccountPage, OrvaneWindow::kTargetPage, OrvaneWindow::kPatchPage,
                         OrvaneWindow::kAccountPage}) {
        window->SetPageIndex(page);
        EXPECT_EQ(BarTitles(), expected) << "page " << page;
    }
    EXPECT_EQ(Status("edit-copy"), CXResultCode::WrongState);
}

// While a sheet is up (the agreement, a question), About and Close would put a second sheet over it:
// their items are greyed, and so are their keys; Quit stays. They come back when the sheet goes.
TEST_F(OrvaneAppTest, AboutAndCloseWaitWhileASheetIsUp)
{
    m_app = new OrvaneApp();
    CXUIWindow* window = CXUIWindow::GetFrontWindow(false);
    ASSERT_NE(window, nullptr);
    NSWindowCage* carrier = window->GetPlatformWindow();
    ASSERT_NE(carrier, nullptr);
    // A bare platform window is enough, because IsSheetShown asks each window's platform window
    // for its attached sheets. The test owns it, while the carrier is given a plain pointer, so
    // EndSheet has to come before the test ends.
    std::unique_ptr<NSWindowCage> sheet(NSWindowCage::Create(CageFrame{0, 0, 300, 120}, NSWindowCage::kTitled));
    carrier->BeginSheet(sheet.get());
    EXPECT_EQ(Status("about-app"), CXResultCode::WrongState);
    EXPECT_EQ(Status("close-front-window"), CXResultCode::WrongState);
    EXPECT_EQ(Status("CXMenuManager::QuitApplication"), CXResultCode::OK);
    carrier->EndSheet(sheet.get());
    EXPECT_EQ(Status("about-app"), CXResultCode::OK);
    EXPECT_EQ(Status("close-front-window"), CXResultCode::OK);
}

TEST_F(OrvaneAppTest, AboutShowsTheProductItsTextTheVersionAndTheBuildDate)
{
    Configure(std::string(kOnlineConfig) + "window-name \"Acme Installer\"\n");
    // No "$orvane_date" is loaded, so AboutText keeps the date as the build wrote it and the
    // expected text can use GetBuildDate unchanged.
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_about", "About this patcher"},
                                         {"$orvane_about_version", "Version $1 of $2"}});
    m_app = new OrvaneApp();
    CXMessage about("about-app", nullptr);
    EXPECT_EQ(m_app->Message(about), CXResultCode::OK);
    ASSERT_EQ(m_prompts.size(), 1u);
    const std::string version = OrvaneApp::GetProgramVersion();
    const std::string date = OrvaneApp::GetBuildDate();
    EXPECT_EQ(S(m_prompts[0].text), "Acme Installer\n\nAbout this patcher\n\nVersion " + version + " of " + date);
    // The build sets both: a version of digits and dots, a day as year-month-day.
    EXPECT_NE(version.find_first_of("0123456789"), std::string::npos);
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos);
    // 4 + 1 + 2 + 1 + 2 = 10 characters, which puts the dashes at index 4 and 7.
    ASSERT_EQ(date.size(), 10u);
    EXPECT_TRUE(date[4] == '-' && date[7] == '-') << date;
    EXPECT_EQ(m_prompts[0].parent, CXUIWindow::GetFrontWindow(false));

    CXMessageStringParam open("open-filepath", nullptr, CXString("/tmp/x"));
    EXPECT_EQ(m_app->Message(open), CXResultCode::NotImplemented);
    CXMessage lonely("bring-window-to-front", nullptr);
    // Without a source the app's own branch is passed over, so the command reaches the base class
    // instead of being answered OK.
    EXPECT_EQ(m_app->Message(lonely), CXResultCode::NotImplemented);
}

// The build's day is written the way the texts' language writes a date: a German About says
// "erstellt am 13.12.2026", not the build's year-month-day.
TEST_F(OrvaneAppTest, AboutWritesTheBuildDateTheLanguagesWay)
{
    Configure(kOnlineConfig);
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_about_version", "Version $1, erstellt am $2."},
                                         {"$orvane_date", "$3.$2.$1"}});
    m_app = new OrvaneApp();
    const std::string date = OrvaneApp::GetBuildDate();
    // Must hold before the date is cut up: substr throws when its start lies past the end, as 8
    // would in the fallback "unknown" with its 7 characters.
    ASSERT_EQ(date.size(), 10u);
    // The pattern $3.$2.$1 built by hand: from 2026-12-13, substr(8, 2) gives 13, substr(5, 2)
    // gives 12 and substr(0, 4) gives 2026, so 13.12.2026.
    const std::string german = date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
    const std::string text = S(OrvaneApp::AboutText());
    EXPECT_NE(text.find("erstellt am " + german + "."), std::string::npos) << text;
}

TEST_F(OrvaneAppTest, AboutWithoutTextsStillTellsTheVersionInEnglish)
{
    m_app = new OrvaneApp();
    const std::string text = S(OrvaneApp::AboutText());
    // Each missing text takes its own way out: the name falls back to the default, the words about
    // the product drop out with their blank line, and the version sentence is written in English.
    EXPECT_EQ(text, std::string(OrvaneWindowConfiguration::kDefaultWindowName) + "\n\nVersion " +
                        OrvaneApp::GetProgramVersion() + ", built on " + OrvaneApp::GetBuildDate() + ".");
}

TEST_F(OrvaneAppTest, TheApplicationMenuCarriesTheProductName)
{
    Configure(std::string(kOnlineConfig) + "window-name \"Acme Installer\"\n");
    m_app = new OrvaneApp();
    EXPECT_EQ(S(NSMenuCage::GetProcessName()), "Acme Installer");
    NSMenuCage* bar = NSMenuCage::GetMainMenu();
    ASSERT_NE(bar, nullptr);
    ASSERT_GT(bar->CountItems(), 0);
    // The constructor titles this menu with kAppleSymbolGlyphStr, yet the bar shows the display
    // name that was set before the menu was made.
    EXPECT_EQ(S(bar->ItemAtIndex(0)->GetTitle()), "Acme Installer");
}

// One row of the help test. The name becomes part of the test's name, so it must be unique and
// hold only letters and digits.
struct HelpCase {
    const char* name;
    const char* address; // nullptr: the texts have no help address
    bool shown;
};

// WithParamInterface adds the parameter without a second testing::Test base, so the whole
// OrvaneAppTest fixture is kept.
class OrvaneAppHelpTest : public OrvaneAppTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(OrvaneAppHelpTest, HelpIsOfferedOnlyWithAnAddress)
{
    const HelpCase& row = GetParam();
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_menu_help", "Help"}});
    if (row.address)
        CXLocalisedStringLoadPairs(nullptr, {{"$orvane_help_url", row.address}});
    m_app = new OrvaneApp();
    EXPECT_EQ(OrvaneApp::GetHelpMenuForTesting() != nullptr, row.shown);
    std::vector<std::string> bar;
    NSMenuCage* main = NSMenuCage::GetMainMenu();
    for (int32_t i = 0; main && i < main->CountItems(); ++i)
        bar.push_back(S(main->ItemAtIndex(i)->GetTitle()));
    // Checks the bar as well as the pointer: a menu could exist without having been added, or be
    // added twice.
    EXPECT_EQ(std::count(bar.begin(), bar.end(), "Help"), row.shown ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Addresses, OrvaneAppHelpTest,
                         ::testing::Values(HelpCase{"Missing", nullptr, false}, HelpCase{"Empty", "", false},
                                           HelpCase{"Given", "https://help.example.com/", true}),
                         [](const ::testing::TestParamInfo<HelpCase>& info) { return info.param.name; });

TEST(OrvaneWindowListSort, NaturalOrderWithTheAddressAsTieBreak)
{
    // Titles only matter through the element; two windows with one title order by address.
    ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
    // This test has no fixture, so it prepares the GUI application and the main tick itself before
    // it makes windows.
    CXMainTickForTesting::EnsureStarted();
    auto* a = new CXUIWindow();
    auto* b = new CXUIWindow();
    a->Init();
    b->Init();
    a->SetTitle("Same");
    b->SetTitle("Same");
    // With equal titles exactly one of the two orders may be true; which one depends on the
    // addresses, so the test only asks that they differ.
    EXPECT_NE(WindowListSort(a, b), WindowListSort(b, a));
    // A sort needs a strict order, in which nothing comes before itself.
    EXPECT_FALSE(WindowListSort(a, a));
    b->SetTitle("same 10");
    a->SetTitle("Same 9");
    // The titles now differ, so the address no longer decides: 9 goes before 10 as a number,
    // although the character 1 sorts before 9.
    EXPECT_TRUE(WindowListSort(a, b));
    a->Kill();
    b->Kill();
}

} // namespace
