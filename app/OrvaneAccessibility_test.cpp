// The wizard as a screen reader finds it: the accessible tree of every page and sheet, walked from the
// window down through the interfaces a reader gets, checked against a table of what each control is
// (role), what it is called (name) and what it says (text or value). And what the reader follows: the
// object it is told has the focus is the one the keyboard's focus is on, on pages and in sheets.
#include "app/OrvaneWebPageTestFixture.h"

#include "app/OrvaneApp.h"
#include "app/OrvaneEULASheet.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneWindowAccountPage.h"
#include "app/OrvaneWindowPatchPage.h"
#include "app/OrvaneWindowStreamPage.h"
#include "app/OrvaneWindowTargetPage.h"
#include "app/OrvaneWindowWelcomePage.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSTextFieldCage.h"
#include "platform/qt/NSWindowCage.h"
#include "ui/NativeUIElement.h"
#include "widgets/TextPromptSheet.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIProgressBar.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIPopupMenuButton.h"
#include "widgets/UIPushButton.h"
#include "widgets/UITextView.h"

#include <iostream>
#include <sstream>

namespace {

// One control the tree must hold: its role, what its name starts with, and what its text or value
// starts with ("" for anything). Found in the tree's order, each after the one before.
struct Expected {
    const char* role;
    const char* name;
    const char* text = "";
};

std::string Str(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

std::string Describe(const std::vector<CageAccessibleNode>& tree)
{
    std::ostringstream out;
    for (const CageAccessibleNode& node : tree) {
        out << std::string(static_cast<size_t>(node.depth) * 2, ' ') << Str(node.role) << " \"" << Str(node.name) << "\"";
        if (!node.text.IsEmpty())
            out << " text=\"" << Str(node.text).substr(0, 60) << "\"";
        if (!node.value.IsEmpty())
            out << " value=\"" << Str(node.value) << "\"";
        if (!node.description.IsEmpty() && node.description != node.name)
            out << " description=\"" << Str(node.description).substr(0, 60) << "\"";
        for (const CXString& item : node.items)
            out << " [" << Str(item) << "]";
        if (node.focused)
            out << " focused";
        if (node.readOnly)
            out << " read-only";
        if (node.busy)
            out << " busy";
        if (node.isDefault)
            out << " default";
        out << "\n";
    }
    return out.str();
}

bool StartsWith(const CXString& text, const char* prefix) { return Str(text).rfind(prefix, 0) == 0; }

// The roles of controls a reader announces by their name: one without a name is heard as its role alone.
bool NamedRole(const CXString& role)
{
    for (const char* named : {"label", "text", "password text", "push button", "check box", "combo box"})
        if (role == named)
            return true;
    return false;
}

// Checks that the tree holds the expected controls in order, every control has a name, and no filler
// holds nothing.
void ExpectTree(const std::vector<CageAccessibleNode>& tree, const std::vector<Expected>& expected)
{
    SCOPED_TRACE(Describe(tree));
    size_t at = 0;
    for (const Expected& e : expected) {
        bool found = false;
        for (; at < tree.size() && !found; ++at) {
            const CageAccessibleNode& node = tree[at];
            found = node.role == e.role && StartsWith(node.name, e.name) &&
                    (StartsWith(node.text, e.text) || StartsWith(node.value, e.text));
        }
        EXPECT_TRUE(found) << "missing: " << e.role << " \"" << e.name << "\" " << e.text;
    }
    // A filler may hold controls (a plain container); one that holds nothing is a control a reader
    // cannot tell.
    for (size_t i = 0; i < tree.size(); ++i) {
        const bool leaf = i + 1 == tree.size() || tree[i + 1].depth <= tree[i].depth;
        EXPECT_FALSE(leaf && tree[i].role == "filler") << "a control a reader cannot tell, at " << i;
        EXPECT_FALSE(NamedRole(tree[i].role) && tree[i].name.IsEmpty()) << "a nameless " << Str(tree[i].role) << ", at " << i;
    }
}

class OrvaneAccessibilityTest : public OrvaneWebPageTest {
protected:
    void SetUp() override
    {
        OrvaneWebPageTest::SetUp();
        CXLocalisedStringLoadPairs(nullptr, {{"$orvane_account_username", "User name:"},
                                             {"$orvane_account_password", "Password:"},
                                             {"$orvane_account_prompt", "Sign in with your account."},
                                             {"$orvane_account_next", "Sign In"},
                                             {"$orvane_account_back", "Go Back"},
                                             {"$orvane_stream_prompt", "You receive the updates of this stream."},
                                             {"$orvane_stream_next", "Continue"},
                                             {"$orvane_stream_back", "Go Back"},
                                             {"$orvane_stream_change_stream", "Change Stream"},
                                             {"$orvane_stream_select", "Choose a stream."},
                                             {"$orvane_eula_filename", "licence.txt"},
                                             {"$orvane_eula_agree", "Agree"},
                                             {"$orvane_eula_decline", "Decline"}});
    }
    // The wizard's window on the page, shown and key, as a user has it.
    template <typename Page>
    Page* Show(int32_t index)
    {
        auto* page = OpenOn<Page>(index);
        if (page) {
            m_window->SetVisibility(true);
            m_window->GetPlatformWindow()->MakeKeyAndOrderFront();
            TickFor(3);
        }
        return page;
    }
    std::vector<CageAccessibleNode> Tree(CXUIWindow* window)
    {
        return CageAccessibleTreeForTesting(window ? window->GetPlatformWindow() : nullptr);
    }
    // The welcome page with the agreement (headed "Licence of the Product") opened over it by Continue.
    void OpenTheAgreement(OrvaneWindowWelcomePage*& page)
    {
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/licence.txt", "\nLicence of the Product\n\nYou may use it.\n"));
        ConfigureOnline();
        page = Show<OrvaneWindowWelcomePage>(OrvaneWindow::kWelcomePage);
        ASSERT_NE(page, nullptr);
        Click(page, page->m_nextButton);
        TickFor(3);
        ASSERT_NE(Sheet(), nullptr);
    }
    // The sheet that is up on the wizard's window.
    NSWindowCage* Sheet() const
    {
        NSWindowCage* window = m_window ? m_window->GetPlatformWindow() : nullptr;
        std::vector<NSWindowCage*> sheets = window ? window->GetAttachedSheets() : std::vector<NSWindowCage*>();
        return sheets.empty() ? nullptr : sheets.back();
    }
};

struct PageRow {
    const char* name;
    int32_t page;
    std::vector<Expected> expected;
};

class OrvaneAccessiblePages : public OrvaneAccessibilityTest, public ::testing::WithParamInterface<PageRow> {};

TEST_P(OrvaneAccessiblePages, EveryControlHasItsRoleNameAndText)
{
    const PageRow& row = GetParam();
    ConfigureOnline();
    CXLocalisedStringLoadPairs(nullptr, {{"$orvane_account_username", "User name:"},
                                         {"$orvane_account_password", "Password:"}});
    auto* page = Show<OrvaneWindowPage>(row.page);
    ASSERT_NE(page, nullptr);
    TickFor(3);
    std::vector<CageAccessibleNode> tree = Tree(m_window);
    std::cout << row.name << ":\n" << Describe(tree);
    ExpectTree(tree, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Wizard, OrvaneAccessiblePages,
                         ::testing::Values(
                             PageRow{"welcome",
                                     OrvaneWindow::kWelcomePage,
                                     {{"frame", "Patch Installer"},
                                      {"image", ""},
                                      {"panel", "$orvane_welcome_install"},
                                      {"label", "$orvane_welcome_install", "$orvane_welcome_install"},
                                      {"push button", "$orvane_welcome_next"}}},
                             PageRow{"target",
                                     OrvaneWindow::kTargetPage,
                                     {{"frame", "Patch Installer"},
                                      {"panel", "The product in the folder below"},
                                      {"label", "The product in the folder below", "The product in the folder below"},
                                      {"text", "The product in the folder below", "/"},
                                      {"push button", "$orvane_target_change_targets"},
                                      {"push button", "$orvane_target_next"}}},
                             PageRow{"account",
                                     OrvaneWindow::kAccountPage,
                                     {{"panel", "Sign in with your account."},
                                      {"label", "Sign in with your account.", "Sign in with your account."},
                                      {"label", "User name:", "User name:"},
                                      {"text", "User name"},
                                      {"label", "Password:", "Password:"},
                                      {"password text", "Password"},
                                      {"push button", "Sign In"},
                                      {"push button", "Go Back"}}},
                             PageRow{"stream",
                                     OrvaneWindow::kStreamPage,
                                     {{"panel", "You receive the updates of this stream."},
                                      {"label", "You receive the updates", "You receive the updates"},
                                      {"label", "stream: ", "stream: "},
                                      {"push button", "Continue"},
                                      {"push button", "Go Back"},
                                      {"push button", "Change Stream"}}},
                             PageRow{"check",
                                     OrvaneWindow::kCheckPatchPage,
                                     {{"panel", "$orvane_check_patches"},
                                      {"label", "$orvane_check_patches", "$orvane_check_patches"},
                                      {"push button", "$orvane_check_apply_patch"},
                                      {"push button", "$orvane_check_back"}}},
                             PageRow{"patch",
                                     OrvaneWindow::kPatchPage,
                                     {{"panel", "No update was looked up"},
                                      {"label", "No update was looked up", "No update was looked up"},
                                      {"push button", "$orvane_cancel"}}}),
                         [](const ::testing::TestParamInfo<PageRow>& info) { return std::string(info.param.name); });

// Sheets: a message is an alert named by its text; the choice of streams a dialog named by its
// prompt, whose combo box the prompt labels.
TEST_F(OrvaneAccessibilityTest, SheetsAreAlertsAndDialogsNamedByTheirHeading)
{
    ConfigureOnline();
    auto* page = Show<OrvaneWindowStreamPage>(OrvaneWindow::kStreamPage);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(TextPromptSheet::ShowMessage(page, "Sign-in refused.\nCheck the password."), nullptr);
    TickFor(3);
    ExpectTree(Tree(m_window), {{"frame", "Patch Installer"},
                                {"alert", "Sign-in refused."},
                                {"label", "Sign-in refused.", "Sign-in refused.\nCheck the password."},
                                {"push button", ""}});
    std::cout << Describe(Tree(m_window));
    // The choice comes over the message, newest in front, on the current stream.
    ASSERT_NE(Sheet(), nullptr);
    m_window->m_patchData.m_streams = {{"stable", "Stable"}, {"beta", "Beta"}};
    m_window->m_patchData.m_streamId = "beta";
    ASSERT_NE(page->OpenStreamChoice(), nullptr);
    TickFor(3);
    ExpectTree(Tree(m_window), {{"dialog", "Choose a stream."},
                                {"label", "Choose a stream.", "Choose a stream."},
                                {"combo box", "Choose a stream."}});
    std::cout << Describe(Tree(m_window));
    // The box's current stream is its value, and the text a reader reads of it.
    bool combo = false;
    for (const CageAccessibleNode& node : Tree(m_window)) {
        if (node.role != "combo box")
            continue;
        combo = true;
        EXPECT_EQ(Str(node.value), "Beta");
        EXPECT_EQ(Str(node.text), "Beta");
    }
    EXPECT_TRUE(combo);
}

// The stream choice keeps its other inputs (a text field, a password field, a text view) hidden: a
// reader does not find them among the sheet's children, only the prompt, the choice and the buttons,
// and once shown an input is offered like any other. A page's hidden button is not offered either.
TEST_F(OrvaneAccessibilityTest, HiddenControlsAreNotOfferedToAReader)
{
    ConfigureOnline();
    auto* page = Show<OrvaneWindowStreamPage>(OrvaneWindow::kStreamPage);
    ASSERT_NE(page, nullptr);
    m_window->m_patchData.m_streams = {{"stable", "Stable"}, {"beta", "Beta"}};
    m_window->m_patchData.m_streamId = "beta";
    TextPromptSheet* choice = page->OpenStreamChoice();
    ASSERT_NE(choice, nullptr);
    TickFor(3);
    struct Control {
        const char* name;
        UIElement* element;
        bool offered;
    };
    for (const Control& control : {Control{"prompt", choice->GetPromptControl(), true},
                                   Control{"choice", choice->GetChoicePopUp(), true},
                                   Control{"OK", choice->GetButton(0), true},
                                   Control{"Cancel", choice->GetButton(1), true},
                                   Control{"text field", choice->GetTextField(), false},
                                   Control{"password field", choice->GetPasswordField(), false},
                                   Control{"text view", choice->GetTextViewControl(), false},
                                   Control{"third button", choice->GetButton(2), false}})
        EXPECT_EQ(CageAccessibleIsOfferedForTesting(GetUIElementCocoaNSView(control.element)), control.offered)
            << control.name;
    choice->GetTextField()->SetVisibility(true);
    EXPECT_TRUE(CageAccessibleIsOfferedForTesting(GetUIElementCocoaNSView(choice->GetTextField())));
    choice->GetTextField()->SetVisibility(false);
    choice->OnButtonClick(1);
    TickFor(3);

    page->m_backButton->SetVisibility(false);
    EXPECT_FALSE(CageAccessibleIsOfferedForTesting(GetUIElementCocoaNSView(page->m_backButton)));
    EXPECT_TRUE(CageAccessibleIsOfferedForTesting(GetUIElementCocoaNSView(page->m_nextButton)));
    EXPECT_TRUE(CageAccessibleIsOfferedForTesting(GetUIElementCocoaNSView(page)));
}

// The agreement is a dialog named by its heading, its first line, and so is the text a reader reads in
// it: the text is what the sheet is about, as a field is what its label says.
TEST_F(OrvaneAccessibilityTest, TheAgreementsTextIsNamedByItsHeading)
{
    OrvaneWindowWelcomePage* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenTheAgreement(page));
    ExpectTree(Tree(m_window), {{"dialog", "Licence of the Product"},
                                {"text", "Licence of the Product", "\nLicence of the Product"},
                                {"push button", "Agree"},
                                {"push button", "Decline"}});
}

// Agreed, the agreement goes and the next page comes: a reader hears the new page's control once, last,
// and never the welcome page's Continue taking the keyboard back on its way out (between the two the
// keyboard rests with the window: no control of either page is there to take it).
TEST_F(OrvaneAccessibilityTest, AfterTheAgreementOnlyTheNextPagesControlIsHeard)
{
    OrvaneWindowWelcomePage* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenTheAgreement(page));
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    OrvaneEULASheet* sheet = nullptr;
    for (CXUIWindow* window : windows)
        sheet = sheet ? sheet : dynamic_cast<OrvaneEULASheet*>(window);
    ASSERT_NE(sheet, nullptr);
    CageApplication::ProcessEventsForTesting();
    CageAccessibleStartRecordingForTesting();
    sheet->m_agreeButton->GetNativeButton()->ClickWithMouseForTesting();
    ASSERT_TRUE(TickUntil([this] { return m_window->m_pageIndex == OrvaneWindow::kTargetPage && !Sheet(); }));
    TickFor(3);
    CageApplication::ProcessEventsForTesting();
    std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
    CageAccessibleStopRecordingForTesting();
    auto* target = dynamic_cast<OrvaneWindowTargetPage*>(m_window->m_currentPage);
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->m_nextButton->HasKeyboardFocus());
    std::vector<std::string> controls;
    std::string heard;
    for (const CageAccessibleEventRecord& e : events) {
        heard += Str(e.kind) + " " + Str(e.role) + " \"" + Str(e.name) + "\"\n";
        if (e.kind == "focus" && e.role != "frame")
            controls.push_back(Str(e.role) + " " + Str(e.name));
    }
    EXPECT_EQ(controls, std::vector<std::string>{"push button " + Str(target->m_nextButton->GetTitle())}) << heard;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(Str(events.back().kind) + " " + Str(events.back().name), "focus " + Str(target->m_nextButton->GetTitle()))
        << heard;
}

// The status line of the patch page tells a reader each change, so that progress is announced.
TEST_F(OrvaneAccessibilityTest, AChangedStatusTextIsAnnounced)
{
    ConfigureOnline();
    auto* page = Show<OrvaneWindowPatchPage>(OrvaneWindow::kPatchPage);
    ASSERT_NE(page, nullptr);
    CageAccessibleStartRecordingForTesting();
    page->m_statusText->SetText("Patching file 3 of 7");
    std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
    CageAccessibleStopRecordingForTesting();
    bool named = false, texted = false;
    for (const CageAccessibleEventRecord& e : events) {
        named = named || (e.kind == "name-changed" && e.role == "label" && Str(e.name) == "Patching file 3 of 7");
        texted = texted || (e.kind == "text-changed" && e.role == "label");
    }
    EXPECT_TRUE(named && texted) << events.size() << " events";
}

// A label says to a reader what it labels, whatever it says and whether or not that shows: the status
// line the bar it measures, the account page's labels their fields. A reader that reads the page around
// a control (Orca reads a panel's labels that label nothing as its text) then never reads it as a text
// of its own: read over several questions while the work ended, the page at work was heard with the
// done page's text in it.
TEST_F(OrvaneAccessibilityTest, ALabelTellsAReaderWhatItLabelsShownOrNot)
{
    ConfigureOnline();
    auto* page = Show<OrvaneWindowPatchPage>(OrvaneWindow::kPatchPage);
    ASSERT_NE(page, nullptr);
    for (const bool barShown : {true, false}) {
        SCOPED_TRACE(barShown ? "at work" : "done");
        const CXString said = barShown ? "Patching file 3 of 7" : "The product is up to date.";
        page->m_progressBar->SetVisibility(barShown);
        page->m_statusText->SetText(said);
        EXPECT_EQ(Str(CageAccessibleNodeForTesting(GetUIElementCocoaNSView(page->m_statusText)).labelFor), Str(said));
    }
    auto* account = Show<OrvaneWindowAccountPage>(OrvaneWindow::kAccountPage);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(Str(CageAccessibleNodeForTesting(GetUIElementCocoaNSView(account->m_usernameLabel)).labelFor), "User name");
}

// A status line that changes while its window is hidden tells a reader nothing: nobody sees it.
TEST_F(OrvaneAccessibilityTest, AHiddenStatusTextIsNotAnnounced)
{
    ConfigureOnline();
    auto* page = Show<OrvaneWindowPatchPage>(OrvaneWindow::kPatchPage);
    ASSERT_NE(page, nullptr);
    m_window->SetVisibility(false);
    TickFor(3);
    CageAccessibleStartRecordingForTesting();
    page->m_statusText->SetText("Patching file 3 of 7");
    std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
    CageAccessibleStopRecordingForTesting();
    for (const CageAccessibleEventRecord& e : events)
        ADD_FAILURE() << Str(e.kind) << " " << Str(e.role) << " \"" << Str(e.name) << "\"";
}

// The object a reader is told has the focus is the control the keyboard is on: the page's default
// button when a page opens, the user name field on the account page.
TEST_F(OrvaneAccessibilityTest, TheReadersFocusIsTheKeyboardsFocus)
{
    ConfigureOnline();
    Show<OrvaneWindowPage>(OrvaneWindow::kTargetPage);
    TickFor(3);
    CageAccessibleNode focus = CageAccessibleFocusForTesting(m_window->GetPlatformWindow());
    EXPECT_EQ(Str(focus.role), "push button");
    auto* account = Show<OrvaneWindowAccountPage>(OrvaneWindow::kAccountPage);
    ASSERT_NE(account, nullptr);
    TickFor(3);
    focus = CageAccessibleFocusForTesting(m_window->GetPlatformWindow());
    EXPECT_EQ(Str(focus.role), "text");
    EXPECT_EQ(Str(focus.name), "User name");
}

// The account page opens with the keyboard in the user name field, and a reader is told of the field as
// the first control of the page (so it hears the page with it), not of a button the keyboard passed on
// its way there.
TEST_F(OrvaneAccessibilityTest, TheAccountPageOpensOnItsUserNameFieldAlone)
{
    ConfigureOnline();
    ASSERT_NE(Show<OrvaneWindowTargetPage>(OrvaneWindow::kTargetPage), nullptr);
    CageApplication::ProcessEventsForTesting();
    CageAccessibleStartRecordingForTesting();
    m_window->SetPageIndex(OrvaneWindow::kAccountPage);
    TickFor(3);
    CageApplication::ProcessEventsForTesting();
    std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
    CageAccessibleStopRecordingForTesting();
    std::vector<std::string> controls;
    for (const CageAccessibleEventRecord& e : events)
        if (e.kind == "focus" && e.role != "frame")
            controls.push_back(Str(e.role) + " " + Str(e.name));
    EXPECT_EQ(controls, std::vector<std::string>{"text User name"});
}

// Signed in, the account page goes by itself at once: none of its controls is renamed on the way out
// (its Cancel back to Go Back), which a reader would read only once the control is gone, nameless.
TEST_F(OrvaneAccessibilityTest, ASignInThatSucceedsRenamesNothingOnThePageItLeaves)
{
    ConfigureOnline();
    m_service.SetAnswer("/streams/velmarstreamcheck.php", 200, "good 1\nstream \"1 One\"\n");
    auto* page = Show<OrvaneWindowAccountPage>(OrvaneWindow::kAccountPage);
    ASSERT_NE(page, nullptr);
    page->m_usernameField->SetText("ann");
    page->m_passwordField->SetText("pw");
    (void)Send(page, "UIEditTextControl::text-changed");
    CageApplication::ProcessEventsForTesting();
    Click(page, page->m_nextButton);
    CageAccessibleStartRecordingForTesting();
    ASSERT_TRUE(TickUntil([this] { return m_window->m_pageIndex == OrvaneWindow::kStreamPage; }));
    CageApplication::ProcessEventsForTesting();
    std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
    CageAccessibleStopRecordingForTesting();
    std::string renamed;
    for (const CageAccessibleEventRecord& e : events)
        if (e.kind == "name-changed")
            renamed += Str(e.role) + " \"" + Str(e.name) + "\"\n";
    EXPECT_EQ(renamed, "");
}

// A reader that comes onto a page hears the page's name: all the page says, top down, but for what a
// control says itself (a field's label, a button's reason). The stream page is named with its stream, and
// renamed when another is chosen; the account page by its prompt alone; the target page by its heading
// and the folder it shows (a reader hears where the work goes as the page opens, not only once Tab
// reaches the field), while the reason its folder is refused is told with the buttons.
TEST_F(OrvaneAccessibilityTest, APageIsNamedByAllItSaysButWhatItsControlsSay)
{
    ConfigureOnline();
    auto pageName = [this] {
        for (const CageAccessibleNode& node : Tree(m_window))
            if (node.role == "panel") {
                EXPECT_EQ(Str(node.description), Str(node.name));
                return Str(node.name);
            }
        return std::string("(no page)");
    };
    auto* stream = Show<OrvaneWindowStreamPage>(OrvaneWindow::kStreamPage);
    ASSERT_NE(stream, nullptr);
    m_window->m_patchData.m_streams = {{"stable", "Stable"}, {"beta", "Beta"}};
    m_window->m_patchData.m_streamId = "stable";
    m_window->m_patchData.m_streamName = "Stable";
    m_window->SetPageIndex(OrvaneWindow::kAccountPage);
    EXPECT_EQ(pageName(), "Sign in with your account.");
    m_window->SetPageIndex(OrvaneWindow::kStreamPage);
    stream = CurrentPage<OrvaneWindowStreamPage>();
    ASSERT_NE(stream, nullptr);
    TickFor(3);
    EXPECT_EQ(pageName(), "You receive the updates of this stream.\nstream: Stable");
    CageAccessibleStartRecordingForTesting();
    CXMessageStringParam chosen("user-selected-patch-stream", stream, "beta");
    (void)stream->Message(chosen);
    std::vector<CageAccessibleEventRecord> events = CageAccessibleTakeEventsForTesting();
    CageAccessibleStopRecordingForTesting();
    EXPECT_EQ(pageName(), "You receive the updates of this stream.\nstream: Beta");
    bool renamed = false;
    for (const CageAccessibleEventRecord& e : events)
        renamed = renamed || (e.kind == "name-changed" && e.role == "panel" && StartsWith(e.name, "You receive") &&
                              Str(e.name).find("Beta") != std::string::npos);
    EXPECT_TRUE(renamed) << "a reader was not told the page's new name";

    auto* target = Show<OrvaneWindowTargetPage>(OrvaneWindow::kTargetPage);
    ASSERT_NE(target, nullptr);
    m_window->SetFilePath(m_folder.FilePath("no such folder"), true);
    target->UpdateTargetText();
    TickFor(3);
    ASSERT_FALSE(target->m_problemText->GetText().IsEmpty());
    EXPECT_EQ(pageName(), Str(target->m_headingText->GetText()) + "\n" + Str(target->m_targetField->GetText()));
}

// The target page's folder is a stop of the keyboard's loop, read-only: a reader that comes to it by Tab
// hears it named by the heading above it and reads the folder as its text, on the uninstall's page too.
TEST_F(OrvaneAccessibilityTest, TheTargetPagesFolderIsAFieldTheKeyboardReaches)
{
    ConfigureOnline();
    for (const bool uninstall : {false, true}) {
        SCOPED_TRACE(uninstall ? "uninstall" : "target");
        g_bIsUninstall = uninstall;
        auto* page = Show<OrvaneWindowTargetPage>(OrvaneWindow::kTargetPage);
        ASSERT_NE(page, nullptr);
        CageAccessibleNode field = CageAccessibleNodeForTesting(GetUIElementCocoaNSView(page->m_targetField));
        EXPECT_EQ(Str(field.role), "text");
        EXPECT_TRUE(field.focusable) << "Tab does not stop at the folder";
        EXPECT_TRUE(field.readOnly);
        EXPECT_EQ(Str(field.name), Str(page->m_headingText->GetText()));
        EXPECT_EQ(Str(field.text), Str(page->m_targetField->GetText()));
        EXPECT_EQ(Str(field.text), Str(field.value));
        // The page still opens on its default button.
        EXPECT_EQ(Str(CageAccessibleFocusForTesting(m_window->GetPlatformWindow()).role), "push button");
    }
    g_bIsUninstall = false;
    // In the keyboard's loop the field stands between the button row's ends: Tab from it goes to Other
    // Folder…, Shift-Tab back to Continue.
    auto* page = Show<OrvaneWindowTargetPage>(OrvaneWindow::kTargetPage);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(TickUntil([this] {
        CageApplication::ProcessEventsForTesting();
        return m_window->GetPlatformWindow()->IsKeyWindow();
    }));
    ASSERT_TRUE(page->m_nextButton->HasKeyboardFocus());
    page->m_targetField->SetKeyboardFocus();
    ASSERT_TRUE(page->m_targetField->HasKeyboardFocus()) << "the folder takes no keyboard";
    NSTextFieldCage* folder = page->m_targetField->GetNativeField();
    (void)folder->TypeKeyForTesting(NSTextFieldCage::kTestKeyTab, CXString());
    EXPECT_TRUE(page->m_changeButton->HasKeyboardFocus());
    page->m_targetField->SetKeyboardFocus();
    (void)folder->TypeKeyForTesting(NSTextFieldCage::kTestKeyBacktab, CXString());
    EXPECT_TRUE(page->m_nextButton->HasKeyboardFocus());
}

// Why the target page refuses a folder is told with the buttons it concerns: a reader on "Other
// Folder…" (where the keyboard goes then) or on the disabled way on hears the page's reason after the
// button's name, and nothing more once the folder is usable again.
TEST_F(OrvaneAccessibilityTest, ARefusedFoldersReasonIsHeardOnItsButtons)
{
    ConfigureOnline();
    auto* page = Show<OrvaneWindowTargetPage>(OrvaneWindow::kTargetPage);
    ASSERT_NE(page, nullptr);
    const CXFilePath usable = m_window->m_targetPath;
    auto descriptions = [this, page] {
        std::vector<std::string> said;
        for (const CageAccessibleNode& node : Tree(m_window))
            if (node.role == "push button" && (node.name == page->m_changeButton->GetTitle() ||
                                               node.name == page->m_nextButton->GetTitle()))
                said.push_back(Str(node.description));
        return said;
    };
    ASSERT_TRUE(page->m_nextButton->IsEnabled());
    EXPECT_EQ(descriptions(), std::vector<std::string>(2, ""));

    m_window->SetFilePath(m_folder.FilePath("no such folder"), true);
    page->UpdateTargetText();
    TickFor(3);
    const std::string reason = Str(page->m_problemText->GetText());
    ASSERT_FALSE(reason.empty());
    EXPECT_FALSE(page->m_nextButton->IsEnabled());
    EXPECT_EQ(descriptions(), std::vector<std::string>(2, reason));

    m_window->SetFilePath(usable, true);
    page->UpdateTargetText();
    TickFor(3);
    EXPECT_EQ(descriptions(), std::vector<std::string>(2, ""));
}

// A page reacts to text set through the accessibility interface as to typing: both account fields set
// by a reader enable Sign In. A read-only field refuses a reader's set-text: the target page (and the
// uninstall's) shows the folder the work uses and no other.
TEST_F(OrvaneAccessibilityTest, AReadersTextIsTakenAsTypedAndARefusedOneChangesNothing)
{
    ConfigureOnline();
    auto* account = Show<OrvaneWindowAccountPage>(OrvaneWindow::kAccountPage);
    ASSERT_NE(account, nullptr);
    ASSERT_FALSE(account->m_nextButton->IsEnabled());
    ASSERT_TRUE(CageAccessibleSetTextForTesting(GetUIElementCocoaNSView(account->m_usernameField), "player"));
    ASSERT_TRUE(CageAccessibleSetTextForTesting(GetUIElementCocoaNSView(account->m_passwordField), "secret"));
    TickFor(3);
    EXPECT_TRUE(account->m_nextButton->IsEnabled()) << "Sign In stayed disabled";

    for (const bool uninstall : {false, true}) {
        SCOPED_TRACE(uninstall ? "uninstall" : "target");
        g_bIsUninstall = uninstall;
        auto* page = Show<OrvaneWindowTargetPage>(OrvaneWindow::kTargetPage);
        ASSERT_NE(page, nullptr);
        const CXString shown = page->m_targetField->GetText();
        const CXFilePath target = m_window->m_targetPath;
        EXPECT_FALSE(CageAccessibleSetTextForTesting(GetUIElementCocoaNSView(page->m_targetField), "/elsewhere/some-other-folder"))
            << "a reader's set-text on the read-only folder field was taken";
        TickFor(3);
        EXPECT_EQ(Str(page->m_targetField->GetText()), Str(shown));
        EXPECT_EQ(std::string(m_window->m_targetPath.c_str()), std::string(target.c_str()));
        for (const CageAccessibleNode& node : Tree(m_window)) {
            if (node.role == "text") {
                EXPECT_EQ(Str(node.text), Str(shown));
                EXPECT_TRUE(node.readOnly);
                EXPECT_FALSE(node.editable);
            }
        }
    }
    g_bIsUninstall = false;
}

// What a sheet covers a reader cannot act on, as the mouse and the keys cannot: a press of the page's
// Continue under the agreement opens no second agreement, a field under a sheet takes no set-text,
// and the one default a reader is told of is the sheet's.
TEST_F(OrvaneAccessibilityTest, AReaderCannotActOnWhatASheetCovers)
{
    OrvaneWindowWelcomePage* page = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenTheAgreement(page));
    (void)CageAccessiblePressForTesting(GetUIElementCocoaNSView(page->m_nextButton));
    TickFor(10); // Qt's press is an animated click, which ends on a timer
    EXPECT_EQ(m_window->GetPlatformWindow()->GetAttachedSheets().size(), 1u) << "the covered Continue was pressed";
    std::vector<CXString> defaults;
    for (const CageAccessibleNode& node : Tree(m_window))
        if (node.isDefault)
            defaults.push_back(node.name);
    ASSERT_EQ(defaults.size(), 1u) << Describe(Tree(m_window));
    EXPECT_EQ(Str(defaults[0]), "Agree");

    auto* account = Show<OrvaneWindowAccountPage>(OrvaneWindow::kAccountPage);
    ASSERT_NE(account, nullptr);
    ASSERT_NE(TextPromptSheet::ShowMessage(account, "Sign-in refused."), nullptr);
    TickFor(3);
    EXPECT_FALSE(CageAccessibleSetTextForTesting(GetUIElementCocoaNSView(account->m_usernameField), "player"));
    TickFor(3);
    EXPECT_EQ(Str(account->m_usernameField->GetText()), "");
}

// In a sheet the reader's focus is a control of the sheet, not the sheet: the default button of a
// message, the choice of a stream choice; and the one under it again when the front sheet goes.
TEST_F(OrvaneAccessibilityTest, InASheetTheFocusIsOnAControl)
{
    ConfigureOnline();
    auto* page = Show<OrvaneWindowStreamPage>(OrvaneWindow::kStreamPage);
    ASSERT_NE(page, nullptr);
    NSWindowCage* window = m_window->GetPlatformWindow();
    TextPromptSheet* message = TextPromptSheet::ShowMessage(page, "Sign-in refused.\nCheck the password.");
    ASSERT_NE(message, nullptr);
    TickFor(3);
    CageAccessibleNode focus = CageAccessibleFocusForTesting(window);
    EXPECT_EQ(Str(focus.role), "push button") << Str(focus.name);
    EXPECT_FALSE(focus.name.IsEmpty());
    ASSERT_NE(page->OpenStreamChoice(), nullptr);
    TickFor(3);
    focus = CageAccessibleFocusForTesting(window);
    EXPECT_EQ(Str(focus.role), "combo box") << Str(focus.name);
    window->EndSheet(Sheet());
    TickFor(3);
    focus = CageAccessibleFocusForTesting(window);
    EXPECT_EQ(Str(focus.role), "push button") << "back on the message: " << Str(focus.role) << " " << Str(focus.name);
}

} // namespace

// The uninstall's page, the close question with its two answers and About are read as the other pages
// and sheets are: each control with its role and a name, no filler that holds nothing.
TEST_F(OrvaneAccessibilityTest, TheUninstallPageTheCloseQuestionAndAboutAreRead)
{
    ConfigureOnline();
    g_bIsUninstall = true;
    auto* page = Show<OrvaneWindowPage>(OrvaneWindow::kTargetPage);
    ASSERT_NE(page, nullptr);
    std::cout << "uninstall:\n" << Describe(Tree(m_window));
    ExpectTree(Tree(m_window), {{"frame", "Patch Installer"},
                                {"label", "Product will be removed", "Product will be removed"},
                                {"text", "Product will be removed", "/"},
                                {"push button", "Remove"},
                                {"push button", "Cancel"}});

    // The program's own sheets, not the tests' recorder.
    OrvanePrompt::SetPresenterForTesting(nullptr);
    OrvanePromptRequest question;
    question.parent = page;
    question.text = "Stop removing the product?";
    question.buttons = {"Quit", "Continue Removing"};
    question.secondIsDefault = true;
    question.key = "close";
    OrvanePrompt::Show(question);
    TickFor(3);
    ASSERT_NE(Sheet(), nullptr);
    std::cout << "close question:\n" << Describe(Tree(m_window));
    ExpectTree(Tree(m_window), {{"alert", "Stop removing the product?"},
                                {"label", "Stop removing the product?", "Stop removing the product?"},
                                {"push button", "Continue Removing"},
                                {"push button", "Quit"}});
    OrvanePrompt::Withdraw(page, "close");
    TickFor(3);
    ASSERT_EQ(Sheet(), nullptr);

    OrvanePrompt::ShowMessage(page, OrvaneApp::AboutText());
    TickFor(3);
    ASSERT_NE(Sheet(), nullptr);
    std::cout << "About:\n" << Describe(Tree(m_window));
    ExpectTree(Tree(m_window), {{"alert", "Patch Installer"}, {"label", "Patch Installer", "Patch Installer"}, {"push button", ""}});
}
