// The text view control inside a window, with the fake fixed-advance font: its modes, keys, edit
// commands and their status answers, the contextual menu, change notices and the wheel.
#include "widgets/UITextView.h"
#include "widgets/GTextDataTestFixture.h"

#include "concurrency/CXGenericEventContext.h"
#include "concurrency/CXMainTickForTesting.h"
#include "platform/qt/CageApplication.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"
#include "ui/CXUIWindow.h"
#include "platform/qt/CageDrag.h"
#include "ui/KolmSoup.h"
#include "ui/KolmSoupDrag.h"
#include "ui/UICCDragMessage.h"
#include "ui/UICustomControlScrollEvent.h"
#include "widgets/ntex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives a text view control by direct calls and command messages inside a real window, then
// compares its text, selection, result codes and what reaches its parent. The fixture builds
// window, recording frame and control, and a test calls Start to initialise and attach the control
// before acting on it. Typed text, commands and status questions go through small helpers that
// hand them straight to the control. Change notices wait for the main tick, which the tests
// trigger by hand, so the place where a journal is read matters. Menus and drags are answered by
// runners that a test installs and the teardown removes.
std::string TextOf(const CXString& s)
{
    return std::string(s.GetCString(), s.GetLength());
}

// The text view's parent: records the notices that bubble up and the wheel events passed on.
class Frame : public UICustomControl {
public:
    // Records the name, then answers as if the message were not handled, so the recorder itself
    // never changes the outcome of a notice.
    CXResultCode Message(const CXMessage& message) override
    {
        m_journal.push_back(TextOf(message.GetMessage()));
        return CXResultCode::NotImplemented;
    }
    // The event stops here, so the list holds exactly the wheel movement that the control did not
    // keep.
    void Scroll(const UICustomControlScrollEvent& event) override { m_scrolls.push_back(event.points); }
    void Draw(CageGraf*) override {}

    std::vector<std::string> m_journal;
    std::vector<Vector2f> m_scrolls;
};

// char16_t and unsigned short are distinct types in C++, so the units are copied into the type
// that Text takes instead of casting the pointer.
std::vector<unsigned short> Utf16(const std::u16string& text)
{
    return std::vector<unsigned short>(text.begin(), text.end());
}

class TextViewControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        m_window = new CXUIWindow();
        // The four numbers are edges, not sizes: the window is 400 by 300 with its origin at 100,
        // 100. Frame and control both start at 0, 0 inside it, which is what turns the local point
        // 5, 5 of the menu test into 105, 105.
        m_window->SetBounds(100, 100, 500, 400, UIElement::kAlignNear, UIElement::kAlignNear);
        m_window->Init();
        m_frame = new Frame();
        m_frame->SetBounds(0, 0, 300, 200, UIElement::kAlignNear, UIElement::kAlignNear);
        m_frame->Init();
        m_window->AddChild(m_frame);
        // Left without Init and without a parent, because a test may first want to choose the
        // model. Start does both steps.
        m_control = new UITextView();
        m_control->SetBounds(0, 0, 200, 100, UIElement::kAlignNear, UIElement::kAlignNear);
    }
    void TearDown() override
    {
        // The runners are set through static calls and their lambdas capture a test's locals by
        // reference, so they must be gone before those locals could be reached from a later test.
        NSMenuCage::SetPopUpRunnerForTesting(nullptr);
        CageDrag::SetRunnerForTesting(nullptr);
        m_window->Kill();
        // Runs whatever the kill left for the event queue and the next tick, so that it does not
        // spill into the following test.
        CageApplication::ProcessEventsForTesting();
        CXMainTickForTesting::Tick();
    }
    // Initialises the control (with the model, or its own) and adds it to the frame.
    void Start(GTextData* model = nullptr)
    {
        m_control->Init(model);
        m_frame->AddChild(m_control);
    }
    bool Type(const std::u16string& text, KeyboardModifiers modifiers = KeyboardModifiers())
    {
        std::vector<unsigned short> units = Utf16(text);
        // The length is given in bytes, two for each UTF-16 unit: "xy" is passed as 4.
        return m_control->Text(units.data(), static_cast<unsigned>(units.size() * 2), modifiers);
    }
    CXResultCode Send(const char* name)
    {
        // The control gets the message directly, so neither focus nor a menu decides who answers.
        CXMessage message(CXString(name), nullptr);
        return m_control->Message(message);
    }
    CXResultCode Status(const char* command)
    {
        // The message name is fixed and the command in question travels as the string parameter.
        // The result code is the answer: OK for an enabled command, WrongState for a disabled one.
        CXMessageStringParam message(CXString("update-command-status"), nullptr, CXString(command));
        return m_control->Message(message);
    }
    std::vector<std::string> Journal()
    {
        // Only what the text view says; the window's own notices pass the frame too.
        std::vector<std::string> journal;
        for (const std::string& entry : m_frame->m_journal)
            if (entry.starts_with("UITextView::") || entry == "Changed")
                journal.push_back(entry);
        // Entries that the filter left out are dropped as well, so the next call starts empty. A
        // call whose result is ignored serves to discard earlier notices.
        m_frame->m_journal.clear();
        return journal;
    }

    // A direct member, so the fonts exist before SetUp creates the window and last until after
    // TearDown has killed it.
    FixedFontWorld m_fonts;
    CXUIWindow* m_window = nullptr;
    Frame* m_frame = nullptr;
    // A test that kills the control itself must also null this pointer, since the object may be
    // gone afterwards.
    UITextView* m_control = nullptr;
};

TEST_F(TextViewControlTest, TheViewServesTheControlOnceItHasItsPlatformView)
{
    Start();
    EXPECT_NE(m_frame->GetCustomView(), nullptr);
    EXPECT_NE(m_control->GetCustomView(), nullptr);
    EXPECT_FALSE(m_control->IsParentDrawn());
    EXPECT_EQ(m_control->GetView()->GetOwner(), m_control);
    EXPECT_TRUE(m_control->GetIsMultiline());
    EXPECT_TRUE(m_control->GetIsEditable());
    EXPECT_TRUE(m_control->GetView()->GetFlags() & ntex::kNoCaretUnfocused) << "no caret until focus";
}

TEST_F(TextViewControlTest, SingleLineFoldsLineEndsSendsEnterAndLeavesTheTab)
{
    Start();
    m_control->SetIsMultiline(false);
    EXPECT_FALSE(m_control->GetIsMultiline());
    // The carriage return and line feed after "a" count as one line end, so three line ends give
    // three semicolons.
    m_control->SetText(CXString("a\r\nb\rc\n"));
    EXPECT_EQ(TextOf(m_control->GetText()), "a;b;c;");
    m_control->SetTextSelection(1, 1);
    EXPECT_TRUE(Type(u"\r"));
    EXPECT_EQ(TextOf(m_control->GetText()), "a;b;c;") << "Return inserts nothing";
    // Read without a tick: the enter notice is sent at once, while the change notice from SetText
    // is still waiting and so does not appear.
    EXPECT_EQ(Journal(), std::vector<std::string>({"UITextView::text-enter"}));
    EXPECT_FALSE(Type(u"\t")) << "the tab is left to the window";
    // A tab inside a longer run is dropped while the rest goes in. With the caret at 1, "x", tab,
    // "y" turns "a;b;c;" into "axy;b;c;".
    EXPECT_TRUE(Type(u"x\ty"));
    EXPECT_EQ(TextOf(m_control->GetText()), "axy;b;c;");
}

TEST_F(TextViewControlTest, ShiftReturnOnlyInsertsALineOnShiftReturn)
{
    Start();
    m_control->SetShiftReturnOnly(true);
    m_control->SetText(CXString("ab"));
    m_control->SetTextSelection(1, 1);
    // False means that the key was not used, so a plain Return stays available to others while the
    // text is unchanged.
    EXPECT_FALSE(Type(u"\r"));
    EXPECT_EQ(TextOf(m_control->GetText()), "ab");
    EXPECT_TRUE(Type(u"\r", KeyboardModifiers(KeyboardModifiers::kShift)));
    // The line end is stored as a single carriage return. The caret then stands at offset 2, which
    // is where the tab below goes in.
    EXPECT_EQ(TextOf(m_control->GetText()), "a\rb");
    EXPECT_TRUE(Type(u"\t"));
    EXPECT_EQ(TextOf(m_control->GetText()), "a\r\tb") << "multi-line takes the tab";
}

TEST_F(TextViewControlTest, ReadOnlyRefusesEditingCommandsButCopies)
{
    Start();
    m_control->SetText(CXString("hello"));
    m_control->SetIsEditable(false);
    EXPECT_FALSE(m_control->GetIsEditable());
    // The whole text is selected, so a cut or clear that slipped through would show as missing
    // text.
    m_control->SetTextSelection(0, 5);
    for (const char* command : {"edit-paste", "edit-cut", "edit-clear", "edit-undo", "edit-redo", "edit-shift-left",
                                "edit-shift-right"})
        EXPECT_EQ(Send(command), CXResultCode::AccessDenied) << command;
    EXPECT_EQ(TextOf(m_control->GetText()), "hello");
    // A text the user cannot write leaves Tab to the window, which moves the focus on.
    EXPECT_FALSE(Type(u"\t"));
    EXPECT_EQ(TextOf(m_control->GetText()), "hello");
    EXPECT_EQ(Send("edit-copy"), CXResultCode::OK);
    KolmSoupClipboard clipboard(false);
    // Five bytes are the letters of "hello" without a terminating zero.
    ASSERT_EQ(clipboard.GetItemFlavorSize(0, CXString("TEXT")), 5u);
    // Status and execution differ on purpose in this expectation: the question about Paste is
    // answered with OK although sending the command above gave AccessDenied.
    EXPECT_EQ(Status("edit-paste"), CXResultCode::OK) << "the status may still enable Paste";
    EXPECT_FALSE(Type(u"\b"));
}

// One case of the status table. The name becomes part of the test name, so it must be unique and
// made of characters that GoogleTest accepts there.
struct StatusRow {
    const char* name;
    const char* command;
    bool readOnly;
    bool selection;
    // Held as a plain number and wrapped in a CXResultCode when it is compared.
    int32_t expected;
};

class CommandStatusTest : public TextViewControlTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(CommandStatusTest, AnswersPerCommandModeAndSelection)
{
    const StatusRow& row = GetParam();
    Start();
    m_control->SetText(CXString("some text"));
    // Either "some" is selected or the caret stands at 0 with nothing selected. The text is never
    // empty, so emptiness plays no part in the answers.
    m_control->SetTextSelection(0, row.selection ? 4 : 0);
    m_control->SetIsEditable(!row.readOnly);
    EXPECT_EQ(Status(row.command), CXResultCode(row.expected));
}

// The undo case expects WrongState although SetText has just run, so setting the text from code
// must not count as an undoable edit. Redo is reported as disabled even though the command itself
// works, as the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandStatusTest,
    ::testing::Values(StatusRow{"UndoWithNothingToUndo", "edit-undo", false, true, CXResultCode::WrongState},
                      StatusRow{"RedoNeverEnabled", "edit-redo", false, true, CXResultCode::WrongState},
                      StatusRow{"CutWithSelection", "edit-cut", false, true, CXResultCode::OK},
                      StatusRow{"CutWithoutSelection", "edit-cut", false, false, CXResultCode::WrongState},
                      StatusRow{"CutReadOnly", "edit-cut", true, true, CXResultCode::WrongState},
                      StatusRow{"CopyReadOnly", "edit-copy", true, true, CXResultCode::OK},
                      StatusRow{"CopyWithoutSelection", "edit-copy", false, false, CXResultCode::WrongState},
                      StatusRow{"ClearWithSelection", "edit-clear", false, true, CXResultCode::OK},
                      StatusRow{"SelectAllAlways", "edit-select-all", true, false, CXResultCode::OK},
                      StatusRow{"ShiftLeftEditable", "edit-shift-left", false, false, CXResultCode::OK},
                      StatusRow{"ShiftRightReadOnly", "edit-shift-right", true, false, CXResultCode::WrongState},
                      StatusRow{"OtherCommandsGoUp", "file-open", false, true, CXResultCode::NotImplemented}),
    [](const ::testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

TEST_F(TextViewControlTest, RedoPerformsTheUndoAndUndoIsEnabledAfterAnEdit)
{
    Start();
    m_control->SetText(CXString("ab"));
    m_control->SetTextSelection(2, 2);
    EXPECT_TRUE(Type(u"c"));
    EXPECT_EQ(Status("edit-undo"), CXResultCode::OK);
    // The first redo takes back the typed "c", and the second takes back that undo, so the text
    // goes from "abc" to "ab" and to "abc" again.
    EXPECT_EQ(Send("edit-redo"), CXResultCode::OK);
    EXPECT_EQ(TextOf(m_control->GetText()), "ab");
    EXPECT_EQ(Send("edit-redo"), CXResultCode::OK);
    EXPECT_EQ(TextOf(m_control->GetText()), "abc");
}

TEST_F(TextViewControlTest, ChangesAreToldAtTheNextTickThenChangedOnceTheFlagFlips)
{
    Start();
    m_control->SetText(CXString("ab"));
    CXMainTickForTesting::Tick();
    // Discards the notices caused by SetText, so the list below comes from typing alone.
    Journal();
    // Typing can only flip the modified flag if it is clear beforehand.
    m_control->GetModel()->ClearFlags(GTextData::kModified);
    m_control->SetTextSelection(2, 2);
    EXPECT_TRUE(Type(u"c"));
    EXPECT_TRUE(Journal().empty()) << "nothing before the tick";
    CXMainTickForTesting::Tick();
    std::vector<std::string> journal = Journal();
    ASSERT_GE(journal.size(), 1u);
    EXPECT_EQ(journal[0], "UITextView::text-changed");
    const bool modified = (m_control->GetModel()->GetFlags() & GTextData::kModified) != 0;
    // Both outcomes are accepted: one notice if the edit left the flag clear, two if it set it.
    EXPECT_EQ(journal.size(), modified ? 2u : 1u);
    if (modified) {
        EXPECT_EQ(journal[1], "Changed");
    }
    EXPECT_TRUE(Type(u"d"));
    CXMainTickForTesting::Tick();
    EXPECT_EQ(Journal(), std::vector<std::string>({"UITextView::text-changed"})) << "no second Changed";
}

TEST_F(TextViewControlTest, TheContextualMenuOffersTheEditCommandsWithTheirStatus)
{
    Start();
    m_control->SetText(CXString("abc def"));
    m_control->SetIsEditable(false);
    std::vector<std::string> titles;
    std::vector<bool> enabled;
    // Takes the place of showing the menu and runs within ContextualMenuClick, so both lists are
    // filled by the time that call returns.
    NSMenuCage::SetPopUpRunnerForTesting([&](NSMenuCage& menu, const Vector2i&) {
        menu.PrepareToShow();
        for (int32_t i = 0; i < menu.CountItems(); ++i) {
            titles.push_back(TextOf(menu.ItemAtIndex(i)->GetTitle()));
            enabled.push_back(menu.ItemAtIndex(i)->IsEnabled());
        }
        // Index 4 is the fifth item, Select All. Its effect is checked through the selection, 0 to
        // 7 for the seven characters of "abc def".
        menu.ItemAtIndex(4)->SendActionMessage();
    });
    EXPECT_TRUE(m_control->ContextualMenuClick(Vector2i(5, 5), Vector2i(105, 105)));
    EXPECT_EQ(titles, std::vector<std::string>({"Cut", "Copy", "Paste", "Clear", "Select All"}));
    // Fatal on a mismatch, because the lines below index the list directly.
    ASSERT_EQ(enabled.size(), 5u);
    EXPECT_FALSE(enabled[0]) << "no cutting a read-only text";
    EXPECT_TRUE(enabled[4]);
    int start, end;
    m_control->GetTextSelection(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 7) << "Select All was chosen";
}

TEST_F(TextViewControlTest, TheWheelPassesOnWhatTheTextCannotUse)
{
    Start();
    std::string text;
    // Thirty lines are meant to be taller than the control's 100 units, so that there is something
    // to scroll.
    for (int i = 0; i < 30; ++i)
        text += "line\r";
    m_control->SetText(CXString(text.c_str()));
    m_control->UpdateScrollbars();
    UICustomControlScrollEvent down;
    // A negative y moves towards the end of the text: -20 raises the position from 0 to 20.
    down.SetScrollPoints(Vector2f(0, -20));
    m_control->Scroll(down);
    EXPECT_EQ(m_control->GetVerticalAxis().m_position, 20);
    EXPECT_TRUE(m_frame->m_scrolls.empty()) << "used in full";

    UICustomControlScrollEvent far;
    far.SetScrollPoints(Vector2f(0, -1000));
    m_control->Scroll(far);
    const double end = m_control->GetVerticalAxis().m_position;
    EXPECT_GT(end, 20);
    ASSERT_EQ(m_frame->m_scrolls.size(), 1u);
    // The control uses end - 20 of the movement. If the end were at 400, it would use 380 and pass
    // on -620.
    EXPECT_FLOAT_EQ(m_frame->m_scrolls[0].y, static_cast<float>(-1000 + (end - 20))) << "the leftover";

    // Emptied so that the count of one below belongs to the next event alone.
    m_frame->m_scrolls.clear();
    m_control->Scroll(down);
    ASSERT_EQ(m_frame->m_scrolls.size(), 1u);
    EXPECT_FLOAT_EQ(m_frame->m_scrolls[0].y, -20) << "at the end the whole event goes on";
}

TEST_F(TextViewControlTest, AGivenModelOutlivesTheControl)
{
    // A local of the test body, so it is destroyed before TearDown runs. The control must
    // therefore be killed inside the test, while the model it observes still exists.
    GTextData model;
    Start(&model);
    m_control->SetText(CXString("kept"));
    m_control->Kill();
    m_control = nullptr;
    EXPECT_EQ(TextOf(model), "kept");
    EXPECT_TRUE(model.observers.empty()) << "the view left the model";
}

TEST_F(TextViewControlTest, IndentRightTakesTheLineASelectionEndsAtIndentLeftDoesNot)
{
    Start();
    m_control->SetText(CXString("aa\rbb\rcc"));
    m_control->SetTextSelection(0, 3); // ends at the start of line 1
    m_control->IndentRight();
    // Offset 3 is the start of the second line, and that line is indented too. The tab added in
    // front moves the same place to offset 4, which the next selection uses.
    EXPECT_EQ(TextOf(m_control->GetText()), "\taa\r\tbb\rcc");
    m_control->SetTextSelection(0, 4); // ends at the start of line 1 again
    m_control->IndentLeft();
    EXPECT_EQ(TextOf(m_control->GetText()), "aa\r\tbb\rcc");
}

TEST_F(TextViewControlTest, BookmarksToggleAndLeadToTheirLines)
{
    Start();
    m_control->SetText(CXString("a\rb\rc\rd"));
    // The line starts are at offsets 0, 2, 4 and 6, so the bookmarks land on the second and fourth
    // lines.
    m_control->SetTextSelection(2, 2);
    m_control->ToggleBookmark();
    m_control->SetTextSelection(6, 6);
    m_control->ToggleBookmark();
    EXPECT_EQ(m_control->GetBookmarks().GetCount(), 2u);
    m_control->SetTextSelection(0, 0);
    m_control->GoToNextBookmark();
    int start, end;
    m_control->GetTextSelection(start, end);
    EXPECT_EQ(start, 2);
    m_control->GoToNextBookmark();
    m_control->GetTextSelection(start, end);
    EXPECT_EQ(start, 6);
    m_control->GoToPreviousBookmark();
    m_control->GetTextSelection(start, end);
    EXPECT_EQ(start, 2);
    m_control->SetTextSelection(6, 6);
    // The fourth line is already marked, so toggling removes its bookmark and one remains.
    m_control->ToggleBookmark();
    EXPECT_EQ(m_control->GetBookmarks().GetCount(), 1u);
}

TEST_F(TextViewControlTest, DroppedTextGoesWhereTheDragPointsUnlessReadOnly)
{
    Start();
    m_control->SetText(CXString("abcd"));
    KolmSoupDrag soup;
    soup.AddItem(0, CXString("TEXT"), "XY", 2);
    UICCDragMessage enter(CXString(UICCDragMessage::kDragEnter), m_control, &soup, Vector2i(0, 0), false);
    EXPECT_EQ(m_control->Message(enter), CXResultCode::OK);
    // Offset 2 lies under x 25 (glyphs 10 wide from x 5).
    UICCDragMessage within(CXString(UICCDragMessage::kDragWithin), m_control, &soup, Vector2i(25, 5), false);
    EXPECT_EQ(m_control->Message(within), CXResultCode::OK);
    UICCDragMessage receive(CXString(UICCDragMessage::kDragReceive), m_control, &soup, Vector2i(25, 5), false);
    EXPECT_EQ(m_control->Message(receive), CXResultCode::OK);
    EXPECT_EQ(TextOf(m_control->GetText()), "abXYcd");

    KolmSoupDrag other;
    // An item without a TEXT flavour is left unhandled, not denied, so the answer differs from
    // that of a read-only text.
    other.AddItem(0, CXString("PNG"), "x", 1);
    UICCDragMessage foreign(CXString(UICCDragMessage::kDragEnter), m_control, &other, Vector2i(0, 0), false);
    EXPECT_EQ(m_control->Message(foreign), CXResultCode::NotImplemented);
    m_control->SetIsEditable(false);
    // The same messages that were accepted above are sent again, so the editable state alone makes
    // the difference.
    EXPECT_EQ(m_control->Message(enter), CXResultCode::AccessDenied);
    EXPECT_EQ(m_control->Message(receive), CXResultCode::AccessDenied);
    EXPECT_EQ(TextOf(m_control->GetText()), "abXYcd");
}

TEST_F(TextViewControlTest, DraggingTheSelectionOutOffersItsBytesForCopying)
{
    Start();
    m_control->SetText(CXString("hello world"));
    m_control->SetTextSelection(6, 11);
    std::string dragged;
    uint32_t offered = 0;
    CageDrag::SetRunnerForTesting([&](CagePasteboard& pasteboard, uint32_t allowed) {
        offered = allowed;
        // Reads the pasteboard the way a receiver of the drag would, instead of looking into the
        // control.
        KolmSoupDrag soup(&pasteboard);
        const uint32_t size = soup.GetItemFlavorSize(0, CXString("TEXT"));
        dragged.resize(size);
        EXPECT_EQ(soup.GetItemFlavorData(0, CXString("TEXT"), dragged.data(), size), CXResultCode::OK);
        return CageDrag::kCopy;
    });
    // Starts the drag directly with the highlighted region, without any mouse movement.
    m_control->GetView()->Drag(m_control->GetView()->GetHiliteRgn());
    // Compared for equality, so offering a move next to the copy would fail the test.
    EXPECT_EQ(offered, CageDrag::kCopy);
    EXPECT_EQ(dragged, "world");
}

} // namespace
