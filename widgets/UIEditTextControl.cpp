/*
 * Connects a native text field to the framework's element tree: program calls go down to the
 * field, and the field's callbacks come back as messages through Send and Message. m_text is the
 * control's copy of the text; a difference from the field's text marks an edit as pending, so
 * taking the field's text over ends that state. The multiline, editable and selectable settings
 * are stored even without a native view, and CreateCarbonViewRef applies them to a new one. The
 * field may be null, except where HasKeyboardFocus has just answered true.
 */
#include "widgets/UIEditTextControl.h"

#include "widgets/UIEditTextCommands.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The input modes' byte rules; empty text passes every mode.
bool ValidateMode(int32_t mode, const char* bytes, unsigned long length)
{
    bool seenPoint = false;
    bool seenMinus = false;
    bool seenDollar = false;
    bool seenDigitOrPoint = false;
    int digitsAfterPoint = 0;
    for (unsigned long i = 0; i < length; ++i) {
        char c = bytes[i];
        // A continue in these cases goes on to the next byte of the loop; a byte that passes no
        // test reaches the return false of its case and fails the whole text.
        switch (mode) {
        case UIEditTextControl::kInputDecimal:
            if (IsDigit(c))
                continue;
            if (c == '.' && !seenPoint) {
                seenPoint = true;
                continue;
            }
            if (c == '-' && i == 0)
                continue;
            return false;
        case UIEditTextControl::kInputInteger:
            if (IsDigit(c) || (c == '-' && i == 0))
                continue;
            return false;
        case UIEditTextControl::kInputMoney:
            if (IsDigit(c)) {
                seenDigitOrPoint = true;
                // In "12.345" the 5 raises the counter to 3 and the text fails; "12.50" ends at 2
                // and passes.
                if (seenPoint && ++digitsAfterPoint > 2)
                    return false;
                continue;
            }
            if (c == '.' && !seenPoint) {
                seenPoint = true;
                seenDigitOrPoint = true;
                continue;
            }
            // Minus and dollar may come in either order, once each, but only before the first
            // digit or point: "-$3" and "$-3" pass, "5-" fails.
            if (c == '-' && !seenMinus && !seenDigitOrPoint) {
                seenMinus = true;
                continue;
            }
            if (c == '$' && !seenDollar && !seenDigitOrPoint) {
                seenDollar = true;
                continue;
            }
            return false;
        default:
            return true;
        }
    }
    return true;
}

} // namespace

UIEditTextControl::UIEditTextControl(InputMode inputMode) : m_inputMode(inputMode) {}

UIEditTextControl::~UIEditTextControl() = default;

// Null while there is no native view. The cast relies on CreateCarbonViewRef storing an
// NSTextFieldCage pointer, for secure fields too.
NSTextFieldCage* UIEditTextControl::GetNativeField() const { return static_cast<NSTextFieldCage*>(m_nativeNSView); }

bool UIEditTextControl::Send(const char* name) { return Message(CXMessage(name, this)) != CXResultCode::NotImplemented; }

// --- Text -------------------------------------------------------------------------------------------

bool UIEditTextControl::ValidateText(const CXStringEdit& text) const
{
    // A text of exactly the limit passes. Glyphs are counted, so a two-byte character uses up one,
    // not two.
    if (static_cast<uint64_t>(text.CountGlyphs()) > m_lengthLimit)
        return false;
    return ValidateMode(m_inputMode, text.GetCString(), text.GetLength());
}

void UIEditTextControl::FilterText(CXStringEdit& text) const
{
    if (!m_multiline)
        UIEditTextStripLineBreaks(text);
}

void UIEditTextControl::SetText(const CXString& text)
{
    CXStringEdit edit;
    edit.Replace(0, 0, CXStringArgument(text));
    if (!ValidateText(edit))
        return;
    // GetText first copies pending typing into m_text, so setting exactly what the user has typed
    // ends the pending edit without a message.
    if (text == GetText())
        return;
    if (NSTextFieldCage* field = GetNativeField())
        field->SetStringValue(text);
    m_text = text;
    if (HasKeyboardFocus()) {
        // No null check is needed, because HasKeyboardFocus is true only when a field exists. The
        // range is in the editor's units, hence GetEditorLength and not the byte length of the
        // text.
        NSTextFieldCage* field = GetNativeField();
        field->SetSelectedRange(0, field->GetEditorLength());
    }
}

CXString UIEditTextControl::GetText()
{
    if (NSTextFieldCage* field = GetNativeField())
        m_text = field->GetStringValue();
    return m_text;
}

void UIEditTextControl::SetTextSelection(int start, int end)
{
    SetKeyboardFocus();
    if (!HasKeyboardFocus())
        return;
    NSTextFieldCage* field = GetNativeField();
    int length = field->GetEditorLength();
    // Keeps 0 <= s <= e <= length. With length 5, (-5, 100) gives 0 to 5, and (3, 1) gives an
    // empty selection at 3.
    int s = start < 0 ? 0 : (start > length ? length : start);
    int e = end < s ? s : (end > length ? length : end);
    field->SetSelectedRange(s, e - s);
}

void UIEditTextControl::GetTextSelection(int& start, int& end)
{
    if (HasKeyboardFocus()) {
        int32_t location = 0;
        int32_t length = 0;
        GetNativeField()->GetSelectedRange(location, length);
        start = location;
        end = location + (length > 0 ? length : 0);
        return;
    }
    // Without focus the whole of the control's own copy counts as selected, which is what enables
    // copy for an unfocused field with text; empty text gives 0 to 0, no selection.
    start = 0;
    end = static_cast<int>(m_text.GetLength());
}

void UIEditTextControl::Activated(bool active)
{
    if (!active && HasKeyboardFocus())
        CommitTextEdits();
}

void UIEditTextControl::SetMultiline(bool multiline)
{
    m_multiline = multiline;
    if (NSTextFieldCage* field = GetNativeField())
        field->SetMultiline(multiline);
}

void UIEditTextControl::SetPasswordField(bool secure)
{
    if (secure == m_secure)
        return;
    if (!GetNativeField()) {
        m_secure = secure;
        return;
    }
    // The parent must be read before the control leaves it, or there would be nothing to add the
    // control back to.
    UIElement* parent = GetParent();
    RemoveFromParent();
    DestroySystemContext();
    // The flag changes between tearing down and building up, because CreateCarbonViewRef reads it
    // to choose the class of the new view.
    m_secure = secure;
    CreateSystemContext();
    if (parent)
        parent->AddChild(this);
}

void UIEditTextControl::SetEditable(bool editable)
{
    m_editable = editable;
    if (NSTextFieldCage* field = GetNativeField())
        field->SetEditable(editable);
}

void UIEditTextControl::SetSelectable(bool selectable)
{
    m_selectable = selectable;
    if (NSTextFieldCage* field = GetNativeField())
        field->SetSelectable(selectable);
}

void UIEditTextControl::SetTextLengthLimit(unsigned long limit)
{
    m_lengthLimit = limit > 4294967295ul ? 4294967295ul : limit;
}

void UIEditTextControl::CommitTextEdits()
{
    NSTextFieldCage* field = GetNativeField();
    if (!field)
        return;
    CXString text = field->GetStringValue();
    if (text == m_text)
        return;
    // Updated before the message goes out, so a handler that commits again finds no difference and
    // sends no second message.
    m_text = text;
    Send("UIEditTextControl::text-closed");
}

void UIEditTextControl::SetTextIfNoUncommittedEdits(const CXString& text)
{
    NSTextFieldCage* field = GetNativeField();
    // Compares with m_text directly, as GetText would take the typing over and hide the
    // difference. With m_text "abcd" and "abcde" in the field, the new text is dropped.
    if (field && !(field->GetStringValue() == m_text))
        return;
    SetText(text);
}

// --- Element and control operations ---------------------------------------------------------------

void UIEditTextControl::GetMinimumSize(int& width, int& height) const
{
    width = 32;
    height = 23;
}

void UIEditTextControl::GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const
{
    left = 8;
    top = 7;
    right = 8;
    bottom = 7;
}

void UIEditTextControl::SetKeyboardFocus()
{
    if (NSTextFieldCage* field = GetNativeField())
        (void)field->MakeFirstResponder(); // a field that takes no focus keeps none
}

// Focus means that the field is being edited; a control without a native view has none.
bool UIEditTextControl::HasKeyboardFocus() const
{
    NSTextFieldCage* field = GetNativeField();
    return field && field->IsBeingEdited();
}

void UIEditTextControl::UpdateBounds() { CXUIControl::UpdateBounds(); }

void UIEditTextControl::NotifyHierarchyVisibilityChanged(bool visible)
{
    CXUIControl::NotifyHierarchyVisibilityChanged(visible);
    if (NSTextFieldCage* field = GetNativeField())
        field->SetHidden(!visible);
}

void UIEditTextControl::GainedFocus() { Send("UIEditTextControl::text-opened"); }

// Sent without comparing texts, unlike in CommitTextEdits, and m_text is not updated here; a
// receiver that wants the current text gets it from GetText.
void UIEditTextControl::LostFocus() { Send("UIEditTextControl::text-closed"); }

void UIEditTextControl::SetTextStyle(const CXTextStyle& style) { CXUIControl::SetTextStyle(style); }

void UIEditTextControl::CreateCarbonViewRef()
{
    CageFrame frame(m_x, m_y, m_width, m_height);
    NSTextFieldCage* field = m_secure ? NSSecureTextFieldCage::Create(frame) : NSTextFieldCage::Create(frame);
    m_nativeNSView = field;
    field->SetClient(this);
    // The setters reach only an existing view, so values set earlier, or before a password switch,
    // have to be applied to the new one here.
    field->SetMultiline(m_multiline);
    field->SetEditable(m_editable);
    field->SetSelectable(m_selectable);
    // The control's context creation applies the real visibility next.
    field->SetHidden(true);
}

void UIEditTextControl::DestroyCarbonViewRef()
{
    // Detaches the control before the base class tears the view down, so that no callback arrives
    // from a field on its way out.
    if (NSTextFieldCage* field = GetNativeField())
        field->SetClient(nullptr);
    CXUIControl::DestroyCarbonViewRef();
}

// --- Native callbacks --------------------------------------------------------------------------------

bool UIEditTextControl::TextFieldDoCommand(Command command)
{
    return UIEditTextSendKeyCommand(this, "UIEditTextControl::", command);
}

void UIEditTextControl::TextFieldTextDidChange() { Send("UIEditTextControl::text-changed"); }

void UIEditTextControl::TextFieldCommitChanges() { CommitTextEdits(); }

void UIEditTextControl::TextFieldWindowActivated(bool active) { Activated(active); }

// --- Edit commands -----------------------------------------------------------------------------------

void UIEditTextControl::Paste()
{
    CXStringEdit text;
    if (!UIEditTextReadClipboardText(text))
        return;
    // Runs on the local copy before insertion, so the field never holds the line breaks. Pasted
    // text is treated like typing: neither the input mode nor the length limit is checked.
    FilterText(text);
    if (NSTextFieldCage* field = GetNativeField())
        field->InsertText(CXString(text));
}

CXResultCode UIEditTextControl::UpdateCommandStatus(const CXString& command)
{
    int start = 0;
    int end = 0;
    // Must come first for the selection test below: commands on a selection are enabled only when
    // end lies beyond start, and a missing field disables undo and redo.
    GetTextSelection(start, end);
    NSTextFieldCage* field = GetNativeField();
    // GetText takes the field's text over, which only the select-all question may do.
    const bool hasText = command == "edit-select-all" && GetText().GetLength() > 0;
    return UIEditTextCommandStatus(command, hasText, end > start, field && field->CanUndo(), field && field->CanRedo());
}

CXResultCode UIEditTextControl::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    NSTextFieldCage* field = GetNativeField();
    // The edit commands answer OK even with no native field, so they are not passed on to the
    // parents.
    if (name == "edit-select-all") {
        if (field)
            field->SelectAll();
        return CXResultCode::OK;
    }
    if (name == "edit-copy") {
        if (field)
            field->Copy();
        return CXResultCode::OK;
    }
    if (name == "edit-cut") {
        if (field)
            field->Cut();
        return CXResultCode::OK;
    }
    if (name == "edit-paste") {
        Paste();
        return CXResultCode::OK;
    }
    if (name == "edit-clear") {
        if (field)
            field->Delete();
        return CXResultCode::OK;
    }
    if (name == "edit-undo") {
        if (field)
            field->Undo();
        return CXResultCode::OK;
    }
    if (name == "edit-redo") {
        if (field)
            field->Redo();
        return CXResultCode::OK;
    }
    if (name == "update-command-status") {
        // Only a message that carries a string names a command to ask about. A message without
        // one, or a command unknown to UIEditTextCommandStatus, goes on to UIElement::Message
        // below.
        if (auto* status = dynamic_cast<const CXMessageStringParam*>(&message)) {
            CXResultCode result = UpdateCommandStatus(status->GetStringParam(0));
            if (result != CXResultCode::NotImplemented)
                return result;
        }
    }
    return UIElement::Message(message);
}
