#include "platform/qt/NSComboTextFieldCage.h"

#include "platform/qt/CageCommandLineEdit_qt.h"
#include "platform/qt/CageQString_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QComboBox>

namespace {

// The combo box gets the keys its entry ignored. It would hand the command keys back to the entry
// (which would ask its client a second time); those go on to the parents instead, as the platform's
// unanswered commands do. The arrows stay the combo box's: they move through the list.
class ComboWidget : public CageWidget<QComboBox> {
public:
    using CageWidget<QComboBox>::CageWidget;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            event->ignore();
            return;
        default:
            QComboBox::keyPressEvent(event);
        }
    }
};

NSComboTextFieldCage* ComboView(const QObject* widget)
{
    return dynamic_cast<NSComboTextFieldCage*>(CageViewFromWidget(widget));
}

// The combo box's entry. Its events count as the combo view's own (first responder, native callback
// depth, current event), since the view is the combo box as a whole.
class ComboLineEdit : public CageCommandLineEdit {
public:
    using CageCommandLineEdit::CageCommandLineEdit;

protected:
    NSTextFieldCageClient* CommandClient() const override
    {
        NSComboTextFieldCage* view = ComboView(parentWidget());
        return view ? view->GetClient() : nullptr;
    }
    bool CommandViewAlive() const override { return ComboView(parentWidget()) != nullptr; }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::DeferredDelete)
            return CageCommandLineEdit::event(event);
        auto* access = dynamic_cast<CageViewWidgetAccess*>(parentWidget());
        if (!access)
            return CageCommandLineEdit::event(event);
        return access->DeliverEvent(this, event, [this](QEvent* e) { return CageCommandLineEdit::event(e); });
    }
};

ComboWidget* Combo(const CageView* view) { return static_cast<ComboWidget*>(CageViewGetWidget(view)); }

} // namespace

NSComboTextFieldCage::NSComboTextFieldCage(CageViewPrivate* priv) : CageView(priv) {}

NSComboTextFieldCage* NSComboTextFieldCage::Create(const CageFrame& frame)
{
    auto* widget = new ComboWidget(CageViewCreationParentWidget());
    auto* combo = new NSComboTextFieldCage(new CageViewPrivate(widget, widget));
    widget->setEditable(true);
    widget->setInsertPolicy(QComboBox::NoInsert);
    auto* entry = new ComboLineEdit(widget);
    widget->setLineEdit(entry);
    // No completion: the platform's combo box does not complete unless asked to.
    widget->setCompleter(nullptr);
    // textEdited: the user's edits only; a picked value or program text arrives through setEditText.
    QObject::connect(entry, &QLineEdit::textEdited, widget, [widget]() {
        CageNativeCallbackScope scope(widget);
        if (NSComboTextFieldCage* view = ComboView(widget))
            if (NSComboTextFieldCageClient* client = view->GetClient())
                client->TextFieldTextDidChange();
    });
    // activated: a value the user picked (from the list, or with the arrows), never the program's.
    QObject::connect(widget, &QComboBox::activated, widget, [widget](int) {
        CageNativeCallbackScope scope(widget);
        if (NSComboTextFieldCage* view = ComboView(widget))
            if (NSComboTextFieldCageClient* client = view->GetClient())
                client->ComboSelectionDidChange();
    });
    combo->SetFrame(frame);
    return combo;
}

NSComboTextFieldCage::~NSComboTextFieldCage() { m_client = nullptr; }

CXString NSComboTextFieldCage::GetStringValue() const { return FromQString(Combo(this)->currentText()); }

void NSComboTextFieldCage::SetStringValue(const CXString& text) { Combo(this)->setEditText(ToQString(text)); }

void NSComboTextFieldCage::RemoveAllItems()
{
    // Clearing the list would clear the entry too; the text is not the list's.
    ComboWidget* combo = Combo(this);
    const QString text = combo->currentText();
    combo->clear();
    combo->setEditText(text);
}

void NSComboTextFieldCage::AddItem(const CXString& text)
{
    ComboWidget* combo = Combo(this);
    const QString current = combo->currentText();
    combo->addItem(ToQString(text));
    // The first item added would become the current one and replace the entry's text.
    combo->setCurrentIndex(-1);
    combo->setEditText(current);
}

int32_t NSComboTextFieldCage::CountItems() const { return static_cast<int32_t>(Combo(this)->count()); }

CXString NSComboTextFieldCage::GetItem(int32_t index) const { return FromQString(Combo(this)->itemText(index)); }

void NSComboTextFieldCage::CageCommitPendingChanges()
{
    if (m_client)
        m_client->TextFieldCommitChanges();
}

void NSComboTextFieldCage::SetEnabled(bool enabled) { Combo(this)->setEnabled(enabled); }

bool NSComboTextFieldCage::IsEnabled() const { return Combo(this)->isEnabled(); }

bool NSComboTextFieldCage::TypeKeyForTesting(NSTextFieldCage::TestKey key, const CXString& text)
{
    static const int kQtKeys[] = {0, Qt::Key_Return, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Up, Qt::Key_Down,
                                  Qt::Key_Escape};
    ComboWidget* combo = Combo(this);
    Qt::KeyboardModifiers modifiers = key == NSTextFieldCage::kTestKeyBacktab ? Qt::ShiftModifier : Qt::NoModifier;
    QKeyEvent press(QEvent::KeyPress, kQtKeys[key], modifiers, ToQString(text));
    // Qt hands an ignored key from the entry on to the combo box, as a real key press would travel.
    QCoreApplication::sendEvent(combo->lineEdit(), &press);
    if (!press.isAccepted() && CageViewFromWidget(combo)) {
        press.accept();
        QCoreApplication::sendEvent(combo, &press);
    }
    return press.isAccepted();
}

void NSComboTextFieldCage::PlayWindowActivationForTesting(bool active)
{
    QEvent event(active ? QEvent::WindowActivate : QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(Combo(this)->lineEdit(), &event);
}
