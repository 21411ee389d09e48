// CXMessageTreeViewUpdated: "tree-view-updated", the notice a tree view sends up its parent chain
// after its rows or its selection changed. Flags: 0x1 the selection changed, 0x2 rows were added,
// removed or resized (the list's height may have changed). A locked batch of changes sends one notice
// with the union of its flags.
#pragma once

#include "concurrency/CXMessage.h"
#include "foundation/CXBase.h"

class CXMessageTreeViewUpdated : public CXMessage {
public:
    static constexpr unsigned kSelectionChanged = 0x1;
    static constexpr unsigned kRowsChanged = 0x2;

    CXMessageTreeViewUpdated(CXMessageTarget* source, Flags<unsigned> flags)
        : CXMessage(CXString("tree-view-updated"), source), m_flags(flags)
    {
    }

    Flags<unsigned> GetFlags() const { return m_flags; }

private:
    Flags<unsigned> m_flags;
};
