#include "platform/qt/NSButtonCageCheckbox.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QCheckBox>

namespace {

// The press filter runs before QCheckBox sees the press; the box's view may die inside it.
class CheckboxWidget : public CageWidget<QCheckBox> {
public:
    using CageWidget<QCheckBox>::CageWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            auto* owner = static_cast<NSButtonCageCheckbox*>(m_owner);
            if (!owner || !m_filter || !m_filter()) {
                event->accept();
                return;
            }
        }
        QCheckBox::mousePressEvent(event);
    }

public:
    // Set by the view; answers false to drop the press (and true when the view has no filter).
    std::function<bool()> m_filter;
};

CheckboxWidget* Box(const CageView* view) { return static_cast<CheckboxWidget*>(CageViewGetWidget(view)); }

} // namespace

NSButtonCageCheckbox::NSButtonCageCheckbox(CageViewPrivate* priv) : CageView(priv) {}

NSButtonCageCheckbox* NSButtonCageCheckbox::Create(const CageFrame& frame)
{
    auto* widget = new CheckboxWidget(CageViewCreationParentWidget());
    auto* box = new NSButtonCageCheckbox(new CageViewPrivate(widget, widget));
    widget->m_filter = [widget]() {
        auto* owner = static_cast<NSButtonCageCheckbox*>(widget->m_owner);
        if (!owner)
            return false;
        if (!owner->m_pressFilter)
            return true;
        std::function<bool()> filter = owner->m_pressFilter;
        return filter();
    };
    // clicked comes after QCheckBox has turned the state over.
    QObject::connect(widget, &QAbstractButton::clicked, widget, [widget]() {
        CageNativeCallbackScope scope(widget);
        if (auto* owner = static_cast<NSButtonCageCheckbox*>(widget->m_owner))
            owner->FireAction();
    });
    box->SetFrame(frame);
    return box;
}

NSButtonCageCheckbox::~NSButtonCageCheckbox() { SetAction(nullptr); }

void NSButtonCageCheckbox::SetTitle(const CXString& title)
{
    Box(this)->setText(QString::fromUtf8(title.GetCString(), static_cast<qsizetype>(title.GetLength())));
}

CXString NSButtonCageCheckbox::GetTitle() const { return CXString(Box(this)->text().toUtf8().constData()); }

void NSButtonCageCheckbox::SetState(State state)
{
    CheckboxWidget* box = Box(this);
    if (state == kMixed) {
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
        return;
    }
    box->setCheckState(state == kOn ? Qt::Checked : Qt::Unchecked);
    // A user's click goes between on and off only, as the platform's check box does.
    box->setTristate(false);
}

NSButtonCageCheckbox::State NSButtonCageCheckbox::GetState() const
{
    switch (Box(this)->checkState()) {
    case Qt::Checked:
        return kOn;
    case Qt::PartiallyChecked:
        return kMixed;
    default:
        return kOff;
    }
}

void NSButtonCageCheckbox::SetAction(CXSelectorObjectiveC* action)
{
    if (action)
        action->AddReference();
    if (m_action)
        m_action->RemoveReference();
    m_action = action;
}

void NSButtonCageCheckbox::SetPressFilter(std::function<bool()> filter) { m_pressFilter = std::move(filter); }

void NSButtonCageCheckbox::SetEnabled(bool enabled) { Box(this)->setEnabled(enabled); }

bool NSButtonCageCheckbox::IsEnabled() const { return Box(this)->isEnabled(); }

void NSButtonCageCheckbox::FireAction()
{
    if (CXSelectorObjectiveC* action = m_action)
        action->FireSelector();
}

void NSButtonCageCheckbox::ClickWithMouseForTesting()
{
    CheckboxWidget* box = Box(this);
    // Inside the indicator, which every style puts at the left edge.
    QPointF local(4, box->height() / 2.0);
    QPointF global = box->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &press);
    if (!CageViewFromWidget(box))
        return;
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &release);
}
