/*
 * Checks the text control in two ways: validation and length limits on a control created alone,
 * and live behaviour on a native field placed under a parent. The live tests drive the field with
 * simulated keys, window activation and edit messages, then compare the field's text, the
 * control's text and the messages that were sent. The journal holds the messages in order, and
 * m_answers sets how a message is replied to, which decides whether a key counts as consumed.
 * Steps within a test build on each other, so the text, focus and answers left by one step matter
 * to the next.
 */
#include "widgets/UIEditTextControl.h"

#include "foundation/CXStringEdit.h"
#include "platform/qt/NSTextFieldCage.h"
#include "ui/KolmSoup.h"
#include "widgets/NativeWidgetTestFixture.h"
#include "widgets/UIPushButton.h"

#include <string>

namespace {

// --- Validation ---------------------------------------------------------------------------------------

struct ValidationRow {
    // Becomes part of the generated test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    UIEditTextControl::InputMode mode;
    const char* text;
    bool valid;
};

// Each refused row breaks one rule. "1-2" has a minus past index 0, "1.2.3" a second point, and
// "12.345" a third digit after the point. "1\xC2\xBD" fails at its second byte, as the check goes
// byte by byte and accepts only ASCII digits, point and minus in this mode.
const ValidationRow kValidationRows[] = {
    {"FreeAnything", UIEditTextControl::kInputFree, "x-1.2.3$", true},
    {"DecimalNegative", UIEditTextControl::kInputDecimal, "-12.5", true},
    {"DecimalEmpty", UIEditTextControl::kInputDecimal, "", true},
    {"DecimalInnerMinus", UIEditTextControl::kInputDecimal, "1-2", false},
    {"DecimalTwoPoints", UIEditTextControl::kInputDecimal, "1.2.3", false},
    {"DecimalLetter", UIEditTextControl::kInputDecimal, "1e5", false},
    {"DecimalNonAscii", UIEditTextControl::kInputDecimal, "1\xC2\xBD", false},
    {"IntegerNegative", UIEditTextControl::kInputInteger, "-12", true},
    {"IntegerPoint", UIEditTextControl::kInputInteger, "1.5", false},
    {"IntegerDoubleMinus", UIEditTextControl::kInputInteger, "--1", false},
    {"MoneyCents", UIEditTextControl::kInputMoney, "$12.50", true},
    {"MoneyMinusDollar", UIEditTextControl::kInputMoney, "-$3", true},
    {"MoneyDollarMinus", UIEditTextControl::kInputMoney, "$-3", true},
    {"MoneyLeadingPoint", UIEditTextControl::kInputMoney, ".5", true},
    {"MoneyThreeDecimals", UIEditTextControl::kInputMoney, "12.345", false},
    {"MoneyTwoDollars", UIEditTextControl::kInputMoney, "$$1", false},
    {"MoneyTrailingDollar", UIEditTextControl::kInputMoney, "5$", false},
    {"MoneyMinusAfterDigit", UIEditTextControl::kInputMoney, "5-", false},
    {"MoneyDollarAfterPoint", UIEditTextControl::kInputMoney, ".$5", false},
};

class ValidationTest : public ::testing::TestWithParam<ValidationRow> {};

TEST_P(ValidationTest, ModeAcceptsOrRefuses)
{
    const ValidationRow& row = GetParam();
    UIEditTextControl control(row.mode);
    CXStringEdit text;
    text.Replace(0, 0, CXStringArgument(row.text, strlen(row.text)));
    EXPECT_EQ(control.ValidateText(text), row.valid);
    // SetText drops what fails, keeping the old text.
    control.SetText("0");
    // "0" is valid in every mode, so it serves as the known old text: a refused row must leave it
    // in place, an accepted one must replace it.
    control.SetText(row.text);
    EXPECT_EQ(control.GetText(), CXString(row.valid ? row.text : "0"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ValidationTest, ::testing::ValuesIn(kValidationRows),
                         [](const ::testing::TestParamInfo<ValidationRow>& info) { return info.param.name; });

TEST(UIEditTextControlLimit, CountsGlyphsNotBytes)
{
    UIEditTextControl control;
    std::string text;
    // Builds 32,767 glyphs in 65,534 bytes. That is exactly the default limit in glyphs and would
    // be far over it if bytes were counted.
    for (int i = 0; i < 32767; ++i)
        text += "\xC3\xA9";  // é: two bytes, one glyph
    control.SetText(CXString(text.c_str()));
    EXPECT_EQ(control.GetText().GetLength(), text.size());
    // One glyph more makes 32,768, so the text is dropped and the length stays as before.
    control.SetText(CXString((text + "e").c_str()));
    EXPECT_EQ(control.GetText().GetLength(), text.size());

    // Lowering the limit does not cut the text already held. "abcd" with 4 glyphs is refused and
    // the long text stays; "abc" with 3 just fits.
    control.SetTextLengthLimit(3);
    control.SetText("abcd");
    EXPECT_EQ(control.GetText().GetLength(), text.size());
    control.SetText("abc");
    EXPECT_EQ(control.GetText(), CXString("abc"));
    // Where unsigned long has 64 bits, this value is above the cap and is reduced to it.
    control.SetTextLengthLimit(~0ul);
    EXPECT_EQ(control.GetTextLengthLimit(), 4294967295u);
}

// --- The live field ------------------------------------------------------------------------------------

class UIEditTextControlTest : public NativeWidgetTest {
protected:
    // Creates the field under test and remembers it; Native and Type dereference m_field, so a
    // test has to call this first.
    UIEditTextControl* AddField()
    {
        m_field = Add(new UIEditTextControl());
        return m_field;
    }
    NSTextFieldCage* Native() const { return m_field->GetNativeField(); }
    // Goes in as a key press and not through SetText, so it counts as an edit by the user and
    // leaves the control's own copy behind.
    void Type(const char* text) { Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyText, text); }

    UIEditTextControl* m_field = nullptr;
};

TEST_F(UIEditTextControlTest, ProgramTextIsNoEditAndTheSameTextIsNoChange)
{
    AddField();
    m_field->SetText("h\xC3\xA9llo");
    EXPECT_EQ(Native()->GetStringValue(), CXString("h\xC3\xA9llo"));
    // Text set by the program must not be reported as an edit.
    EXPECT_EQ(Count("UIEditTextControl::text-changed"), 0);

    m_field->SetKeyboardFocus();
    ASSERT_TRUE(m_field->HasKeyboardFocus());
    EXPECT_EQ(Count("UIEditTextControl::text-opened"), 1);
    // On the focused field a new text is selected whole (five UTF-16 units, six bytes).
    m_field->SetText("w\xC3\xB6rld");
    int start = -1, end = -1;
    m_field->GetTextSelection(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 5);
    // The same text again moves no selection.
    m_field->SetTextSelection(1, 2);
    // SetText returns early on equal text, before the step that would select everything, so the
    // range 1 to 2 set above has to survive.
    m_field->SetText("w\xC3\xB6rld");
    m_field->GetTextSelection(start, end);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 2);
    // Out-of-range selections are clamped.
    m_field->SetTextSelection(-5, 100);
    m_field->GetTextSelection(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 5);
}

TEST_F(UIEditTextControlTest, TextClosedOnlyWhenTheFieldDiffers)
{
    AddField();
    m_field->SetKeyboardFocus();
    Type("a");
    Type("b");
    EXPECT_EQ(Count("UIEditTextControl::text-changed"), 2);
    // The control's text lags behind typing until it is taken over.
    m_field->CommitTextEdits();
    // The commit found "ab" in the field against an empty copy and took it over; the second commit
    // below finds both equal and stays silent.
    EXPECT_EQ(Count("UIEditTextControl::text-closed"), 1);
    m_field->CommitTextEdits();
    EXPECT_EQ(Count("UIEditTextControl::text-closed"), 1);

    Type("c");
    // GetText itself takes "abc" over, so the commit that follows has nothing left to report and
    // the count stays at 1.
    EXPECT_EQ(m_field->GetText(), CXString("abc"));
    m_field->CommitTextEdits();
    EXPECT_EQ(Count("UIEditTextControl::text-closed"), 1);

    // A click on a custom-drawn control commits through the field.
    Type("d");
    // Arrives at CommitTextEdits through the TextFieldCommitChanges callback, with "abcd" in the
    // field against "abc" in the control.
    Native()->CageCommitPendingChanges();
    EXPECT_EQ(Count("UIEditTextControl::text-closed"), 2);

    // The window going to the background takes a pending edit over.
    Type("x");
    // Activation alone commits nothing. Only the change to inactive does, and only because the
    // field still has the focus.
    Native()->PlayWindowActivationForTesting(true);
    EXPECT_EQ(Count("UIEditTextControl::text-closed"), 2);
    Native()->PlayWindowActivationForTesting(false);
    EXPECT_EQ(Count("UIEditTextControl::text-closed"), 3);
    EXPECT_EQ(m_field->GetText(), CXString("abcdx"));
    m_field->SetText("abcd");
    // SetText on the focused field has selected everything, so without this caret at the end the
    // next typed letter would replace "abcd" instead of extending it.
    m_field->SetTextSelection(4, 4);

    // Typed but not taken over: the program's text waits.
    Type("e");
    // The field holds "abcde" and the control "abcd", so the call must change nothing. After the
    // commit both are equal and the same call goes through.
    m_field->SetTextIfNoUncommittedEdits("zzz");
    EXPECT_EQ(Native()->GetStringValue(), CXString("abcde"));
    m_field->CommitTextEdits();
    m_field->SetTextIfNoUncommittedEdits("zzz");
    EXPECT_EQ(Native()->GetStringValue(), CXString("zzz"));
}

TEST_F(UIEditTextControlTest, KeyCommandsBecomeMessages)
{
    AddField();
    m_field->SetKeyboardFocus();
    // Drops what focusing has logged, so the counts below cover the key presses alone.
    m_journal.clear();

    // Return is consumed whatever the answer, and does not end editing.
    EXPECT_TRUE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyReturn, "\r"));
    EXPECT_EQ(Count("UIEditTextControl::enter"), 1);
    EXPECT_EQ(Count("UIEditTextControl::text-closed"), 0);

    // An unanswered Tab goes on to the platform; an answered one is consumed.
    EXPECT_FALSE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyTab, "\t"));
    EXPECT_EQ(Count("UIEditTextControl::tab"), 1);
    // From here on Tab has a receiver that answers. The reply stays in force until it is erased,
    // and the first Backtab check relies on it.
    m_answers["UIEditTextControl::tab"] = CXResultCode::OK;
    EXPECT_TRUE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyTab, "\t"));

    // Backtab that nobody answers falls back to Tab.
    m_journal.clear();
    // Consumed only through the fallback: backtab gets no answer, then tab gets OK. The journal
    // proves both the order and that each was sent once.
    EXPECT_TRUE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyBacktab, ""));
    EXPECT_EQ(m_journal, (std::vector<std::string>{"UIEditTextControl::backtab", "UIEditTextControl::tab"}));
    m_answers.erase("UIEditTextControl::tab");
    m_journal.clear();
    // With the Tab answer gone neither message is answered, so the key is not consumed, yet both
    // were still sent.
    EXPECT_FALSE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyBacktab, ""));
    EXPECT_EQ(m_journal.size(), 2u);

    struct Row {
        NSTextFieldCage::TestKey key;
        const char* message;
    };
    for (Row row : {Row{NSTextFieldCage::kTestKeyUp, "UIEditTextControl::up-arrow-key"},
                    Row{NSTextFieldCage::kTestKeyDown, "UIEditTextControl::down-arrow-key"},
                    Row{NSTextFieldCage::kTestKeyEscape, "UIEditTextControl::escape-key"}}) {
        SCOPED_TRACE(row.message);
        m_journal.clear();
        // The first press has no answer set and only has to send its message once; the second,
        // with an answer in place, must be consumed.
        Native()->TypeKeyForTesting(row.key, "");
        EXPECT_EQ(Count(row.message), 1);
        m_answers[row.message] = CXResultCode::OK;
        EXPECT_TRUE(Native()->TypeKeyForTesting(row.key, ""));
    }
    // None of the keys so far may have left a character in the field.
    EXPECT_EQ(Native()->GetStringValue(), CXString());

    // A multiline field takes Return and an unanswered Tab as text.
    m_field->SetMultiline(true);
    m_journal.clear();
    EXPECT_TRUE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyReturn, "\r"));
    // Consumed although nobody answers the message, since the multi-line editor inserts the tab
    // itself. The message is still sent first, hence the count of 1 below.
    EXPECT_TRUE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyTab, "\t"));
    EXPECT_EQ(Count("UIEditTextControl::enter"), 0);
    EXPECT_EQ(Count("UIEditTextControl::tab"), 1);
    EXPECT_EQ(Native()->GetStringValue(), CXString("\n\t"));
}

TEST_F(UIEditTextControlTest, ASecureMultilineFieldTakesNeitherReturnNorTabAsText)
{
    AddField();
    m_field->SetPasswordField(true);
    // Set after the switch to a password field, so the setting goes to the secure view directly.
    m_field->SetMultiline(true);
    ASSERT_TRUE(Native()->IsSecure());
    m_field->SetKeyboardFocus();
    m_journal.clear();

    // Return: no message, and no line break in the password.
    Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyReturn, "\r");
    EXPECT_EQ(Count("UIEditTextControl::enter"), 0);
    // An unanswered Tab goes on to the platform; an answered one is consumed.
    EXPECT_FALSE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyTab, "\t"));
    EXPECT_EQ(Count("UIEditTextControl::tab"), 1);
    m_answers["UIEditTextControl::tab"] = CXResultCode::OK;
    EXPECT_TRUE(Native()->TypeKeyForTesting(NSTextFieldCage::kTestKeyTab, "\t"));
    // Covers Return and both Tabs at once: whatever they were answered, no character may have
    // reached the password.
    EXPECT_EQ(Native()->GetStringValue(), CXString());
}

TEST_F(UIEditTextControlTest, PasteStripsLineBreaksFromASingleLineField)
{
    AddField();
    m_field->SetKeyboardFocus();
    {
        // The inner block ends this clipboard object before the paste opens one of its own.
        KolmSoupClipboard clipboard(true);
        clipboard.AddItem(0, "TEXT", "a\r\nb", 4);
    }
    EXPECT_EQ(m_field->Message(CXMessage("edit-paste", m_parent)), CXResultCode::OK);
    EXPECT_EQ(Native()->GetStringValue(), CXString("ab"));
    // A paste is an edit by the user and is reported once, however many characters it brings.
    EXPECT_EQ(Count("UIEditTextControl::text-changed"), 1);

    m_field->SetMultiline(true);
    (void)m_field->Message(CXMessage("edit-select-all", m_parent));
    // Everything was selected just before, so the paste replaces "ab" instead of adding to it.
    EXPECT_EQ(m_field->Message(CXMessage("edit-paste", m_parent)), CXResultCode::OK);
    // The multi-line field keeps the break, holding a CR LF pair as one line feed as text documents do.
    EXPECT_EQ(Native()->GetStringValue(), CXString("a\nb"));
}

TEST_F(UIEditTextControlTest, EditCommandsAndTheirStatus)
{
    AddField();
    auto status = [this](const char* command) {
        // The command travels as a string parameter, since the control looks for
        // CXMessageStringParam and passes a plain message on.
        return m_field->Message(CXMessageStringParam("update-command-status", m_parent, CXString(command)));
    };
    // An empty field has nothing to select, and its selection runs from 0 to 0, so copy is
    // disabled as well. Paste does not depend on the field's content.
    EXPECT_EQ(status("edit-select-all"), CXResultCode::WrongState);
    EXPECT_EQ(status("edit-copy"), CXResultCode::WrongState);
    EXPECT_EQ(status("edit-paste"), CXResultCode::OK);
    m_field->SetText("hello");
    // Unfocused, the whole text counts as selected.
    EXPECT_EQ(status("edit-select-all"), CXResultCode::OK);
    EXPECT_EQ(status("edit-copy"), CXResultCode::OK);
    // Text set by the program leaves nothing to undo.
    EXPECT_EQ(status("edit-undo"), CXResultCode::WrongState);
    // Other commands are the parents' business.
    EXPECT_EQ(status("file-open"), CXResultCode::NotImplemented);

    // Edit commands on a field not being edited do nothing but still answer OK.
    EXPECT_EQ(m_field->Message(CXMessage("edit-clear", m_parent)), CXResultCode::OK);
    EXPECT_EQ(Native()->GetStringValue(), CXString("hello"));

    m_field->SetKeyboardFocus();
    // Selects "el" in "hello", so the cut leaves "hlo" and one undo brings the whole word back.
    m_field->SetTextSelection(1, 3);
    EXPECT_EQ(status("edit-cut"), CXResultCode::OK);
    (void)m_field->Message(CXMessage("edit-cut", m_parent));
    EXPECT_EQ(Native()->GetStringValue(), CXString("hlo"));
    EXPECT_EQ(status("edit-undo"), CXResultCode::OK);
    (void)m_field->Message(CXMessage("edit-undo", m_parent));
    EXPECT_EQ(Native()->GetStringValue(), CXString("hello"));
    (void)m_field->Message(CXMessage("edit-select-all", m_parent));
    (void)m_field->Message(CXMessage("edit-clear", m_parent));
    EXPECT_EQ(Native()->GetStringValue(), CXString());
}

TEST_F(UIEditTextControlTest, SwitchingToAPasswordFieldRebuildsItEmpty)
{
    // A second child gives the parent more than one, so the check on the first child below can
    // show that the field comes back at the same place.
    auto* other = Add(new UIPushButton());
    AddField();
    m_field->SetText("secret");
    // Used only before the switch, which destroys this native view; later checks have to ask for
    // the new one through Native.
    NSTextFieldCage* before = Native();
    EXPECT_FALSE(before->IsSecure());
    m_field->SetPasswordField(true);
    ASSERT_NE(Native(), nullptr);
    EXPECT_TRUE(Native()->IsSecure());
    EXPECT_EQ(Native()->GetStringValue(), CXString());
    EXPECT_EQ(m_field->GetParent(), m_parent);
    EXPECT_EQ(m_parent->GetFirstChild(), m_field);
    // The rebuilt view must also hang in the parent's native view, not just in the element tree.
    EXPECT_EQ(Native()->GetSuperview(), GetUIElementCocoaNSView(m_parent));
    // Password text cannot be copied out.
    m_field->SetKeyboardFocus();
    Type("pw");
    (void)m_field->Message(CXMessage("edit-select-all", m_parent));
    {
        KolmSoupClipboard clipboard(true);
        // A marker: if the password field's copy wrote anything to the clipboard, this byte would
        // no longer be read back as 'x'.
        clipboard.AddItem(0, "TEXT", "x", 1);
    }
    (void)m_field->Message(CXMessage("edit-copy", m_parent));
    KolmSoupClipboard clipboard(false);
    char byte = 0;
    EXPECT_EQ(clipboard.GetItemFlavorData(0, "TEXT", &byte, 1), CXResultCode::OK);
    EXPECT_EQ(byte, 'x');

    // Switching back rebuilds the view as well, so the typed password must not show up in the
    // plain field.
    m_field->SetPasswordField(false);
    EXPECT_FALSE(Native()->IsSecure());
    EXPECT_EQ(Native()->GetStringValue(), CXString());
    (void)other;
}

} // namespace
