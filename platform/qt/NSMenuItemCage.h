// NSMenuItemCage: one native item of a menu (NSMenuCage): a title, a key equivalent with its modifier
// mask, an enabled flag, a state (ticked or not), an optional image and an optional submenu; or a
// separator. Over a QAction.
//
// An item made for a framework menu remembers that menu (NSMenuCageClient) and the index it was made
// with plus one; choosing it (a click, its key equivalent, or SendActionMessage) calls the menu's
// SendActionMessage with that number while the link stands. The link is cut by UnlinkFromMenu, which
// the menu that holds the item does when its framework menu dies or the item leaves it: a stale item
// does nothing.
//
// The title shows as written ('&' included); the menus of the menu bar mark a mnemonic letter in it
// (NSMenuCage.h), which GetTitle leaves out.
//
// Key equivalents: one character (lower-case letters, as the framework gives them); the modifier mask
// maps command to Ctrl, option to Alt, control to Meta and shift to Shift, the one mapping of the
// layer (CageKeyboard_qt.h). Without a mask of its own an item's key equivalent needs the command key,
// as on the platform the framework was designed for.
//
// Reference counted (count 1 when made); a menu holds one reference to each of its items. Main thread
// only; no Qt in this header.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "foundation/CXString.h"
#include "platform/qt/KeyboardModifiers.h"

#include <cstdint>

class NSMenuCage;
class NSMenuCageClient;
struct CXPlatformImage;
struct NSMenuItemCagePrivate;

class NSMenuItemCage : public DynamicReferenceCount {
public:
    // An item that reports its choice to menu with itemIndexPlusOne (menu may be null: an item without
    // an action, such as a menu bar entry).
    static NSMenuItemCage* Create(const CXString& title, const CXString& keyEquivalent, NSMenuCageClient* menu,
                                  int32_t itemIndexPlusOne);
    static NSMenuItemCage* CreateSeparator();

    bool IsSeparator() const;
    void SetTitle(const CXString& title);
    CXString GetTitle() const;
    void SetEnabled(bool enabled);
    bool IsEnabled() const;
    // 1 on (ticked), 0 off.
    void SetState(int32_t state);
    int32_t GetState() const;
    // The image (no reference kept: the picture is copied), or none with null.
    void SetImage(const CXPlatformImage* image);
    bool HasImage() const;

    CXString GetKeyEquivalent() const;
    void SetKeyEquivalentModifierMask(KeyboardModifiers mask);
    KeyboardModifiers GetKeyEquivalentModifierMask() const;
    // The key sequence Qt matches, in Qt's portable text ("Ctrl+Shift+Z"); empty without a key.
    CXString GetShortcutText() const;
    // The shortcut as the menu shows it, in the language of the toolkit's texts ("Strg+Q" in German).
    CXString GetShownShortcutText() const;

    // The submenu opened by the item (one reference held), or null.
    void SetSubmenu(NSMenuCage* submenu);
    NSMenuCage* GetSubmenu() const;

    NSMenuCageClient* GetParentMenu() const;
    int32_t GetMenuItemIndex() const;
    void UnlinkFromMenu();
    // What choosing the item does: when it is linked and enabled, the menu's SendActionMessage with the
    // item's number. Answers whether the menu was called.
    bool SendActionMessage();

    // For the layer's own sources.
    NSMenuItemCagePrivate* GetPrivate() const { return m_private; }

protected:
    void Unreferenced() override;

private:
    NSMenuItemCage();
    ~NSMenuItemCage() override;

    NSMenuItemCagePrivate* m_private;
};
