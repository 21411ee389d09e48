/*
 * Empties or counts the shared list of live menus.
 */
#include "ui/CXMenuManager.h"

#include "ui/CXMenu.h"

CXLinkedListHead<CXMenu> CXMenuManager::globalMenuList;

void CXMenuManager::Kill()
{
    // Refetches the head each round: deleting a menu also removes its submenus, so a saved next
    // node could dangle.
    while (CXLinkedListNode<CXMenu>* node = globalMenuList.GetFirst())
        delete node->GetObject();
}

uint64_t CXMenuManager::CountMenus()
{
    uint64_t count = 0;
    for (CXLinkedListNode<CXMenu>* node = globalMenuList.GetFirst(); node; node = node->GetNext())
        ++count;
    return count;
}
