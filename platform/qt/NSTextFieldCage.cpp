#include "platform/qt/NSTextFieldCage.h"

#include "platform/qt/CageCommandLineEdit_qt.h"
#include "platform/qt/CageQString_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>

#include <algorithm>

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

// What the field needs of the widget behind it, one-line or multi-line. Positions and lengths are in
// UTF-16 units of the plain text; a line break is one unit in both widgets, so a selection carries
// over unchanged when the field changes form.
class TextEntry {
public:
    virtual QWidget* EntryWidget() = 0;
    virtual bool IsMultiLine() const = 0;
    virtual QString Text() const = 0;
    // Not a user edit: the client is not told, and the undo history starts again.
    virtual void SetText(const QString& text) = 0;
    virtual void GetSelection(int32_t& location, int32_t& length) const = 0;
    // The caller keeps the range inside the text.
    virtual void SetSelection(int32_t location, int32_t length) = 0;
    virtual bool HasSelection() const = 0;
    virtual void SelectAll() = 0;
    virtual void Copy() = 0;
    virtual void Cut() = 0;
    virtual void DeleteSelection() = 0;
    virtual void Undo() = 0;
    virtual void Redo() = 0;
    virtual bool CanUndo() const = 0;
    virtual bool CanRedo() const = 0;
    virtual void Insert(const QString& text) = 0;
    virtual bool IsReadOnly() const = 0;
    virtual void SetReadOnly(bool readOnly) = 0;

protected:
    ~TextEntry() = default;
};

// The client's notice of a user edit.
void NoteUserEdit(CageViewWidgetAccess* access)
{
    CageNativeCallbackScope scope(access);
    if (NSTextFieldCageClient* client = CageTextFieldWidgetAccess::Client(access->m_owner))
        client->TextFieldTextDidChange();
}

class LineEdit : public CageCommandLineEdit, public TextEntry {
public:
    using CageCommandLineEdit::CageCommandLineEdit;

    QWidget* EntryWidget() override { return this; }
    bool IsMultiLine() const override { return false; }
    QString Text() const override { return text(); }
    void SetText(const QString& text) override
    {
        // The text the program put there (as the widget holds it): only a change from it is a user's edit.
        m_settingText = true;
        setText(text);
        m_settingText = false;
        m_knownText = Text();
    }
    void GetSelection(int32_t& location, int32_t& length) const override
    {
        if (hasSelectedText()) {
            location = static_cast<int32_t>(selectionStart());
            length = static_cast<int32_t>(selectionLength());
        } else {
            location = static_cast<int32_t>(cursorPosition());
            length = 0;
        }
    }
    void SetSelection(int32_t location, int32_t length) override { setSelection(location, length); }
    bool HasSelection() const override { return hasSelectedText(); }
    void SelectAll() override { selectAll(); }
    // A password field's copy and cut do nothing: QLineEdit refuses both in password mode.
    void Copy() override { copy(); }
    void Cut() override { cut(); }
    void DeleteSelection() override { del(); }
    void Undo() override { undo(); }
    void Redo() override { redo(); }
    bool CanUndo() const override { return isUndoAvailable(); }
    bool CanRedo() const override { return isRedoAvailable(); }
    void Insert(const QString& text) override { insert(text); }
    bool IsReadOnly() const override { return isReadOnly(); }
    void SetReadOnly(bool readOnly) override { setReadOnly(readOnly); }
    QString KnownText() const { return m_knownText; }
    void SetKnownText(const QString& text) { m_knownText = text; }
    bool IsSettingText() const { return m_settingText; }

protected:
    NSTextFieldCageClient* CommandClient() const override { return CageTextFieldWidgetAccess::Client(View()); }
    bool CommandMultiline() const override { return CageTextFieldWidgetAccess::Multiline(View()); }
    bool CommandSecure() const override { return CageTextFieldWidgetAccess::Secure(View()); }
    bool CommandViewAlive() const override { return View() != nullptr; }

private:
    CageView* View() const { return CageViewFromWidget(this); }
    QString m_knownText;
    bool m_settingText = false;
};

// Wraps at its width (at word boundaries where it can) and scrolls vertically once the text is taller
// than the field; never sideways.
class PlainTextEdit : public CageCommandPlainTextEdit, public TextEntry {
public:
    explicit PlainTextEdit(QWidget* parent) : CageCommandPlainTextEdit(parent)
    {
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }

    QWidget* EntryWidget() override { return this; }
    bool IsMultiLine() const override { return true; }
    QString Text() const override { return toPlainText(); }
    void SetText(const QString& text) override
    {
        // The text the user is known to have seen: textChanged also fires for program changes, which
        // are no user edit.
        m_settingText = true;
        setPlainText(text);
        m_settingText = false;
        m_knownText = Text();
    }
    void GetSelection(int32_t& location, int32_t& length) const override
    {
        QTextCursor cursor = textCursor();
        location = static_cast<int32_t>(cursor.selectionStart());
        length = static_cast<int32_t>(cursor.selectionEnd() - cursor.selectionStart());
    }
    void SetSelection(int32_t location, int32_t length) override
    {
        QTextCursor cursor(document());
        cursor.setPosition(location);
        cursor.setPosition(location + length, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    bool HasSelection() const override { return textCursor().hasSelection(); }
    void SelectAll() override { selectAll(); }
    void Copy() override { copy(); }
    void Cut() override { cut(); }
    void DeleteSelection() override { textCursor().removeSelectedText(); }
    void Undo() override { undo(); }
    void Redo() override { redo(); }
    bool CanUndo() const override { return document()->isUndoAvailable(); }
    bool CanRedo() const override { return document()->isRedoAvailable(); }
    void Insert(const QString& text) override { insertPlainText(text); }
    bool IsReadOnly() const override { return isReadOnly(); }
    void SetReadOnly(bool readOnly) override { setReadOnly(readOnly); }
    QString KnownText() const { return m_knownText; }
    void SetKnownText(const QString& text) { m_knownText = text; }
    bool IsSettingText() const { return m_settingText; }

protected:
    NSTextFieldCageClient* CommandClient() const override { return CageTextFieldWidgetAccess::Client(View()); }
    bool CommandMultiline() const override { return true; }
    bool CommandViewAlive() const override { return View() != nullptr; }

private:
    CageView* View() const { return CageViewFromWidget(this); }
    QString m_knownText;
    bool m_settingText = false;
};

using LineWidget = CageWidget<LineEdit>;
using PlainWidget = CageWidget<PlainTextEdit>;

TextEntry* Entry(const CageView* view) { return dynamic_cast<TextEntry*>(CageViewGetWidget(view)); }

// A change of the text, however it came: the program's own (SetText, which knew it) is no news; any
// other is a user's edit, typed or made through another client of the widget (a screen reader's
// set-text over the accessibility interface, an input method), and the client hears of it as of typing.
// A read-only field takes no edit from anyone: such a change is undone at once, so that what the field
// shows is always what the program put there and reads back.
template <typename Widget>
void FollowTextChange(Widget* widget)
{
    if (widget->IsSettingText())
        return;
    const QString text = widget->Text();
    const QString known = widget->KnownText();
    if (text == known)
        return;
    if (widget->IsReadOnly()) {
        widget->SetText(known);
        return;
    }
    widget->SetKnownText(text);
    NoteUserEdit(widget);
}

// Makes the widget of the form asked for, with the user-edit notice connected.
QWidget* MakeEntryWidget(QWidget* parent, bool multiLine, bool secure)
{
    if (multiLine) {
        auto* widget = new PlainWidget(parent);
        QObject::connect(widget, &QPlainTextEdit::textChanged, widget, [widget]() { FollowTextChange(widget); });
        return widget;
    }
    auto* widget = new LineWidget(parent);
    if (secure)
        widget->setEchoMode(QLineEdit::Password);
    QObject::connect(widget, &QLineEdit::textChanged, widget, [widget]() { FollowTextChange(widget); });
    return widget;
}

CageViewWidgetAccess* Access(QWidget* widget) { return dynamic_cast<CageViewWidgetAccess*>(widget); }

} // namespace

NSTextFieldCage::NSTextFieldCage(CageViewPrivate* priv, bool secure) : CageView(priv), m_secure(secure) {}

NSSecureTextFieldCage::NSSecureTextFieldCage(CageViewPrivate* priv) : NSTextFieldCage(priv, true) {}

NSTextFieldCage* NSTextFieldCage::Create(const CageFrame& frame)
{
    QWidget* widget = MakeEntryWidget(CageViewCreationParentWidget(), false, false);
    auto* field = new NSTextFieldCage(new CageViewPrivate(widget, Access(widget)), false);
    field->SetFrame(frame);
    return field;
}

NSSecureTextFieldCage* NSSecureTextFieldCage::Create(const CageFrame& frame)
{
    QWidget* widget = MakeEntryWidget(CageViewCreationParentWidget(), false, true);
    auto* field = new NSSecureTextFieldCage(new CageViewPrivate(widget, Access(widget)));
    field->SetFrame(frame);
    return field;
}

NSTextFieldCage::~NSTextFieldCage() { m_client = nullptr; }

void NSTextFieldCage::SetClient(NSTextFieldCageClient* client) { m_client = client; }

CXString NSTextFieldCage::GetStringValue() const { return FromQString(Entry(this)->Text()); }

void NSTextFieldCage::SetStringValue(const CXString& text) { Entry(this)->SetText(ToQString(text)); }

void NSTextFieldCage::SetMultiline(bool multiline)
{
    m_multiline = multiline;
    // A secure field stays a one-line entry whatever the flag: its text is never shown, so wrapping
    // and scrolling lines would show nothing, and a password holds no line break.
    bool multiLineEntry = multiline && !m_secure;
    if (Entry(this)->IsMultiLine() != multiLineEntry)
        ReplaceEntry(multiLineEntry);
    SetNeedsDisplay(true);
}

void NSTextFieldCage::ReplaceEntry(bool multiLine)
{
    CageViewPrivate* p = GetPrivate();
    QWidget* oldWidget = p->widget;
    TextEntry* oldEntry = Entry(this);
    QWidget* parent = oldWidget->parentWidget();

    // The new widget takes the old one's place: same parent, stacking, geometry, look and state.
    QWidget* widget = MakeEntryWidget(parent, multiLine, m_secure);
    auto* entry = dynamic_cast<TextEntry*>(widget);
    if (parent)
        widget->stackUnder(oldWidget);
    widget->setGeometry(oldWidget->geometry());
    widget->setFont(oldWidget->font());
    widget->setEnabled(oldWidget->isEnabled());
    widget->setFocusPolicy(oldWidget->focusPolicy());
    entry->SetReadOnly(oldEntry->IsReadOnly());
    entry->SetText(oldEntry->Text());
    int32_t location = 0;
    int32_t length = 0;
    oldEntry->GetSelection(location, length);
    entry->SetSelection(location, length);
    bool hadFocus = oldWidget->hasFocus();

    CageViewWidgetAccess* oldAccess = p->access;
    oldAccess->m_owner = nullptr;
    p->widget = widget;
    p->access = Access(widget);
    p->access->m_owner = this;
    // Shown or hidden as the old widget was told; one never told follows its parent, as the old did.
    if (oldWidget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->setVisible(!oldWidget->isHidden());
    // The view stays its window's first responder: the focus moves to the new widget within the view.
    if (hadFocus)
        widget->setFocus(Qt::OtherFocusReason);

    if (oldAccess->m_callbackDepth > 0) {
        // Qt is still inside the old widget (a handler switched the field): it goes once Qt is done.
        oldWidget->hide();
        oldWidget->setParent(nullptr);
        oldWidget->deleteLater();
    } else {
        delete oldWidget;
    }
}

void NSTextFieldCage::SetEditable(bool editable)
{
    Entry(this)->SetReadOnly(!editable);
    SetSelectable(m_selectable);
}

bool NSTextFieldCage::IsEditable() const { return !Entry(this)->IsReadOnly(); }

void NSTextFieldCage::SetSelectable(bool selectable)
{
    m_selectable = selectable;
    CageViewGetWidget(this)->setFocusPolicy(selectable || IsEditable() ? Qt::StrongFocus : Qt::NoFocus);
}

bool NSTextFieldCage::IsBeingEdited() const { return IsFirstResponder(); }

int32_t NSTextFieldCage::GetEditorLength() const { return static_cast<int32_t>(Entry(this)->Text().size()); }

void NSTextFieldCage::SetSelectedRange(int32_t location, int32_t length)
{
    if (!IsBeingEdited())
        return;
    int32_t size = GetEditorLength();
    int32_t start = std::clamp(location, 0, size);
    int32_t end = std::clamp(length > 0 ? start + std::min(length, size - start) : start, start, size);
    Entry(this)->SetSelection(start, end - start);
}

void NSTextFieldCage::GetSelectedRange(int32_t& location, int32_t& length) const
{
    Entry(this)->GetSelection(location, length);
}

void NSTextFieldCage::SelectAll()
{
    if (IsBeingEdited())
        Entry(this)->SelectAll();
}

void NSTextFieldCage::Copy()
{
    if (IsBeingEdited())
        Entry(this)->Copy();
}

void NSTextFieldCage::Cut()
{
    if (IsBeingEdited())
        Entry(this)->Cut();
}

void NSTextFieldCage::Delete()
{
    if (!IsBeingEdited())
        return;
    TextEntry* entry = Entry(this);
    if (!entry->HasSelection() || entry->IsReadOnly())
        return;
    entry->DeleteSelection();
}

void NSTextFieldCage::Undo()
{
    if (CanUndo())
        Entry(this)->Undo();
}

void NSTextFieldCage::Redo()
{
    if (CanRedo())
        Entry(this)->Redo();
}

bool NSTextFieldCage::CanUndo() const { return IsBeingEdited() && Entry(this)->CanUndo(); }

bool NSTextFieldCage::CanRedo() const { return IsBeingEdited() && Entry(this)->CanRedo(); }

void NSTextFieldCage::InsertText(const CXString& text)
{
    if (!IsBeingEdited() || Entry(this)->IsReadOnly())
        return;
    Entry(this)->Insert(ToQString(text));
}

void NSTextFieldCage::CageCommitPendingChanges()
{
    if (m_client)
        m_client->TextFieldCommitChanges();
}

void NSTextFieldCage::SetEnabled(bool enabled) { CageViewGetWidget(this)->setEnabled(enabled); }

bool NSTextFieldCage::IsEnabled() const { return CageViewGetWidget(this)->isEnabled(); }

bool NSTextFieldCage::TypeKeyForTesting(TestKey key, const CXString& text)
{
    static const int kQtKeys[] = {0, Qt::Key_Return, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Up, Qt::Key_Down,
                                  Qt::Key_Escape};
    Qt::KeyboardModifiers modifiers = key == kTestKeyBacktab ? Qt::ShiftModifier : Qt::NoModifier;
    QKeyEvent press(QEvent::KeyPress, kQtKeys[key], modifiers, ToQString(text));
    QCoreApplication::sendEvent(CageViewGetWidget(this), &press);
    return press.isAccepted();
}

void NSTextFieldCage::PlayWindowActivationForTesting(bool active)
{
    QEvent event(active ? QEvent::WindowActivate : QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(CageViewGetWidget(this), &event);
}

bool NSTextFieldCage::ShowsSeveralLinesForTesting() const { return Entry(this)->IsMultiLine(); }

int32_t NSTextFieldCage::GetLineCountForTesting() const
{
    auto* edit = dynamic_cast<PlainTextEdit*>(CageViewGetWidget(this));
    if (!edit)
        return 1;
    // Lays the text out at the field's present width, as the next paint would.
    QCoreApplication::sendPostedEvents(edit);
    QTextDocument* document = edit->document();
    int32_t lines = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        (void)document->documentLayout()->blockBoundingRect(block); // lays the block out
        lines += block.layout() ? std::max(block.layout()->lineCount(), 1) : 1;
    }
    return lines;
}

int32_t NSTextFieldCage::GetVerticalScrollRangeForTesting() const
{
    auto* edit = dynamic_cast<PlainTextEdit*>(CageViewGetWidget(this));
    if (!edit)
        return 0;
    QCoreApplication::sendPostedEvents(edit);
    return static_cast<int32_t>(edit->verticalScrollBar()->maximum());
}
