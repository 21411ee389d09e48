// The tree view's rows: the insert flags, closing a container, one notice per locked batch, the
// selection rules, geometry below the last row, and the indices and controls that follow removals.
#include "widgets/UITreeView.h"

#include "concurrency/CXMainTickForTesting.h"
#include "platform/qt/CageTestApplication.h"
#include "widgets/CXMessageTreeViewUpdated.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps the flags of each CXMessageTreeViewUpdated in order of arrival, so a test can compare the
// whole sequence of notices and not just the last one. Other messages are answered with OK and
// leave no trace.
class Parent : public UIElement {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        if (auto* update = dynamic_cast<const CXMessageTreeViewUpdated*>(&message))
            m_updates.push_back(update->GetFlags().GetValue());
        return CXResultCode::OK;
    }
    std::vector<unsigned> m_updates;
};

// Counts its deaths, so a test sees which row controls went.
class CountedElement : public UIElement {
public:
    explicit CountedElement(int* deaths) : m_deaths(deaths) {}
    ~CountedElement() override { ++*m_deaths; }
    int* m_deaths;
};

// A tree whose containers hold two children each, named after their parent; records destructed rows,
// submitted edits and offers row controls and edit controls on demand.
class TestTree : public UITreeView {
public:
    // The children go in last first, both at row + 1, so the second insert pushes the first one
    // down: "r" ends up followed by "r.0" and then "r.1". Children at level 1 are containers
    // themselves and those at level 2 are plain rows, which ends the nesting.
    void DiscloseRow(int row) override
    {
        const unsigned level = GetRowLevel(static_cast<unsigned long>(row)) + 1;
        const std::string name = GetRowName(static_cast<unsigned long>(row)).GetCString();
        for (int child = 1; child >= 0; --child)
            InsertRow(static_cast<unsigned long>(row) + 1, level, CXString((name + "." + std::to_string(child)).c_str()),
                      nullptr, level < 2);
    }
    // Reads the name during the call, so the recorded names also show that the row was still in
    // the tree when it was destructed.
    void DestructRow(int row) override { m_destructed.push_back(GetRowName(static_cast<unsigned long>(row)).GetCString()); }
    // Reads m_zeroHeightRow afresh on each call, so a test can collapse a row or bring it back
    // between two steps without telling the tree.
    int GetRowHeight(int row) const override { return row == m_zeroHeightRow ? 0 : m_rowHeight; }
    UIElement* CreateRowControl(int) override { return m_offerRowControls ? new CountedElement(&m_controlDeaths) : nullptr; }
    // Edit controls count into their own total, apart from row controls, so a test can tell which
    // kind was destroyed.
    UIElement* GetPartEditControl(int, int) override { return new CountedElement(&m_editDeaths); }
    void SubmitPartEdits(int row, int part, UIElement*) override { m_submitted.push_back({row, part}); }

    // Writes the three indices straight into the tree, without simulating clicks or drags; -1
    // stands for no row.
    void SetIndices(int anchor, int click, int tracking)
    {
        m_anchorRow = anchor;
        m_clickRow = click;
        m_trackingRow = tracking;
    }
    int ClickRowIndex() const { return m_clickRow; }
    int TrackingRowIndex() const { return m_trackingRow; }

    std::vector<std::string> m_destructed;
    std::vector<std::pair<int, int>> m_submitted;
    // Rows count from 0, so -1 matches none and all rows keep the normal height.
    int m_zeroHeightRow = -1;
    bool m_offerRowControls = false;
    int m_controlDeaths = 0;
    int m_editDeaths = 0;
};

class TreeViewTest : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body. The tree's box is 200 wide and 100
    // high, which is where the width of 200 in the expected row boxes comes from.
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        m_parent = new Parent();
        m_tree = new TestTree();
        m_tree->SetBounds(0, 0, 200, 100, UIElement::kAlignNear, UIElement::kAlignNear);
        m_parent->AddChild(m_tree);
    }
    // The tick after the kill lets queued main-thread work run inside this test instead of leaking
    // into the next one.
    void TearDown() override
    {
        m_parent->Kill();
        CXMainTickForTesting::Tick();
    }
    // Rows are named by their starting index, so after removals a name still tells which row it
    // was. The recorded notices are cleared last, so a test sees only those its own steps cause.
    void AddFlat(int count)
    {
        for (int row = 0; row < count; ++row)
            m_tree->InsertRow(m_tree->CountRows(), 0, CXString(std::to_string(row).c_str()), nullptr, false);
        m_parent->m_updates.clear();
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (unsigned long row = 0; row < m_tree->CountRows(); ++row)
            names.push_back(m_tree->GetRowName(row).GetCString());
        return names;
    }
    // Walks the selection through the tree's own first and next calls until one answers with a
    // negative row, so each use also checks that iteration ends and yields the rows in order.
    std::vector<int> Selected() const
    {
        std::vector<int> rows;
        for (int row = m_tree->GetFirstSelectedRow(); row >= 0; row = m_tree->GetNextSelectedRow(row))
            rows.push_back(row);
        return rows;
    }

    Parent* m_parent = nullptr;
    TestTree* m_tree = nullptr;
};

TEST_F(TreeViewTest, InsertAppendsBeyondTheCountAndAnnouncesWhetherRowsMoved)
{
    m_tree->InsertRow(0, 0, CXString("b"), nullptr, false);
    // With one row present, index 99 is past the end and "c" becomes row 1.
    m_tree->InsertRow(99, 0, CXString("c"), nullptr, false);
    m_tree->InsertRow(0, 0, CXString("a"), nullptr, true);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
    // Appending announces 0x2; inserting before an existing row 0x2 | 0x4, of which only 0x2 is told.
    EXPECT_EQ(m_parent->m_updates, (std::vector<unsigned>{0x2, 0x2, 0x2}));
    EXPECT_TRUE(m_tree->IsRowContainer(0));
    EXPECT_FALSE(m_tree->GetRowOpen(0));
    EXPECT_FALSE(m_tree->IsRowSelected(0));
    // Row 7 does not exist: the queries answer false and an empty name instead of failing.
    EXPECT_FALSE(m_tree->IsRowContainer(7));
    EXPECT_EQ(m_tree->GetRowName(7), CXString());
}

TEST_F(TreeViewTest, ClosingAContainerRemovesExactlyItsDescendants)
{
    m_tree->InsertRow(0, 0, CXString("r"), nullptr, true);
    m_tree->InsertRow(1, 0, CXString("s"), nullptr, true);
    // Opening a row calls DiscloseRow, which fills in its children. "s" moves from row 1 to row 3
    // here, and to row 5 once "r.0" is opened as well.
    m_tree->SetRowOpen(0, true);
    m_tree->SetRowOpen(1, true);  // "r.0"
    EXPECT_EQ(Names(), (std::vector<std::string>{"r", "r.0", "r.0.0", "r.0.1", "r.1", "s"}));
    // Row 2 is "r.0.0", under "r.0" at row 1, while row 4 is "r.1", directly under "r". Rows at
    // level 0 report -1.
    EXPECT_EQ(m_tree->GetRowParent(2), 1);
    EXPECT_EQ(m_tree->GetRowParent(4), 0);
    EXPECT_EQ(m_tree->GetRowParent(0), -1);
    EXPECT_EQ(m_tree->GetRowParent(5), -1);
    // Descendants count at any depth: "r.0", its two children and "r.1" make four.
    EXPECT_EQ(m_tree->CountRowsNestedUnderRow(0), 4u);
    EXPECT_EQ(m_tree->CountRowsNestedUnderRow(5), 0u);

    m_parent->m_updates.clear();
    m_tree->SetRowOpen(0, false);
    EXPECT_EQ(Names(), (std::vector<std::string>{"r", "s"}));
    // A close destructs the descendants from top to bottom, unlike Clear and FastSetRowCount,
    // which the tests below show going from the last row up.
    EXPECT_EQ(m_tree->m_destructed, (std::vector<std::string>{"r.0", "r.0.0", "r.0.1", "r.1"}));
    // The whole close is one batch: one notice.
    EXPECT_EQ(m_parent->m_updates, (std::vector<unsigned>{0x2}));
    // Closing a row that is already closed, or a plain row, does nothing.
    m_tree->SetRowOpen(0, false);
    EXPECT_EQ(m_parent->m_updates.size(), 1u);
}

TEST_F(TreeViewTest, OneNoticePerLockedBatch)
{
    AddFlat(12);
    // Locks nest: after two locks, the first unlock still holds the notice back and the second
    // releases it. The ten selection changes merge into a single 0x1.
    m_tree->LockUpdates();
    m_tree->LockUpdates();
    for (unsigned long row = 0; row < 10; ++row)
        m_tree->SetRowSelected(row, true);
    m_tree->UnlockUpdates();
    EXPECT_TRUE(m_parent->m_updates.empty());
    m_tree->UnlockUpdates();
    EXPECT_EQ(m_parent->m_updates, (std::vector<unsigned>{0x1}));
    EXPECT_EQ(m_tree->CountSelectedRows(), 10u);

    // A footer set inside a batch that redraws nothing is still announced when the batch ends.
    m_parent->m_updates.clear();
    m_tree->LockUpdates();
    m_tree->SetListFooterElement(new UIElement());
    m_tree->UnlockUpdates();
    EXPECT_EQ(m_parent->m_updates, (std::vector<unsigned>{0x2}));
}

TEST_F(TreeViewTest, SingleSelectionRules)
{
    AddFlat(5);
    m_tree->SetAllowsMultipleSelection(false);
    // With single selection, selecting row 3 drops row 1.
    m_tree->SetRowSelected(1, true);
    m_tree->SetRowSelected(3, true);
    EXPECT_EQ(Selected(), (std::vector<int>{3}));
    // Selecting all with single selection can only deselect.
    m_tree->SetAllSelected(true);
    EXPECT_TRUE(Selected().empty());
    // A range selects only its first row.
    m_tree->SetRowsSelected(4, 2, true);
    EXPECT_EQ(Selected(), (std::vector<int>{2}));

    m_tree->SetAllowsMultipleSelection(true);
    m_tree->SetRowsSelected(4, 1, true);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3, 4}));
    // A negative start that names no row gives -1, even though rows 1 to 4 are selected.
    EXPECT_EQ(m_tree->GetNextSelectedRow(-5), -1);
    EXPECT_EQ(m_tree->GetNextSelectedRow(1), 2);
}

TEST_F(TreeViewTest, RowsOfHeightZeroCannotBeSelectedOrDeselected)
{
    AddFlat(3);
    m_tree->m_zeroHeightRow = 1;
    m_tree->SetAllSelected(true);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 2}));
    // Row 1 needs its height back to be selected at all; it is then collapsed again to show that
    // deselecting is refused too.
    m_tree->m_zeroHeightRow = -1;
    m_tree->SetRowSelected(1, true);
    m_tree->m_zeroHeightRow = 1;
    m_tree->SetRowSelected(1, false);
    EXPECT_TRUE(m_tree->IsRowSelected(1));
}

TEST_F(TreeViewTest, GeometryContinuesBelowTheLastRow)
{
    AddFlat(3);
    EXPECT_EQ(m_tree->FindRowContainingHeight(-1), -1);
    EXPECT_EQ(m_tree->FindRowContainingHeight(0), 0);
    // Rows are 16 high, so the three rows cover 0 to 47. Height 48 is already in the next,
    // imaginary row 3, and 48 + 37 = 85 falls in row 5, which spans 80 to 95.
    EXPECT_EQ(m_tree->FindRowContainingHeight(47), 2);
    EXPECT_EQ(m_tree->FindRowContainingHeight(48), 3);
    EXPECT_EQ(m_tree->FindRowContainingHeight(48 + 16 * 2 + 5), 5);
    // The end row is exclusive: 1 to 3 covers rows 1 and 2, from 16 to 48.
    EXPECT_EQ(m_tree->GetRowsBox(1, 3), Box2i(0, 16, 200, 48));
    EXPECT_EQ(m_tree->GetFullyRevealedSize(0), Box2i(0, 0, 200, 48));
    m_tree->SetListFooterElement(new UIElement());
    EXPECT_EQ(m_tree->GetFullyRevealedSize(0), Box2i(0, 0, 200, 64));
    // Flag 0x1 leaves the footer out, so the height drops from 64 back to the 48 of the rows
    // alone.
    EXPECT_EQ(m_tree->GetFullyRevealedSize(0x1), Box2i(0, 0, 200, 48));
    EXPECT_EQ(m_tree->GetListFooterElement()->GetBox(), Box2i(0, 48, 200, 64));
}

TEST_F(TreeViewTest, RecursiveTestTreeHasItsRowCount)
{
    m_tree->RecursivelyBuildTestTree(0, 2, CXString(""));
    // Three children per row, two levels deep: 1 + 3 + 9 = 13. Depth 4 below gives 1 + 3 + 9 + 27
    // + 81 = 121.
    ASSERT_EQ(m_tree->CountRows(), 13u);
    EXPECT_EQ(m_tree->GetRowName(0), CXString(""));
    EXPECT_EQ(m_tree->GetRowName(1), CXString("0/"));
    EXPECT_EQ(m_tree->GetRowName(2), CXString("0/0/"));
    // Being open and being a container are separate properties: this deepest row is open yet holds
    // nothing.
    EXPECT_TRUE(m_tree->GetRowOpen(2));
    EXPECT_FALSE(m_tree->IsRowContainer(2));
    m_tree->Clear();
    m_tree->RecursivelyBuildTestTree(0, 4, CXString(""));
    EXPECT_EQ(m_tree->CountRows(), 121u);
}

// One removal from six flat rows, with the three indices before it and the values they must have
// after it. Here -1 means no row, both as input and as result.
struct RemovalCase {
    // Becomes the suffix of the generated test name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    int removed;
    int anchor, click, tracking;
    int expectAnchor, expectClick, expectTracking;
};

class TreeViewRemovalTest : public TreeViewTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(TreeViewRemovalTest, IndicesFollowTheRemovedRow)
{
    const RemovalCase& c = GetParam();
    AddFlat(6);
    m_tree->SetIndices(c.anchor, c.click, c.tracking);
    m_tree->RemoveRow(static_cast<unsigned long>(c.removed));
    EXPECT_EQ(m_tree->GetAnchorRow(), c.expectAnchor);
    EXPECT_EQ(m_tree->ClickRowIndex(), c.expectClick);
    EXPECT_EQ(m_tree->TrackingRowIndex(), c.expectTracking);
}

// An index above the removed row stays, one below it drops by one, and the removed row's own index
// becomes -1. In "Between", removing row 2 leaves 1 alone, turns 4 into 3 and keeps an unset -1.
INSTANTIATE_TEST_SUITE_P(Rows, TreeViewRemovalTest,
                         ::testing::Values(RemovalCase{"AboveAll", 0, 2, 3, 5, 1, 2, 4},
                                           RemovalCase{"TheRowItself", 3, 3, 3, 3, -1, -1, -1},
                                           RemovalCase{"BelowAll", 5, 1, 2, 4, 1, 2, 4},
                                           RemovalCase{"Between", 2, 1, 4, -1, 1, 3, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TreeViewTest, RemovingTheEditedRowClosesTheEditOnThatRowFirst)
{
    AddFlat(5);
    m_tree->CreateEditControl(3, 1);
    ASSERT_NE(m_tree->GetEditControl(), nullptr);
    ASSERT_TRUE(m_tree->IsEditingRowPart(3, 1));

    // A row above goes: the edit follows its row.
    m_tree->RemoveRow(0);
    EXPECT_TRUE(m_tree->IsEditingRowPart(2, 1));
    EXPECT_TRUE(m_tree->m_submitted.empty());

    // A close queued now must not reach a later edit on another row.
    m_tree->CloseEditControl(false);
    // The edited row goes: the edit is submitted to it before it leaves, then forgotten.
    m_tree->RemoveRow(2);
    // The row is recorded as 2, its index at the moment of removal, not the 3 it had when the edit
    // began.
    EXPECT_EQ(m_tree->m_submitted, (std::vector<std::pair<int, int>>{{2, 1}}));
    EXPECT_EQ(m_tree->GetEditControl(), nullptr);
    EXPECT_EQ(m_tree->GetEditRow(), -1);
    EXPECT_EQ(m_tree->m_editDeaths, 1);
    m_tree->CreateEditControl(0, 1);
    // The close queued earlier would run on this tick. The new edit must survive it, and nothing
    // more may be submitted.
    CXMainTickForTesting::Tick();
    EXPECT_TRUE(m_tree->IsEditingRowPart(0, 1));
    EXPECT_EQ(m_tree->m_submitted.size(), 1u);
}

TEST_F(TreeViewTest, ClearSubmitsAnOpenEdit)
{
    AddFlat(2);
    m_tree->CreateEditControl(1, 1);
    m_tree->Clear();
    EXPECT_EQ(m_tree->m_submitted, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(m_tree->CountRows(), 0u);
    // Clear destructs from the last row up, and sends one notice for the whole operation.
    EXPECT_EQ(m_tree->m_destructed, (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(m_parent->m_updates, (std::vector<unsigned>{0x2}));
}

TEST_F(TreeViewTest, FastSetRowCountDestructsDroppedRowsAndKillsTheirControls)
{
    AddFlat(4);
    m_tree->m_offerRowControls = true;
    // Passing true creates the control on demand through CreateRowControl; passing false, as
    // below, only looks up an existing one.
    for (unsigned long row = 0; row < 4; ++row)
        ASSERT_NE(m_tree->GetRowUIElement(row, true), nullptr);
    EXPECT_EQ(m_tree->GetRowUIElement(2, false)->GetBox(), Box2i(0, 32, 200, 48));
    m_tree->SetIndices(3, 1, -1);
    // Rows 3 and 2 go, from the end. The anchor was on row 3 and is reset, while the click row 1
    // survives, and only the two remaining controls are still children.
    m_tree->FastSetRowCount(2);
    EXPECT_EQ(m_tree->m_destructed, (std::vector<std::string>{"3", "2"}));
    EXPECT_EQ(m_tree->m_controlDeaths, 2);
    EXPECT_EQ(m_tree->CountChildren(), 2u);
    EXPECT_EQ(m_tree->GetAnchorRow(), -1);
    EXPECT_EQ(m_tree->ClickRowIndex(), 1);
    EXPECT_EQ(m_parent->m_updates, (std::vector<unsigned>{0x2}));

    // Growing again adds a blank row at level 0. Neither the name nor the control of the old row 2
    // comes back.
    m_tree->FastSetRowCount(3);
    EXPECT_EQ(m_tree->GetRowLevel(2), 0u);
    EXPECT_EQ(m_tree->GetRowName(2), CXString());
    EXPECT_EQ(m_tree->GetRowUIElement(2, false), nullptr);
}

TEST_F(TreeViewTest, RowControlsFollowRowsInsertedAbove)
{
    AddFlat(3);
    m_tree->m_offerRowControls = true;
    UIElement* control = m_tree->GetRowUIElement(1, true);
    m_tree->InsertRow(0, 0, CXString("new"), nullptr, false);
    // The control was made for row 1, at 16 to 32. The insert above makes it row 2, so it must sit
    // at 32 to 48, and removing row 2 then destroys it.
    EXPECT_EQ(control->GetBox(), Box2i(0, 32, 200, 48));
    m_tree->RemoveRow(2);
    EXPECT_EQ(m_tree->m_controlDeaths, 1);
}

}  // namespace
