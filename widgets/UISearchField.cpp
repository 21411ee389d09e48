/*
 * Keeps a menu and a placeholder on the control's side and copies them into a native field that
 * may be created later or taken away earlier than the control. CreateCarbonViewRef brings a new
 * field up to date with both, and methods that reach for the field allow for its absence. Incoming
 * messages are matched by name: edit commands run on the field editor, status queries are answered
 * from its state, and whatever is left goes to UIElement.
 */
#include "widgets/UISearchField.h"

#include "widgets/UIEditTextCommands.h"

UISearchField::UISearchField() = default;

// Covers a control destroyed without Kill. After Kill the pointer is null, and deleting null does
// nothing.
UISearchField::~UISearchField()
{
    delete m_searchMenu;
    m_searchMenu = nullptr;
}

NSSearchFieldCage* UISearchField::GetNativeSearchField() const
{
    return static_cast<NSSearchFieldCage*>(m_nativeNSView);
}

void UISearchField::Kill()
{
    // The view's copy refers to the menu's items, which stop acting once the menu is gone.
    if (NSSearchFieldCage* field = GetNativeSearchField())
        field->SetSearchMenuTemplate(nullptr);
    delete m_searchMenu;
    m_searchMenu = nullptr;
    UIElement::Kill();
}

void UISearchField::CreateCarbonViewRef()
{
    NSSearchFieldCage* field = NSSearchFieldCage::Create(CageFrame(m_x, m_y, m_width, m_height));
    field->SetAction(AddSelector(this, "UISearchField::value-changed"));
    if (m_placeholder.GetLength() > 0)
        field->SetPlaceholderString(m_placeholder);
    m_nativeNSView = field;
    if (m_searchMenu)
        field->SetSearchMenuTemplate(m_searchMenu->GetNSMenu());
    // The control's context creation applies the real visibility next.
    field->SetHidden(true);
}

void UISearchField::DestroyCarbonViewRef()
{
    if (NSSearchFieldCage* field = GetNativeSearchField()) {
        // Unhooked before the base class takes over the teardown, so the field no longer holds an
        // action aimed at this control. m_searchMenu itself stays, and a later CreateCarbonViewRef
        // hands it over again.
        field->SetAction(nullptr);
        field->SetSearchMenuTemplate(nullptr);
    }
    CXUIControl::DestroyCarbonViewRef();
}

// The search text lives only in the native field: without one this returns an empty string, and
// SetSearchText keeps nothing for later.
CXString UISearchField::GetSearchText() const
{
    NSSearchFieldCage* field = GetNativeSearchField();
    return field ? field->GetStringValue() : CXString();
}

void UISearchField::SetSearchText(const CXString& text)
{
    if (NSSearchFieldCage* field = GetNativeSearchField())
        field->SetStringValue(text);
}

void UISearchField::SetPlaceholderText(const CXString& text)
{
    m_placeholder = text;
    // An empty text is passed on too, unlike at creation, so an existing placeholder can be
    // replaced by nothing.
    if (NSSearchFieldCage* field = GetNativeSearchField())
        field->SetPlaceholderString(text);
}

CXMenu* UISearchField::GetSearchFieldMenu()
{
    if (!m_searchMenu) {
        // The field is handed the menu while it is still empty, so even the caller's first items
        // need RefreshMenu.
        m_searchMenu = new CXMenu(this);
        if (NSSearchFieldCage* field = GetNativeSearchField())
            field->SetSearchMenuTemplate(m_searchMenu->GetNSMenu());
    }
    return m_searchMenu;
}

void UISearchField::RefreshMenu()
{
    NSSearchFieldCage* field = GetNativeSearchField();
    if (m_searchMenu && field)
        field->SetSearchMenuTemplate(m_searchMenu->GetNSMenu());
}

CXResultCode UISearchField::UpdateCommandStatus(const CXString& command) const
{
    NSSearchFieldCage* field = GetNativeSearchField();
    if (!field)
        return UIEditTextCommandStatus(command, false, false, false, false);
    CageFieldEditor editor = field->GetFieldEditor();
    int32_t location = 0;
    int32_t length = 0;
    editor.GetSelectedRange(location, length);
    // For "abc" with range 1, 2 the text and selection flags are both true; with range 1, 0 only
    // the text flag is.
    return UIEditTextCommandStatus(command, field->GetStringValue().GetLength() > 0, length > 0, editor.CanUndo(),
                                   editor.CanRedo());
}

CXResultCode UISearchField::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    NSSearchFieldCage* field = GetNativeSearchField();
    // Kept out of the table below because it is deferred through the field, not run at once on the
    // editor.
    if (name == "edit-select-all") {
        if (field)
            field->SelectTextLater();
        return CXResultCode::OK;
    }
    struct Command {
        const char* name;
        void (CageFieldEditor::*operation)();
    };
    // A row here makes a command act and answer OK; whether it is reported as available is decided
    // separately by UIEditTextCommandStatus.
    static const Command kCommands[] = {
        {"edit-copy", &CageFieldEditor::Copy},   {"edit-cut", &CageFieldEditor::Cut},
        {"edit-paste", &CageFieldEditor::Paste}, {"edit-clear", &CageFieldEditor::Delete},
        {"edit-undo", &CageFieldEditor::Undo},   {"edit-redo", &CageFieldEditor::Redo},
    };
    for (const Command& command : kCommands) {
        if (name == command.name) {
            // Without a native field the command still answers OK, so it ends here and is not
            // passed on.
            if (field) {
                CageFieldEditor editor = field->GetFieldEditor();
                (editor.*command.operation)();
            }
            return CXResultCode::OK;
        }
    }
    if (name == "update-command-status") {
        if (auto* status = dynamic_cast<const CXMessageStringParam*>(&message)) {
            CXResultCode result = UpdateCommandStatus(status->GetStringParam(0));
            // NotImplemented marks a command that is not one of the edit commands; it falls
            // through to UIElement, as does a status message without a string parameter.
            if (result != CXResultCode::NotImplemented)
                return result;
        }
    }
    return UIElement::Message(message);
}
