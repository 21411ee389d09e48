// The Qt side of menus, for the platform layer's own sources only (menus, the menu bars of windows):
// the private parts of NSMenuCage and NSMenuItemCage, and the callback scope that makes a menu or item
// that dies inside a Qt callback go later rather than at once.
#pragma once

#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include <functional>
#include <vector>

// The QMenu behind a menu; owner is null once the menu has died and the widget waits for deletion.
class CageMenuWidget : public QMenu {
public:
    NSMenuCage* m_owner = nullptr;
    // Called with an item of this menu that is about to send its action, however it was chosen (a
    // click, a key in the open menu, a screen reader's press, the program's trigger): a pop-up button
    // takes its choice here, before anyone hears of it. Empty: nothing.
    std::function<void(QAction*)> m_willSendAction;
    // The control whose list this menu is (a pop-up button), or null: the menu is then no window's
    // (a menu of the bar, which every window shares), and only its items' own state says whether they
    // may be chosen. A list is chosen from only while its control could be clicked (no sheet over it).
    QPointer<QWidget> m_shownBy;
};

// The QAction behind an item.
class CageMenuAction : public QAction {
public:
    NSMenuItemCage* m_owner = nullptr;
};

struct NSMenuCagePrivate {
    CageMenuWidget* menu = nullptr;
    NSMenuCageClient* client = nullptr;
    // The items in the menu's order, one reference each (the QMenu holds their actions in the same order).
    std::vector<NSMenuItemCage*> items;
};

struct NSMenuItemCagePrivate {
    CageMenuAction* action = nullptr;
    NSMenuCageClient* parentMenu = nullptr;
    int32_t menuItemIndex = 0;
    NSMenuCage* submenu = nullptr;
    CXString keyEquivalent;
    // The title as given; the action's text is it with '&' doubled and the item's mnemonic marked.
    QString title;
    bool hasModifierMask = false;
    KeyboardModifiers modifierMask;
};

// Marks that Qt is inside a menu callback (a menu about to show, an item chosen) for its lifetime:
// menus and items that die meanwhile are deleted later from the event loop.
class CageMenuCallbackScope {
public:
    CageMenuCallbackScope();
    ~CageMenuCallbackScope();
    CageMenuCallbackScope(const CageMenuCallbackScope&) = delete;
    CageMenuCallbackScope& operator=(const CageMenuCallbackScope&) = delete;

    static bool IsInCallback();
};

// Gives every item of the menu bar's menus (the main menu and the menus under it) a mnemonic of its
// own among its neighbours, so that Alt and a letter opens a menu of the bar and a letter chooses an
// item of an open menu; the letters follow the titles whenever they change.
void CageMenuRefreshMnemonics();

// The item's title with '&' doubled (shown as written) and, at the index (-1: none), the mnemonic mark.
QString CageMenuMnemonicText(const QString& title, qsizetype mnemonicIndex);

// The title of a menu alone in its bar (or the first of it) with the mnemonic the bar's first menu gets.
QString CageMenuFirstMnemonicText(const QString& title);

// Deletes a Qt object now, or later when a menu callback is running.
void CageMenuDeleteQtObject(QObject* object);
