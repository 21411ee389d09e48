// CXMenuMessage: a message of a menu that names one of its items by index: an item's command made
// from a command name, "menu-select" for a chosen item without a command, and "update-menu-status"
// for the status question of such an item.
#pragma once

#include "concurrency/CXMessage.h"

#include <cstdint>

class CXMenuMessage : public CXMessage {
public:
    CXMenuMessage(const CXString& name, CXMessageTarget* source, uint32_t index)
        : CXMessage(name, source), m_index(index)
    {
    }

    uint32_t GetIndex() const { return m_index; }

private:
    uint32_t m_index;
};
