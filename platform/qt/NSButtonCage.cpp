#include "platform/qt/NSButtonCage.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageKeyViewLoop_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtWidgets/QPushButton>

namespace {

using ButtonWidget = CageWidget<QPushButton>;

ButtonWidget* Button(const CageView* view) { return static_cast<ButtonWidget*>(CageViewGetWidget(view)); }

// Clicks the program itself makes (PerformClick) now, and states it sets (SetState); main thread only.
int s_programClicks = 0;
int s_programStates = 0;

void SetCheckedQuietly(ButtonWidget* widget, bool checked)
{
    ++s_programStates;
    widget->setChecked(checked);
    --s_programStates;
}

} // namespace

NSButtonCage::NSButtonCage(CageViewPrivate* priv) : CageView(priv) {}

NSButtonCage* NSButtonCage::Create(const CageFrame& frame)
{
    auto* widget = new ButtonWidget(CageViewCreationParentWidget());
    auto* button = new NSButtonCage(new CageViewPrivate(widget, widget));
    // The button is reached through the widget's access part, which outlives the view when the view dies
    // inside its click; the connection goes with the widget.
    QObject::connect(widget, &QAbstractButton::clicked, widget, [widget]() {
        // A toggling button tells of its change of state (below), which each click makes.
        if (widget->isCheckable())
            return;
        // A sheet over the button's window keeps the mouse and the keys from it; a reader's press
        // (which the button's accessible interface makes a click) is kept from it the same way here.
        if (s_programClicks == 0 && CageIsUnderSheet(widget))
            return;
        CageNativeCallbackScope scope(widget);
        if (auto* owner = static_cast<NSButtonCage*>(widget->m_owner))
            owner->FireAction();
    });
    // A toggling button fires on each change of its state that SetState did not make: a click, Space,
    // PerformClick, or a reader's Toggle (which changes the state without any click). Under a sheet a
    // change from outside the program is undone.
    QObject::connect(widget, &QAbstractButton::toggled, widget, [widget](bool checked) {
        if (s_programStates > 0 || !widget->isCheckable())
            return;
        if (s_programClicks == 0 && CageIsUnderSheet(widget)) {
            SetCheckedQuietly(widget, !checked);
            return;
        }
        CageNativeCallbackScope scope(widget);
        if (auto* owner = static_cast<NSButtonCage*>(widget->m_owner))
            owner->FireAction();
    });
    button->SetFrame(frame);
    button->MakePushButtonExtras();
    return button;
}

NSButtonCage::~NSButtonCage() { SetAction(nullptr); }

void NSButtonCage::SetTitle(const CXString& title) { Button(this)->setText(QString::fromUtf8(title.GetCString())); }

CXString NSButtonCage::GetTitle() const { return CXString(Button(this)->text().toUtf8().constData()); }

void NSButtonCage::SetToggles(bool toggles) { Button(this)->setCheckable(toggles); }

bool NSButtonCage::GetToggles() const { return Button(this)->isCheckable(); }

void NSButtonCage::SetState(int32_t state) { SetCheckedQuietly(Button(this), state != 0); }

int32_t NSButtonCage::GetState() const { return Button(this)->isChecked() ? 1 : 0; }

void NSButtonCage::SetAction(CXSelectorObjectiveC* action)
{
    if (action)
        action->AddReference();
    if (m_action)
        m_action->RemoveReference();
    m_action = action;
}

void NSButtonCage::PerformClick()
{
    ++s_programClicks;
    Button(this)->click(); // may end this button
    --s_programClicks;
}

void NSButtonCage::SetEnabled(bool enabled) { Button(this)->setEnabled(enabled); }

bool NSButtonCage::IsEnabled() const { return Button(this)->isEnabled(); }

void NSButtonCage::FireAction()
{
    // The action object keeps itself alive while it fires; this button may not survive it.
    if (CXSelectorObjectiveC* action = m_action)
        action->FireSelector();
}
