#include "platform/qt/NSTextFieldCage.h"

#include "platform/qt/CageCommandLineEdit_qt.h"
#include "platform/qt/CageQString_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>

// Reaches the field's private state for the widget.
class CageTextFieldWidgetAccess {
public:
    static NSTextFieldCageClient* Client(const CageView* view)
    {
        auto* field = dynamic_cast<const NSTextFieldCage*>(view);
        return field ? field->m_client : nullptr;
    }
    static bool Multiline(const CageView* view)
    {
        auto* field = dynamic_cast<const NSTextFieldCage*>(view);
        return field && field->m_multiline;
    }
    static bool Secure(const CageView* view)
    {
        auto* field = dynamic_cast<const NSTextFieldCage*>(view);
        return field && field->m_secure;
    }
};

namespace {

class LineEdit : public CageCommandLineEdit {
public:
    using CageCommandLineEdit::CageCommandLineEdit;

protected:
    NSTextFieldCageClient* CommandClient() const override { return CageTextFieldWidgetAccess::Client(View()); }
    bool CommandMultiline() const override { return CageTextFieldWidgetAccess::Multiline(View()); }
    bool CommandSecure() const override { return CageTextFieldWidgetAccess::Secure(View()); }
    bool CommandViewAlive() const override { return View() != nullptr; }

private:
    CageView* View() const { return CageViewFromWidget(this); }
};

using FieldWidget = CageWidget<LineEdit>;

FieldWidget* Field(const CageView* view) { return static_cast<FieldWidget*>(CageViewGetWidget(view)); }

} // namespace

NSTextFieldCage::NSTextFieldCage(CageViewPrivate* priv, bool secure) : CageView(priv), m_secure(secure) {}

NSSecureTextFieldCage::NSSecureTextFieldCage(CageViewPrivate* priv) : NSTextFieldCage(priv, true) {}

void NSTextFieldCage::Connect(NSTextFieldCage* field)
{
    FieldWidget* widget = Field(field);
    // textEdited: user edits only (typing, and the edit operations below, which QLineEdit reports as
    // edits too); setText by the program is not reported.
    QObject::connect(widget, &QLineEdit::textEdited, widget, [widget]() {
        CageNativeCallbackScope scope(widget);
        if (NSTextFieldCageClient* client = CageTextFieldWidgetAccess::Client(widget->m_owner))
            client->TextFieldTextDidChange();
    });
}

NSTextFieldCage* NSTextFieldCage::Create(const CageFrame& frame)
{
    auto* widget = new FieldWidget(CageViewCreationParentWidget());
    auto* field = new NSTextFieldCage(new CageViewPrivate(widget, widget), false);
    Connect(field);
    field->SetFrame(frame);
    return field;
}

NSSecureTextFieldCage* NSSecureTextFieldCage::Create(const CageFrame& frame)
{
    auto* widget = new FieldWidget(CageViewCreationParentWidget());
    widget->setEchoMode(QLineEdit::Password);
    auto* field = new NSSecureTextFieldCage(new CageViewPrivate(widget, widget));
    Connect(field);
    field->SetFrame(frame);
    return field;
}

NSTextFieldCage::~NSTextFieldCage() { m_client = nullptr; }

void NSTextFieldCage::SetClient(NSTextFieldCageClient* client) { m_client = client; }

CXString NSTextFieldCage::GetStringValue() const { return FromQString(Field(this)->text()); }

void NSTextFieldCage::SetStringValue(const CXString& text) { Field(this)->setText(ToQString(text)); }

void NSTextFieldCage::SetMultiline(bool multiline)
{
    m_multiline = multiline;
    SetNeedsDisplay(true);
}

void NSTextFieldCage::SetEditable(bool editable)
{
    Field(this)->setReadOnly(!editable);
    SetSelectable(m_selectable);
}

bool NSTextFieldCage::IsEditable() const { return !Field(this)->isReadOnly(); }

void NSTextFieldCage::SetSelectable(bool selectable)
{
    m_selectable = selectable;
    Field(this)->setFocusPolicy(selectable || IsEditable() ? Qt::StrongFocus : Qt::NoFocus);
}

bool NSTextFieldCage::IsBeingEdited() const { return IsFirstResponder(); }

int32_t NSTextFieldCage::GetEditorLength() const { return static_cast<int32_t>(Field(this)->text().size()); }

void NSTextFieldCage::SetSelectedRange(int32_t location, int32_t length)
{
    if (IsBeingEdited())
        Field(this)->setSelection(location, length);
}

void NSTextFieldCage::GetSelectedRange(int32_t& location, int32_t& length) const
{
    FieldWidget* field = Field(this);
    if (field->hasSelectedText()) {
        location = static_cast<int32_t>(field->selectionStart());
        length = static_cast<int32_t>(field->selectionLength());
    } else {
        location = static_cast<int32_t>(field->cursorPosition());
        length = 0;
    }
}

void NSTextFieldCage::SelectAll()
{
    if (IsBeingEdited())
        Field(this)->selectAll();
}

void NSTextFieldCage::Copy()
{
    // A password field's copy does nothing, as QLineEdit's does in password mode.
    if (IsBeingEdited())
        Field(this)->copy();
}

void NSTextFieldCage::Cut()
{
    if (!IsBeingEdited())
        return;
    Field(this)->cut();
}

void NSTextFieldCage::Delete()
{
    if (!IsBeingEdited())
        return;
    FieldWidget* field = Field(this);
    if (!field->hasSelectedText() || field->isReadOnly())
        return;
    field->del();
}

void NSTextFieldCage::Undo()
{
    if (!IsBeingEdited() || !Field(this)->isUndoAvailable())
        return;
    Field(this)->undo();
}

void NSTextFieldCage::Redo()
{
    if (!IsBeingEdited() || !Field(this)->isRedoAvailable())
        return;
    Field(this)->redo();
}

bool NSTextFieldCage::CanUndo() const { return IsBeingEdited() && Field(this)->isUndoAvailable(); }

bool NSTextFieldCage::CanRedo() const { return IsBeingEdited() && Field(this)->isRedoAvailable(); }

void NSTextFieldCage::InsertText(const CXString& text)
{
    if (!IsBeingEdited() || Field(this)->isReadOnly())
        return;
    Field(this)->insert(ToQString(text));
}

void NSTextFieldCage::CageCommitPendingChanges()
{
    if (m_client)
        m_client->TextFieldCommitChanges();
}

void NSTextFieldCage::SetEnabled(bool enabled) { Field(this)->setEnabled(enabled); }

bool NSTextFieldCage::IsEnabled() const { return Field(this)->isEnabled(); }

bool NSTextFieldCage::TypeKeyForTesting(TestKey key, const CXString& text)
{
    static const int kQtKeys[] = {0, Qt::Key_Return, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Up, Qt::Key_Down,
                                  Qt::Key_Escape};
    FieldWidget* field = Field(this);
    Qt::KeyboardModifiers modifiers = key == kTestKeyBacktab ? Qt::ShiftModifier : Qt::NoModifier;
    QKeyEvent press(QEvent::KeyPress, kQtKeys[key], modifiers, ToQString(text));
    QCoreApplication::sendEvent(field, &press);
    return press.isAccepted();
}

void NSTextFieldCage::PlayWindowActivationForTesting(bool active)
{
    QEvent event(active ? QEvent::WindowActivate : QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(Field(this), &event);
}
