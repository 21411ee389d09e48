// The search field: value changes from the user only, the edit commands' status answers, select-all
// after the current event, and the menu copy that changes only on RefreshMenu.
#include "widgets/UISearchField.h"

#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageApplication.h"
#include "widgets/NativeWidgetTestFixture.h"

namespace {

// Gives each test one search field already added to the parent, so its native view exists. Status
// sends the query through Message, as a real caller would, which exercises both the field's own
// answer and the path to the parent.
class SearchFieldTest : public NativeWidgetTest {
protected:
    void SetUp() override
    {
        NativeWidgetTest::SetUp();
        m_field = Add(new UISearchField());
    }
    NSSearchFieldCage* Native() const { return m_field->GetNativeSearchField(); }
    CXResultCode Status(const char* command)
    {
        return m_field->Message(CXMessageStringParam("update-command-status", m_parent, CXString(command)));
    }
    std::vector<std::string> MenuTitles() const
    {
        std::vector<std::string> titles;
        for (const CXString& title : Native()->GetSearchMenuTitlesForTesting())
            titles.push_back(title.GetCString());
        return titles;
    }

    UISearchField* m_field = nullptr;
};

TEST_F(SearchFieldTest, OnlyTheUsersEditsReportAValueChange)
{
    m_field->SetSearchText("program");
    m_field->SetPlaceholderText("Search");
    EXPECT_EQ(Native()->GetPlaceholderString(), CXString("Search"));
    // Both setters have run by now, so a count of zero shows that changes made by code stay
    // silent.
    EXPECT_EQ(Count("UISearchField::value-changed"), 0);
    // Typing needs the focus first; the typed "x" then lands after the existing text, giving
    // "programx".
    m_field->SetKeyboardFocus();
    Native()->TypeTextForTesting("x");
    EXPECT_EQ(Count("UISearchField::value-changed"), 1);
    EXPECT_EQ(m_field->GetSearchText(), CXString("programx"));
}

// Text a screen reader sets is the user's edit, as typing is: the field reports the change.
TEST_F(SearchFieldTest, AReadersSetTextReportsAValueChange)
{
    m_field->SetSearchText("program");
    ASSERT_TRUE(CageAccessibleSetTextForTesting(Native(), "patch"));
    EXPECT_EQ(m_field->GetSearchText(), CXString("patch"));
    // Only a lower bound: the number of reports for one replaced text is left open.
    EXPECT_GE(Count("UISearchField::value-changed"), 1);
}

// One status query. The selection columns count only when edited is true, and expected is the raw
// number from which the CXResultCode is built.
struct StatusRow {
    const char* name;
    const char* text;
    bool edited;
    int selectionStart;
    int selectionLength;
    const char* command;
    int32_t expected;
};

class SearchFieldStatusTest : public SearchFieldTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(SearchFieldStatusTest, AnswersByTheFieldEditor)
{
    const StatusRow& row = GetParam();
    m_field->SetSearchText(row.text);
    // The selection can be set only after the focus, since it belongs to the editor of a field
    // being edited. Rows with edited false skip both steps.
    if (row.edited) {
        m_field->SetKeyboardFocus();
        Native()->GetFieldEditor().SetSelectedRange(row.selectionStart, row.selectionLength);
    }
    EXPECT_EQ(Status(row.command), CXResultCode(row.expected));
}

// Select-all depends on there being text, not on editing, so "ab" without focus gives OK while an
// empty focused field gives WrongState. Copy, cut and clear need a selection: in "abc", range 1, 2
// covers "bc" and gives OK, while range 1, 0 is only a caret. Paste is OK even with no text and no
// focus.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchFieldStatusTest,
    ::testing::Values(
        StatusRow{"SelectAllOnEmpty", "", true, 0, 0, "edit-select-all", CXResultCode::WrongState},
        StatusRow{"SelectAllWithText", "ab", false, 0, 0, "edit-select-all", CXResultCode::OK},
        StatusRow{"CopyWithoutSelection", "abc", true, 1, 0, "edit-copy", CXResultCode::WrongState},
        StatusRow{"CopyTwoSelected", "abc", true, 1, 2, "edit-copy", CXResultCode::OK},
        StatusRow{"CutTwoSelected", "abc", true, 0, 2, "edit-cut", CXResultCode::OK},
        StatusRow{"ClearTwoSelected", "abc", true, 0, 2, "edit-clear", CXResultCode::OK},
        StatusRow{"CopyWhenNotEdited", "abc", false, 0, 0, "edit-copy", CXResultCode::WrongState},
        StatusRow{"PasteAlways", "", false, 0, 0, "edit-paste", CXResultCode::OK},
        StatusRow{"UndoWhenNotEdited", "abc", false, 0, 0, "edit-undo", CXResultCode::WrongState},
        StatusRow{"RedoNothingToRedo", "abc", true, 0, 0, "edit-redo", CXResultCode::WrongState}),
    [](const ::testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

TEST_F(SearchFieldTest, OtherCommandsGoToTheParent)
{
    // Cancelled is not an answer the field gives for edit commands, so getting it back shows that
    // the parent replied to "file-open".
    m_answers["update-command-status"] = CXResultCode::Cancelled;
    EXPECT_EQ(Status("file-open"), CXResultCode::Cancelled);
    EXPECT_EQ(Count("update-command-status"), 1);
}

TEST_F(SearchFieldTest, SelectAllHappensAfterTheCurrentEvent)
{
    m_field->SetSearchText("hello");
    m_field->SetKeyboardFocus();
    // A caret at the end of "hello", with nothing selected, so a later range of 0, 5 can only come
    // from the command.
    Native()->GetFieldEditor().SetSelectedRange(5, 0);
    EXPECT_EQ(m_field->Message(CXMessage("edit-select-all", m_parent)), CXResultCode::OK);
    // Starting at -1 shows that the length of 0 checked below was really written by the call.
    int32_t location = -1;
    int32_t length = -1;
    Native()->GetFieldEditor().GetSelectedRange(location, length);
    EXPECT_EQ(length, 0) << "nothing selected yet";
    // Runs the deferred selection; before this the command has answered OK but changed nothing.
    CageApplication::ProcessEventsForTesting();
    Native()->GetFieldEditor().GetSelectedRange(location, length);
    EXPECT_EQ(location, 0);
    EXPECT_EQ(length, 5);
}

TEST_F(SearchFieldTest, EditCommandsActOnTheFieldBeingEdited)
{
    m_field->SetSearchText("hello");
    // OK means the command was handled, not that it changed the text.
    EXPECT_EQ(m_field->Message(CXMessage("edit-clear", m_parent)), CXResultCode::OK);
    EXPECT_EQ(m_field->GetSearchText(), CXString("hello")) << "not being edited: nothing happens";
    m_field->SetKeyboardFocus();
    // Range 1, 3 covers "ell", so the cut leaves "ho" and the undo restores "hello".
    Native()->GetFieldEditor().SetSelectedRange(1, 3);
    (void)m_field->Message(CXMessage("edit-cut", m_parent));
    EXPECT_EQ(m_field->GetSearchText(), CXString("ho"));
    (void)m_field->Message(CXMessage("edit-undo", m_parent));
    EXPECT_EQ(m_field->GetSearchText(), CXString("hello"));
}

TEST_F(SearchFieldTest, MenuChangesShowOnlyAfterRefreshMenu)
{
    CXMenu* menu = m_field->GetSearchFieldMenu();
    ASSERT_NE(menu, nullptr);
    // A second request returns the same menu, so items added through either pointer end up
    // together.
    EXPECT_EQ(m_field->GetSearchFieldMenu(), menu);
    (void)menu->AddMenuItem("Recent", "search-recent", 0);
    EXPECT_TRUE(MenuTitles().empty()) << "the field keeps the copy it was handed";
    m_field->RefreshMenu();
    EXPECT_EQ(MenuTitles(), std::vector<std::string>{"Recent"});
    (void)menu->AddMenuItem("-", "", 0);
    (void)menu->AddMenuItem("Clear", "search-clear", 0);
    // The menu now has three items, but the field still shows the one title from the last refresh.
    EXPECT_EQ(MenuTitles().size(), 1u);
    m_field->RefreshMenu();
    EXPECT_EQ(MenuTitles(), (std::vector<std::string>{"Recent", "-", "Clear"}));

    // Positions count from 0 and include the separator: "Recent" is 0, "-" is 1 and "Clear" is 2.
    Native()->ChooseSearchMenuItemForTesting(2);
    EXPECT_EQ(Count("search-clear"), 1) << "a choice goes through the control to the parent";
}

TEST_F(SearchFieldTest, AMenuMadeBeforeTheViewIsHandedOverWithIt)
{
    auto* early = new UISearchField();
    (void)early->GetSearchFieldMenu()->AddMenuItem("Saved", "search-saved", 0);
    // The item was added after the menu was made, yet no RefreshMenu is needed: the view is
    // created only here and copies the menu as it stands now.
    Add(early, 10, 50, 110, 80);
    std::vector<CXString> titles = early->GetNativeSearchField()->GetSearchMenuTitlesForTesting();
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], CXString("Saved"));
}

} // namespace
