// The combo box: its length limit, the posted change of a picked list value, pastes without line
// breaks, the key commands with the backtab fallback, and the edit commands' status.
#include "widgets/UIEditTextComboControl.h"

#include "platform/qt/CageAccessible.h"
#include "ui/KolmSoup.h"
#include "widgets/NativeWidgetTestFixture.h"

#include <string>

namespace {

// Gives each test a new, empty combo box. The fixture's m_journal lists the message names
// received, and m_answers sets the reply a named message gets.
class ComboTest : public NativeWidgetTest {
protected:
    void SetUp() override
    {
        NativeWidgetTest::SetUp();
        m_combo = Add(new UIEditTextComboControl());
    }
    NSComboTextFieldCage* Native() const { return m_combo->GetNativeCombo(); }
    // Asks whether a command is enabled: OK means yes, WrongState means known but disabled now,
    // and NotImplemented means nobody knows it.
    CXResultCode Status(const char* command)
    {
        return m_combo->Message(CXMessageStringParam("update-command-status", m_parent, CXString(command)));
    }

    UIEditTextComboControl* m_combo = nullptr;
};

TEST_F(ComboTest, TheLimitIsCappedAt32767Glyphs)
{
    m_combo->SetTextLengthLimit(100000);
    EXPECT_EQ(m_combo->GetTextLengthLimit(), 32767u);
    m_combo->SetText(CXString(std::string(32768, 'a').c_str()));
    EXPECT_EQ(m_combo->GetText(), CXString()) << "one glyph too many is refused";
    // Glyphs, not bytes: 32,767 two-byte characters fit.
    std::string wide;
    for (int i = 0; i < 32767; ++i)
        wide += "\xc3\xa9";
    m_combo->SetText(CXString(wide.c_str()));
    // GetLength counts bytes here, so 32,767 characters of two bytes each read back as 65,534.
    EXPECT_EQ(m_combo->GetText().GetLength(), wide.size());
    m_combo->SetTextLengthLimit(3);
    m_combo->SetText("abcd");
    // Lowering the limit left the long text in place, and "abcd", at four glyphs, was refused
    // without changing it.
    EXPECT_EQ(m_combo->GetText().GetLength(), wide.size());
    m_combo->SetText("abc");
    EXPECT_EQ(m_combo->GetText(), CXString("abc"));
    EXPECT_EQ(Count("UITextView::text-changed"), 0) << "text set by the program is no edit";
}

TEST_F(ComboTest, APickedListValuePostsOneChangeForTheNextTick)
{
    m_combo->SetText("typed");
    m_combo->AddListItem("alpha");
    m_combo->AddListItem("beta");
    EXPECT_EQ(m_combo->GetText(), CXString("typed")) << "the list does not change the text";
    m_combo->SetKeyboardFocus();
    m_journal.clear();
    // An unanswered down arrow moves through the list, as a pick.
    Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyDown, "");
    EXPECT_EQ(Count("UIEditTextComboControl::down-arrow-key"), 1);
    EXPECT_EQ(Count("UITextView::text-changed"), 0) << "posted, not sent";
    CXMainTickForTesting::Tick();
    EXPECT_EQ(Count("UITextView::text-changed"), 1);
    EXPECT_EQ(m_combo->GetText(), CXString("alpha"));
    // A second tick delivers nothing more, so the pick was posted once.
    CXMainTickForTesting::Tick();
    EXPECT_EQ(Count("UITextView::text-changed"), 1);

    // An answered arrow is the receiver's: no pick.
    m_answers["UIEditTextComboControl::down-arrow-key"] = CXResultCode::OK;
    EXPECT_TRUE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyDown, ""));
    // The tick would deliver a change if one had been posted, so the check below does not pass
    // merely by being early.
    CXMainTickForTesting::Tick();
    EXPECT_EQ(m_combo->GetText(), CXString("alpha"));

    m_combo->ClearList();
    EXPECT_EQ(Native()->CountItems(), 0);
    EXPECT_EQ(m_combo->GetText(), CXString("alpha")) << "clearing the list keeps the text";
}

TEST_F(ComboTest, TypingReportsEachEditAtOnce)
{
    m_combo->SetKeyboardFocus();
    Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyText, "x");
    // No tick is needed, unlike for a list pick: typing sends its message directly.
    EXPECT_EQ(Count("UITextView::text-changed"), 1);
    EXPECT_EQ(m_combo->GetText(), CXString("x"));
}

// Text a screen reader sets in the entry is the user's edit, as typing is.
TEST_F(ComboTest, AReadersSetTextReportsAnEdit)
{
    ASSERT_TRUE(CageAccessibleSetTextForTesting(Native(), "beta"));
    EXPECT_EQ(m_combo->GetText(), CXString("beta"));
    EXPECT_EQ(Count("UITextView::text-changed"), 1) << "one edit, one message";
}

TEST_F(ComboTest, PasteAlwaysDropsCarriageReturnsAndLineFeeds)
{
    m_combo->SetKeyboardFocus();
    {
        // The inner scope destroys the clipboard object before the paste reads from the clipboard.
        // The length 7 counts a, b, c and the four line break characters.
        KolmSoupClipboard clipboard(true);
        clipboard.AddItem(0, "TEXT", "a\r\nb\nc\r", 7);
    }
    EXPECT_EQ(m_combo->Message(CXMessage("edit-paste", m_parent)), CXResultCode::OK);
    EXPECT_EQ(m_combo->GetText(), CXString("abc"));
}

TEST_F(ComboTest, BacktabFallsBackToTab)
{
    m_combo->SetKeyboardFocus();
    // Only "tab" gets an answer, so "backtab" goes unanswered and the fallback has to follow it.
    m_answers["UIEditTextComboControl::tab"] = CXResultCode::OK;
    // Taking the focus has already sent "text-opened", which would spoil the exact comparisons
    // below.
    m_journal.clear();
    EXPECT_TRUE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyBacktab, ""));
    EXPECT_EQ(m_journal, (std::vector<std::string>{"UIEditTextComboControl::backtab", "UIEditTextComboControl::tab"}));

    m_journal.clear();
    // No answer is set for "enter", yet the key counts as consumed.
    EXPECT_TRUE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyReturn, "\r"));
    EXPECT_EQ(m_journal, std::vector<std::string>{"UIEditTextComboControl::enter"}) << "Return is consumed, no close";
    m_journal.clear();
    Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyEscape, "");
    EXPECT_EQ(m_journal, std::vector<std::string>{"UIEditTextComboControl::escape-key"});
}

TEST_F(ComboTest, FocusCommitsAndDeactivationSendTheirMessages)
{
    m_combo->SetKeyboardFocus();
    EXPECT_EQ(Count("UIEditTextComboControl::text-opened"), 1);
    Native()->CageCommitPendingChanges();
    EXPECT_EQ(Count("UIEditTextControl::text-closed"), 1);
    Native()->PlayWindowActivationForTesting(false);
    // The commit above used another prefix, so this single message comes from the deactivation
    // alone. It depends on the entry holding the focus at that moment.
    EXPECT_EQ(Count("UIEditTextComboControl::text-closed"), 1);
}

TEST_F(ComboTest, CopyCutAndClearNeedAnEditedSelection)
{
    m_combo->SetText("hello");
    EXPECT_EQ(Status("edit-copy"), CXResultCode::WrongState) << "not being edited";
    // Selecting all needs only some text, not an entry being edited.
    EXPECT_EQ(Status("edit-select-all"), CXResultCode::OK);
    EXPECT_EQ(Status("edit-paste"), CXResultCode::OK);
    EXPECT_EQ(Status("edit-undo"), CXResultCode::WrongState);
    // This also focuses the entry, which starts the editing that cut and undo need. The range [1,
    // 3) of "hello" is "el", so the cut below leaves "hlo".
    m_combo->SetTextSelection(1, 3);
    int start = 0;
    int end = 0;
    m_combo->GetTextSelection(start, end);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 3);
    EXPECT_EQ(Status("edit-cut"), CXResultCode::OK);
    (void)m_combo->Message(CXMessage("edit-cut", m_parent));
    EXPECT_EQ(m_combo->GetText(), CXString("hlo"));
    // Undo was disabled before; the cut has given the field editor something to take back.
    EXPECT_EQ(Status("edit-undo"), CXResultCode::OK);
    // A name outside the edit commands falls through to UIElement, which has no answer for it
    // here.
    EXPECT_EQ(Status("file-open"), CXResultCode::NotImplemented);
}

} // namespace
