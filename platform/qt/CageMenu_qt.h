// The Qt side of menus, for the platform layer's own sources only (menus, the menu bars of windows):
// the private parts of NSMenuCage and NSMenuItemCage, and the callback scope that makes a menu or item
// that dies inside a Qt callback go later rather than at once.
#pragma once

#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include <vector>

// The QMenu behind a menu; owner is null once the menu has died and the widget waits for deletion.
class CageMenuWidget : public QMenu {
public:
    NSMenuCage* m_owner = nullptr;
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

// Deletes a Qt object now, or later when a menu callback is running.
void CageMenuDeleteQtObject(QObject* object);
