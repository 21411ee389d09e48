/*
 * Translates between a native combo field and the framework's messages. Callbacks from the view
 * arrive through the client interface and leave as messages sent at once, except a list pick,
 * which is posted. Edit commands come in through Message and act on the view's field editor. The
 * view exists only between CreateCarbonViewRef and DestroyCarbonViewRef, so the text and list
 * methods check for it and otherwise do nothing or report empty values.
 */
#include "widgets/UIEditTextComboControl.h"

#include "concurrency/CXMessagePost.h"
#include "foundation/CXTime.h"
#include "widgets/UIEditTextCommands.h"

UIEditTextComboControl::UIEditTextComboControl() = default;

UIEditTextComboControl::~UIEditTextComboControl() = default;

NSComboTextFieldCage* UIEditTextComboControl::GetNativeCombo() const
{
    // The unchecked cast relies on CreateCarbonViewRef having stored a combo field here. Null
    // stays null, which callers test for.
    return static_cast<NSComboTextFieldCage*>(m_nativeNSView);
}

// The reply is dropped, so a receiver cannot veto these notifications. The call enters this
// class's own Message, where names that are no edit command go on to UIElement.
void UIEditTextComboControl::Send(const char* name) { (void)Message(CXMessage(name, this)); }

// --- Text -------------------------------------------------------------------------------------------

bool UIEditTextComboControl::ValidateText(const CXStringEdit& text) const
{
    // Counts glyphs, not bytes, and the limit is inclusive: with a limit of 3, "abc" passes and
    // "abcd" does not.
    return static_cast<uint64_t>(text.CountGlyphs()) <= m_lengthLimit;
}

void UIEditTextComboControl::SetTextLengthLimit(unsigned long limit)
{
    // A request for 100000 is stored as 32767. Text already in the entry is not checked again.
    m_lengthLimit = limit > kMaximumTextLength ? kMaximumTextLength : limit;
}

void UIEditTextComboControl::SetText(const CXString& text)
{
    CXStringEdit edit;
    edit.Replace(0, 0, CXStringArgument(text));
    // Text that is too long is refused whole, not cut. Equal text returns early too, leaving the
    // view and its selection untouched.
    if (!ValidateText(edit) || text == GetText())
        return;
    NSComboTextFieldCage* combo = GetNativeCombo();
    if (!combo)
        return;
    combo->SetStringValue(text);
    // Only an entry being edited has a selection.
    CageFieldEditor editor = combo->GetFieldEditor();
    editor.SelectAll();
}

CXString UIEditTextComboControl::GetText() const
{
    NSComboTextFieldCage* combo = GetNativeCombo();
    return combo ? combo->GetStringValue() : CXString();
}

void UIEditTextComboControl::SetTextSelection(int start, int end)
{
    // Focus comes first because the selection belongs to the field editor, which has one only
    // while the entry is edited. The editor takes a start and a length, so (1, 3) becomes location
    // 1, length 2.
    SetKeyboardFocus();
    if (NSComboTextFieldCage* combo = GetNativeCombo())
        combo->GetFieldEditor().SetSelectedRange(start, end - start);
}

void UIEditTextComboControl::GetTextSelection(int& start, int& end) const
{
    // Zeroed first, so a missing view reports an empty selection.
    start = end = 0;
    NSComboTextFieldCage* combo = GetNativeCombo();
    if (!combo)
        return;
    int32_t location = 0;
    int32_t length = 0;
    combo->GetFieldEditor().GetSelectedRange(location, length);
    start = location;
    // A negative length counts as zero, so the end never falls before the start.
    end = location + (length > 0 ? length : 0);
}

void UIEditTextComboControl::FilterText(CXStringEdit& text) const { UIEditTextStripLineBreaks(text); }

void UIEditTextComboControl::ClearList()
{
    if (NSComboTextFieldCage* combo = GetNativeCombo())
        combo->RemoveAllItems();
}

void UIEditTextComboControl::AddListItem(const CXString& text)
{
    if (NSComboTextFieldCage* combo = GetNativeCombo())
        combo->AddItem(text);
}

void UIEditTextComboControl::Activated(bool active)
{
    if (!active && HasKeyboardFocus())
        Send("UIEditTextComboControl::text-closed");
}

// --- Element and control operations ---------------------------------------------------------------

void UIEditTextComboControl::SetKeyboardFocus()
{
    if (NSComboTextFieldCage* combo = GetNativeCombo())
        (void)combo->MakeFirstResponder(); // a hidden or disabled entry takes no focus
}

void UIEditTextComboControl::UpdateBounds() { CXUIControl::UpdateBounds(); }

void UIEditTextComboControl::NotifyHierarchyVisibilityChanged(bool visible)
{
    CXUIControl::NotifyHierarchyVisibilityChanged(visible);
    if (NSComboTextFieldCage* combo = GetNativeCombo())
        combo->SetHidden(!visible);
}

void UIEditTextComboControl::GainedFocus() { Send("UIEditTextComboControl::text-opened"); }

void UIEditTextComboControl::LostFocus() { Send("UIEditTextComboControl::text-closed"); }

void UIEditTextComboControl::SetTextStyle(const CXTextStyle& style) { CXUIControl::SetTextStyle(style); }

void UIEditTextComboControl::CreateCarbonViewRef()
{
    NSComboTextFieldCage* combo = NSComboTextFieldCage::Create(CageFrame(m_x, m_y, m_width, m_height));
    m_nativeNSView = combo;
    combo->SetClient(this);
    // The control's context creation applies the real visibility next.
    combo->SetHidden(true);
}

void UIEditTextComboControl::DestroyCarbonViewRef()
{
    // The client is cleared before the base teardown, so the view cannot call back into this
    // control while it is being taken down.
    if (NSComboTextFieldCage* combo = GetNativeCombo())
        combo->SetClient(nullptr);
    CXUIControl::DestroyCarbonViewRef();
}

// --- Native callbacks --------------------------------------------------------------------------------

bool UIEditTextComboControl::TextFieldDoCommand(Command command)
{
    // The shared helper puts the prefix before the key's name. The result tells the field whether
    // the key was consumed; if not, the platform handles it.
    return UIEditTextSendKeyCommand(this, "UIEditTextComboControl::", command);
}

void UIEditTextComboControl::TextFieldTextDidChange() { Send("UITextView::text-changed"); }

// The prefix is not this control's own: with that one, a commit could not be told from a loss of
// focus.
void UIEditTextComboControl::TextFieldCommitChanges() { Send("UIEditTextControl::text-closed"); }

void UIEditTextComboControl::TextFieldWindowActivated(bool active) { Activated(active); }

void UIEditTextComboControl::ComboSelectionDidChange()
{
    // Posted: the owner reads the picked value at the next tick, once the platform has settled it.
    CXMessagePostTask::Get()->PostMessage(this, new CXMessage("UITextView::text-changed", this),
                                          CXMessagePost::Context(), CXTime::GetTimestamp());
}

// --- Edit commands -----------------------------------------------------------------------------------

void UIEditTextComboControl::Paste()
{
    CXStringEdit text;
    if (!UIEditTextReadClipboardText(text))
        return;
    // Filtering happens before insertion, so "a\r\nb\nc\r" enters the field as "abc".
    FilterText(text);
    if (NSComboTextFieldCage* combo = GetNativeCombo())
        combo->GetFieldEditor().InsertText(CXString(text));
}

CXResultCode UIEditTextComboControl::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    NSComboTextFieldCage* combo = GetNativeCombo();
    // Paste stays out of the table below because it needs the line break filter, not a plain field
    // editor call.
    if (name == "edit-paste") {
        Paste();
        return CXResultCode::OK;
    }
    struct Command {
        const char* name;
        void (CageFieldEditor::*operation)();
    };
    static const Command kCommands[] = {
        {"edit-select-all", &CageFieldEditor::SelectAll}, {"edit-copy", &CageFieldEditor::Copy},
        {"edit-cut", &CageFieldEditor::Cut},               {"edit-clear", &CageFieldEditor::Delete},
        {"edit-undo", &CageFieldEditor::Undo},             {"edit-redo", &CageFieldEditor::Redo},
    };
    for (const Command& command : kCommands) {
        if (name == command.name) {
            // Without a view the command still counts as handled and is not passed on to
            // UIElement.
            if (combo) {
                CageFieldEditor editor = combo->GetFieldEditor();
                (editor.*command.operation)();
            }
            return CXResultCode::OK;
        }
    }
    if (name == "update-command-status") {
        // The name alone does not prove that a parameter is attached. A plain message with this
        // name falls through to UIElement.
        if (auto* status = dynamic_cast<const CXMessageStringParam*>(&message)) {
            int start = 0;
            int end = 0;
            GetTextSelection(start, end);
            // Undo and redo are asked of the field editor only while the entry is edited;
            // otherwise both are reported as unavailable.
            const bool edited = combo && combo->GetFieldEditor().IsBeingEdited();
            CXResultCode result =
                UIEditTextCommandStatus(status->GetStringParam(0), GetText().GetLength() > 0, end > start,
                                        edited && combo->GetFieldEditor().CanUndo(),
                                        edited && combo->GetFieldEditor().CanRedo());
            // NotImplemented means the helper does not know the command, so the query goes on to
            // UIElement instead of ending here.
            if (result != CXResultCode::NotImplemented)
                return result;
        }
    }
    return UIElement::Message(message);
}
