#include "platform/qt/NSTextFieldCage.h"

#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView_qt.h"

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class Client : public NSTextFieldCageClient {
public:
    bool TextFieldDoCommand(Command command) override
    {
        ++m_commands[command];
        return false;
    }
    void TextFieldTextDidChange() override { ++m_changes; }
    void TextFieldCommitChanges() override {}
    void TextFieldWindowActivated(bool) override {}
    int m_commands[6] = {};
    int m_changes = 0;
};

// A shown, active window holding one field of 120 by 60 that has the focus.
class NSTextFieldCageForms : public ::testing::Test {
protected:
    void Make(bool secure)
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        m_window = std::make_unique<QWidget>();
        m_window->resize(300, 200);
        CageFrame frame(10, 100, 120, 60);
        m_field = secure ? NSSecureTextFieldCage::Create(frame) : NSTextFieldCage::Create(frame);
        CageViewGetWidget(m_field)->setParent(m_window.get());
        m_field->SetClient(&m_client);
        m_window->show();
        CageViewGetWidget(m_field)->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        ASSERT_TRUE(m_field->MakeFirstResponder());
    }
    void TearDown() override
    {
        if (m_field)
            m_field->SetClient(nullptr);
        delete m_field;
        m_window.reset();
    }

    std::unique_ptr<QWidget> m_window;
    NSTextFieldCage* m_field = nullptr;
    Client m_client;
};

TEST_F(NSTextFieldCageForms, AMultilineFieldWrapsGrowsAndScrolls)
{
    Make(false);
    const CXString sentence("the quick brown fox jumps over the lazy dog ");
    m_field->SetStringValue(sentence);
    EXPECT_EQ(m_field->GetLineCountForTesting(), 1);

    m_field->SetMultiline(true);
    ASSERT_TRUE(m_field->ShowsSeveralLinesForTesting());
    int32_t wrapped = m_field->GetLineCountForTesting();
    EXPECT_GT(wrapped, 1);
    EXPECT_EQ(m_field->GetVerticalScrollRangeForTesting(), 0);

    m_field->SetSelectedRange(m_field->GetEditorLength(), 0);
    for (int i = 0; i < 4; ++i)
        m_field->InsertText(sentence);
    EXPECT_GT(m_field->GetLineCountForTesting(), wrapped);
    // Far more lines than 60 points hold: the text scrolls.
    EXPECT_GT(m_field->GetVerticalScrollRangeForTesting(), 0);
    EXPECT_EQ(m_client.m_changes, 4);

    m_field->SetMultiline(false);
    EXPECT_FALSE(m_field->ShowsSeveralLinesForTesting());
    EXPECT_EQ(m_field->GetLineCountForTesting(), 1);
}

TEST_F(NSTextFieldCageForms, SwitchingFormsKeepsTextSelectionAndFocus)
{
    Make(false);
    m_field->SetStringValue("one two\nthree");
    m_field->SetSelectedRange(4, 4);
    for (bool multiline : {true, false, true}) {
        SCOPED_TRACE(multiline);
        m_field->SetMultiline(multiline);
        EXPECT_EQ(m_field->ShowsSeveralLinesForTesting(), multiline);
        EXPECT_EQ(m_field->GetStringValue(), CXString("one two\nthree"));
        int32_t location = -1;
        int32_t length = -1;
        m_field->GetSelectedRange(location, length);
        EXPECT_EQ(location, 4);
        EXPECT_EQ(length, 4);
        EXPECT_TRUE(m_field->IsFirstResponder());
        EXPECT_TRUE(CageViewGetWidget(m_field)->hasFocus());
        EXPECT_EQ(CageViewGetWidget(m_field)->parentWidget(), m_window.get());
        EXPECT_EQ(CageViewGetWidget(m_field)->geometry().size(), QSize(120, 60));
    }
    // The switch is no user edit; typing into the new form is.
    EXPECT_EQ(m_client.m_changes, 0);
    m_field->Cut();
    EXPECT_EQ(m_field->GetStringValue(), CXString("one three"));
    EXPECT_EQ(m_client.m_changes, 1);
    m_field->Undo();
    EXPECT_EQ(m_field->GetStringValue(), CXString("one two\nthree"));
}

// In a multiline field an unanswered Tab is text, while an unanswered Shift-Tab still leaves for the
// previous field.
TEST_F(NSTextFieldCageForms, AMultilineFieldTypesTabButLeavesOnBacktab)
{
    Make(false);
    NSTextFieldCage* before = NSTextFieldCage::Create(CageFrame(10, 170, 120, 24));
    CageViewGetWidget(before)->setParent(m_window.get());
    CageViewGetWidget(before)->show();
    QWidget::setTabOrder(CageViewGetWidget(before), CageViewGetWidget(m_field));
    m_field->SetMultiline(true);
    ASSERT_TRUE(m_field->MakeFirstResponder());

    QTest::keyClick(CageViewGetWidget(m_field), Qt::Key_Tab);
    EXPECT_EQ(m_field->GetStringValue(), CXString("\t"));
    EXPECT_TRUE(m_field->IsFirstResponder());
    QTest::keyClick(CageViewGetWidget(m_field), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(m_client.m_commands[NSTextFieldCageClient::kInsertBacktab], 1);
    EXPECT_TRUE(before->IsFirstResponder());
    EXPECT_EQ(m_field->GetStringValue(), CXString("\t"));
    delete before;
}

struct ReturnRow {
    const char* name;
    bool secure;
    bool multiline;
    const char* text;
    int enterCommands;
};

class NSTextFieldCageReturn : public NSTextFieldCageForms, public ::testing::WithParamInterface<ReturnRow> {};

TEST_P(NSTextFieldCageReturn, ReturnBreaksTheLineOnlyInAMultilinePlainField)
{
    const ReturnRow& row = GetParam();
    Make(row.secure);
    m_field->SetMultiline(row.multiline);
    (void)m_field->TypeKeyForTesting(NSTextFieldCage::kTestKeyText, "a");
    (void)m_field->TypeKeyForTesting(NSTextFieldCage::kTestKeyReturn, "\r");
    (void)m_field->TypeKeyForTesting(NSTextFieldCage::kTestKeyText, "b");
    EXPECT_EQ(m_field->GetStringValue(), CXString(row.text));
    EXPECT_EQ(m_client.m_commands[NSTextFieldCageClient::kInsertNewline], row.enterCommands);
    // A secure field stays one line whatever the flag.
    EXPECT_EQ(m_field->ShowsSeveralLinesForTesting(), row.multiline && !row.secure);
}

const ReturnRow kReturnRows[] = {
    {"PlainSingleLine", false, false, "ab", 1},
    {"PlainMultiline", false, true, "a\nb", 0},
    {"SecureSingleLine", true, false, "ab", 1},
    {"SecureMultiline", true, true, "ab", 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, NSTextFieldCageReturn, ::testing::ValuesIn(kReturnRows),
                         [](const ::testing::TestParamInfo<ReturnRow>& info) { return info.param.name; });

} // namespace

namespace {

// What a screen reader's set-text does over the accessibility bus: the field's editable-text interface
// replaces the whole text, or its value is set. Answers whether the field offered a way to do it.
bool SetTextAsAReader(NSTextFieldCage* field, const QString& text, bool asValue)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(CageViewGetWidget(field));
    if (!iface)
        return false;
    if (asValue) {
        iface->setText(QAccessible::Value, text);
        return true;
    }
    QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
    if (!editable)
        return false;
    editable->replaceText(0, iface->textInterface() ? iface->textInterface()->characterCount() : 0, text);
    return true;
}

} // namespace

// A reader reads a field's line in the runs of its text attributes, one run after another from the
// start (Orca splits what it speaks so, by language): each offset lies in a run that goes on past it,
// and the runs together are the whole text. A field without attributes is one run, so that the folder
// a read-only field shows is heard to its last letter, one-line or multi-line.
TEST_F(NSTextFieldCageForms, AReaderReadsAFieldsWholeTextInItsAttributeRuns)
{
    Make(false);
    for (const bool multiLine : {false, true}) {
        SCOPED_TRACE(multiLine ? "multi-line" : "one-line");
        m_field->SetMultiline(multiLine);
        m_field->SetEditable(false);
        m_field->SetStringValue("/home/user/Games/Velmar Demo");
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(CageViewGetWidget(m_field));
        ASSERT_NE(iface, nullptr);
        QAccessibleTextInterface* text = iface->textInterface();
        ASSERT_NE(text, nullptr);
        const int count = text->characterCount();
        QString read;
        for (int offset = 0; offset < count;) {
            int start = -1, end = -1;
            (void)text->attributes(offset, &start, &end);
            if (start > offset || end <= offset) {
                ADD_FAILURE() << "the run at " << offset << " is " << start << "-" << end;
                break;
            }
            read += text->text(offset, end);
            offset = end;
        }
        EXPECT_EQ(read.toStdString(), "/home/user/Games/Velmar Demo");
    }
}

// A field reacts to a change however it came: text set by a reader is a user's edit, which its client
// hears of as of typing. A read-only field is read-only to a reader too: it offers no way to edit its
// text and says so, its value cannot be set, one-line or multi-line, so that what it shows is what the
// program put there.
TEST_F(NSTextFieldCageForms, AReadersSetTextIsAnEditAndAReadOnlyFieldRefusesIt)
{
    Make(false);
    for (const bool multiLine : {false, true}) {
        for (const bool asValue : {false, true}) {
            SCOPED_TRACE(std::string(multiLine ? "multi-line" : "one-line") + (asValue ? ", value" : ", replace"));
            m_field->SetMultiline(multiLine);
            m_field->SetEditable(true);
            m_field->SetStringValue("/home/user/Games/Velmar Demo");
            m_client.m_changes = 0;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(CageViewGetWidget(m_field));
            ASSERT_NE(iface, nullptr);
            EXPECT_TRUE(iface->state().editable);
            EXPECT_FALSE(iface->state().readOnly);
            EXPECT_TRUE(SetTextAsAReader(m_field, QStringLiteral("player"), asValue));
            EXPECT_EQ(m_field->GetStringValue(), CXString("player"));
            EXPECT_GE(m_client.m_changes, 1) << "the client did not hear of the reader's edit";

            m_field->SetEditable(false);
            m_field->SetStringValue("/home/user/Games/Velmar Demo");
            m_client.m_changes = 0;
            EXPECT_FALSE(iface->state().editable);
            EXPECT_TRUE(iface->state().readOnly);
            EXPECT_EQ(iface->editableTextInterface(), nullptr) << "a read-only field offers a reader its editing";
            if (asValue)
                (void)SetTextAsAReader(m_field, QStringLiteral("/home/user/some-other-folder"), true);
            else
                EXPECT_FALSE(SetTextAsAReader(m_field, QStringLiteral("/home/user/some-other-folder"), false));
            EXPECT_EQ(m_field->GetStringValue(), CXString("/home/user/Games/Velmar Demo"));
            EXPECT_EQ(m_client.m_changes, 0);
            // The program's own text still goes in, and a reader reads it.
            m_field->SetStringValue("/opt/Velmar Demo");
            EXPECT_EQ(m_field->GetStringValue(), CXString("/opt/Velmar Demo"));
            EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("/opt/Velmar Demo"));
            EXPECT_EQ(m_client.m_changes, 0);
            // Editable again, the reader may edit again.
            m_field->SetEditable(true);
            EXPECT_NE(iface->editableTextInterface(), nullptr);
        }
    }
}

// A password is never read out to a reader, though its length is: its value is one dot a character
// and its text interface gives nothing of it.
TEST_F(NSTextFieldCageForms, AReaderHearsOfAPasswordOnlyItsDots)
{
    Make(true);
    m_field->SetStringValue("secret");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(CageViewGetWidget(m_field));
    ASSERT_NE(iface, nullptr);
    EXPECT_TRUE(iface->state().passwordEdit);
    EXPECT_EQ(iface->text(QAccessible::Value).size(), 6);
    EXPECT_FALSE(iface->text(QAccessible::Value).contains(QStringLiteral("secret")));
    ASSERT_NE(iface->textInterface(), nullptr);
    EXPECT_EQ(iface->textInterface()->text(0, 6), QString());
}
