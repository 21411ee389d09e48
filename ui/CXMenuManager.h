// CXMenuManager: the list of every live menu (CXMenu), the most recently made first, and the end of
// them all: Kill deletes every menu still alive (a submenu goes with its parent), which the application
// does as it quits. A menu left alive at program exit is reported when the list goes.
// Main thread only.
#pragma once

#include "foundation/CXLinkedList.h"

#include <cstdint>

class CXMenu;

class CXMenuManager {
public:
    static void Init() {}
    static void Kill();
    static uint64_t CountMenus();

    static CXLinkedListHead<CXMenu> globalMenuList;
};
