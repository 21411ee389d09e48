#include "platform/qt/CageAccessible.h"

#include "platform/qt/CageAccessible_qt.h"
#include "platform/qt/CageKeyViewLoop_qt.h"
#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageQString_qt.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSComboTextFieldCage.h"
#include "platform/qt/NSPopUpButtonCage.h"
#include "platform/qt/NSProgressIndicatorCage.h"
#include "platform/qt/NSViewCustomControl.h"
#include "platform/qt/NSWindowCage.h"

#include <QtCore/QItemSelectionModel>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QFocusEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateTimeEdit>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace {

// --- Labels ---------------------------------------------------------------------------------------

// Each labelled control and the label that names it.
std::map<QPointer<QWidget>, QPointer<QWidget>>& Labels()
{
    static auto* s_labels = new std::map<QPointer<QWidget>, QPointer<QWidget>>();
    return *s_labels;
}

void ForgetDeadLabels()
{
    auto& labels = Labels();
    for (auto it = labels.begin(); it != labels.end();)
        it = (!it->first || !it->second) ? labels.erase(it) : std::next(it);
}

NSViewCustomControlClient* ClientOf(const QWidget* widget)
{
    auto* view = dynamic_cast<NSViewCustomControl*>(CageViewFromWidget(widget));
    return view ? view->GetClient() : nullptr;
}

CageAccessibleDescription DescriptionOf(const QWidget* widget)
{
    CageAccessibleDescription description;
    if (NSViewCustomControlClient* client = ClientOf(widget))
        client->ViewDescribeAccessible(description);
    return description;
}

// What a label says: a drawn label's text, or a Qt label's.
QString LabelText(const QWidget* label)
{
    if (auto* qtLabel = qobject_cast<const QLabel*>(label))
        return qtLabel->text();
    CageAccessibleDescription d = DescriptionOf(label);
    return ToQString(d.text.IsEmpty() ? d.name : d.text).trimmed();
}

// The label's text is the control's name; Qt's own controls read it from their accessible name.
void ApplyLabel(QWidget* control, const QWidget* label)
{
    QString name = LabelText(label);
    // A trailing colon is how the label looks, not what the field is called.
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    if (control->accessibleName() != name)
        control->setAccessibleName(name);
}

std::vector<QWidget*> ControlsLabelledBy(const QWidget* label)
{
    std::vector<QWidget*> controls;
    for (auto& [control, by] : Labels())
        if (control && by == label)
            controls.push_back(control);
    return controls;
}

// --- Text over a whole string ---------------------------------------------------------------------

// The text interface of a text that is known whole: offsets are UTF-16 units.
class WholeTextInterface : public QAccessibleTextInterface {
public:
    virtual QString WholeText() const = 0;
    virtual CageAccessibleDescription Description() const = 0;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        CageAccessibleDescription d = Description();
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && d.selectionStart != d.selectionEnd) {
            *startOffset = std::min(d.selectionStart, d.selectionEnd);
            *endOffset = std::max(d.selectionStart, d.selectionEnd);
        }
    }
    int selectionCount() const override
    {
        CageAccessibleDescription d = Description();
        return d.selectionStart != d.selectionEnd ? 1 : 0;
    }
    // The reader only reads; the controls keep their own selection.
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return std::max(0, Description().caret); }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        QString whole = WholeText();
        startOffset = std::clamp(startOffset, 0, static_cast<int>(whole.size()));
        endOffset = endOffset < 0 ? static_cast<int>(whole.size()) : std::clamp(endOffset, startOffset, static_cast<int>(whole.size()));
        return whole.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(WholeText().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        (void)offset;
        return QString();
    }
};

// --- What a container offers --------------------------------------------------------------------

// A container of the layer's views (a window, its content, a page) offers a reader only the children
// that are shown: a hidden control (a sheet's unused field, a page's button kept for a later state) is
// nothing a reader can find, read or change, though its window is shown. It is offered again once
// shown. Every container interface of the layer is made of this one.
template <class Base>
class ShownChildrenAccessible : public Base {
public:
    using Base::Base;

    int childCount() const override { return static_cast<int>(ShownChildren().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const std::vector<QAccessibleInterface*> shown = ShownChildren();
        return index >= 0 && static_cast<size_t>(index) < shown.size() ? shown[static_cast<size_t>(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const std::vector<QAccessibleInterface*> shown = ShownChildren();
        const auto found = std::find(shown.begin(), shown.end(), child);
        return found == shown.end() ? -1 : static_cast<int>(found - shown.begin());
    }

private:
    std::vector<QAccessibleInterface*> ShownChildren() const
    {
        std::vector<QAccessibleInterface*> shown;
        for (int i = 0; i < Base::childCount(); ++i) {
            QAccessibleInterface* child = Base::child(i);
            QObject* object = child ? child->object() : nullptr;
            if (child && !(object && object->isWidgetType() && static_cast<QWidget*>(object)->isHidden()))
                shown.push_back(child);
        }
        return shown;
    }
};

// A view that is only a container (a window's content view, a group of controls).
using ViewAccessible = ShownChildrenAccessible<QAccessibleWidget>;

// --- A control under a sheet -------------------------------------------------------------------------

// While a sheet is up, the controls of the window under it take no clicks and no keys: a reader finds
// them there but disabled, not focusable and without actions, and an action asked for all the same
// (a reader holding the interface from before the sheet came) does nothing. Once the sheet goes, they
// are what they were. Every control interface of the layer is made of this one.
template <class Base>
class CoverableAccessible : public Base {
public:
    using Base::Base;

    // A part that lies in a window of its own (a combo box's open list) is covered with its control.
    virtual bool Covered() const { return CageIsUnderSheet(Base::widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = Base::state();
        if (Covered()) {
            s.disabled = true;
            s.focusable = false;
        }
        return s;
    }
    QStringList actionNames() const override { return Covered() ? QStringList() : Base::actionNames(); }
    void doAction(const QString& name) override
    {
        if (!Covered())
            Base::doAction(name);
    }
};

// --- A custom-drawn control ------------------------------------------------------------------------

class CustomControlAccessible : public CoverableAccessible<ShownChildrenAccessible<QAccessibleWidget>>, public WholeTextInterface {
public:
    explicit CustomControlAccessible(QWidget* widget) : CoverableAccessible(widget, QAccessible::Client) {}

    CageAccessibleDescription Description() const override { return DescriptionOf(widget()); }
    QString WholeText() const override { return ToQString(Description().text); }

    QAccessible::Role role() const override
    {
        switch (Description().role) {
        case CageAccessibleRole::kPane: return QAccessible::Pane;
        case CageAccessibleRole::kLabel: return QAccessible::StaticText;
        case CageAccessibleRole::kText: return QAccessible::EditableText;
        case CageAccessibleRole::kImage: return QAccessible::Graphic;
        case CageAccessibleRole::kBusyIndicator: return QAccessible::Animation;
        case CageAccessibleRole::kNone: break;
        }
        return QAccessible::Client;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = CoverableAccessible::state();
        CageAccessibleDescription d = Description();
        if (d.role == CageAccessibleRole::kText) {
            s.readOnly = !d.editable;
            s.editable = d.editable;
            s.multiLine = true;
            s.selectableText = true;
        }
        if (d.role == CageAccessibleRole::kLabel)
            s.readOnly = true;
        // A label that says nothing yet (a line kept for a message to come) is nothing a reader can
        // read: hidden from it until it says something, and then named by what it says.
        if (d.role == CageAccessibleRole::kLabel && d.text.IsEmpty() && d.name.IsEmpty() && widget()->accessibleName().isEmpty())
            s.invisible = true;
        if (d.role == CageAccessibleRole::kBusyIndicator)
            s.busy = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        CageAccessibleDescription d = Description();
        switch (t) {
        case QAccessible::Name:
            if (!widget()->accessibleName().isEmpty())
                return widget()->accessibleName();
            // A label is named by what it says, as Qt's own labels are.
            if (d.role == CageAccessibleRole::kLabel && d.name.IsEmpty())
                return ToQString(d.text);
            return ToQString(d.name);
        case QAccessible::Description: return ToQString(d.description);
        case QAccessible::Value:
            return d.role == CageAccessibleRole::kText ? ToQString(d.text) : QString();
        default: return QAccessibleWidget::text(t);
        }
    }

    // A label that labels controls (the status line above a bar, which says what the bar measures)
    // says so to a reader, whatever it says now and whether or not they are shown: a reader that reads
    // the page around a control takes such a label for no text of its own. Read as one, over several
    // questions while the page changes, it heard the line's new text inside what it read of the page
    // before.
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        QList<QPair<QAccessibleInterface*, QAccessible::Relation>> related = CoverableAccessible::relations(match);
        if (match & QAccessible::Labelled)
            for (QWidget* control : ControlsLabelledBy(widget()))
                if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control))
                    related.append({iface, QAccessible::Labelled});
        return related;
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        CageAccessibleRole r = Description().role;
        if (t == QAccessible::TextInterface && (r == CageAccessibleRole::kLabel || r == CageAccessibleRole::kText))
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
};

// --- The busy spinner ------------------------------------------------------------------------------

class SpinnerAccessible : public QAccessibleWidget {
public:
    explicit SpinnerAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Animation) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = true;
        return s;
    }
};

// --- The pop-up button: a combo box whose items are its menu's ------------------------------------

// Its current text is its value, and the text a reader reads of it (a reader reads a combo box's
// choice from its text; the items are the menu's).
class PopUpAccessible : public CoverableAccessible<QAccessibleWidget>, public WholeTextInterface {
public:
    explicit PopUpAccessible(QWidget* widget) : CoverableAccessible(widget, QAccessible::ComboBox)
    {
        addControllingSignal(QLatin1String("clicked(bool)"));
    }

    QString WholeText() const override { return Button()->text(); }
    CageAccessibleDescription Description() const override { return CageAccessibleDescription(); }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }
    QMenu* Menu() const
    {
        auto* popUp = dynamic_cast<NSPopUpButtonCage*>(CageViewFromWidget(widget()));
        NSMenuCage* menu = popUp ? popUp->GetMenu() : nullptr;
        return menu ? menu->GetPrivate()->menu : nullptr;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = CoverableAccessible::state();
        s.expandable = true;
        s.hasPopup = true;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Button()->text();
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    // The menu of choices is the one child, as a list of items.
    int childCount() const override { return Menu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        QMenu* menu = Menu();
        return index == 0 && menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && Menu() && child->object() == Menu() ? 0 : -1;
    }
    QStringList actionNames() const override
    {
        return Covered() ? QStringList() : QStringList{pressAction(), showMenuAction()};
    }
    // The menu runs its own loop until it closes: opened from the reader's call, the reader would hear
    // no answer until then. It opens once the call has returned.
    void doAction(const QString& name) override
    {
        if (Covered() || (name != pressAction() && name != showMenuAction()))
            return;
        QPointer<QAbstractButton> button = Button();
        QTimer::singleShot(0, button, [button]() {
            if (button && button->isEnabled() && button->isVisible() && !CageIsUnderSheet(button))
                button->click();
        });
    }
};

// --- Push buttons and check boxes -----------------------------------------------------------------

// What a button's title says, without the marks of its mnemonic ("&&" is an ampersand).
QString StripMnemonic(const QString& title)
{
    QString stripped;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == QLatin1Char('&') && i + 1 < title.size())
            ++i;
        else if (title[i] == QLatin1Char('&'))
            continue;
        stripped.append(title[i]);
    }
    return stripped;
}

// A push button (toggling or not) or a check box, as Qt describes its own: pressed by a reader when it
// is a plain button, toggled when it keeps a state; the default button says so.
class ButtonAccessible : public CoverableAccessible<QAccessibleWidget> {
public:
    explicit ButtonAccessible(QWidget* widget)
        : CoverableAccessible(widget, qobject_cast<QCheckBox*>(widget) ? QAccessible::CheckBox : QAccessible::Button)
    {
        addControllingSignal(Button()->isCheckable() ? QLatin1String("toggled(bool)") : QLatin1String("clicked(bool)"));
    }

    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = CoverableAccessible::state();
        QAbstractButton* button = Button();
        s.checkable = button->isCheckable();
        s.checked = button->isChecked();
        if (auto* box = qobject_cast<QCheckBox*>(button); box && box->checkState() == Qt::PartiallyChecked)
            s.checkStateMixed = true;
        s.pressed = button->isDown();
        if (auto* push = qobject_cast<QPushButton*>(button); push && push->isDefault())
            s.defaultButton = true;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return StripMnemonic(Button()->text());
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (!Covered() && widget()->isEnabled())
            names << (Button()->isCheckable() ? toggleAction() : pressAction());
        return names + CoverableAccessible::actionNames();
    }
    void doAction(const QString& name) override
    {
        if (Covered() || !widget()->isEnabled())
            return;
        if (name == pressAction() && !Button()->isCheckable())
            Button()->animateClick();
        else if (name == toggleAction() && Button()->isCheckable())
            Button()->toggle();
        else
            CoverableAccessible::doAction(name);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == pressAction() || name == toggleAction()) {
            const QKeySequence shortcut = Button()->shortcut();
            return shortcut.isEmpty() ? QStringList() : QStringList{shortcut.toString(QKeySequence::NativeText)};
        }
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

// --- Windows and sheets ------------------------------------------------------------------------------

class WindowAccessible : public ShownChildrenAccessible<QAccessibleWidget> {
public:
    explicit WindowAccessible(QWidget* widget) : ShownChildrenAccessible(widget, QAccessible::Window) {}

    NSWindowCage* Window() const { return CageAccessibleWindowOfWidget(widget()); }

    QAccessible::Role role() const override
    {
        NSWindowCage* window = Window();
        if (!window)
            return QAccessible::Window;
        switch (window->GetAccessibleRole()) {
        case NSWindowCage::kAccessibleAlert: return QAccessible::AlertMessage;
        case NSWindowCage::kAccessibleDialog: return QAccessible::Dialog;
        case NSWindowCage::kAccessibleFrame: break;
        }
        return window->IsSheet() ? QAccessible::Dialog : QAccessible::Window;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        NSWindowCage* window = Window();
        if (window && window->IsSheet())
            s.modal = true;
        s.active = window && window->IsKeyWindow();
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        NSWindowCage* window = Window();
        if (t == QAccessible::Name && window) {
            CXString name = window->GetAccessibleName();
            return ToQString(name.IsEmpty() ? window->GetTitle() : name);
        }
        return QAccessibleWidget::text(t);
    }
};

// --- Decorations ---------------------------------------------------------------------------------

// What a window draws over its content for a sheet (the shade, the line around the sheet): no control,
// nothing a reader should stop at.
class DecorationAccessible : public QAccessibleWidget {
public:
    explicit DecorationAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

// --- A field the user types in --------------------------------------------------------------------

// What a reader may do with a field's text, over either form of entry: one-line (the text field, the
// search field, a combo box's entry) or multi-line. Offsets are UTF-16 units of the plain text.
class FieldEntry {
public:
    virtual ~FieldEntry() = default;
    virtual QWidget* Widget() const = 0;
    virtual QString Text() const = 0;
    virtual bool IsReadOnly() const = 0;
    virtual bool IsPassword() const = 0;
    virtual bool IsMultiLine() const = 0;
    virtual void GetSelection(int& start, int& end) const = 0;
    virtual void Select(int start, int end) = 0;
    virtual int Caret() const = 0;
    virtual void SetCaret(int position) = 0;
    // In global coordinates.
    virtual QRect CharacterRect(int offset) const = 0;
    virtual int OffsetAt(const QPoint& global) const = 0;
    // Replaces the range as typing would: the field and its client take it as the user's edit.
    virtual void Type(int start, int end, const QString& text) = 0;
};

class LineFieldEntry : public FieldEntry {
public:
    explicit LineFieldEntry(QLineEdit* edit) : m_edit(edit) {}
    QWidget* Widget() const override { return m_edit; }
    QString Text() const override { return m_edit->text(); }
    bool IsReadOnly() const override { return m_edit->isReadOnly(); }
    bool IsPassword() const override { return m_edit->echoMode() != QLineEdit::Normal; }
    bool IsMultiLine() const override { return false; }
    void GetSelection(int& start, int& end) const override
    {
        start = end = m_edit->cursorPosition();
        if (m_edit->hasSelectedText()) {
            start = m_edit->selectionStart();
            end = start + m_edit->selectionLength();
        }
    }
    void Select(int start, int end) override { m_edit->setSelection(start, end - start); }
    int Caret() const override { return m_edit->cursorPosition(); }
    void SetCaret(int position) override { m_edit->setCursorPosition(position); }
    QRect CharacterRect(int offset) const override
    {
        // The caret's place is known; another offset lies the text between them away from it.
        const QString text = m_edit->text();
        if (offset < 0 || offset >= text.size())
            return QRect();
        const QFontMetrics metrics(m_edit->font());
        const int caret = m_edit->cursorPosition();
        const QRect caretRect = m_edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int x = caretRect.center().x() + metrics.horizontalAdvance(text.left(offset)) -
                      metrics.horizontalAdvance(text.left(caret));
        const QRect rect(x, caretRect.top(), metrics.horizontalAdvance(text.mid(offset, 1)), caretRect.height());
        return QRect(m_edit->mapToGlobal(rect.topLeft()), rect.size());
    }
    int OffsetAt(const QPoint& global) const override { return m_edit->cursorPositionAt(m_edit->mapFromGlobal(global)); }
    void Type(int start, int end, const QString& text) override
    {
        // insert() is what typing does: an edit of the user's, heard as one and undone as one.
        m_edit->setSelection(start, end - start);
        m_edit->insert(text);
    }

private:
    QLineEdit* m_edit;
};

class PlainFieldEntry : public FieldEntry {
public:
    explicit PlainFieldEntry(QPlainTextEdit* edit) : m_edit(edit) {}
    QWidget* Widget() const override { return m_edit; }
    QString Text() const override { return m_edit->toPlainText(); }
    bool IsReadOnly() const override { return m_edit->isReadOnly(); }
    bool IsPassword() const override { return false; }
    bool IsMultiLine() const override { return true; }
    void GetSelection(int& start, int& end) const override
    {
        start = m_edit->textCursor().selectionStart();
        end = m_edit->textCursor().selectionEnd();
    }
    void Select(int start, int end) override
    {
        QTextCursor cursor(m_edit->document());
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        m_edit->setTextCursor(cursor);
    }
    int Caret() const override { return m_edit->textCursor().position(); }
    void SetCaret(int position) override { Select(position, position); }
    QRect CharacterRect(int offset) const override
    {
        if (offset < 0 || offset >= Text().size())
            return QRect();
        QTextCursor cursor(m_edit->document());
        cursor.setPosition(offset);
        const QRect at = m_edit->cursorRect(cursor);
        const QFontMetrics metrics(m_edit->font());
        const QRect rect(at.left(), at.top(), metrics.horizontalAdvance(Text().mid(offset, 1)), at.height());
        return QRect(m_edit->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int OffsetAt(const QPoint& global) const override
    {
        return m_edit->cursorForPosition(m_edit->viewport()->mapFromGlobal(global)).position();
    }
    void Type(int start, int end, const QString& text) override
    {
        Select(start, end);
        m_edit->insertPlainText(text);
    }

private:
    QPlainTextEdit* m_edit;
};

// A field as a reader meets it. What the user cannot change by keys a reader cannot change either:
// while the field is read-only it offers no editable-text interface (a reader's set-text, insert or
// delete is refused by the accessibility bus) and says it is read-only, not editable. Where it may
// be edited, a reader's change is made as typing makes it, so that the field and whoever listens to
// it take it as the user's. A password is never read out: its value is one dot a character.
class FieldAccessible : public CoverableAccessible<QAccessibleWidget>, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    FieldAccessible(QWidget* widget, std::unique_ptr<FieldEntry> entry,
                    QAccessible::Role role = QAccessible::EditableText)
        : CoverableAccessible(widget, role), m_entry(std::move(entry))
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = CoverableAccessible::state();
        const bool readOnly = m_entry->IsReadOnly();
        s.readOnly = readOnly;
        s.editable = Editable();
        s.passwordEdit = m_entry->IsPassword();
        s.multiLine = m_entry->IsMultiLine();
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) {
            const QString whole = m_entry->Text();
            if (!m_entry->IsPassword())
                return whole;
            const QChar dot(widget()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, widget()));
            return QString(whole.size(), dot);
        }
        QString s = QAccessibleWidget::text(t);
        if (s.isEmpty() && t == QAccessible::Description)
            if (auto* edit = qobject_cast<QLineEdit*>(widget()))
                s = edit->placeholderText();
        return s;
    }

    void setText(QAccessible::Text t, const QString& text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        if (Editable())
            m_entry->Type(0, static_cast<int>(m_entry->Text().size()), text);
    }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::EditableTextInterface)
            return Editable() ? static_cast<QAccessibleEditableTextInterface*>(this) : nullptr;
        return QAccessibleWidget::interface_cast(t);
    }

    // --- Text ---
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0)
            m_entry->GetSelection(*startOffset, *endOffset);
    }
    int selectionCount() const override
    {
        int start = 0, end = 0;
        m_entry->GetSelection(start, end);
        return start != end ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            m_entry->SetCaret(m_entry->Caret());
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0)
            return;
        const int size = static_cast<int>(m_entry->Text().size());
        m_entry->Select(std::clamp(startOffset, 0, size), std::clamp(endOffset, 0, size));
    }
    int cursorPosition() const override { return m_entry->Caret(); }
    void setCursorPosition(int position) override
    {
        m_entry->SetCaret(std::clamp(position, 0, static_cast<int>(m_entry->Text().size())));
    }
    QString text(int startOffset, int endOffset) const override
    {
        if (m_entry->IsPassword() || startOffset > endOffset)
            return QString();
        return m_entry->Text().mid(startOffset, endOffset - startOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override
    {
        if (m_entry->IsPassword()) {
            *startOffset = *endOffset = -1;
            return QString();
        }
        return QAccessibleTextInterface::textBeforeOffset(offset, type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override
    {
        if (m_entry->IsPassword()) {
            *startOffset = *endOffset = -1;
            return QString();
        }
        return QAccessibleTextInterface::textAfterOffset(offset, type, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset, int* endOffset) const override
    {
        if (m_entry->IsPassword()) {
            *startOffset = *endOffset = -1;
            return QString();
        }
        return QAccessibleTextInterface::textAtOffset(offset, type, startOffset, endOffset);
    }
    int characterCount() const override { return static_cast<int>(m_entry->Text().size()); }
    QRect characterRect(int offset) const override { return m_entry->IsPassword() ? QRect() : m_entry->CharacterRect(offset); }
    int offsetAtPoint(const QPoint& point) const override { return m_entry->OffsetAt(point); }
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        m_entry->SetCaret(endIndex);
        m_entry->SetCaret(startIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        // The fields have no text attributes: the whole text is one run. A reader reads a line run by
        // run (Orca splits it so, by language), and an empty run at each offset lost it the last letter.
        *startOffset = 0;
        *endOffset = characterCount();
        (void)offset;
        return QString();
    }

    // --- Editable text (offered only while the field may be edited) ---
    void deleteText(int startOffset, int endOffset) override { Type(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString& text) override { Type(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override { Type(startOffset, endOffset, text); }

private:
    // What keys could edit: a field neither read-only nor under a sheet.
    bool Editable() const { return !m_entry->IsReadOnly() && !Covered(); }

    void Type(int start, int end, const QString& text)
    {
        // A reader holding the interface from before the field turned read-only (or was covered by a
        // sheet) is refused too.
        if (!Editable())
            return;
        const int size = static_cast<int>(m_entry->Text().size());
        start = std::clamp(start, 0, size);
        end = std::clamp(end, start, size);
        m_entry->Type(start, end, text);
    }

    std::unique_ptr<FieldEntry> m_entry;
};

// A date field is a field whose text is its value: read and typed in as one, its entry no child of
// its own (as the toolkit shows it).
class DateFieldAccessible : public FieldAccessible {
public:
    DateFieldAccessible(QDateTimeEdit* widget, QLineEdit* entry)
        : FieldAccessible(widget, std::make_unique<LineFieldEntry>(entry), QAccessible::SpinBox)
    {
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

// The widget of a view of the layer, known by its kind: its interface may be asked for before the
// widget is handed to its view.
bool IsViewWidget(const QWidget* widget) { return widget && dynamic_cast<const CageViewWidgetAccess*>(widget); }

// The entry inside a date field: a part of the field that hands the keyboard on to it, offered by the
// toolkit as a plain widget.
bool IsDateFieldEntry(const QWidget* widget)
{
    const QWidget* parent = widget->parentWidget();
    return qobject_cast<const QLineEdit*>(widget) && IsViewWidget(parent) && qobject_cast<const QDateTimeEdit*>(parent);
}

// Whether the widget is the entry of a field of views: a text or search field's own widget, or a combo
// box's entry.
bool IsFieldEntry(QWidget* widget)
{
    if (IsViewWidget(widget))
        return true;
    return widget->parentWidget() && dynamic_cast<NSComboTextFieldCage*>(CageViewFromWidget(widget->parentWidget()));
}

// --- The combo box: an entry with a list of values ------------------------------------------------

// Read as the toolkit reads its own: named by its text (a reader finds its label by the label relation),
// with the list of values as its first child and the entry as its second, which has the keyboard
// whenever the combo box has it. Press and ShowMenu open the list, or close it.
class ComboFieldAccessible : public CoverableAccessible<QAccessibleWidget> {
public:
    explicit ComboFieldAccessible(QWidget* widget) : CoverableAccessible(widget, QAccessible::ComboBox) {}

    QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = CoverableAccessible::state();
        s.expandable = true;
        s.expanded = Combo()->view()->isVisible();
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Value)
            if (const QString current = Combo()->currentText(); !current.isEmpty())
                return current;
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return Combo()->lineEdit() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(Combo()->view());
        if (index == 1 && Combo()->lineEdit())
            return QAccessible::queryAccessibleInterface(Combo()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        QObject* object = child ? child->object() : nullptr;
        if (object && object == Combo()->view())
            return 0;
        if (object && object == Combo()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface* focusChild() const override { return Combo()->lineEdit() ? child(1) : nullptr; }
    QStringList actionNames() const override
    {
        return Covered() ? QStringList() : QStringList{showMenuAction(), pressAction()};
    }
    void doAction(const QString& name) override
    {
        if (Covered() || (name != showMenuAction() && name != pressAction()))
            return;
        if (Combo()->view()->isVisible())
            Combo()->hidePopup();
        else
            Combo()->showPopup();
    }
};

// --- The combo box's list of values ----------------------------------------------------------------

// The combo box of the layer whose list the view is, or null.
QComboBox* ComboOfList(const QWidget* view)
{
    for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* combo = qobject_cast<QComboBox*>(w))
            return IsViewWidget(combo) && combo->view() == view ? combo : nullptr;
    return nullptr;
}

// One value of a combo box's list, read as the toolkit reads an item of its own lists: named by its
// text, selected and focused as the list has it, selectable and focusable when it may be chosen. A
// reader's Toggle selects it in the list (or unselects it). Under a sheet over the combo box it is
// what the combo box is: disabled, neither focusable nor selectable, without actions, and a Toggle
// selects nothing until the sheet goes.
class ComboItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ComboItemAccessible(QAbstractItemView* view, int row) : m_view(view), m_row(row) {}

    QModelIndex Index() const
    {
        QAbstractItemModel* model = m_view ? m_view->model() : nullptr;
        QComboBox* combo = ComboOfList(m_view);
        return model && combo ? model->index(m_row, combo->modelColumn(), m_view->rootIndex()) : QModelIndex();
    }
    bool Covered() const
    {
        QComboBox* combo = ComboOfList(m_view);
        return !combo || CageIsUnderSheet(combo);
    }

    bool isValid() const override { return Index().isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        const QModelIndex index = Index();
        if (!index.isValid())
            return QString();
        if (t == QAccessible::Name) {
            const QString accessible = index.data(Qt::AccessibleTextRole).toString();
            return accessible.isEmpty() ? index.data(Qt::DisplayRole).toString() : accessible;
        }
        if (t == QAccessible::Description)
            return index.data(Qt::AccessibleDescriptionRole).toString();
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        const QModelIndex index = Index();
        if (!index.isValid())
            return QRect();
        const QRect local = m_view->visualRect(index);
        if (local.isNull())
            return local;
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const QModelIndex index = Index();
        if (!index.isValid())
            return s;
        const QRect shown(m_view->mapToGlobal(QPoint(0, 0)), m_view->size());
        s.invisible = !shown.intersects(rect());
        s.selected = m_view->selectionModel()->isSelected(index);
        s.focused = m_view->selectionModel()->currentIndex() == index;
        const Qt::ItemFlags flags = index.flags();
        if (flags & Qt::ItemIsSelectable) {
            s.selectable = true;
            s.focusable = true;
        }
        if (Covered()) {
            s.disabled = true;
            s.selectable = false;
            s.focusable = false;
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return Covered() ? QStringList() : QStringList{toggleAction()}; }
    void doAction(const QString& name) override
    {
        const QModelIndex index = Index();
        if (name != toggleAction() || Covered() || !index.isValid() ||
            m_view->selectionMode() == QAbstractItemView::NoSelection)
            return;
        QItemSelectionModel* selection = m_view->selectionModel();
        if (!selection->isSelected(index)) {
            if (m_view->selectionMode() == QAbstractItemView::SingleSelection)
                m_view->clearSelection();
            selection->select(index, QItemSelectionModel::Select);
        } else if (m_view->selectionMode() == QAbstractItemView::MultiSelection ||
                   m_view->selectionMode() == QAbstractItemView::ExtendedSelection ||
                   selection->selectedIndexes().size() > 1) {
            // The one selected value of a single-selection list stays selected, as a click leaves it.
            selection->select(index, QItemSelectionModel::Deselect);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return QStringList(); }

private:
    QPointer<QAbstractItemView> m_view;
    int m_row;
};

// The list of a combo box's values (shown in a window of its own while open), one item a value. It is
// covered with its combo box.
class ComboListAccessible : public CoverableAccessible<QAccessibleWidget> {
public:
    explicit ComboListAccessible(QWidget* widget) : CoverableAccessible(widget, QAccessible::List) {}
    ~ComboListAccessible() override
    {
        for (QAccessible::Id id : m_items)
            QAccessible::deleteAccessibleInterface(id);
    }

    QAbstractItemView* View() const { return static_cast<QAbstractItemView*>(widget()); }
    bool Covered() const override
    {
        QComboBox* combo = ComboOfList(widget());
        return !combo || CageIsUnderSheet(combo);
    }

    int childCount() const override
    {
        QAbstractItemModel* model = View()->model();
        return model ? model->rowCount(View()->rootIndex()) : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Each item's interface is made once and kept for the list's life, so that a reader's copy of
        // it stays the same object.
        if (static_cast<size_t>(index) >= m_items.size())
            m_items.resize(static_cast<size_t>(index) + 1, 0);
        QAccessible::Id& id = m_items[static_cast<size_t>(index)];
        if (!id)
            id = QAccessible::registerAccessibleInterface(new ComboItemAccessible(View(), index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (size_t i = 0; child && i < m_items.size(); ++i)
            if (m_items[i] && QAccessible::accessibleInterface(m_items[i]) == child)
                return static_cast<int>(i) < childCount() ? static_cast<int>(i) : -1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = View()->indexAt(View()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = View()->currentIndex();
        return View()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    mutable std::vector<QAccessible::Id> m_items;
};

// --- The scroll bar --------------------------------------------------------------------------------

// Its value is the knob's place in the toolkit's units, read and set as the toolkit's own: a set value
// moves the knob as a drag does.
class ScrollBarAccessible : public CoverableAccessible<QAccessibleWidget>, public QAccessibleValueInterface {
public:
    explicit ScrollBarAccessible(QWidget* widget) : CoverableAccessible(widget, QAccessible::ScrollBar) {}

    QScrollBar* Bar() const { return static_cast<QScrollBar*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? QString::number(Bar()->value()) : QAccessibleWidget::text(t);
    }
    // A reader's bridge offers Increase and Decrease on whatever has a value, and does them by setting
    // it: under a sheet the bar offers a reader no value to change, and its place is read as its text.
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return Covered() ? nullptr : static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QVariant currentValue() const override { return Bar()->value(); }
    void setCurrentValue(const QVariant& value) override
    {
        if (!Covered())
            Bar()->setValue(value.toInt());
    }
    QVariant maximumValue() const override { return Bar()->maximum(); }
    QVariant minimumValue() const override { return Bar()->minimum(); }
    QVariant minimumStepSize() const override { return Bar()->singleStep(); }
};

// --- The tab view: a bar of tabs over a stack of pages --------------------------------------------

// One tab of a tab view's bar, read as the toolkit reads its own: named by its title, focused when it
// is the selected one, and otherwise as its bar is (so disabled and unfocusable under a sheet with it).
// A press selects it.
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabAccessible(QTabBar* bar, int index) : m_bar(bar), m_index(index) {}

    bool Covered() const { return !m_bar || CageIsUnderSheet(m_bar); }

    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return m_bar ? QAccessible::queryAccessibleInterface(m_bar) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? StripMnemonic(m_bar->tabText(m_index)) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect local = m_bar->tabRect(m_index);
        return QRect(m_bar->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessibleInterface* bar = parent();
        QAccessible::State s = bar ? bar->state() : QAccessible::State();
        s.focused = isValid() && m_index == m_bar->currentIndex();
        s.invisible = !isValid() || !m_bar->isTabVisible(m_index) || s.invisible;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return Covered() ? QStringList() : QStringList{pressAction()}; }
    void doAction(const QString& name) override
    {
        if (!Covered() && isValid() && name == pressAction())
            m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return QStringList(); }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

// The bar of a tab view: its tabs first, then its own controls (the scroll arrows), named by the
// selected tab's title.
class TabBarAccessible : public CoverableAccessible<QAccessibleWidget> {
public:
    explicit TabBarAccessible(QWidget* widget) : CoverableAccessible(widget, QAccessible::PageTabList) {}
    ~TabBarAccessible() override
    {
        for (QAccessible::Id id : m_tabs)
            QAccessible::deleteAccessibleInterface(id);
    }

    QTabBar* Bar() const { return static_cast<QTabBar*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return StripMnemonic(Bar()->tabText(Bar()->currentIndex()));
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return Bar()->count() + QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0)
            return nullptr;
        if (index >= Bar()->count())
            return QAccessibleWidget::child(index - Bar()->count());
        // Each tab's interface is made once and kept for the bar's life, so that a reader's copy of it
        // stays the same object.
        if (static_cast<size_t>(index) >= m_tabs.size())
            m_tabs.resize(static_cast<size_t>(index) + 1, 0);
        QAccessible::Id& id = m_tabs[static_cast<size_t>(index)];
        if (!id)
            id = QAccessible::registerAccessibleInterface(new TabAccessible(Bar(), index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (size_t i = 0; child && i < m_tabs.size(); ++i)
            if (m_tabs[i] && QAccessible::accessibleInterface(m_tabs[i]) == child)
                return static_cast<int>(i) < Bar()->count() ? static_cast<int>(i) : -1;
        const int own = QAccessibleWidget::indexOfChild(child);
        return own < 0 ? -1 : own + Bar()->count();
    }
    QAccessibleInterface* focusChild() const override
    {
        return Bar()->hasFocus() && Bar()->currentIndex() >= 0 ? child(Bar()->currentIndex()) : nullptr;
    }

private:
    mutable std::vector<QAccessible::Id> m_tabs;
};

// Whether the widget is the bar of a tab view of the layer, or one of that bar's own controls.
bool IsTabBarOfView(const QWidget* widget)
{
    return qobject_cast<const QTabBar*>(widget) && IsViewWidget(widget->parentWidget()) &&
           qobject_cast<const QTabWidget*>(widget->parentWidget());
}
bool IsTabBarControl(const QWidget* widget)
{
    return qobject_cast<const QToolButton*>(widget) && widget->parentWidget() && IsTabBarOfView(widget->parentWidget());
}

// --- Menu items ------------------------------------------------------------------------------------

// The menu of the layer an item sits in, or null.
CageMenuWidget* MenuOfAction(const QAction* action)
{
    for (QObject* holder : action->associatedObjects())
        if (auto* menu = dynamic_cast<CageMenuWidget*>(holder))
            return menu;
    return nullptr;
}

// The menu that shows the item now: an open menu that holds it (the file chooser's own menu holds the
// application's quit item too), else the item's menu of the layer.
QMenu* MenuShowingAction(const QAction* action)
{
    for (QObject* holder : action->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(holder); menu && menu->isVisible())
            return menu;
    return MenuOfAction(action);
}

bool IsInABar(const QAction* action)
{
    const QObjectList holders = action->associatedObjects();
    return std::any_of(holders.begin(), holders.end(), [](QObject* holder) { return qobject_cast<QMenuBar*>(holder); });
}

// A menu's client says which of its items may be chosen when the menu is about to be shown (and before
// its key equivalents are matched); until then its items keep what they were last told, all enabled
// for a menu never shown. A reader reads and presses them without showing the menu: each question of
// a reader about a closed menu's items brings the menu up to date first, as its showing would.
void BringMenuUpToDate(CageMenuWidget* menu)
{
    // The client's answer may itself make a reader's events, whose filter asks again.
    static bool s_updating = false;
    if (!menu || menu->isVisible() || s_updating || !menu->m_owner)
        return;
    s_updating = true;
    NSMenuCage* owner = menu->m_owner;
    owner->AddReference(); // the client may drop the menu while it answers
    owner->PrepareToShow();
    owner->RemoveReference();
    s_updating = false;
}

// An item of a menu of the layer that sends a command (no submenu), as the toolkit describes its own:
// named by its title, focused while highlighted, checked when it is, pressed by a reader. Where it is,
// whether it shows and which menu holds it are said of the menu that shows it now (another open menu
// may hold the same item). What it says of being enabled is what its menu's client answers now. An item of a control's list (a pop-up
// button's) is, under a sheet, what its control is: disabled, without actions, and a press chooses
// nothing until the sheet goes.
class MenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit MenuItemAccessible(QAction* action) : m_action(action) {}

    CageMenuWidget* Menu() const { return m_action ? MenuOfAction(m_action) : nullptr; }
    bool Covered() const
    {
        CageMenuWidget* menu = Menu();
        return menu && menu->m_shownBy && CageIsUnderSheet(menu->m_shownBy);
    }
    // Whether a reader may choose the item now, its menu brought up to date first.
    bool Choosable() const
    {
        BringMenuUpToDate(Menu());
        return m_action && !m_action->isSeparator() && m_action->isEnabled() && !Covered();
    }

    bool isValid() const override { return m_action && Menu(); }
    QObject* object() const override { return m_action; }
    QMenu* Shown() const { return m_action && Menu() ? MenuShowingAction(m_action) : nullptr; }
    QAccessibleInterface* parent() const override
    {
        QMenu* menu = Shown();
        return menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!m_action)
            return QString();
        if (t == QAccessible::Name)
            return StripMnemonic(m_action->text());
        if (t == QAccessible::Accelerator) {
            // The key equivalent, else the key of the title's mnemonic.
            if (!m_action->shortcut().isEmpty())
                return m_action->shortcut().toString();
            const QString title = m_action->text();
            for (qsizetype i = 0; i + 1 < title.size(); ++i) {
                if (title[i] == QLatin1Char('&') && title[i + 1] != QLatin1Char('&'))
                    return QKeySequence(Qt::ALT).toString(QKeySequence::NativeText) + title[i + 1];
                if (title[i] == QLatin1Char('&'))
                    ++i;
            }
        }
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        QMenu* menu = Shown();
        if (!menu)
            return QRect();
        const QRect local = menu->actionGeometry(m_action);
        return QRect(menu->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override
    {
        return m_action && m_action->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const bool choosable = Choosable();
        QMenu* menu = Shown();
        if (!menu || !m_action) {
            s.invisible = true;
            return s;
        }
        s.invisible = !menu->testAttribute(Qt::WA_WState_Visible) || !m_action->isVisible();
        s.focused = menu->activeAction() == m_action;
        s.hotTracked = menu->style()->styleHint(QStyle::SH_Menu_MouseTracking, nullptr, menu) != 0;
        s.disabled = !choosable;
        s.checkable = m_action->isCheckable();
        s.checked = m_action->isChecked();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return Choosable() ? QStringList{pressAction()} : QStringList(); }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && Choosable())
            m_action->trigger();
    }
    QStringList keyBindingsForAction(const QString&) const override { return QStringList(); }

private:
    QPointer<QAction> m_action;
};

// --- The factory -----------------------------------------------------------------------------------

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    // Each object is asked for under every class name of its chain; answer once, for the most
    // derived Qt class the object is made of.
    if (!object || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    // An item of a menu of the layer that sends a command; an item that opens a submenu (a title of
    // the bar, which every window's bar holds) stays the toolkit's.
    if (auto* action = dynamic_cast<CageMenuAction*>(object))
        return !action->menu() && MenuOfAction(action) && !IsInABar(action) ? new MenuItemAccessible(action) : nullptr;
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (CageAccessibleWindowOfWidget(widget))
        return new WindowAccessible(widget);
    CageView* view = CageViewFromWidget(widget);
    if (!view && className == QLatin1String("QWidget") && CageAccessibleWindowOfWidget(widget->parentWidget()))
        return new DecorationAccessible(widget);
    // A reader handed the date field's entry by its events may not move the keyboard under a sheet either.
    if (IsDateFieldEntry(widget))
        return new CoverableAccessible<QAccessibleWidget>(widget, QAccessible::Client);
    if (auto* line = qobject_cast<QLineEdit*>(widget); line && IsFieldEntry(widget))
        return new FieldAccessible(widget, std::make_unique<LineFieldEntry>(line));
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget); plain && IsFieldEntry(widget))
        return new FieldAccessible(widget, std::make_unique<PlainFieldEntry>(plain));
    // The toolkit's controls the layer's views are made of, under the same rules as the layer's own.
    if (IsViewWidget(widget) && qobject_cast<QComboBox*>(widget))
        return new ComboFieldAccessible(widget);
    if (qobject_cast<QAbstractItemView*>(widget) && ComboOfList(widget))
        return new ComboListAccessible(widget);
    if (auto* date = qobject_cast<QDateTimeEdit*>(widget); date && IsViewWidget(widget))
        if (auto* entry = date->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly))
            return new DateFieldAccessible(date, entry);
    if (IsViewWidget(widget) && qobject_cast<QScrollBar*>(widget))
        return new ScrollBarAccessible(widget);
    if (IsViewWidget(widget) && qobject_cast<QTabWidget*>(widget))
        return new CoverableAccessible<QAccessibleWidget>(widget, QAccessible::Client);
    if (IsTabBarOfView(widget))
        return new TabBarAccessible(widget);
    if (IsTabBarControl(widget))
        return new ButtonAccessible(widget);
    if (!view)
        return nullptr;
    if (dynamic_cast<NSViewCustomControl*>(view))
        return new CustomControlAccessible(widget);
    if (auto* indicator = dynamic_cast<NSProgressIndicatorCage*>(view))
        return indicator->GetStyle() == NSProgressIndicatorCage::kStyleSpinning ? new SpinnerAccessible(widget) : nullptr;
    if (dynamic_cast<NSPopUpButtonCage*>(view))
        return new PopUpAccessible(widget);
    if (qobject_cast<QAbstractButton*>(widget))
        return new ButtonAccessible(widget);
    // A view of no Qt control of its own holds others.
    if (className == QLatin1String("QWidget"))
        return new ViewAccessible(widget);
    return nullptr;
}

// --- Tests ---------------------------------------------------------------------------------------

CXString ReaderRole(const QAccessibleInterface* iface)
{
    QAccessible::State s = iface->state();
    switch (iface->role()) {
    case QAccessible::Window: return "frame";
    case QAccessible::Dialog: return "dialog";
    case QAccessible::AlertMessage: return "alert";
    case QAccessible::StaticText: return "label";
    case QAccessible::EditableText: return s.passwordEdit ? "password text" : "text";
    case QAccessible::Button: return "push button";
    case QAccessible::CheckBox: return "check box";
    case QAccessible::ComboBox: return "combo box";
    case QAccessible::ProgressBar: return "progress bar";
    case QAccessible::Animation: return "animation";
    case QAccessible::Pane: return "panel";
    case QAccessible::Client: return "filler";
    case QAccessible::Graphic: return "image";
    case QAccessible::MenuBar: return "menu bar";
    case QAccessible::PopupMenu: return "menu";
    case QAccessible::MenuItem: return "menu item";
    case QAccessible::ScrollBar: return "scroll bar";
    case QAccessible::SpinBox: return "spin box";
    case QAccessible::PageTabList: return "page tab list";
    case QAccessible::PageTab: return "page tab";
    case QAccessible::Grouping: return "panel";
    case QAccessible::Separator: return "separator";
    case QAccessible::List: return "list";
    case QAccessible::ListItem: return "list item";
    default: return CXString(("role " + std::to_string(static_cast<int>(iface->role()))).c_str());
    }
}

// The actions a reader's bridge offers for the object: its own, and Increase and Decrease where it
// has a value (done by setting the value a step up or down).
QStringList ReaderActionNames(QAccessibleInterface* iface)
{
    QStringList names;
    if (QAccessibleActionInterface* actions = iface->actionInterface())
        names = actions->actionNames();
    if (iface->valueInterface())
        for (const QString& step : {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()})
            if (!names.contains(step))
                names << step;
    return names;
}

// Does the named action as a reader's bridge does it; false when the object does not offer it.
bool DoReaderAction(QAccessibleInterface* iface, const QString& name)
{
    if (!iface || !ReaderActionNames(iface).contains(name))
        return false;
    QAccessibleActionInterface* actions = iface->actionInterface();
    if (actions && actions->actionNames().contains(name)) {
        actions->doAction(name);
        return true;
    }
    QAccessibleValueInterface* value = iface->valueInterface();
    const double step = std::max(1.0, value->minimumStepSize().toDouble());
    const double current = value->currentValue().toDouble();
    value->setCurrentValue(name == QAccessibleActionInterface::increaseAction() ? current + step : current - step);
    return true;
}

CageAccessibleNode NodeOf(QAccessibleInterface* iface, int32_t depth)
{
    CageAccessibleNode node;
    node.depth = depth;
    node.role = ReaderRole(iface);
    node.name = FromQString(iface->text(QAccessible::Name));
    node.description = FromQString(iface->text(QAccessible::Description));
    node.value = FromQString(iface->text(QAccessible::Value));
    QAccessible::State s = iface->state();
    node.focused = s.focused;
    node.focusable = s.focusable;
    node.selectable = s.selectable;
    node.enabled = !s.disabled;
    node.editable = s.editable;
    node.readOnly = s.readOnly;
    node.busy = s.busy;
    node.isDefault = s.defaultButton;
    if (QAccessibleTextInterface* text = iface->textInterface()) {
        node.text = FromQString(text->text(0, text->characterCount()));
        node.caret = text->cursorPosition();
        if (text->selectionCount() > 0) {
            int start = 0, end = 0;
            text->selection(0, &start, &end);
            node.selectionStart = start;
            node.selectionEnd = end;
        }
    }
    if (QAccessibleValueInterface* value = iface->valueInterface())
        node.value = FromQString(value->currentValue().toString());
    QStringList labels;
    for (const auto& [by, relation] : iface->relations(QAccessible::Label)) {
        (void)relation;
        labels.append(by->text(QAccessible::Name));
    }
    node.labelledBy = FromQString(labels.join(QLatin1String(", ")));
    QStringList labelled;
    for (const auto& [control, relation] : iface->relations(QAccessible::Labelled))
        if (relation & QAccessible::Labelled)
            labelled.append(control->text(QAccessible::Name));
    node.labelFor = FromQString(labelled.join(QLatin1String(", ")));
    if (node.role == "combo box")
        if (QAccessibleInterface* list = iface->child(0))
            for (int i = 0; i < list->childCount(); ++i)
                if (QAccessibleInterface* item = list->child(i))
                    if (!item->text(QAccessible::Name).isEmpty())
                        node.items.push_back(FromQString(item->text(QAccessible::Name)));
    for (const QString& name : ReaderActionNames(iface))
        node.actions.push_back(FromQString(name));
    return node;
}

void Walk(QAccessibleInterface* iface, int32_t depth, std::vector<CageAccessibleNode>& nodes)
{
    if (!iface || !iface->isValid() || iface->state().invisible)
        return;
    nodes.push_back(NodeOf(iface, depth));
    // A combo box's menu is read as its items, not walked.
    if (iface->role() == QAccessible::ComboBox)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        Walk(iface->child(i), depth + 1, nodes);
}

// The control whose focus a reader is not told of yet (CageAccessibleHoldFocus): held from the moment it
// is named until its time is up or it loses the keyboard; a control that goes ends the hold with it.
QPointer<QObject> s_heldFocus;

// The events recorded for tests: the layer's own as it sends them, and the keyboard focus as Qt moves
// it (Qt sends a reader the focus event with the widget's focus-in; without a reader's bridge, as
// offscreen, it sends no events at all, so the focus-in is what can be seen).
bool s_recording = false;
std::vector<CageAccessibleEventRecord>& Events()
{
    static auto* s_events = new std::vector<CageAccessibleEventRecord>();
    return *s_events;
}

void Record(const char* kind, QObject* object)
{
    if (!s_recording)
        return;
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object))
        Events().push_back({kind, ReaderRole(iface), FromQString(iface->text(QAccessible::Name))});
}

class FocusRecorder : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Qt's focus-in as a popup closes gives the focus back to a widget that never lost Qt's focus:
        // it tells a reader nothing.
        if (event->type() == QEvent::FocusIn && object->isWidgetType() &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason && object != s_heldFocus)
            Record("focus", object);
        return false;
    }
};
FocusRecorder* s_focusRecorder = nullptr;

// --- What a reader hears ----------------------------------------------------------------------------

// Whether a reader finds the object: itself and its window shown, and not hidden from a reader (a
// window's decorations, a label that says nothing yet).
bool Showing(QAccessibleInterface* iface)
{
    if (!iface || !iface->isValid() || iface->state().invisible)
        return false;
    QObject* object = iface->object();
    return !object || !object->isWidgetType() || static_cast<QWidget*>(object)->isVisible();
}

// Events that change what the tree holds, which a reader's copy of it must follow whether or not the
// object shows (a hidden object's going is told by its own event, sent once it is hidden).
bool ChangesTheTree(QAccessible::Event type)
{
    switch (type) {
    case QAccessible::ObjectCreated:
    case QAccessible::ObjectDestroyed:
    case QAccessible::ObjectHide:
    case QAccessible::ObjectReorder:
    case QAccessible::ParentChanged:
    case QAccessible::TableModelChanged: return true;
    default: return false;
    }
}

// Between the widgets and a reader's bridge: a control the user cannot see (hidden, or in a window that
// is not shown) tells a reader nothing, whoever sends the event (the layer setting a name or a text,
// Qt's own controls setting their titles, texts, states while hidden), or a reader speaks of what is
// not there. Qt passes events on to the bridge only when no handler is installed: the passed event is
// sent again with the handler out of the way.
QAccessible::UpdateHandler s_passOn = nullptr;
void PassOn(QAccessibleEvent* event)
{
    if (s_passOn) {
        s_passOn(event);
        return;
    }
    QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(self);
}

// A widget taking the keyboard now: Qt tells a reader of a widget's focus only after the widget's
// focus-in has run, and a field's focus-in selects its text or moves its caret (one reached by Tab
// selects all it holds, even nothing). A reader told of the caret first (Orca) moves to the field
// without a word, and the focus event then finds it there already: the field is never announced, nor
// the page it stands on. While a widget takes the keyboard its caret and selection events are not
// passed on; the reader reads both from the field when it is told of its focus. The hold ends with a
// focus event, or when the toolkit's loop turns again (the focus in a window that is not active is
// told to no reader until the window is).
QPointer<QObject> s_takingFocus;

class FocusTakingWatcher : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            s_takingFocus = watched;
            QTimer::singleShot(0, this, [] { s_takingFocus = nullptr; });
        }
        // A held control that loses the keyboard (to a sheet, another control) was not heard there:
        // when it takes the keyboard back, a reader is told as of any control.
        if (event->type() == QEvent::FocusOut && watched == s_heldFocus)
            s_heldFocus = nullptr;
        return false;
    }
};

// Whether the event is the focus of the control whose focus is held from a reader.
bool IsHeldFocus(QAccessibleEvent* event, QAccessibleInterface* iface)
{
    if (event->type() != QAccessible::Focus || !s_heldFocus)
        return false;
    QObject* object = iface ? iface->object() : event->object();
    return object && object == s_heldFocus;
}

// Whether the event tells of the caret or the selection of a widget that is taking the keyboard.
bool IsCaretOfFocusBeingTaken(QAccessibleEvent* event, QAccessibleInterface* iface)
{
    if (event->type() == QAccessible::Focus)
        s_takingFocus = nullptr;
    if (!s_takingFocus || (event->type() != QAccessible::TextCaretMoved && event->type() != QAccessible::TextSelectionChanged))
        return false;
    QObject* object = iface ? iface->object() : event->object();
    return object && object == s_takingFocus;
}

// What a password field shows for the text: one mask character for each.
QString Masked(const QString& text) { return QString(text.size(), QChar(0x25CF)); }

void FilterForReader(QAccessibleEvent* event)
{
    QAccessibleInterface* iface = event->accessibleInterface();
    if (!ChangesTheTree(event->type()) && !Showing(iface))
        return;
    if (IsCaretOfFocusBeingTaken(event, iface) || IsHeldFocus(event, iface))
        return;
    // A password field's typed text goes to a reader (and every other client of the accessibility
    // bus) as it is shown, masked: Qt's field sends it in clear.
    if (iface && iface->state().passwordEdit) {
        switch (event->type()) {
        case QAccessible::TextInserted: {
            auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
            QAccessibleTextInsertEvent masked(iface, inserted->changePosition(), Masked(inserted->textInserted()));
            PassOn(&masked);
            return;
        }
        case QAccessible::TextRemoved: {
            auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
            QAccessibleTextRemoveEvent masked(iface, removed->changePosition(), Masked(removed->textRemoved()));
            PassOn(&masked);
            return;
        }
        case QAccessible::TextUpdated: {
            auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
            QAccessibleTextUpdateEvent masked(iface, updated->changePosition(), Masked(updated->textRemoved()),
                                              Masked(updated->textInserted()));
            PassOn(&masked);
            return;
        }
        default: break;
        }
    }
    PassOn(event);
}

void Send(QObject* object, QAccessible::Event type)
{
    if (!Showing(QAccessible::queryAccessibleInterface(object)))
        return;
    Record(type == QAccessible::NameChanged ? "name-changed" : type == QAccessible::Focus ? "focus" : "description-changed", object);
    QAccessibleEvent event(object, type);
    QAccessible::updateAccessibility(&event);
}

// A menu that opens (the bar's, a pop-up button's list) takes a reader's focus to its items, but not the
// keyboard's: the control keeps Qt's focus, so when the last menu closes nothing tells a reader it is
// back there. Once no menu is open any more, the focused control is announced again.
class MenuCloseAnnouncer : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide && qobject_cast<QMenu*>(watched)) {
            QTimer::singleShot(0, this, [] {
                if (QApplication::activePopupWidget())
                    return;
                if (QWidget* focus = QApplication::focusWidget())
                    Send(focus, QAccessible::Focus);
            });
        }
        return false;
    }
};

} // namespace

void CageAccessibleInstall()
{
    static bool s_installed = false;
    if (s_installed)
        return;
    s_installed = true;
    QAccessible::installFactory(&Factory);
    s_passOn = QAccessible::installUpdateHandler(&FilterForReader);
    if (QCoreApplication* application = QCoreApplication::instance()) {
        auto* announcer = new MenuCloseAnnouncer();
        announcer->setParent(application);
        application->installEventFilter(announcer);
        auto* watcher = new FocusTakingWatcher();
        watcher->setParent(application);
        application->installEventFilter(watcher);
    }
}

void CageAccessibleRenewInterfaces(QWidget* widget)
{
    QList<QWidget*> widgets = widget->findChildren<QWidget*>();
    widgets.prepend(widget);
    for (QWidget* made : widgets)
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void CageAccessibleSetLabel(CageView* control, CageView* label)
{
    QWidget* controlWidget = CageViewGetWidget(control);
    if (!controlWidget)
        return;
    ForgetDeadLabels();
    if (QWidget* labelWidget = CageViewGetWidget(label)) {
        Labels()[controlWidget] = labelWidget;
        ApplyLabel(controlWidget, labelWidget);
    } else {
        Labels().erase(controlWidget);
        controlWidget->setAccessibleName(QString());
    }
}

void CageAccessibleSetName(CageView* control, const CXString& name)
{
    QWidget* widget = CageViewGetWidget(control);
    if (!widget || widget->accessibleName() == ToQString(name))
        return;
    // Qt's controls read their accessible name first and tell readers of its change themselves.
    widget->setAccessibleName(ToQString(name));
    if (Showing(QAccessible::queryAccessibleInterface(widget)))
        Record("name-changed", widget);
}

void CageAccessibleSetDescription(CageView* control, const CXString& description)
{
    QWidget* widget = CageViewGetWidget(control);
    if (!widget || widget->accessibleDescription() == ToQString(description))
        return;
    // Qt tells readers of the change itself.
    widget->setAccessibleDescription(ToQString(description));
}

void CageAccessibleNotifyTextChanged(CageView* view)
{
    QWidget* widget = CageViewGetWidget(view);
    if (!widget)
        return;
    for (QWidget* control : ControlsLabelledBy(widget))
        ApplyLabel(control, widget);
    // A hidden label's news is for nobody; it is read as it is once shown.
    if (!widget->isVisible())
        return;
    Send(widget, QAccessible::NameChanged);
    Send(widget, QAccessible::DescriptionChanged);
    // The whole text was replaced: a reader that watches it reads it anew.
    Record("text-changed", widget);
    QAccessibleTextUpdateEvent update(widget, 0, QString(), ToQString(DescriptionOf(widget).text));
    QAccessible::updateAccessibility(&update);
    // A pane is named by what it says: the one the text stands in is renamed with it, so that a reader
    // that keeps the names it was told reads the page anew when it comes onto it.
    for (QWidget* w = widget->parentWidget(); w && !CageAccessibleWindowOfWidget(w); w = w->parentWidget()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (iface && iface->role() == QAccessible::Pane) {
            Send(w, QAccessible::NameChanged);
            Send(w, QAccessible::DescriptionChanged);
            break;
        }
    }
}

void CageAccessibleHoldFocus(CageView* view, int64_t milliseconds)
{
    static uint64_t s_holds = 0;
    const uint64_t hold = ++s_holds;
    QWidget* widget = CageViewGetWidget(view);
    s_heldFocus = widget;
    if (!widget || milliseconds > std::numeric_limits<int>::max())
        return;
    // Told when the time is up, unless the hold ended before (or a later one took its place): the timer
    // goes with the widget.
    QPointer<QWidget> held(widget);
    QTimer::singleShot(static_cast<int>(std::max<int64_t>(milliseconds, 0)), widget, [held, hold] {
        if (!held || s_heldFocus != held || s_holds != hold)
            return;
        s_heldFocus = nullptr;
        if (held->hasFocus())
            Send(held, QAccessible::Focus);
    });
}

bool CageAccessibleIsFocusHeld(CageView* view)
{
    QWidget* widget = CageViewGetWidget(view);
    return widget && s_heldFocus == widget;
}

void CageAccessibleNotifyDescriptionChanged(NSWindowCage* window)
{
    QWidget* widget = CageAccessibleWidgetOfWindow(window);
    QWidget* focus = widget ? widget->focusWidget() : nullptr;
    if (focus && focus != widget && CageWindowWidgetOf(focus) == widget && focus->hasFocus())
        Send(focus, QAccessible::Focus);
}

std::vector<CageAccessibleNode> CageAccessibleTreeForTesting(NSWindowCage* window)
{
    std::vector<CageAccessibleNode> nodes;
    if (window)
        Walk(QAccessible::queryAccessibleInterface(CageAccessibleWidgetOfWindow(window)), 0, nodes);
    return nodes;
}

CageAccessibleNode CageAccessibleFocusForTesting(NSWindowCage* key)
{
    // The window's focus (an offscreen window need not be the platform's active one).
    QWidget* window = CageAccessibleWidgetOfWindow(key);
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window ? window->focusWidget() : nullptr;
    QAccessibleInterface* iface = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
    if (iface && iface->focusChild())
        iface = iface->focusChild();
    return iface ? NodeOf(iface, 0) : CageAccessibleNode();
}

bool CageAccessibleSetTextForTesting(CageView* view, const CXString& text)
{
    QWidget* widget = CageViewGetWidget(view);
    QAccessibleInterface* iface = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    // A combo box is edited through its entry, the child that offers the text.
    for (int i = 0; iface && !iface->editableTextInterface() && !iface->textInterface() && i < iface->childCount(); ++i)
        if (QAccessibleInterface* child = iface->child(i); child && child->textInterface())
            iface = child;
    QAccessibleEditableTextInterface* editable = iface ? iface->editableTextInterface() : nullptr;
    if (!editable)
        return false;
    QAccessibleTextInterface* current = iface->textInterface();
    editable->replaceText(0, current ? current->characterCount() : 0, ToQString(text));
    return true;
}

bool CageAccessibleIsOfferedForTesting(CageView* view)
{
    QWidget* widget = CageViewGetWidget(view);
    QAccessibleInterface* iface = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    QAccessibleInterface* parent = iface ? iface->parent() : nullptr;
    if (!parent)
        return false;
    for (int i = 0; i < parent->childCount(); ++i)
        if (QAccessibleInterface* child = parent->child(i); child && child->object() == widget)
            return parent->indexOfChild(child) == i;
    return false;
}

bool CageAccessiblePressForTesting(CageView* view)
{
    return CageAccessibleDoActionForTesting(view, CXString(QAccessibleActionInterface::pressAction().toUtf8().constData()));
}

namespace {

QAccessibleInterface* InterfaceOfView(CageView* view)
{
    QWidget* widget = CageViewGetWidget(view);
    return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}

// Does the named action of the interface, when it offers it.
bool DoAction(QAccessibleInterface* iface, const QString& name) { return DoReaderAction(iface, name); }

// The object reached from the view's interface by the children's indexes, one a level.
QAccessibleInterface* PartOfView(CageView* view, const std::vector<int32_t>& path)
{
    QAccessibleInterface* iface = InterfaceOfView(view);
    for (int32_t index : path)
        iface = iface && index >= 0 && index < iface->childCount() ? iface->child(index) : nullptr;
    return iface;
}

} // namespace

CageAccessibleNode CageAccessibleNodeForTesting(CageView* view) { return CageAccessibleNodeForTesting(view, {}); }

CageAccessibleNode CageAccessibleNodeForTesting(CageView* view, const std::vector<int32_t>& path)
{
    QAccessibleInterface* iface = PartOfView(view, path);
    return iface ? NodeOf(iface, 0) : CageAccessibleNode();
}

bool CageAccessibleDoActionForTesting(CageView* view, const CXString& action)
{
    return CageAccessibleDoActionForTesting(view, {}, action);
}

bool CageAccessibleDoActionForTesting(CageView* view, const std::vector<int32_t>& path, const CXString& action)
{
    return DoAction(PartOfView(view, path), ToQString(action));
}

bool CageAccessiblePressItemForTesting(CageView* view, int32_t index)
{
    QAccessibleInterface* iface = InterfaceOfView(view);
    QAccessibleInterface* list = iface && iface->childCount() > 0 ? iface->child(0) : nullptr;
    QAccessibleInterface* item = list && index >= 0 && index < list->childCount() ? list->child(index) : nullptr;
    return DoAction(item, QAccessibleActionInterface::pressAction());
}

bool CageAccessibleSetValueForTesting(CageView* view, double value)
{
    QAccessibleInterface* iface = InterfaceOfView(view);
    QAccessibleValueInterface* values = iface ? iface->valueInterface() : nullptr;
    if (!values)
        return false;
    values->setCurrentValue(value);
    return true;
}

void CageAccessibleStartRecordingForTesting()
{
    Events().clear();
    s_recording = true;
    if (!s_focusRecorder) {
        s_focusRecorder = new FocusRecorder();
        QApplication::instance()->installEventFilter(s_focusRecorder);
    }
}

std::vector<CageAccessibleEventRecord> CageAccessibleTakeEventsForTesting()
{
    std::vector<CageAccessibleEventRecord> events;
    events.swap(Events());
    return events;
}

void CageAccessibleStopRecordingForTesting()
{
    delete s_focusRecorder; // a deleted filter is no longer asked
    s_focusRecorder = nullptr;
    s_recording = false;
    Events().clear();
}

CageAccessibleNode CageAccessibleNodeOfInterfaceForTesting(QAccessibleInterface* iface)
{
    return iface ? NodeOf(iface, 0) : CageAccessibleNode();
}

bool CageAccessibleDoActionOfInterfaceForTesting(QAccessibleInterface* iface, const QString& action)
{
    return DoReaderAction(iface, action);
}
