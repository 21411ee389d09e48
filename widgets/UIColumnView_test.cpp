// The column header: hit edges, resize clamps (with no maximum by default), the move threshold, sort
// clicks, the context menu, and saving and restoring the layout in application settings.
#include "widgets/UIColumnView.h"

#include "concurrency/CXMainTickForTesting.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTree.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"
#include "ui/CXMenu.h"
#include "widgets/CXMessageContextualMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class Parent : public UIElement {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        std::string line = message.GetMessage().GetCString();
        if (auto* value = dynamic_cast<const CXMessageDNValueParam*>(&message)) {
            auto* node = const_cast<CXMessageDNValueParam*>(value);
            line += " " + std::to_string(node->GetByKey(DNRawData("column-id"))->GetValue()->AsInt(-9)) + " " +
                    std::to_string(node->GetByKey(DNRawData("icon-flag"))->GetValue()->AsInt(-9));
        }
        if (auto* menu = dynamic_cast<const CXMessageContextualMenu*>(&message)) {
            line += " " + std::to_string(menu->GetIndex());
            if (m_addItem)
                (void)menu->GetMenu()->AddMenuItem(CXString("Owner"), CXString("owner-item"), 0);
        }
        m_journal.push_back(line);
        return CXResultCode::OK;
    }
    std::vector<std::string> m_journal;
    bool m_addItem = false;
};

UIColumnView::Column MakeColumn(int id, int width, bool sortable = true)
{
    UIColumnView::Column column;
    column.id = id;
    column.title = CXString(("c" + std::to_string(id)).c_str());
    column.width = width;
    column.sortable = sortable;
    return column;
}

class ColumnViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        m_parent = new Parent();
        m_view = new UIColumnView();
        m_view->SetBounds(0, 0, 300, 24, UIElement::kAlignNear, UIElement::kAlignNear);
        m_parent->AddChild(m_view);
        m_settings = CXApplicationSettingsRef::SwallowNew(new CXApplicationSettings());
        m_settings->Open();
    }
    void TearDown() override
    {
        NSMenuCage::SetPopUpRunnerForTesting(nullptr);
        if (m_parent)
            m_parent->Kill();
    }
    void Press(int x, int y = 10) { m_view->Track(Vector2i(x, y), KeyboardModifiers(), kTrackPress); }
    void Drag(int x, int y = 10) { m_view->Track(Vector2i(x, y), KeyboardModifiers(), kTrackDrag); }
    void Release(int x, int y = 10) { m_view->Track(Vector2i(x, y), KeyboardModifiers(), kTrackRelease); }
    std::vector<int> Order() const
    {
        std::vector<int> ids;
        for (unsigned long i = 0; i < m_view->CountColumns(); ++i)
            ids.push_back(m_view->GetColumn(i).id);
        return ids;
    }
    // Stores a layout under "list" by hand.
    void StoreLayout(int version, const std::vector<std::vector<std::pair<const char*, int>>>& entries)
    {
        DNValueRef tree = DNValueRef::SwallowNew(new DNMemoryValue());
        tree->SetByKey(DNRawData("version"), DNRawData::FromInt(version));
        DNValueRef columns = tree->GetByKeyAdd(DNRawData("columns"))->GetValueAdd();
        for (const auto& fields : entries) {
            DNValueRef entry = columns->AddLast()->GetValueAdd();
            for (const auto& [key, value] : fields) {
                const bool flag = std::string(key).rfind("is-", 0) == 0;
                entry->SetByKey(DNRawData(key), flag ? DNRawData::FromBool(value != 0) : DNRawData::FromInt(value));
            }
        }
        m_settings->SetSettingsByLabel(CXString("list"), tree);
    }

    Parent* m_parent = nullptr;
    UIColumnView* m_view = nullptr;
    CXApplicationSettingsRef m_settings;
};

TEST_F(ColumnViewTest, HitEdgesBodyEdgeAndNextColumn)
{
    m_view->AddColumn(MakeColumn(1, 100));
    m_view->AddColumn(MakeColumn(2, 50));
    struct Case {
        int x;
        bool resizes;
        int width0, width1;
    };
    // A drag of +2 after the press shows what the press held: an edge widens its column, a body press
    // moves nothing this close.
    for (const Case& c : {Case{97, false, 100, 50}, Case{98, true, 102, 50}, Case{103, true, 102, 50},
                          Case{104, false, 100, 50}}) {
        Press(c.x);
        Drag(c.x + 2);
        Release(c.x + 2);
        EXPECT_EQ(m_view->GetColumn(0).width, c.width0) << c.x;
        EXPECT_EQ(m_view->GetColumn(1).width, c.width1) << c.x;
        m_view->Clear();
        m_view->AddColumn(MakeColumn(1, 100, false));
        m_view->AddColumn(MakeColumn(2, 50, false));
    }
}

TEST_F(ColumnViewTest, ResizeClampsAndNeverTakesTheDefaultMaximum)
{
    UIColumnView::Column column = MakeColumn(1, 100);
    column.minimumWidth = 40;
    m_view->AddColumn(column);
    Press(100);
    Drag(30);  // would be 30 wide: stops at 40
    EXPECT_EQ(m_view->GetColumn(0).width, 40);
    Drag(38);  // the pointer is still left of the edge (at 40): no change until it passes it
    EXPECT_EQ(m_view->GetColumn(0).width, 40);
    Drag(55);  // 15 points past where the edge stayed
    EXPECT_EQ(m_view->GetColumn(0).width, 55);
    Drag(500);  // no maximum: grows freely
    EXPECT_EQ(m_view->GetColumn(0).width, 500);
    Release(500);
    EXPECT_TRUE(m_view->HasSettingsChanged());

    m_view->Clear();
    column.maximumWidth = 150;
    m_view->AddColumn(column);
    Press(100);
    Drag(300);
    EXPECT_EQ(m_view->GetColumn(0).width, 150);
    Release(300);
    EXPECT_EQ(m_parent->m_journal.back(), "UIColumnView-column-position-change");
}

TEST_F(ColumnViewTest, MoveThresholdAndSortClicks)
{
    m_view->AddColumn(MakeColumn(1, 100));
    m_view->AddColumn(MakeColumn(2, 150));
    m_view->AddColumn(MakeColumn(3, 100, false));
    // Three points sideways is still a click: the key flips its direction.
    Press(50);
    Drag(53);
    Release(53);
    std::vector<UIColumnView::SortColumnInfo> sort;
    ASSERT_TRUE(m_view->GetSortColumnDetails(sort));
    EXPECT_EQ(sort[0].columnID, 1);
    EXPECT_FALSE(sort[0].ascending);
    EXPECT_EQ(m_parent->m_journal.back(), "UIColumnView-sort-order-change");
    // Another sortable column becomes the key, ascending.
    Press(150);
    Release(150);
    ASSERT_TRUE(m_view->GetSortColumnDetails(sort));
    EXPECT_EQ(sort[0].columnID, 2);
    EXPECT_TRUE(sort[0].ascending);
    // An unsortable column sends nothing.
    m_parent->m_journal.clear();
    Press(300);
    Release(300);
    EXPECT_TRUE(m_parent->m_journal.empty());
    // Four points starts a move, which is no click; past the next column's right minus the width it
    // swaps.
    Press(50);
    Drag(54);
    Drag(149);  // column 2 spans 100..250: it swaps once x >= 250 - 100
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
    Drag(150);
    EXPECT_EQ(Order(), (std::vector<int>{2, 1, 3}));
    Release(150);
    EXPECT_EQ(m_parent->m_journal, (std::vector<std::string>{"UIColumnView-column-position-change"}));
}

TEST_F(ColumnViewTest, HiddenColumnsAndWidths)
{
    m_view->AddColumn(MakeColumn(1, 100));
    UIColumnView::Column hidden = MakeColumn(2, 70);
    hidden.visible = false;
    m_view->AddColumn(hidden);
    m_view->AddColumn(MakeColumn(3, 50));
    EXPECT_EQ(m_view->GetTotalColumnWidth(), 150);
    EXPECT_EQ(m_view->GetColumnWithColumnID(2), -1);
    EXPECT_EQ(m_view->FindColumnIndexByColumnID(2), 1);
    EXPECT_FALSE(m_view->IsColumnIDVisible(2));
    EXPECT_EQ(m_view->GetColumnWidthForColumnID(1), 100);
    EXPECT_EQ(m_view->GetColumnWidthForColumnID(3), 200);  // the last reaches the right end
    EXPECT_EQ(m_view->GetRecommendedHeight(), 24);
    // A press at 120 lands on column 3, which follows column 1 directly.
    Press(120);
    Release(120);
    std::vector<UIColumnView::SortColumnInfo> sort;
    ASSERT_TRUE(m_view->GetSortColumnDetails(sort));
    EXPECT_EQ(sort[0].columnID, 3);

    double minimum = -1, maximum = -1, page = -1;
    EXPECT_TRUE(m_view->SuggestScrollRange(m_view->GetHorizontalAxis(), minimum, maximum, page));
    EXPECT_EQ(maximum, 0);
    EXPECT_EQ(page, 300);
}

TEST_F(ColumnViewTest, ContextMenuHidesAndShowsColumns)
{
    for (int id = 1; id <= 4; ++id) {
        UIColumnView::Column column = MakeColumn(id, 50);
        column.visible = id <= 2;
        m_view->AddColumn(column);
    }
    std::vector<std::string> shown;
    int chooseInsert = -1;
    bool chooseRemove = false;
    NSMenuCage::SetPopUpRunnerForTesting([&](NSMenuCage& menu, const Vector2i&) {
        menu.PrepareToShow();
        shown.clear();
        for (int i = 0; i < menu.CountItems(); ++i)
            shown.push_back(menu.ItemAtIndex(i)->GetTitle().GetCString());
        if (chooseRemove)
            (void)menu.ItemAtIndex(0)->SendActionMessage();
        if (chooseInsert >= 0) {
            NSMenuCage* submenu = menu.ItemAtIndex(menu.CountItems() - 1)->GetSubmenu();
            ASSERT_NE(submenu, nullptr);
            (void)submenu->ItemAtIndex(chooseInsert)->SendActionMessage();
        }
    });
    // Past the last column: no removal, but the hidden columns can come back.
    EXPECT_TRUE(m_view->ContextualMenuClick(Vector2i(200, 10), Vector2i()));
    EXPECT_EQ(shown, (std::vector<std::string>{"Insert Column"}));
    EXPECT_NE(std::find(m_parent->m_journal.begin(), m_parent->m_journal.end(), "prepare-contextual-menu -1"),
              m_parent->m_journal.end());
    // On column 2: remove it.
    chooseRemove = true;
    m_view->ContextualMenuClick(Vector2i(60, 10), Vector2i());
    EXPECT_EQ(shown, (std::vector<std::string>{"Remove Column", "Insert Column"}));
    EXPECT_FALSE(m_view->IsColumnIDVisible(2));
    // The second hidden listed column in column order is id 3.
    chooseRemove = false;
    chooseInsert = 1;
    m_view->ContextualMenuClick(Vector2i(200, 10), Vector2i());
    EXPECT_TRUE(m_view->IsColumnIDVisible(3));
    EXPECT_FALSE(m_view->IsColumnIDVisible(2));
    EXPECT_FALSE(m_view->IsColumnIDVisible(4));

    // Nothing hidden and nothing removable under the point: only what the owner adds.
    chooseInsert = -1;
    m_view->Clear();
    UIColumnView::Column fixed = MakeColumn(9, 50);
    fixed.removable = false;
    m_view->AddColumn(fixed);
    m_parent->m_addItem = true;
    m_view->ContextualMenuClick(Vector2i(10, 10), Vector2i());
    EXPECT_EQ(shown, (std::vector<std::string>{"Owner"}));
}

TEST_F(ColumnViewTest, SaveAndRestoreTheLayout)
{
    for (int id = 1; id <= 3; ++id)
        m_view->AddColumn(MakeColumn(id, 60 + id));
    m_view->LoadSettings(CXString("list"), m_settings);  // nothing saved yet: nothing changes
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(m_view->IsColumnIDVisible(1));
    // Saving needs a change.
    m_view->SaveSettings();
    EXPECT_TRUE(m_settings->GetSettingsByLabel(CXString("list"))->GetByKey(DNRawData("version"))->IsNULL());
    Press(150);
    Release(150);  // column 3 becomes the key
    m_view->RemoveColumnWithIndex(0);
    m_view->SaveSettings();
    EXPECT_FALSE(m_view->HasSettingsChanged());
    DNValueRef saved = m_settings->GetSettingsByLabel(CXString("list"));
    DNValueRef first = saved->GetByKey(DNRawData("columns"))->GetValue()->GetFirst()->GetValue();
    EXPECT_EQ(first->GetByKey(DNRawData("width"))->GetValue()->AsInt(0), 61);
    EXPECT_FALSE(first->GetByKey(DNRawData("is-visible"))->GetValue()->AsBool(true));
    EXPECT_TRUE(first->GetByKey(DNRawData("is-ascending-sort"))->IsNULL());

    // Another view over the same label gets the same layout back.
    auto* other = new UIColumnView();
    m_parent->AddChild(other);
    for (int id = 1; id <= 3; ++id)
        other->AddColumn(MakeColumn(id, 20));
    other->LoadSettings(CXString("list"), m_settings);
    EXPECT_FALSE(other->IsColumnIDVisible(1));
    std::vector<UIColumnView::SortColumnInfo> sort;
    ASSERT_TRUE(other->GetSortColumnDetails(sort));
    EXPECT_EQ(sort[0].columnID, 3);
    EXPECT_EQ(other->GetColumn(1).width, 62);
}

TEST_F(ColumnViewTest, RestoreMergesOrderDropsHiddenKeysAndFillsGaps)
{
    for (int id = 1; id <= 3; ++id) {
        UIColumnView::Column column = MakeColumn(id, 100);
        column.minimumWidth = 30;
        column.maximumWidth = id == 1 ? 200 : -1;
        m_view->AddColumn(column);
    }
    StoreLayout(0, {{{"column-id", 3}, {"width", 500}, {"is-sort-key", 1}, {"is-visible", 0}},
                    {{"column-id", 7}, {"width", 10}},
                    {{"column-id", 1}, {"width", 900}}});
    m_view->LoadSettings(CXString("list"), m_settings);
    EXPECT_EQ(Order(), (std::vector<int>{3, 1, 2}));
    // A hidden sort key is dropped; no entry named column 2, so it is hidden (removable).
    std::vector<UIColumnView::SortColumnInfo> sort;
    EXPECT_FALSE(m_view->GetSortColumnDetails(sort));
    EXPECT_FALSE(m_view->GetColumn(0).sortKey);
    EXPECT_FALSE(m_view->IsColumnIDVisible(2));
    EXPECT_TRUE(m_view->IsColumnIDVisible(1));  // no "is-visible": shown
    EXPECT_EQ(m_view->GetColumn(1).width, 200);  // clamped to its maximum
    EXPECT_EQ(m_view->GetColumn(0).width, 500);  // no maximum

    // Loading twice with the same label and object restores once: a change made since survives.
    m_view->InsertColumnWithIndex(2);
    m_view->LoadSettings(CXString("list"), m_settings);
    EXPECT_TRUE(m_view->IsColumnIDVisible(2));

    // A missing width gives the minimum; another version is ignored.
    StoreLayout(0, {{{"column-id", 2}}});
    m_view->ReloadSettings(true);
    EXPECT_EQ(Order(), (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(m_view->GetColumn(0).width, 30);
    StoreLayout(1, {{{"column-id", 1}, {"is-visible", 0}}});
    m_view->ReloadSettings(false);
    EXPECT_TRUE(m_view->IsColumnIDVisible(1));
    EXPECT_EQ(Order(), (std::vector<int>{2, 3, 1}));
}

TEST_F(ColumnViewTest, IconClickNamesColumnAndIcon)
{
    UIColumnView::Column column = MakeColumn(5, 200, true);
    column.iconFlags = UIColumnView::kIconZoomIn | UIColumnView::kIconMoreOnRight;
    m_view->AddColumn(column);
    // Two icons of 16 points, 24 apart, somewhere after the title.
    std::vector<std::pair<uint32_t, int>> runs;
    for (int x = 0; x < 200; ++x) {
        const uint32_t icon = m_view->FindIconAtPoint(0, x);
        if (runs.empty() || runs.back().first != icon)
            runs.push_back({icon, 0});
        ++runs.back().second;
    }
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[1], (std::pair<uint32_t, int>{UIColumnView::kIconZoomIn, 16}));
    EXPECT_EQ(runs[2], (std::pair<uint32_t, int>{0, 8}));
    EXPECT_EQ(runs[3], (std::pair<uint32_t, int>{UIColumnView::kIconMoreOnRight, 16}));
    const int onSecond = runs[0].second + 16 + 8 + 4;
    Press(onSecond);
    EXPECT_TRUE(m_view->IsMouseDownOnColumnIcon(m_view->GetColumn(0), UIColumnView::kIconMoreOnRight));
    Release(onSecond + 1);
    EXPECT_EQ(m_parent->m_journal.back(), "UIColumnView-icon-click 5 8");
    // Released elsewhere: no click, and no sort either.
    m_parent->m_journal.clear();
    Press(onSecond);
    Release(190);
    EXPECT_TRUE(m_parent->m_journal.empty());
}

}  // namespace
