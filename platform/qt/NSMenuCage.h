// NSMenuCage: the platform menu behind a framework menu (CXMenu, ui/): an ordered list of native items
// (NSMenuItemCage) over a QMenu, which also serves as the application's main menu, whose items are the
// menu bar's menus.
//
// The framework menu it serves is its client (the design's m_cpp): the menu tells it when it is about
// to be shown (QMenu::aboutToShow, the platform's menuNeedsUpdate) and its items tell it when they are
// chosen. UnlinkFromObject cuts the client and every item's link to it, so a menu whose framework menu
// died shows and chooses nothing: a stale item, still reachable from a menu bar or an open pop-up, does
// nothing when chosen, never a call into freed memory.
//
// The main menu. SetMainMenu makes a menu the application's main menu; each window holds a QMenuBar
// that mirrors it (CageMenuBar_qt.h): the bar shows the main menu's items, the same native items,
// in its order, and follows every change. A key equivalent of an item in the bar works in every window
// that has a bar; just before Qt matches a key press against the shortcuts, the menus of the bar that
// hold a matching item are brought up to date (as when they open), so an item enabled since the menu
// was last shown answers its key at once.
//
// Keyboard access as on the Linux desktops: every item of the main menu and of the menus under it has
// a mnemonic, a letter of its title that no neighbour has taken (the starts of words first), kept in
// step with the titles; Alt and that letter opens a menu of the bar, the letter alone chooses an item
// of an open menu. F10 opens the first menu of the window's bar. Titles are shown as written: a '&' in
// a title is a character, never a mark.
//
// Pop-up menus run behind a seam (SetPopUpRunnerForTesting): Qt's own pop-up runs a nested event loop
// until the menu closes, which a test cannot drive.
//
// Lifetime: reference counted (count 1 when made). Items with a submenu, and the main menu setting,
// hold references. A menu whose last reference goes while Qt is inside one of its callbacks (a command
// that deletes its own menu) is hidden at once and deleted from the event loop. Main thread only; no Qt
// in this header.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"
#include "foundation/Vector2.h"

#include <cstdint>
#include <functional>

class NSMenuItemCage;
struct NSMenuCagePrivate;

// What a native menu tells the framework menu it serves.
class NSMenuCageClient {
public:
    // The menu is about to be shown (or its key equivalents matched): bring the items up to date.
    virtual void MenuNeedsUpdate() = 0;
    // An item was chosen; itemIndexPlusOne is the index the item was made with.
    virtual void SendActionMessage(int32_t itemIndexPlusOne) = 0;

protected:
    ~NSMenuCageClient() = default;
};

class NSMenuCage : public DynamicReferenceCount {
public:
    // An empty menu with the title, serving no client yet.
    static NSMenuCage* Create(const CXString& title);

    void SetClient(NSMenuCageClient* client);
    NSMenuCageClient* GetClient() const;
    // Forgets the client and cuts every item's link to it.
    void UnlinkFromObject();

    void SetTitle(const CXString& title);
    CXString GetTitle() const;

    // --- Items (the menu holds one reference to each) ---
    void AddItem(NSMenuItemCage* item);
    // At the index, clamped to 0..count.
    void InsertItem(NSMenuItemCage* item, int32_t index);
    void RemoveItemAtIndex(int32_t index);
    void RemoveAllItems();
    int32_t CountItems() const;
    NSMenuItemCage* ItemAtIndex(int32_t index) const;
    // -1 when no item has the title / the submenu.
    int32_t IndexOfItemWithTitle(const CXString& title) const;
    int32_t IndexOfItemWithSubmenu(const NSMenuCage* submenu) const;

    // Pops the menu up with its top-left corner at the screen point (origin top left) and returns
    // once it has closed; a chosen item has then sent its action.
    void PopUp(const Vector2i& screenPoint);
    using PopUpRunner = std::function<void(NSMenuCage& menu, const Vector2i& screenPoint)>;
    // Replaces the platform pop-up; an empty function restores it.
    static void SetPopUpRunnerForTesting(PopUpRunner runner);

    // What the platform does just before it shows the menu: tells the client (MenuNeedsUpdate).
    void PrepareToShow();

    // --- The application's main menu (the menu bar of every window) ---
    // Holds a reference to the menu (null: no main menu).
    static void SetMainMenu(NSMenuCage* menu);
    static NSMenuCage* GetMainMenu();
    // The menu the platform would fill with services; Linux has none, so it stays empty.
    static void SetServicesMenu(NSMenuCage* menu);
    static NSMenuCage* GetServicesMenu();
    // The name shown for the application in its menu (its title, and "Quit ..."): the display name the
    // program gave, else the application's name, else the program's file name.
    static CXString GetProcessName();
    // The product's name for the user; empty goes back to the application's name.
    static void SetApplicationDisplayName(const CXString& name);

    // For the layer's own sources.
    NSMenuCagePrivate* GetPrivate() const { return m_private; }

protected:
    void Unreferenced() override;

private:
    explicit NSMenuCage(const CXString& title);
    ~NSMenuCage() override;

    NSMenuCagePrivate* m_private;
};
