#include "ui/CXMenu.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXStringUtils.h"
#include "platform/qt/CageTestApplication.h"
#include "platform/qt/CageView.h"
#include "platform/qt/NSMenuItemCage.h"
#include "platform/qt/CXPlatformImage.h"
#include "ui/CXImage.h"
#include "ui/CXMenuManager.h"
#include "ui/CXMenuMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The menu's target: records every message as "name" or "name:index" or "name(param)", and answers
// from a table by name (NotImplemented for the rest).
class RecordingTarget : public CXMessageTarget {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        std::string name(message.GetMessage().GetCString(), message.GetMessage().GetLength());
        std::string entry = name;
        if (auto* menu = dynamic_cast<const CXMenuMessage*>(&message))
            entry += ":" + std::to_string(menu->GetIndex());
        if (auto* param = dynamic_cast<const CXMessageStringParam*>(&message)) {
            const CXString& p = param->GetStringParam(0);
            entry += "(" + std::string(p.GetCString(), p.GetLength()) + ")";
        }
        journal.push_back(entry);
        lastSource = message.GetSource();
        if (onMessage)
            onMessage(message);
        auto answer = answers.find(entry);
        if (answer == answers.end())
            answer = answers.find(name);
        return answer != answers.end() ? answer->second : CXResultCode(CXResultCode::NotImplemented);
    }

    std::vector<std::string> journal;
    std::map<std::string, CXResultCode> answers;
    CXMessageTarget* lastSource = nullptr;
    std::function<void(const CXMessage&)> onMessage;
};

class CXMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        ASSERT_EQ(CXMenuManager::CountMenus(), 0u);
    }
    void TearDown() override
    {
        NSMenuCage::SetPopUpRunnerForTesting(nullptr);
        NSMenuCage::SetMainMenu(nullptr);
        NSMenuCage::SetServicesMenu(nullptr);
        CXMenuManager::Kill();
        EXPECT_EQ(CXMenuManager::CountMenus(), 0u);
        CageView::FlushDeferredDeletionsForTesting();
    }

    static NSMenuItemCage* Native(CXMenu* menu, uint32_t index) { return menu->GetMenuItemInfo(index)->nativeItem; }
    static std::string Text(const CXString& s) { return std::string(s.GetCString(), s.GetLength()); }

    // The titles of the main menu's entries (the menu bar).
    static std::vector<std::string> BarTitles()
    {
        std::vector<std::string> titles;
        if (NSMenuCage* main = NSMenuCage::GetMainMenu())
            for (int32_t i = 0; i < main->CountItems(); ++i)
                titles.push_back(Text(main->ItemAtIndex(i)->GetTitle()));
        return titles;
    }

    RecordingTarget m_target;
};

TEST_F(CXMenuTest, ChoosingSendsTheCommandOrMenuSelectWithTheIndex)
{
    auto* menu = new CXMenu(&m_target);
    EXPECT_EQ(menu->AddMenuItem("Open", CXString("open-file"), 'O'), 0u);
    EXPECT_EQ(menu->AddMenuItem("Plain", CXString(), 0), 1u);
    auto* own = new CXMessageStringParam("custom", nullptr, CXString("x"));
    EXPECT_EQ(menu->AddMenuItem("Own", own, 0), 2u);
    EXPECT_EQ(menu->CountMenuItems(), 3u);
    EXPECT_EQ(menu->GetMessageParent(), &m_target);

    // The native entry of item k carries k + 1, and choosing it reaches item k.
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(Native(menu, k)->GetMenuItemIndex(), static_cast<int32_t>(k + 1));
    m_target.answers["open-file"] = CXResultCode::OK;
    EXPECT_TRUE(Native(menu, 0)->SendActionMessage());
    EXPECT_TRUE(Native(menu, 1)->SendActionMessage());
    EXPECT_TRUE(Native(menu, 2)->SendActionMessage());
    EXPECT_EQ(m_target.journal, (std::vector<std::string>{"open-file:0", "menu-select:1", "custom(x)"}));
    // The caller's own message is sent as it is, source included; the menu's carry the menu.
    EXPECT_EQ(m_target.lastSource, nullptr);
    EXPECT_EQ(menu->GetMenuItemCommandMessage(2), own);
    EXPECT_EQ(Text(menu->GetMenuItemCommandMessageName(0)), "open-file");
    EXPECT_EQ(menu->GetMenuItemCommandMessageName(1), CXString());

    // HandleCommand answers whether the target said OK; out of range is "menu-select" too.
    m_target.journal.clear();
    EXPECT_TRUE(menu->HandleCommand(1));
    EXPECT_FALSE(menu->HandleCommand(2));
    EXPECT_FALSE(menu->HandleCommand(10));
    EXPECT_EQ(m_target.journal, (std::vector<std::string>{"open-file:0", "menu-select:1", "menu-select:9"}));

    // A disabled entry cannot be chosen.
    menu->EnableMenuItem(0, false);
    m_target.journal.clear();
    EXPECT_FALSE(Native(menu, 0)->SendActionMessage());
    EXPECT_TRUE(m_target.journal.empty());
    delete menu;

    // Without a target nothing is handled.
    CXMenu orphan(nullptr);
    orphan.AddMenuItem("x", CXString("x"), 0);
    EXPECT_FALSE(orphan.HandleCommand(1));
}

TEST_F(CXMenuTest, StatusAnswersEnableDisableOrLeaveItems)
{
    auto* menu = new CXMenu(&m_target);
    menu->AddMenuItem("Copy", CXString("copy"), 'C');
    menu->AddMenuItem("Paste", CXString("paste"), 'V');
    menu->AddMenuItem("Plain", CXString(), 0);
    menu->AddMenuItem("Other", CXString("other"), 0);
    menu->EnableMenuItem(0, false);
    menu->EnableMenuItem(3, false);
    m_target.answers["update-command-status(copy)"] = CXResultCode::OK;
    m_target.answers["update-command-status(paste)"] = CXResultCode(-5);
    m_target.answers["update-menu-status:2"] = CXResultCode::OK;
    // "other" is not answered (NotImplemented): it stays disabled.

    // What the platform does when the menu is about to show.
    menu->GetNSMenu()->PrepareToShow();
    EXPECT_EQ(m_target.journal,
              (std::vector<std::string>{"prepareclick", "update-command-status(copy)", "update-command-status(paste)",
                                        "update-menu-status:2", "update-command-status(other)"}));
    EXPECT_TRUE(Native(menu, 0)->IsEnabled());
    EXPECT_TRUE(menu->GetMenuItemInfo(0)->enabled);
    EXPECT_FALSE(Native(menu, 1)->IsEnabled());
    EXPECT_TRUE(Native(menu, 2)->IsEnabled());
    EXPECT_FALSE(Native(menu, 3)->IsEnabled());
    EXPECT_FALSE(CXMenu::IsInMenuUpdate());

    // "prepareclick" may rebuild the items; the questions follow the new list.
    m_target.journal.clear();
    m_target.onMessage = [&](const CXMessage& m) {
        if (m.GetMessage() == "prepareclick") {
            menu->Clear();
            menu->AddMenuItem("Fresh", CXString("fresh"), 0);
        }
    };
    menu->GetNSMenu()->PrepareToShow();
    EXPECT_EQ(m_target.journal, (std::vector<std::string>{"prepareclick", "update-command-status(fresh)"}));
    EXPECT_EQ(menu->CountMenuItems(), 1u);
    EXPECT_EQ(menu->GetNSMenu()->CountItems(), 1);
    delete menu;
}

TEST_F(CXMenuTest, SubmenusMayNotChangeDuringAnUpdate)
{
    auto* menu = new CXMenu(&m_target);
    CXDebugCapture capture;
    uint32_t refused = 0;
    m_target.onMessage = [&](const CXMessage& m) {
        if (m.GetMessage() == "prepareclick") {
            auto* sub = new CXMenu(&m_target);
            refused = menu->AddMenuItem("Sub", sub, nullptr);
            if (refused == CXMenu::kNotFound)
                delete sub;  // refused: still the caller's
        }
    };
    menu->GetNSMenu()->PrepareToShow();
    EXPECT_EQ(refused, CXMenu::kNotFound);
    EXPECT_EQ(menu->CountMenuItems(), 0u);
    ASSERT_EQ(capture.Breaks().size(), 1u);
    EXPECT_NE(capture.Breaks()[0].find("don't add/remove sub-menus from a menu update delegate"), std::string::npos);

    // Outside an update the submenu goes in; a Clear inside an update is then refused whole.
    m_target.onMessage = nullptr;
    auto* sub = new CXMenu(&m_target);
    sub->AddMenuItem("Inner", CXString("inner"), 0);
    EXPECT_EQ(menu->AddMenuItem("Sub", sub, nullptr), 0u);
    EXPECT_EQ(Native(menu, 0)->GetSubmenu(), sub->GetNSMenu());
    m_target.onMessage = [&](const CXMessage& m) {
        if (m.GetMessage() == "prepareclick")
            menu->Clear();
    };
    menu->GetNSMenu()->PrepareToShow();
    EXPECT_EQ(menu->CountMenuItems(), 1u);
    EXPECT_EQ(capture.Breaks().size(), 2u);
    m_target.onMessage = nullptr;
    menu->Clear();  // outside an update: deletes the submenu too
    EXPECT_EQ(CXMenuManager::CountMenus(), 1u);
    delete menu;
}

struct KeyRow {
    const char* name;
    uint32_t key;
    const char* equivalent;
    const char* shortcut;
};

void PrintTo(const KeyRow& row, std::ostream* os) { *os << row.name; }

class CXMenuKeyTest : public CXMenuTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(CXMenuKeyTest, KeyEquivalentsMapToOneQtShortcut)
{
    const KeyRow& row = GetParam();
    CXMenu menu(&m_target);
    menu.AddMenuItem("Item", CXString("item"), row.key);
    EXPECT_EQ(Text(Native(&menu, 0)->GetKeyEquivalent()), row.equivalent);
    EXPECT_EQ(Text(Native(&menu, 0)->GetShortcutText()), row.shortcut);
}

INSTANTIATE_TEST_SUITE_P(Rows, CXMenuKeyTest,
                         ::testing::Values(KeyRow{"ShiftZ", 'Z' | 0x10000, "z", "Ctrl+Shift+Z"},
                                           KeyRow{"PlainW", 'W', "w", "Ctrl+W"},
                                           KeyRow{"None", 0, "", ""},
                                           KeyRow{"OptionH", 0x20048, "h", "Ctrl+Alt+H"},
                                           KeyRow{"ControlK", 'K' | 0x40000, "k", "Meta+Ctrl+K"},
                                           KeyRow{"Comma", ',', ",", "Ctrl+,"},
                                           KeyRow{"HighBitsOfTheCharacterIgnored", 0x151, "q", "Ctrl+Q"}),
                         [](const ::testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

TEST_F(CXMenuTest, SeparatorsLookupsAndOutOfRangeItems)
{
    CXMenu menu(&m_target);
    menu.AddMenuItem("Same", CXString("first"), 0);
    menu.AddMenuItem("-", CXString("sep-command"), 'S');
    menu.AddMenuItem("Same", CXString("second"), 0);
    // A "-" title is a separator even with a command; its record and message still count.
    EXPECT_TRUE(Native(&menu, 1)->IsSeparator());
    EXPECT_EQ(Native(&menu, 1)->GetKeyEquivalent(), CXString());
    EXPECT_EQ(menu.CountMenuItems(), 3u);
    EXPECT_EQ(menu.FindMenuItemByCommandMessage("sep-command"), 1u);
    EXPECT_EQ(menu.FindMenuItemByTitle("Same"), 0u);
    EXPECT_EQ(menu.FindMenuItemByTitle("None"), CXMenu::kNotFound);
    EXPECT_EQ(menu.FindMenuItemByCommandMessage("second"), 2u);

    menu.EnableMenuItem("None", false);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(menu.GetMenuItemInfo(i)->enabled);
    menu.EnableMenuItem("Same", false);
    EXPECT_FALSE(Native(&menu, 0)->IsEnabled());
    EXPECT_TRUE(Native(&menu, 2)->IsEnabled());

    menu.TickMenuItemWithCommandMessageName("second", true);
    EXPECT_EQ(Native(&menu, 2)->GetState(), 1);
    EXPECT_TRUE(menu.GetMenuItemInfo(2)->ticked);
    menu.TickMenuItem(2, false);
    EXPECT_EQ(Native(&menu, 2)->GetState(), 0);

    menu.SetMenuItemTitle(0, "Renamed & more");
    EXPECT_EQ(Text(menu.GetMenuItemTitle(0)), "Renamed & more");
    EXPECT_EQ(Text(Native(&menu, 0)->GetTitle()), "Renamed & more");

    // Out of range: getters answer empty or null, setters change nothing.
    menu.SetMenuItemTitle(3, "x");
    menu.EnableMenuItem(7, false);
    menu.TickMenuItem(3, true);
    menu.SetMenuItemImage(3, CXAutoReference<CXImage>());
    EXPECT_EQ(menu.GetMenuItemTitle(3), CXString());
    EXPECT_EQ(menu.GetMenuItemCommandMessage(3), nullptr);
    EXPECT_EQ(menu.GetMenuItemInfo(3), nullptr);
    EXPECT_EQ(menu.CountMenuItems(), 3u);

    // Images go onto the item's own entry and come off with a null reference.
    const uint32_t pixels[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF};
    CXAutoReference<CXImage> image =
        CXImage::FromNewPlatformImage(CXPlatformImage::CreateFromPixels(pixels, 2, 2, 8, CagePixelLayout::kRGBA));
    ASSERT_TRUE(image.Get());
    menu.SetMenuItemImage(2, image);
    EXPECT_TRUE(Native(&menu, 2)->HasImage());
    EXPECT_FALSE(Native(&menu, 0)->HasImage());
    menu.SetMenuItemImage(2, CXAutoReference<CXImage>());
    EXPECT_FALSE(Native(&menu, 2)->HasImage());

    menu.SetTitle("Edit");
    EXPECT_EQ(Text(menu.GetMessageTargetID()), "Edit");
    EXPECT_EQ(Text(menu.GetNSMenu()->GetTitle()), "Edit");
}

TEST_F(CXMenuTest, TheApplicationMenuStartsTheBarAndOthersFindTheirPlaces)
{
    const std::string process = Text(NSMenuCage::GetProcessName());
    ASSERT_FALSE(process.empty());
    auto* app = new CXMenu(&m_target);
    app->SetTitle(kAppleSymbolGlyphStr);
    app->AddMenuItem("About", CXString("about"), 0);
    app->AddToMenubar(nullptr, nullptr);

    std::vector<std::string> titles;
    for (uint32_t i = 0; i < app->CountMenuItems(); ++i)
        titles.push_back(Text(app->GetMenuItemTitle(i)));
    // Nothing of another platform: no Services, Hide, Hide Others or Show All.
    EXPECT_EQ(titles, (std::vector<std::string>{"About", "-", "Quit " + process}));
    EXPECT_EQ(Text(app->GetTitle()), process);
    EXPECT_EQ(app->GetUseState(), CXMenu::kInMenuBar);
    EXPECT_EQ(Text(app->GetMenuItemCommandMessageName(2)), "CXMenuManager::QuitApplication");
    EXPECT_EQ(Text(Native(app, 2)->GetShortcutText()), "Ctrl+Q");

    // The native menu holds exactly the items; item operations reach their own entries.
    NSMenuCage* native = app->GetNSMenu();
    ASSERT_EQ(native->CountItems(), 3);
    EXPECT_TRUE(native->ItemAtIndex(1)->IsSeparator());
    EXPECT_EQ(NSMenuCage::GetServicesMenu(), nullptr);
    app->EnableMenuItem(0u, false); // "About"
    EXPECT_FALSE(native->ItemAtIndex(0)->IsEnabled());
    EXPECT_TRUE(native->ItemAtIndex(2)->IsEnabled());

    // The bar holds the application menu under the process name.
    EXPECT_EQ(BarTitles(), (std::vector<std::string>{process}));
    EXPECT_EQ(NSMenuCage::GetMainMenu()->ItemAtIndex(0)->GetSubmenu(), native);

    // The application menu's commands go to the target like any other.
    m_target.answers["CXMenuManager::QuitApplication"] = CXResultCode::OK;
    EXPECT_TRUE(native->ItemAtIndex(2)->SendActionMessage());
    EXPECT_EQ(m_target.journal, (std::vector<std::string>{"CXMenuManager::QuitApplication:2"}));

    auto make = [&](const char* title) {
        auto* m = new CXMenu(&m_target);
        m->SetTitle(title);
        return m;
    };
    CXMenu* file = make("File");
    CXMenu* help = make("Help");
    CXMenu* edit = make("Edit");
    CXMenu* window = make("Window");
    CXMenu* stray = make("Stray");
    CXMenu* lost = make("Lost");
    file->AddToMenubar(app, nullptr);
    help->AddToMenubar(nullptr, nullptr);
    edit->AddToMenubar(file, nullptr);
    window->AddToMenubar(nullptr, help);
    EXPECT_EQ(BarTitles(), (std::vector<std::string>{process, "File", "Edit", "Window", "Help"}));
    // A neighbour that is not in the bar puts the menu first, after or before alike.
    stray->AddToMenubar(lost, nullptr);
    EXPECT_EQ(BarTitles().front(), "Stray");
    stray->RemoveFromMenubar();
    lost->AddToMenubar(nullptr, stray);
    EXPECT_EQ(BarTitles().front(), "Lost");
    lost->RemoveFromMenubar();
    lost->RemoveFromMenubar();  // not in use any more: nothing
    EXPECT_EQ(BarTitles(), (std::vector<std::string>{process, "File", "Edit", "Window", "Help"}));

    CXDebugCapture capture;
    file->AddToMenubar(nullptr, nullptr);  // reported, added all the same
    ASSERT_EQ(capture.Breaks().size(), 1u);
    EXPECT_NE(capture.Breaks()[0].find("CXMenu::AddToMenuBar> Menu already in use"), std::string::npos);
    EXPECT_EQ(BarTitles().back(), "File");
}

TEST_F(CXMenuTest, AStaleItemOfADeletedMenuDoesNothing)
{
    auto* edit = new CXMenu(&m_target);
    edit->SetTitle("Edit");
    edit->AddMenuItem("Copy", CXString("copy"), 'C');
    auto* sub = new CXMenu(&m_target);
    sub->AddMenuItem("Deep", CXString("deep"), 0);
    edit->AddMenuItem("More", sub, nullptr);
    edit->AddToMenubar(nullptr, nullptr);

    // The application deletes its menus without taking them out of the bar: the entries stay.
    NSMenuCage* native = edit->GetNSMenu();
    NSMenuItemCage* copy = Native(edit, 0);
    NSMenuItemCage* deep = sub->GetMenuItemInfo(0)->nativeItem;
    NSMenuCage* subNative = sub->GetNSMenu();
    delete edit;
    EXPECT_EQ(CXMenuManager::CountMenus(), 0u);
    ASSERT_EQ(NSMenuCage::GetMainMenu()->CountItems(), 1);
    ASSERT_EQ(NSMenuCage::GetMainMenu()->ItemAtIndex(0)->GetSubmenu(), native);
    // Still reachable from the bar: showing and choosing them reaches nothing.
    EXPECT_EQ(native->GetClient(), nullptr);
    EXPECT_EQ(copy->GetParentMenu(), nullptr);
    EXPECT_FALSE(copy->SendActionMessage());
    native->PrepareToShow();
    // The submenu went with its owner; the bar's entry still holds its native menu.
    EXPECT_EQ(native->ItemAtIndex(1)->GetSubmenu(), subNative);
    EXPECT_FALSE(deep->SendActionMessage());
    subNative->PrepareToShow();
    EXPECT_TRUE(m_target.journal.empty());
}

TEST_F(CXMenuTest, AMenuDeletedByItsOwnCommandOrUpdate)
{
    // The command handler deletes the menu whose item was chosen (a contextual menu's owner may).
    auto* menu = new CXMenu(&m_target);
    menu->SetHierarchical();
    menu->AddMenuItem("Go", CXString("go"), 0);
    menu->AddMenuItem("Stay", CXString("stay"), 0);
    m_target.onMessage = [&](const CXMessage& m) {
        if (m.GetMessage() == "go") {
            delete menu;
            menu = nullptr;
        }
    };
    int runs = 0;
    NSMenuCage::SetPopUpRunnerForTesting([&](NSMenuCage& shown, const Vector2i&) {
        ++runs;
        shown.PrepareToShow();
        shown.ItemAtIndex(0)->SendActionMessage();
        // The menu died meanwhile: the next item leads nowhere.
        EXPECT_FALSE(shown.ItemAtIndex(1)->SendActionMessage());
    });
    CXMenu* out = reinterpret_cast<CXMenu*>(1);
    EXPECT_EQ(menu->TrackAsContextualMenu(Vector2i(5, 5), &out), -1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(menu, nullptr);
    EXPECT_EQ(m_target.journal.back(), "go:0");

    // The target deletes the menu while it answers "prepareclick": the questions stop.
    menu = new CXMenu(&m_target);
    menu->AddMenuItem("A", CXString("a"), 0);
    m_target.journal.clear();
    m_target.onMessage = [&](const CXMessage& m) {
        if (m.GetMessage() == "prepareclick") {
            delete menu;
            menu = nullptr;
        }
    };
    NSMenuCage* native = menu->GetNSMenu();
    native->AddReference();
    native->PrepareToShow();
    native->RemoveReference();
    EXPECT_EQ(m_target.journal, (std::vector<std::string>{"prepareclick"}));
    EXPECT_FALSE(CXMenu::IsInMenuUpdate());

    // ... or while it answers a status question: the answer is not applied, the rest not asked.
    menu = new CXMenu(&m_target);
    menu->AddMenuItem("A", CXString("a"), 0);
    menu->AddMenuItem("B", CXString("b"), 0);
    m_target.journal.clear();
    m_target.answers["update-command-status(a)"] = CXResultCode(-5);
    m_target.onMessage = [&](const CXMessage& m) {
        if (m.GetMessage() == "update-command-status") {
            delete menu;
            menu = nullptr;
        }
    };
    native = menu->GetNSMenu();
    native->AddReference();
    native->PrepareToShow();
    EXPECT_TRUE(native->ItemAtIndex(0)->IsEnabled());
    native->RemoveReference();
    EXPECT_EQ(m_target.journal, (std::vector<std::string>{"prepareclick", "update-command-status(a)"}));
    EXPECT_FALSE(CXMenu::IsInMenuUpdate());
}

TEST_F(CXMenuTest, ContextualMenusShowAtTheMouseAndAnswerMinusOne)
{
    auto* menu = new CXMenu(&m_target);
    int runs = 0;
    NSMenuCage::SetPopUpRunnerForTesting([&](NSMenuCage& shown, const Vector2i&) {
        ++runs;
        shown.PrepareToShow();
        shown.ItemAtIndex(1)->SendActionMessage();
    });
    CXDebugCapture capture;
    // Empty: nothing is shown. Not hierarchical: reported.
    EXPECT_EQ(menu->TrackAsContextualMenu(Vector2i(), nullptr), -1);
    EXPECT_EQ(runs, 0);
    ASSERT_EQ(capture.Breaks().size(), 1u);
    EXPECT_NE(capture.Breaks()[0].find("Menu not heirarchical"), std::string::npos);

    menu->SetHierarchical();
    menu->AddMenuItem("One", CXString("one"), 0);
    menu->AddMenuItem("Two", CXString(), 0);
    EXPECT_EQ(menu->TrackAsContextualMenu(Vector2i(), nullptr), -1);
    EXPECT_EQ(runs, 1);
    // The choice reached the target before the call returned.
    EXPECT_EQ(m_target.journal, (std::vector<std::string>{"prepareclick", "update-command-status(one)", "update-menu-status:1",
                                                         "menu-select:1"}));
    menu->SetHierarchical();
    EXPECT_EQ(capture.Breaks().size(), 2u);
    EXPECT_EQ(menu->GetUseState(), CXMenu::kHierarchical);
    menu->RemoveFromMenubar();
    EXPECT_EQ(menu->GetUseState(), CXMenu::kNotInUse);
    delete menu;
}

TEST_F(CXMenuTest, KillDeletesEveryMenuWhicheverComesFirst)
{
    auto* parent = new CXMenu(&m_target);
    auto* child = new CXMenu(&m_target);
    auto* grandchild = new CXMenu(&m_target);
    child->AddMenuItem("Deeper", grandchild, nullptr);
    parent->AddMenuItem("Child", child, new CXMenuMessage("child", nullptr, 0));
    new CXMenu(nullptr);  // newest: the list's head
    EXPECT_EQ(CXMenuManager::CountMenus(), 4u);
    // Delete the child before its owner: the owner must not delete it again.
    delete child;
    EXPECT_EQ(CXMenuManager::CountMenus(), 2u);
    EXPECT_EQ(parent->GetMenuItemInfo(0)->submenu, nullptr);
    CXMenuManager::Kill();
    EXPECT_EQ(CXMenuManager::CountMenus(), 0u);
}

}  // namespace
