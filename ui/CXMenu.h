// CXMenu: the framework's menu: an ordered list of items over one platform menu (NSMenuCage), each with
// a title, an optional key equivalent, an optional submenu (owned) and an optional command message
// (owned). The application's menu bar, contextual menus, pop-up buttons and search fields use it.
//
// A menu talks to its target (the object given at construction, its message parent) only through
// messages, each sent to the menu itself and so on to the target, with the menu as source:
//  - choosing an item sends its command message (the stored object itself), or "menu-select"
//    (CXMenuMessage with the item's index) for an item without one;
//  - before the platform shows the menu it sends "prepareclick" (the target may rebuild the items then,
//    but not add or remove submenus), then asks about every item in order: "update-command-status"
//    (CXMessageStringParam with the command name) for an item with a named command, else
//    "update-menu-status" (CXMenuMessage with the index). OK enables the item, NotImplemented leaves it
//    as it is, any other answer disables it.
//
// Key equivalents are one 32-bit word: bits 0-15 the character (0: none), 0x10000 shift, 0x20000 option,
// 0x40000 control; the command key is always part of it.
//
// The menu bar: the application menu (title kAppleSymbolGlyphStr) enters first and replaces the whole
// bar; it gets the process name as title and, after the caller's items, "Hide", "Hide Others",
// "Show All" and "Quit" items whose commands go to the target like any other. Every window shows the
// bar (the platform layer mirrors it).
//
// Lifetime: the creator owns a top-level menu, a menu its submenus; CXMenuManager::Kill deletes every
// menu still alive (a submenu deleted before its owner leaves the owner's item without one). A
// menu deleted while its items are still reachable (it stays in the menu bar, or a pop-up is open) cuts
// their links as it dies, so choosing such an item afterwards does nothing. Misuse is reported
// (CXDebugBreak) and the operation goes on as described per operation. Main thread only.
#pragma once

#include "concurrency/CXMessage.h"
#include "foundation/CXLinkedList.h"
#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"
#include "foundation/Vector2.h"
#include "platform/qt/NSMenuCage.h"

#include <cstdint>
#include <vector>

class CXImage;
class NSMenuItemCage;

class CXMenu : public CXMessageTarget, private NSMenuCageClient {
public:
    static constexpr uint32_t kKeyCharacterMask = 0xFFFF;
    static constexpr uint32_t kKeyShift = 0x10000;
    static constexpr uint32_t kKeyOption = 0x20000;
    static constexpr uint32_t kKeyControl = 0x40000;
    // Answered by a refused submenu item and by lookups that find nothing.
    static constexpr uint32_t kNotFound = 0xFFFFFFFF;

    enum UseState : int32_t { kNotInUse = 0, kInMenuBar = 1, kHierarchical = 2 };

    struct ItemInfo {
        CXString title;
        CXMessage* commandMessage = nullptr;  // owned
        bool enabled = true;
        CXMenu* submenu = nullptr;  // owned
        uint32_t key = 0;
        bool ticked = false;
        // The native entry made for this item (the menu holds its reference). In the application menu
        // native-only entries come first, so positions in the native menu are not item indices.
        NSMenuItemCage* nativeItem = nullptr;
    };

    explicit CXMenu(CXMessageTarget* target);
    ~CXMenu() override;

    // --- CXMessageTarget ---
    CXMessageTarget* GetMessageParent() override;
    CXString GetMessageTargetID() const override;

    // --- Items ---
    // A non-empty command name becomes a CXMenuMessage (name, this menu, the new index). Answers the
    // new item's index.
    uint32_t AddMenuItem(const CXString& title, const CXString& commandName, uint32_t key);
    // The message (may be null) becomes the menu's.
    uint32_t AddMenuItem(const CXString& title, CXMessage* message, uint32_t key);
    // An item that opens the submenu (must not be null; it and the message become the menu's).
    // kNotFound, changing nothing (and deleting neither), while the menu is being updated.
    uint32_t AddMenuItem(const CXString& title, CXMenu* submenu, CXMessage* message);
    void Clear();
    uint32_t CountMenuItems() const { return static_cast<uint32_t>(m_items.size()); }

    void SetTitle(const CXString& title);
    const CXString& GetTitle() const { return m_title; }
    CXString GetMenuItemTitle(uint32_t index) const;
    void SetMenuItemTitle(uint32_t index, const CXString& title);
    CXMessage* GetMenuItemCommandMessage(uint32_t index) const;
    CXString GetMenuItemCommandMessageName(uint32_t index) const;
    // The first item with exactly this title / command name, else kNotFound.
    uint32_t FindMenuItemByTitle(const CXString& title) const;
    uint32_t FindMenuItemByCommandMessage(const CXString& commandName) const;
    void EnableMenuItem(uint32_t index, bool enabled);
    void EnableMenuItem(const CXString& title, bool enabled);
    void TickMenuItem(uint32_t index, bool ticked);
    void TickMenuItemWithCommandMessageName(const CXString& commandName, bool ticked);
    // A null reference removes the image.
    void SetMenuItemImage(uint32_t index, const CXAutoReference<CXImage>& image);
    // The item's record (enabled and ticked as last set), or null out of range.
    const ItemInfo* GetMenuItemInfo(uint32_t index) const;

    // --- Commands ---
    // Dispatches a chosen item (index plus one); true when the target answered OK.
    bool HandleCommand(uint32_t indexPlusOne);
    void PrepareMenu();
    // Asks the target about one item (index plus one) and applies the answer.
    void UpdateCommandStatus(uint32_t indexPlusOne);
    void UpdateAllCommandStatus();

    // --- Use ---
    void AddToMenubar(CXMenu* after, CXMenu* before);
    void RemoveFromMenubar();
    void SetHierarchical();
    // Shows the menu at the mouse and returns -1 once it has closed (the choice, if any, has reached
    // the target by then); *outMenu becomes null. An empty menu shows nothing.
    int32_t TrackAsContextualMenu(const Vector2i& point, CXMenu** outMenu);
    int32_t GetUseState() const { return m_useState; }

    // The platform menu (pop-up buttons install it as their own).
    NSMenuCage* GetNSMenu() const { return m_nativeMenu; }

    // True while a platform menu's update runs.
    static bool IsInMenuUpdate();

private:
    friend class CXMenuManager;

    // --- NSMenuCageClient ---
    void MenuNeedsUpdate() override;
    void SendActionMessage(int32_t itemIndexPlusOne) override;

    uint32_t AppendItem(const CXString& title, CXMessage* message, uint32_t key);
    const ItemInfo* ItemAt(uint32_t index) const { return index < m_items.size() ? &m_items[index] : nullptr; }
    ItemInfo* ItemAt(uint32_t index) { return index < m_items.size() ? &m_items[index] : nullptr; }
    void FreeItems();

    NSMenuCage* m_nativeMenu;
    CXMessageTarget* m_target;
    CXString m_title;
    CXLinkedListNode<CXMenu> m_listNode;
    int32_t m_useState = kNotInUse;
    std::vector<ItemInfo> m_items;
    // The menu whose item owns this one as its submenu, or null.
    CXMenu* m_ownerMenu = nullptr;
};
