// CageFieldEditor: the editing operations of a view's one-line text entry (a search field, the editor of
// a combo box), as the platform's field editor offers them: they act only while the view is being
// edited (it is its window's first responder) and do nothing otherwise, and a view without a text entry
// has none of them. Selections and lengths are in UTF-16 units. A small value made on demand over the
// view; main thread only.
#pragma once

#include "foundation/CXString.h"

#include <cstdint>

class CageView;

class CageFieldEditor {
public:
    explicit CageFieldEditor(const CageView* view) : m_view(view) {}

    bool IsBeingEdited() const;
    int32_t GetLength() const;
    // The selection, or the caret position with length 0; 0 and 0 while not being edited.
    void GetSelectedRange(int32_t& location, int32_t& length) const;
    void SetSelectedRange(int32_t location, int32_t length);
    void SelectAll();
    void Copy();
    void Cut();
    // The clipboard's text as Qt pastes it.
    void Paste();
    // Removes the selection.
    void Delete();
    void Undo();
    void Redo();
    bool CanUndo() const;
    bool CanRedo() const;
    // Replaces the selection with the text, as typing would.
    void InsertText(const CXString& text);

private:
    const CageView* m_view;
};
