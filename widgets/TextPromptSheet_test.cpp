// Prompt sheets with the fake fixed-advance font (10 points a glyph, lines 11 high at 12 points): the
// answers their targets get, dead and dying targets, and the layout rules.
#include "widgets/TextPromptSheet.h"

#include "platform/qt/NSButtonCage.h"
#include "widgets/GTextDataTestFixture.h"

#include "concurrency/CXMainTickForTesting.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView.h"
#include "ui/CXTextStyle.h"
#include "ui/CXUIWindow.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIPopupMenuButton.h"
#include "widgets/UIPushButton.h"
#include "widgets/UITextView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Copies by pointer and length, so the result does not depend on a terminating zero byte.
std::string Str(const CXString& s)
{
    return std::string(s.GetCString(), s.GetLength());
}

// What reached a target: the command name and its parameters, "name:p0|p1".
class Target : public UIElement {
public:
    // Stands in for the code that asked the question: it journals the answer, then runs the test's
    // hook, which may do as a real handler might, such as close windows.
    CXResultCode Message(const CXMessage& message) override
    {
        // Only the sheets' answers: the sheet's other messages (window and focus notices) bubble here
        // too, the target being its parent.
        const auto* params = dynamic_cast<const CXMessageStringParam*>(&message);
        // OnButtonClick sends a CXMessageStringParam with the sheet itself as source. Both checks
        // must pass, and anything else goes back as not handled.
        if (!params || !dynamic_cast<TextPromptSheet*>(message.GetSource()))
            return CXResultCode::NotImplemented;
        // The colon is written even when no inputs follow, so a confirmation's command reads
        // "yes:" and a login's "login:ann|s3cret".
        std::string entry = Str(message.GetMessage()) + ":";
        for (uint64_t i = 0; i < params->GetStringParamCount(); ++i)
            entry += (i ? "|" : "") + Str(params->GetStringParam(i));
        // The journal is written before the hook runs, because the hook may kill this target along
        // with its window. After the hook no member is used, just a constant returned.
        m_journal.push_back(entry);
        if (m_onMessage)
            m_onMessage();
        return CXResultCode::OK;
    }
    std::vector<std::string> m_journal;
    std::function<void()> m_onMessage;
};

// Edges as requested, before any alignment is applied. What they count from depends on h and v: a
// far-aligned right of -24 lies 24 points inside the parent's right edge, which on a 450-point
// sheet is 426.
struct Bounds {
    int left, top, right, bottom;
    UIElement::BoundsAlignmentEnum h, v;
};

Bounds Requested(const UIElement* element)
{
    Bounds b;
    element->GetRequestedBounds(b.left, b.top, b.right, b.bottom);
    b.h = element->GetHorizontalAlignment();
    b.v = element->GetVerticalAlignment();
    return b;
}

// Compares the four edges but not the alignments; a test that relies on far or stretched edges
// checks h and v itself.
void ExpectBounds(const UIElement* element, int left, int top, int right, int bottom, const char* what)
{
    const Bounds b = Requested(element);
    EXPECT_EQ(b.left, left) << what;
    EXPECT_EQ(b.top, top) << what;
    EXPECT_EQ(b.right, right) << what;
    EXPECT_EQ(b.bottom, bottom) << what;
}

// The sheet's own box is placed by the platform at its carrier's top edge: only its size is the layout's.
void ExpectSize(const UIElement* sheet, int width, int height, const char* what)
{
    // Subtracting the edges cancels wherever the sheet was placed.
    const Bounds b = Requested(sheet);
    EXPECT_EQ(b.right - b.left, width) << what;
    EXPECT_EQ(b.bottom - b.top, height) << what;
}

// Looks for the pointer in the window list without dereferencing it, so it can be asked about a
// sheet that has already been killed.
bool IsWindow(const CXUIWindow* window)
{
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// Gives each test a shown carrier window with a Target page inside it. Sheets asked for on the
// page take it as parent, are application modal, and take their greatest width from the window.
class PromptSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and keeps the test body from running without an
        // application.
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        m_window = new CXUIWindow();
        // The arguments are edges, not sizes: the window is 600 wide, so a sheet on it may grow to
        // 600 rather than to the 1000 of a wide carrier.
        m_window->SetBounds(100, 100, 700, 500, UIElement::kAlignNear, UIElement::kAlignNear);
        m_window->Init();
        m_page = new Target();
        m_window->AddChild(m_page);
        m_window->SetVisibility(true);
        CageApplication::ProcessEventsForTesting();
    }
    void TearDown() override
    {
        // Goes by the window list rather than m_window, so sheets a test left open are killed too,
        // and a test that has already killed its window needs no special case.
        std::vector<CXUIWindow*> windows;
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* w : windows)
            w->Kill();
        // Runs what the kills left queued, with the deferred deletions last, so that it does not
        // spill into the next test.
        CageApplication::ProcessEventsForTesting();
        CXMainTickForTesting::Tick();
        CageView::FlushDeferredDeletionsForTesting();
    }
    // Records the completion's call as "button:inputs".
    void Watch(TextPromptSheet* sheet)
    {
        // Front ends return a sheet that is already shown, and the completion is read at the
        // press, so it can still be set here. The entry has the journal's form with the button
        // index in place of the command name.
        sheet->m_completion = [this](int button, const std::vector<CXString>& inputs) {
            std::string entry = std::to_string(button) + ":";
            for (size_t i = 0; i < inputs.size(); ++i)
                entry += (i ? "|" : "") + Str(inputs[i]);
            m_completions.push_back(entry);
        };
    }
    // Hands the sheet the click its button would send, without going through the native button.
    // Message tells the buttons apart by source pointer alone. The answer runs inside this call
    // and normally ends with the sheet closed, so afterwards the sheet pointer is good for nothing
    // but IsWindow.
    static void Press(TextPromptSheet* sheet, int button)
    {
        CXMessage click(CXString("click"), sheet->GetButton(button));
        (void)sheet->Message(click);
    }

    // As a member it is constructed before SetUp makes the first control and destroyed after
    // TearDown, so the fixed metrics hold for every measurement a test makes.
    FixedFontWorld m_fonts;
    // These two are cleared by tests that kill what they point to; TearDown does not read them.
    CXUIWindow* m_window = nullptr;
    Target* m_page = nullptr;
    std::vector<std::string> m_completions;
};

// Covers both ways an answer leaves the sheet: the command to the target and the completion get
// the same inputs, text field first and password second, whatever order they were filled in.
TEST_F(PromptSheetTest, ALoginAnswersUserNameThenPasswordAndCloses)
{
    TextPromptSheet* sheet = TextPromptSheet::RequestLogin(m_page, CXString("Sign in"), CXString("login"));
    // The constructor casts the target to an element and makes it the parent when the cast
    // succeeds.
    EXPECT_EQ(sheet->GetParentElement(), m_page);
    Watch(sheet);
    sheet->GetTextField()->SetText(CXString("ann"));
    sheet->GetPasswordField()->SetText(CXString("s3cret"));
    Press(sheet, 0);
    EXPECT_EQ(m_page->m_journal, std::vector<std::string>({"login:ann|s3cret"}));
    EXPECT_EQ(m_completions, std::vector<std::string>({"0:ann|s3cret"}));
    EXPECT_FALSE(IsWindow(sheet)) << "the sheet closed and went";
}

TEST_F(PromptSheetTest, AChoiceAnswersItsKeyNotItsTitle)
{
    // Choices is a map, so the menu follows key order and not the order written here: beta is item
    // 0 and stable item 1. Keys and titles differ in their capital, which is enough to show which
    // of the two is sent.
    TextPromptSheet::Choices choices{{CXString("stable"), CXString("Stable")}, {CXString("beta"), CXString("Beta")}};
    TextPromptSheet* sheet =
        TextPromptSheet::ShowChoice(m_page, CXString("Stream?"), choices, CXString("stable"), CXString("choose"));
    EXPECT_EQ(sheet->GetChoicePopUp()->GetSelectedItemIndex(), 1) << "keys in order: beta, stable";
    // The answer is found by stepping through the map as many places as the selected index, so
    // index 0 gives "beta".
    sheet->GetChoicePopUp()->SetSelectedItemIndex(0);
    Press(sheet, 0);
    EXPECT_EQ(m_page->m_journal, std::vector<std::string>({"choose:beta"}));
}

// A visible pop-up with no valid selection adds an empty string to the inputs instead of being
// left out, so a handler can rely on the input's position.
TEST_F(PromptSheetTest, ANoValidChoiceKeepsItsPlaceAsAnEmptyInput)
{
    TextPromptSheet::Choices choices{{CXString("a"), CXString("A")}};
    TextPromptSheet* sheet =
        TextPromptSheet::ShowChoice(m_page, CXString("?"), choices, CXString("missing"), CXString("choose"));
    // A preselected key that matches nothing makes SetChoices leave the selection alone, so the
    // test clears it explicitly.
    sheet->GetChoicePopUp()->SetSelectedItemIndex(-1);
    Press(sheet, 0);
    EXPECT_EQ(m_page->m_journal, std::vector<std::string>({"choose:"}));
}

TEST_F(PromptSheetTest, TheSecondButtonSendsTheCancelCommandOnlyWhenSet)
{
    TextPromptSheet* sheet = TextPromptSheet::RequestText(m_page, CXString("Name?"), CXString("named"), CXString("x"),
                                                          CXString("OK"), CXString("Cancel"));
    Watch(sheet);
    Press(sheet, 1);
    // No cancel command was set, and OnButtonClick skips the target when the command is empty. The
    // completion still runs, with index 1 and the text as it stood.
    EXPECT_TRUE(m_page->m_journal.empty());
    EXPECT_EQ(m_completions, std::vector<std::string>({"1:x"}));

    // The first sheet has answered and closed, so the second half needs a new one.
    sheet = TextPromptSheet::RequestText(m_page, CXString("Name?"), CXString("named"), CXString("y"), CXString("OK"),
                                         CXString("Cancel"));
    // Setting the command after the sheet is shown works because it is read at the press.
    sheet->SetCancelCommandMessage(CXString("not-named"));
    Press(sheet, 1);
    EXPECT_EQ(m_page->m_journal, std::vector<std::string>({"not-named:y"}));
}

TEST_F(PromptSheetTest, ReturnInAFieldActsAsTheFirstButtonAndOnlyOnce)
{
    TextPromptSheet* sheet = TextPromptSheet::RequestText(m_page, CXString("Name?"), CXString("named"), CXString("z"),
                                                          CXString("OK"), CXString("Cancel"));
    int calls = 0;
    // Capturing locals by reference is enough because the completion runs inside the Message call
    // below.
    sheet->m_completion = [&](int button, const std::vector<CXString>&) {
        ++calls;
        EXPECT_EQ(button, 0);
        // The clicked button is recorded as 0 before the target or the completion is called, so
        // this nested press returns at once. Without that guard the completion would call itself
        // again and again.
        sheet->OnButtonClick(1); // a second press while the answer is under way
    };
    CXMessage enter(CXString("UIEditTextControl::enter"), sheet->GetTextField());
    EXPECT_EQ(sheet->Message(enter), CXResultCode::OK);
    EXPECT_EQ(m_page->m_journal, std::vector<std::string>({"named:z"}));
    EXPECT_EQ(calls, 1);
}

TEST_F(PromptSheetTest, EnterFromAnySourceIsTheFirstButton)
{
    TextPromptSheet* sheet = TextPromptSheet::RequestConfirmation(m_page, CXString("Sure?"), CXString("yes"));
    // The enter message is accepted whatever its source, even none, and even on a sheet that shows
    // no field. A click, by contrast, needs a source equal to one of the buttons.
    CXMessage enter(CXString("UIEditTextControl::enter"), nullptr);
    EXPECT_EQ(sheet->Message(enter), CXResultCode::OK);
    EXPECT_EQ(m_page->m_journal, std::vector<std::string>({"yes:"}));
}

TEST_F(PromptSheetTest, ADeadTargetGetsNothingButTheSheetStillAnswersAndCloses)
{
    TextPromptSheet* sheet = TextPromptSheet::RequestConfirmation(m_page, CXString("Sure?"), CXString("yes"));
    Watch(sheet);
    // The sheet holds its target through a CXSafePointer, which reads null once the target is
    // gone. The sheet itself outlives its parent here and can still be pressed.
    m_page->Kill();
    m_page = nullptr;
    EXPECT_EQ(sheet->GetTarget(), nullptr);
    Press(sheet, 0);
    EXPECT_EQ(m_completions, std::vector<std::string>({"0:"}));
    EXPECT_FALSE(IsWindow(sheet));
}

// The hardest case for OnButtonClick: the sheet is killed by the target's handler while the method
// is still running on it. The completion, command and inputs were copied to locals beforehand, and
// the safe pointer to the sheet then reads null, so the final close is skipped.
TEST_F(PromptSheetTest, ATargetThatClosesEveryWindowLeavesTheCompletionToRun)
{
    TextPromptSheet* sheet = TextPromptSheet::RequestConfirmation(m_page, CXString("Quit?"), CXString("quit"));
    Watch(sheet);
    m_page->m_onMessage = [] {
        std::vector<CXUIWindow*> windows;
        // The list includes the sheet being answered as well as its carrier.
        CXUIWindow::GetWindowList(windows);
        for (CXUIWindow* w : windows)
            w->Kill();
    };
    Press(sheet, 0);
    EXPECT_EQ(m_completions, std::vector<std::string>({"0:"}));
    std::vector<CXUIWindow*> windows;
    CXUIWindow::GetWindowList(windows);
    EXPECT_TRUE(windows.empty());
    m_window = nullptr;
}

TEST_F(PromptSheetTest, AMessageWithoutElementIsAPlainWindowWithOneButton)
{
    TextPromptSheet* sheet = TextPromptSheet::ShowMessage(nullptr, CXString("Done."));
    Watch(sheet);
    EXPECT_EQ(sheet->GetParentElement(), nullptr);
    // The constructor sets application modality only when there is a parent element.
    EXPECT_FALSE(sheet->IsApplicationModal());
    EXPECT_TRUE(sheet->GetButton(0)->GetVisibility());
    // ShowMessage passes an empty cancel title, which hides the second button; the third starts
    // hidden and is shown by a title.
    EXPECT_FALSE(sheet->GetButton(1)->GetVisibility());
    EXPECT_FALSE(sheet->GetButton(2)->GetVisibility());
    Press(sheet, 0);
    EXPECT_EQ(m_completions, std::vector<std::string>({"0:"}));
    EXPECT_FALSE(IsWindow(sheet));
}

TEST_F(PromptSheetTest, EscapeDismissesAMessageAndCancelsAQuestion)
{
    // A message on a page: its one button takes Escape as well as Return.
    TextPromptSheet* message = TextPromptSheet::ShowMessage(m_page, CXString("Done."));
    Watch(message);
    // Set by LayOut when the second and third buttons are both hidden.
    EXPECT_TRUE(message->GetButton(0)->GetAlsoCancels());
    // Types the key at the native button instead of using Press, so the path from key to click
    // message is tested too.
    EXPECT_TRUE(message->GetButton(0)->GetNativeButton()->TypeKeyEquivalentForTesting("\x1b"));
    EXPECT_EQ(m_completions, std::vector<std::string>({"0:"}));
    EXPECT_FALSE(IsWindow(message));

    // A question: Escape is its second button's, Return its first's.
    TextPromptSheet* question = TextPromptSheet::RequestConfirmation(m_page, CXString("Go on?"), CXString("go"));
    Watch(question);
    EXPECT_FALSE(question->GetButton(0)->GetAlsoCancels());
    EXPECT_FALSE(question->GetButton(0)->GetNativeButton()->TypeKeyEquivalentForTesting("\x1b"));
    EXPECT_TRUE(question->GetButton(1)->GetNativeButton()->TypeKeyEquivalentForTesting("\x1b"));
    // The list carries over from the first half: 0 from the message's one button, 1 from the
    // question's second.
    EXPECT_EQ(m_completions, std::vector<std::string>({"0:", "1:"}));
    // Neither sheet had a command for the button that Escape pressed.
    EXPECT_TRUE(m_page->m_journal.empty());
}

TEST_F(PromptSheetTest, ATextViewSheetAnswersItsTextAndTakesShiftReturnOnly)
{
    TextPromptSheet* sheet = TextPromptSheet::RequestTextView(m_page, CXString("Notes"), CXString("notes"),
                                                              CXString("line"), CXString("Save"), CXString("Cancel"));
    EXPECT_TRUE(sheet->GetTextViewControl()->GetVisibility());
    EXPECT_TRUE(sheet->GetTextViewControl()->GetShiftReturnOnly());
    EXPECT_FALSE(sheet->GetTextField()->GetVisibility());
    // Sheets start fixed in size; RequestTextView makes its own resizable after showing it.
    EXPECT_TRUE(sheet->IsResizable());
    // The text field is hidden, so GetText falls through to the text view.
    EXPECT_EQ(Str(sheet->GetText()), "line");
    const Bounds view = Requested(sheet->GetTextViewControl());
    // Stretched edges follow the sheet when the user resizes it. The bottom of -51 stops 7 points
    // above the button row, which starts at -44.
    EXPECT_EQ(view.h, UIElement::kAlignStretch);
    EXPECT_EQ(view.right, -24);
    EXPECT_EQ(view.bottom, -51);
    Press(sheet, 0);
    EXPECT_EQ(m_page->m_journal, std::vector<std::string>({"notes:line"}));
}

// Each kind opens with the keyboard where Return acts: on its default button, the focus drawn, unless an
// input takes it.
TEST_F(PromptSheetTest, EachKindOpensWithTheKeyboardOnItsDefaultOrItsInput)
{
    struct Row {
        const char* name;
        std::function<TextPromptSheet*(Target*)> show;
        // A function rather than a pointer, since the element to compare with does not exist until
        // the row's sheet is made.
        std::function<UIElement*(TextPromptSheet*)> focused;
    };
    const auto first = [](TextPromptSheet* sheet) -> UIElement* { return sheet->GetButton(0); };
    const Row rows[] = {
        {"message", [](Target* t) { return TextPromptSheet::ShowMessage(t, CXString("Done.")); }, first},
        {"confirmation",
         [](Target* t) { return TextPromptSheet::RequestConfirmation(t, CXString("Go on?"), CXString("go")); }, first},
        {"option",
         [](Target* t) {
             return TextPromptSheet::ShowOption(t, CXString("Failed to delete some files."), CXString("retry"),
                                                CXString("Try Again"), CXString("Cancel"));
         },
         first},
        {"text",
         [](Target* t) {
             // Empty initial text still shows the field, because SetText makes it visible whatever
             // the text.
             return TextPromptSheet::RequestText(t, CXString("Name?"), CXString("n"), CXString(), CXString("OK"),
                                                 CXString("Cancel"));
         },
         [](TextPromptSheet* sheet) -> UIElement* { return sheet->GetTextField(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextPromptSheet* sheet = row.show(m_page);
        // Events are processed first so that focus changes caused by showing the sheet have
        // settled.
        CageApplication::ProcessEventsForTesting();
        UIElement* focused = row.focused(sheet);
        EXPECT_EQ(sheet->GetKeyboardFocus(), focused);
        if (focused == sheet->GetButton(0)) {
            EXPECT_TRUE(m_window->GetPlatformWindow()->IsShowingKeyboardFocusForTesting());
        }
        // Closes this row's sheet before the next one opens on the same page.
        Press(sheet, 0);
        CageApplication::ProcessEventsForTesting();
    }
}

// --- Layout ------------------------------------------------------------------------------------------

TEST_F(PromptSheetTest, AShortPromptGivesTheStandardLayout)
{
    TextPromptSheet* sheet = TextPromptSheet::RequestConfirmation(m_page, CXString("Sure?"), CXString("yes"));
    // One line: 11 high, so the prompt box is 18 and the sheet 28 + 18 + 44 high.
    ExpectBounds(sheet->GetPromptControl(), 24, 15, 426, 33, "prompt");
    // The height is 18 + 28 = 46 down to the end of the prompt area, plus 44 for the buttons.
    ExpectSize(sheet, 450, 90, "sheet");
    // "OK" and "Cancel" measure 20 and 60: both take the 90-point minimum.
    ExpectBounds(sheet->GetButton(0), -114, -44, -24, -20, "first");
    // Buttons run leftwards from -24: the first takes -114 to -24, then an 11-point gap puts the
    // second's right edge at -125.
    ExpectBounds(sheet->GetButton(1), -215, -44, -125, -20, "second");
    EXPECT_EQ(Requested(sheet->GetButton(0)).h, UIElement::kAlignFar);
    EXPECT_EQ(Requested(sheet->GetButton(0)).v, UIElement::kAlignFar);
}

// The empty title hides the first button, but LayOut still reserves its minimum of 90 points and
// the gap. The second therefore has the same bounds as in the standard layout.
TEST_F(PromptSheetTest, AHiddenFirstButtonKeepsItsPlace)
{
    TextPromptSheet* sheet = TextPromptSheet::ShowOption(m_page, CXString("?"), CXString("go"), CXString(),
                                                         CXString("Later"));
    EXPECT_FALSE(sheet->GetButton(0)->GetVisibility());
    ExpectBounds(sheet->GetButton(1), -215, -44, -125, -20, "second sits left of the empty place");
}

// The prompt box is 18 high, so the first field starts at 18 + 28 = 46. A field is 23 high and
// moves the next one down by 30: 46, 76, then 106.
TEST_F(PromptSheetTest, InputsStackUnderThePrompt)
{
    TextPromptSheet* sheet = TextPromptSheet::RequestLogin(m_page, CXString("Sign in"), CXString("login"));
    ExpectBounds(sheet->GetTextField(), 24, 46, 426, 69, "text field");
    ExpectBounds(sheet->GetPasswordField(), 24, 76, 426, 99, "password field");
    ExpectSize(sheet, 450, 150, "sheet: y 106 + 44");
}

TEST_F(PromptSheetTest, ALongPromptWidensTheSheetWhenThatSavesAThird)
{
    // A carrier wide enough for the widest sheet.
    m_window->SetBounds(100, 100, 1300, 500, UIElement::kAlignNear, UIElement::kAlignNear);
    std::string words;
    for (int i = 0; i < 120; ++i)
        words += "word ";
    TextPromptSheet* sheet = TextPromptSheet::RequestConfirmation(m_page, CXString(words.c_str()), CXString("yes"));
    CXTextStyle style;
    style.m_size = 12;
    style.m_fontName = CXString("System Font Regular");
    // The text widths are the sheet widths less two margins of 24: 450 gives 402 and 1000 gives
    // 952.
    const int narrow = static_cast<int>(style.GetTextHeight(CXString(words.c_str()), 402)) + 7;
    const int wide = static_cast<int>(style.GetTextHeight(CXString(words.c_str()), 952)) + 7;
    // LayOut widens under these same two conditions. They are asserted so that a change in the
    // text or font fails here rather than as a puzzling size below. For example, a narrow height
    // of 150 widens only if the wide one is under 100.
    ASSERT_GT(narrow, 100);
    ASSERT_LT(3 * wide, 2 * narrow);
    ExpectSize(sheet, 1000, wide + 28 + 44, "a 1000-point sheet");
    ExpectBounds(sheet->GetPromptControl(), 24, 15, 976, wide + 15, "prompt");
}

// However long its prompt, a sheet lies inside its carrier's content: its text wraps there, a word
// longer than a line (a path) breaks inside it, and its buttons stay inside the window.
TEST_F(PromptSheetTest, ASheetIsNeverWiderThanItsWindow)
{
    std::string path = "/home/someone/Games/Velmar Demo/patcher-temp/";
    // The added part holds no blank and is far longer than one line, so wrapping between words
    // alone cannot fit it.
    for (int i = 0; i < 6; ++i)
        path += "a-folder-with-a-long-name-" + std::to_string(i) + "/";
    path += "temp-394549987-2.tmp";
    std::string english = "The patch could not be applied. ";
    std::string german = "Der Patch konnte nicht angewendet werden. ";
    for (int i = 0; i < 8; ++i) {
        english += "The file the patch made there was changed by another program meanwhile. ";
        german += "Die Datei, die der Patch dort angelegt hat, wurde inzwischen von einem anderen Programm "
                  "verändert. ";
    }
    struct Row {
        const char* name;
        std::string text;
        int windowWidth;
    };
    // At 550 the sheet has room to grow past its standard 450 but not to 1000; at 400 it must
    // shrink below the standard width.
    const Row rows[] = {
        {"English", english + "Details: '" + path + "'.", 550},
        {"German", german + "Einzelheiten: Proc> the path '" + path + "' no longer holds the file", 550},
        {"a path alone", path + path + path + path, 550},
        {"a window narrower than the standard sheet", english, 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The carrier is resized before the sheet is made, because the limit is read from its
        // width during layout.
        m_window->SetBounds(100, 100, 100 + row.windowWidth, 500, UIElement::kAlignNear, UIElement::kAlignNear);
        CageApplication::ProcessEventsForTesting();
        TextPromptSheet* sheet = TextPromptSheet::ShowOption(m_page, CXString(row.text.c_str()), CXString("go"),
                                                             CXString("Try Again"), CXString("Cancel"));
        CageApplication::ProcessEventsForTesting();
        const Bounds box = Requested(sheet);
        const int width = box.right - box.left;
        EXPECT_LE(width, row.windowWidth) << "the sheet is wider than its window";
        // The prompt holds its whole wrapped text within the sheet's margins.
        const Bounds prompt = Requested(sheet->GetPromptControl());
        EXPECT_EQ(prompt.left, 24);
        EXPECT_EQ(prompt.right, width - 24);
        CXTextStyle style;
        style.m_size = 12;
        style.m_fontName = CXString("System Font Regular");
        // Measured again at the width the prompt actually got. This holds for texts whose height
        // stays under the 700-point cap, as it does for these.
        EXPECT_GE(prompt.bottom - prompt.top,
                  static_cast<int>(style.GetTextHeight(CXString(row.text.c_str()), prompt.right - prompt.left)));
        // On the screen: the sheet and its buttons lie inside the carrier's content.
        const CageFrame carrier = m_window->GetPlatformWindow()->GetPlatformGeometryForTesting();
        // Platform geometry is used because the requested box says nothing reliable about where
        // the sheet was placed.
        const CageFrame shown = sheet->GetPlatformWindow()->GetPlatformGeometryForTesting();
        EXPECT_GE(shown.x, carrier.x);
        EXPECT_LE(shown.x + shown.width, carrier.x + carrier.width);
        for (int i = 0; i < 2; ++i) {
            const Bounds button = Requested(sheet->GetButton(i));
            // Button edges count back from the sheet's right edge, so adding the width gives the
            // distance from the left: a left of -215 on a 400-point sheet starts 185 points in.
            EXPECT_GE(width + button.left, 0) << "button " << i << " lies off the sheet's left edge";
        }
        // Closes the sheet before the next row resizes the carrier.
        Press(sheet, 1);
    }
}

TEST_F(PromptSheetTest, APromptTallerThanTheCapIsCut)
{
    std::string lines;
    // Eighty lines at 11 points come to at least 880, well over the cap. The lines are so short
    // that a wider sheet would save no height, so the width stays 450.
    for (int i = 0; i < 80; ++i)
        lines += "a\r";
    TextPromptSheet* sheet = TextPromptSheet::RequestConfirmation(m_page, CXString(lines.c_str()), CXString("yes"));
    ExpectBounds(sheet->GetPromptControl(), 24, 15, 426, 715, "prompt capped at 700");
    ExpectSize(sheet, 450, 700 + 28 + 44, "sheet");
}

TEST_F(PromptSheetTest, ButtonsThatDoNotFitWidenTheSheetOnce)
{
    // A carrier wide enough for the widened sheet.
    m_window->SetBounds(100, 100, 1300, 500, UIElement::kAlignNear, UIElement::kAlignNear);
    TextPromptSheet* sheet = TextPromptSheet::ShowOption(m_page, CXString("?"), CXString("go"),
                                                         CXString("Install everything now"),
                                                         CXString("Remind me later please"));
    // Changing a title lays the shown sheet out again. The first two buttons had already widened
    // it to 24 + 240 + 11 + 235 + 11 + 11 = 532, and the third no longer fits in that.
    sheet->SetThirdButtonTitle(CXString("Never ask again, thanks"));
    // Letters 10 points and blanks 5, plus 30 each: 240, 235 and 245.
    const int widths = 240 + 235 + 245;
    const Bounds b = Requested(sheet);
    // The 35 is the right margin of 24 plus one further gap of 11, giving 35 + 720 + 33 = 788,
    // under the limit of 1000.
    EXPECT_EQ(b.right - b.left, 35 + widths + 3 * 11) << "35 plus each width and its gap";
    ExpectBounds(sheet->GetButton(2), -24 - 240 - 11 - 235 - 11 - 245, -44, -24 - 240 - 11 - 235 - 11, -20, "third");
}

// A sheet's button is at least as wide as the button itself asks for its title in its own font (its
// bezel, and the focus ring beside the text), whatever the sheet's own estimate of the text says: the
// demo's long titles in either language, and one of wide letters the estimate takes for narrow ones.
TEST_F(PromptSheetTest, EveryButtonIsAsWideAsItsTitleAsks)
{
    m_window->SetBounds(100, 100, 1300, 500, UIElement::kAlignNear, UIElement::kAlignNear);
    const char* const titles[][2] = {{"Erneut versuchen", "Abbrechen"},
                                     {"Try Again", "Cancel"},
                                     {"Zustimmen", "Ablehnen"},
                                     {"WWWWWWWWWWWWWWWW", "MMMMMMMMMM"}};
    for (const auto& pair : titles) {
        SCOPED_TRACE(pair[0]);
        // These sheets are not answered; they stay open until TearDown kills them.
        TextPromptSheet* sheet =
            TextPromptSheet::ShowOption(m_page, CXString("?"), CXString("go"), CXString(pair[0]), CXString(pair[1]));
        ASSERT_NE(sheet, nullptr);
        for (int i = 0; i < 2; ++i) {
            UIPushButton* button = sheet->GetButton(i);
            const Bounds b = Requested(button);
            // The width in the native button's own font, which may differ from the style LayOut
            // estimates with.
            const int text = button->GetNativeButton()->GetTitleWidthForTesting(button->GetTitle());
            EXPECT_GE(b.right - b.left, button->GetFittingWidth()) << pair[i];
            // Checks against the measured text directly, so the test does not rest on
            // GetFittingWidth alone; 12 points must remain beside the title.
            EXPECT_GE(b.right - b.left, text + 12) << pair[i];
        }
    }
}

} // namespace
