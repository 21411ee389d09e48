// CXMessageContextualMenu: "prepare-contextual-menu", which a custom control sends to itself before
// its context menu pops up. It passes up the parent chain, so the control's owners add their items to
// the menu it carries; the index says which part of the control was clicked (0 when it has one).
#pragma once

#include "concurrency/CXMessage.h"

class CXMenu;

class CXMessageContextualMenu : public CXMessage {
public:
    CXMessageContextualMenu(CXMessageTarget* source, CXMenu* menu, int index)
        : CXMessage(CXString("prepare-contextual-menu"), source), m_menu(menu), m_index(index)
    {
    }

    CXMenu* GetMenu() const { return m_menu; }
    int GetIndex() const { return m_index; }

private:
    CXMenu* m_menu;
    int m_index;
};
