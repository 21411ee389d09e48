/*
 * Forwards editing commands to the QLineEdit behind a view. The entry is looked up again on each
 * call rather than stored, and apart from the length query the operations first check that the
 * view is being edited, which also proves that the entry exists.
 */
#include "platform/qt/CageFieldEditor.h"

#include "platform/qt/CageView_qt.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

namespace {

// The entry behind the view: the view's own line edit, or an editable combo box's editor.
QLineEdit* Entry(const CageView* view)
{
    QWidget* widget = CageViewGetWidget(view);
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit;
    // A combo box that is not editable has no line edit, so this gives null and the view counts as
    // having no entry.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->lineEdit();
    return nullptr;
}

} // namespace

// The order matters: a null view is ruled out before it is used. Once this returns true, callers
// may use Entry(m_view) without a null check.
bool CageFieldEditor::IsBeingEdited() const { return m_view && Entry(m_view) && m_view->IsFirstResponder(); }

int32_t CageFieldEditor::GetLength() const
{
    // Needs no first responder, unlike the selection: the text has a length whether or not it is
    // being edited.
    QLineEdit* edit = Entry(m_view);
    return edit ? static_cast<int32_t>(edit->text().size()) : 0;
}

void CageFieldEditor::GetSelectedRange(int32_t& location, int32_t& length) const
{
    location = 0;
    length = 0;
    if (!IsBeingEdited())
        return;
    QLineEdit* edit = Entry(m_view);
    // Qt reports a selection start of -1 when nothing is selected, so the caret position is used
    // in that case.
    if (edit->hasSelectedText()) {
        location = static_cast<int32_t>(edit->selectionStart());
        length = static_cast<int32_t>(edit->selectionLength());
    } else {
        location = static_cast<int32_t>(edit->cursorPosition());
    }
}

void CageFieldEditor::SetSelectedRange(int32_t location, int32_t length)
{
    if (IsBeingEdited())
        Entry(m_view)->setSelection(location, length);
}

void CageFieldEditor::SelectAll()
{
    if (IsBeingEdited())
        Entry(m_view)->selectAll();
}

void CageFieldEditor::Copy()
{
    if (IsBeingEdited())
        Entry(m_view)->copy();
}

void CageFieldEditor::Cut()
{
    if (IsBeingEdited())
        Entry(m_view)->cut();
}

void CageFieldEditor::Paste()
{
    if (IsBeingEdited())
        Entry(m_view)->paste();
}

void CageFieldEditor::Delete()
{
    if (!IsBeingEdited())
        return;
    QLineEdit* edit = Entry(m_view);
    // With no selection, del() would remove the character after the caret, so the call is made
    // only when there is one.
    if (edit->hasSelectedText() && !edit->isReadOnly())
        edit->del();
}

void CageFieldEditor::Undo()
{
    if (CanUndo())
        Entry(m_view)->undo();
}

void CageFieldEditor::Redo()
{
    if (CanRedo())
        Entry(m_view)->redo();
}

bool CageFieldEditor::CanUndo() const { return IsBeingEdited() && Entry(m_view)->isUndoAvailable(); }

bool CageFieldEditor::CanRedo() const { return IsBeingEdited() && Entry(m_view)->isRedoAvailable(); }

void CageFieldEditor::InsertText(const CXString& text)
{
    if (!IsBeingEdited() || Entry(m_view)->isReadOnly())
        return;
    // The byte count is passed along, so the text is not cut at an embedded zero byte.
    Entry(m_view)->insert(QString::fromUtf8(text.GetCString(), static_cast<qsizetype>(text.GetLength())));
}
