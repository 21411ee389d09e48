// The tree view's mouse, keys, type-ahead, drag target, commands and drawing: the narrowing release,
// the shift-range anchor, disclosure presses, row drags only with data, page moves by fully visible
// rows, Left closing and then selecting the parent, the type-ahead window on a fake clock.
#include "widgets/UITreeView.h"

#include "concurrency/CXMainTickForTesting.h"
#include "platform/qt/CageClock.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/CageGraf.h"
#include "ui/KolmSoupDrag.h"
#include "ui/UICCDragMessage.h"
#include "widgets/CXMessageContextualMenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr KeyboardModifiers kNoKeys;
constexpr KeyboardModifiers kShift(KeyboardModifiers::kShift);
constexpr KeyboardModifiers kCommand(KeyboardModifiers::kCommand);
constexpr KeyboardModifiers kPage(0x200);

class Parent : public UIElement {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        m_journal.push_back(message.GetMessage().GetCString());
        return CXResultCode::OK;
    }
    std::vector<std::string> m_journal;
};

// Every container has two children; part 2 is a disclosure box at x 180..196 of every row; type-ahead
// scores a row by whether its name starts with the text; drags and drops as the test sets.
class TestTree : public UITreeView {
public:
    void DiscloseRow(int row) override
    {
        const unsigned level = GetRowLevel(static_cast<unsigned long>(row)) + 1;
        const std::string name = GetRowName(static_cast<unsigned long>(row)).GetCString();
        for (int child = 1; child >= 0; --child)
            InsertRow(static_cast<unsigned long>(row) + 1, level, CXString((name + std::to_string(child)).c_str()),
                      nullptr, true);
    }
    Box2i GetPartBox(int row, int part) const override
    {
        if (part == 2 && row >= 0 && static_cast<unsigned long>(row) < CountRows())
            return Box2i(180, GetRowTop(row), 196, GetRowTop(row) + GetRowHeight(row));
        return UITreeView::GetPartBox(row, part);
    }
    int EvaluateBlindTypingMatch(int row, const CXString& text) override
    {
        const std::string name = GetRowName(static_cast<unsigned long>(row)).GetCString();
        return name.rfind(text.GetCString(), 0) == 0 ? 1 : 0;
    }
    bool GetDragData(KolmSoupDrag&) override
    {
        ++m_dragAsks;
        return m_hasDragData;
    }
    void ReleaseDragData(const KolmSoupDrag&) override { ++m_dragReleases; }
    bool GetRowAcceptsDrag(int row, const KolmSoup&) override { return row == m_acceptingRow; }
    void DoubleClickRow(int row) override { m_doubleClicks.push_back(row); }

    int m_dragAsks = 0;
    int m_dragReleases = 0;
    bool m_hasDragData = false;
    int m_acceptingRow = -1;
    std::vector<int> m_doubleClicks;
};

class TreeViewInteractionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        CageClock::SetClockForTesting([this] { return m_now; });
        m_parent = new Parent();
        m_tree = new TestTree();
        m_tree->SetBounds(0, 0, 200, 100, UIElement::kAlignNear, UIElement::kAlignNear);
        m_parent->AddChild(m_tree);
    }
    void TearDown() override
    {
        m_parent->Kill();
        CXMainTickForTesting::Tick();
        CageClock::SetClockForTesting(nullptr);
    }
    void AddFlat(int count, const char* prefix = "row")
    {
        for (int row = 0; row < count; ++row)
            m_tree->InsertRow(m_tree->CountRows(), 0, CXString((prefix + std::to_string(row)).c_str()), nullptr, false);
    }
    // A point on a row's name (x 10 lies on every name at level 0).
    static Vector2i OnName(int row) { return Vector2i(10, row * 16 + 8); }
    void Click(Vector2i point, KeyboardModifiers modifiers = kNoKeys)
    {
        m_tree->Track(point, modifiers, kTrackPress);
        m_tree->Track(point, modifiers, kTrackRelease);
        m_now += 1000;
    }
    bool Key(unsigned short c, KeyboardModifiers modifiers = kNoKeys)
    {
        return m_tree->Text(&c, 2, modifiers);
    }
    std::vector<int> Selected() const
    {
        std::vector<int> rows;
        for (int row = m_tree->GetFirstSelectedRow(); row >= 0; row = m_tree->GetNextSelectedRow(row))
            rows.push_back(row);
        return rows;
    }

    int64_t m_now = 100000;
    Parent* m_parent = nullptr;
    TestTree* m_tree = nullptr;
};

TEST_F(TreeViewInteractionTest, PartsUnderAPoint)
{
    AddFlat(3);
    EXPECT_EQ(m_tree->GetPointPart(OnName(1), 1), 1);
    EXPECT_EQ(m_tree->GetPointPart(Vector2i(185, 20), 1), 2);
    EXPECT_EQ(m_tree->GetPointPart(Vector2i(150, 20), 1), -1);
    EXPECT_EQ(m_tree->GetPointPart(OnName(1), 7), -1);
    m_tree->SetFullRowHighlight(true);
    EXPECT_EQ(m_tree->GetPointPart(Vector2i(150, 20), 1), 1);
}

TEST_F(TreeViewInteractionTest, PressOnEmptyAreaClearsTheSelectionUnlessFullRow)
{
    AddFlat(3);
    Click(OnName(1));
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
    Click(Vector2i(150, 40));
    EXPECT_TRUE(Selected().empty());
    m_tree->SetFullRowHighlight(true);
    Click(Vector2i(150, 40));
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
}

TEST_F(TreeViewInteractionTest, PressOnAMultipleSelectionNarrowsItOnRelease)
{
    AddFlat(5);
    m_tree->SetRowsSelected(1, 3, true);
    m_tree->Track(OnName(2), kNoKeys, kTrackPress);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2, 3}));
    m_tree->Track(OnName(2), kNoKeys, kTrackRelease);
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
    EXPECT_EQ(m_tree->GetAnchorRow(), 2);
}

TEST_F(TreeViewInteractionTest, ShiftRangeFindsItsAnchor)
{
    AddFlat(8);
    // No selection: from row 0.
    Click(OnName(3), kShift);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2, 3}));
    // The anchor stays: a shift-click below replaces the run.
    Click(OnName(5), kShift);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // A lost anchor: the first selected row below the click wins.
    m_tree->SetAllSelected(false);
    m_tree->SetRowSelected(6, true);
    Click(OnName(4), kShift);
    EXPECT_EQ(Selected(), (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(m_tree->GetAnchorRow(), 6);
    // Command toggles a row without moving the anchor when it deselects.
    Click(OnName(5), kCommand);
    EXPECT_EQ(Selected(), (std::vector<int>{4, 6}));
    EXPECT_EQ(m_tree->GetAnchorRow(), 6);
    // With single selection a shift-click is a plain click.
    m_tree->SetAllowsMultipleSelection(false);
    Click(OnName(1), kShift);
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
}

TEST_F(TreeViewInteractionTest, DisclosurePressTogglesAndLeavesTheSelection)
{
    m_tree->InsertRow(0, 0, CXString("a"), nullptr, true);
    m_tree->InsertRow(1, 0, CXString("b"), nullptr, true);
    m_tree->SetRowsSelected(0, 1, true);
    Click(Vector2i(185, 8));
    EXPECT_TRUE(m_tree->GetRowOpen(0));
    EXPECT_EQ(m_tree->CountRows(), 4u);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 3}));
    Click(Vector2i(185, 8));
    EXPECT_EQ(m_tree->CountRows(), 2u);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1}));
}

TEST_F(TreeViewInteractionTest, ARowDragStartsOnlyWithData)
{
    AddFlat(4);
    m_tree->SetRowsSelected(1, 2, true);
    // Without data nothing is dragged, and the release narrows as usual.
    m_tree->Track(OnName(1), kNoKeys, kTrackPress);
    m_tree->Track(Vector2i(10, 40), kNoKeys, kTrackDrag);
    m_tree->Track(Vector2i(10, 40), kNoKeys, kTrackRelease);
    EXPECT_EQ(m_tree->m_dragAsks, 1);
    EXPECT_EQ(m_tree->m_dragReleases, 0);
    EXPECT_EQ(Selected(), (std::vector<int>{2}));

    // With data the drag runs (it finds no view here) and consumes the click.
    m_now += 1000;
    m_tree->SetRowsSelected(1, 2, true);
    m_tree->m_hasDragData = true;
    m_tree->Track(OnName(1), kNoKeys, kTrackPress);
    m_tree->Track(Vector2i(10, 20), kNoKeys, kTrackDrag);  // 4 points: too short
    EXPECT_EQ(m_tree->m_dragAsks, 1);
    m_tree->Track(Vector2i(10, 40), kNoKeys, kTrackDrag);
    m_tree->Track(Vector2i(10, 40), kNoKeys, kTrackRelease);
    EXPECT_EQ(m_tree->m_dragAsks, 2);
    EXPECT_EQ(m_tree->m_dragReleases, 1);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 2}));
}

TEST_F(TreeViewInteractionTest, DoubleClickReachesTheRow)
{
    AddFlat(3);
    m_tree->Track(OnName(2), kNoKeys, kTrackPress);
    m_tree->Track(OnName(2), kNoKeys, kTrackRelease);
    m_now += 100;
    m_tree->Track(OnName(2), kNoKeys, kTrackPressRepeated);
    m_tree->Track(OnName(2), kNoKeys, kTrackRelease);
    EXPECT_EQ(m_tree->m_doubleClicks, (std::vector<int>{2}));
}

TEST_F(TreeViewInteractionTest, ArrowsAndPagesMoveTheSelection)
{
    AddFlat(20);
    // The control shows rows 0..5 whole and a part of row 6 (100 points).
    Key(31);
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
    Key(31, kPage);
    EXPECT_EQ(Selected(), (std::vector<int>{5}));  // the last fully visible row
    Key(31, kPage);
    EXPECT_EQ(Selected(), (std::vector<int>{11}));  // one page of six whole rows further
    Key(31, kPage);
    Key(31, kPage);
    EXPECT_EQ(Selected(), (std::vector<int>{19}));  // never beyond the last row
    Key(30);
    EXPECT_EQ(Selected(), (std::vector<int>{18}));
    Key(30, KeyboardModifiers(KeyboardModifiers::kShift));
    EXPECT_EQ(Selected(), (std::vector<int>{17, 18}));
    Key(30, kCommand);
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
    Key(31, kCommand);
    EXPECT_EQ(Selected(), (std::vector<int>{19}));
}

TEST_F(TreeViewInteractionTest, LeftClosesARowThenSelectsItsParent)
{
    m_tree->InsertRow(0, 0, CXString("a"), nullptr, true);
    m_tree->SetRowOpen(0, true);  // a, a0, a1
    m_tree->SetRowOpen(1, true);  // a, a0, a00, a01, a1
    m_tree->SetRowSelected(1, true);
    EXPECT_TRUE(Key(28));
    EXPECT_FALSE(m_tree->GetRowOpen(1));
    EXPECT_EQ(m_tree->CountRows(), 3u);
    EXPECT_EQ(Selected(), (std::vector<int>{1}));
    Key(28);
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
    EXPECT_EQ(m_tree->GetAnchorRow(), 0);
    // Right opens it again.
    Key(29);
    EXPECT_EQ(m_tree->CountRows(), 3u);
    EXPECT_TRUE(m_tree->GetRowOpen(0));
}

TEST_F(TreeViewInteractionTest, TypeAheadWindowOnAFakeClock)
{
    AddFlat(3, "a");
    AddFlat(3, "b");  // a0 a1 a2 b0 b1 b2
    m_tree->InsertRow(6, 0, CXString("ab"), nullptr, false);
    Key('a');
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
    m_now += 1000;
    Key('B');  // within the window: "ab"
    EXPECT_EQ(Selected(), (std::vector<int>{6}));
    m_now += 1001;
    Key('b');  // after a pause: a new search for "b"
    EXPECT_EQ(Selected(), (std::vector<int>{3}));
    // A command key empties the text without searching.
    Key('a', kCommand);
    m_now += 10;
    Key('1');
    EXPECT_EQ(Selected(), (std::vector<int>{3}));
    EXPECT_FALSE(Key(13));
    EXPECT_TRUE(Key(127));
    EXPECT_EQ(m_parent->m_journal.back(), "delete-selected");
}

TEST_F(TreeViewInteractionTest, DragTargetSelectsOnlyAcceptingRows)
{
    AddFlat(4);
    m_tree->m_acceptingRow = 2;
    KolmSoupDrag soup;
    UICCDragMessage within(CXString("Drag-Within"), m_tree, &soup, OnName(1), false);
    EXPECT_EQ(m_tree->Message(within), CXResultCode::OK);
    EXPECT_TRUE(Selected().empty());
    EXPECT_TRUE(m_tree->GetDrawDragHighlight());
    UICCDragMessage over(CXString("Drag-Within"), m_tree, &soup, OnName(2), false);
    (void)m_tree->Message(over);
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
    EXPECT_FALSE(m_tree->GetDrawDragHighlight());
    UICCDragMessage leave(CXString("Drag-Leave"), m_tree, &soup, OnName(2), false);
    (void)m_tree->Message(leave);
    EXPECT_TRUE(Selected().empty());
}

TEST_F(TreeViewInteractionTest, SelectAllCommandAndItsStatus)
{
    CXMessageStringParam status(CXString("update-command-status"), nullptr, CXString("edit-select-all"));
    EXPECT_EQ(m_tree->Message(status), CXResultCode::WrongState);
    AddFlat(3);
    EXPECT_EQ(m_tree->Message(status), CXResultCode::OK);
    CXMessage selectAll(CXString("edit-select-all"), nullptr);
    EXPECT_EQ(m_tree->Message(selectAll), CXResultCode::OK);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2}));
}

TEST_F(TreeViewInteractionTest, ContextClickAsksTheParentsForItems)
{
    AddFlat(3);
    m_tree->SetRowsSelected(0, 1, true);
    EXPECT_TRUE(m_tree->ContextualMenuClick(OnName(2), Vector2i()));
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
    EXPECT_EQ(m_parent->m_journal.back(), "prepare-contextual-menu");
    EXPECT_FALSE(m_tree->ContextualMenuClick(Vector2i(10, 90), Vector2i()));
    EXPECT_TRUE(Selected().empty());
}

class RecordingGraf : public CageGraf {
public:
    void PaintBox(const Box2i& box, const CXColor& color) override { m_boxes.push_back({box, color}); }
    void HiliteBox(const Box2i& box) override { m_hilites.push_back(box); }
    // Six points a byte, so widths do not depend on a font.
    Box2f GetTextDimensions(const CXStringArgument& text, int x, int y, int, int, const CXTextStyle&) override
    {
        return Box2f(static_cast<float>(x), static_cast<float>(y - 6), static_cast<float>(x + 6 * text.length),
                     static_cast<float>(y + 6));
    }
    void DrawText(int x, int y, const CXStringArgument& text, const CXTextStyle&) override
    {
        m_texts.push_back(std::to_string(x) + "," + std::to_string(y) + " " + std::string(text.text, text.length));
    }
    std::vector<std::pair<Box2i, CXColor>> m_boxes;
    std::vector<Box2i> m_hilites;
    std::vector<std::string> m_texts;
};

TEST_F(TreeViewInteractionTest, DrawsTheRowsThatMeetTheClipAndStripesBelow)
{
    m_tree->InsertRow(0, 0, CXString("top"), nullptr, true);
    m_tree->InsertRow(1, 1, CXString("child"), nullptr, false);
    m_tree->SetRowSelected(1, true);
    RecordingGraf graf;
    m_tree->Draw(&graf);
    EXPECT_EQ(graf.m_texts, (std::vector<std::string>{"2,13 top", "18,29 child"}));
    ASSERT_EQ(graf.m_hilites.size(), 1u);
    EXPECT_EQ(graf.m_hilites[0], Box2i(16, 17, 18 + 30 + 2, 31));
    // Two rows and the imaginary rows down to y 100: seven stripes in alternating colours.
    ASSERT_EQ(graf.m_boxes.size(), 7u);
    EXPECT_EQ(graf.m_boxes[6].first, Box2i(0, 96, 200, 112));
    EXPECT_FALSE(graf.m_boxes[0].second == graf.m_boxes[1].second);
    EXPECT_TRUE(graf.m_boxes[0].second == graf.m_boxes[2].second);
}

}  // namespace
