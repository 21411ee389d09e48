#include "platform/qt/NSButtonCageCheckbox.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageKeyViewLoop_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QCheckBox>

namespace {

// The box's widget: the press filter runs before QCheckBox sees the press (the box's view may die inside
// it), and the state the program knows is kept beside Qt's.
class CheckboxWidget : public CageWidget<QCheckBox> {
public:
    using CageWidget<QCheckBox>::CageWidget;

    // The state the program set or the box last reported: a change away from it that the program did
    // not make is the user's, whoever made it.
    Qt::CheckState m_knownState = Qt::Unchecked;
    // True while the program sets the state (no news for anyone).
    bool m_settingState = false;

    void SetStateQuietly(Qt::CheckState state)
    {
        const bool was = m_settingState;
        m_settingState = true;
        setCheckState(state);
        m_settingState = was;
        m_knownState = state;
    }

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

    // A user's click goes between on and off only, as the platform's check box does: a mixed box turns
    // on, and no click makes a box mixed.
    void nextCheckState() override { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }

public:
    // Set by the view; answers false to drop the press (and true when the view has no filter).
    std::function<bool()> m_filter;
};

CheckboxWidget* Box(const CageView* view) { return static_cast<CheckboxWidget*>(CageViewGetWidget(view)); }

// A change of the box's state, however it came: a click or Space (Qt turns the state over, then reports
// the click), a reader's Toggle or Press over the accessibility interface, any other client of the
// widget. The program's own SetState is no news; every other change is the user's and fires the action
// once, after the state has changed, as a click does. Nothing under a sheet is changed from outside the
// program: such a change is undone at once and tells nobody. Answers whether the change is news.
bool FollowStateChange(CheckboxWidget* widget)
{
    if (widget->m_settingState)
        return false;
    const Qt::CheckState state = widget->checkState();
    if (state == widget->m_knownState)
        return false;
    if (CageIsUnderSheet(widget)) {
        widget->SetStateQuietly(widget->m_knownState);
        return false;
    }
    widget->m_knownState = state;
    return true;
}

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
    // The state, not the click: a reader's Toggle changes it without any click.
    auto follow = [widget]() {
        if (!FollowStateChange(widget))
            return;
        CageNativeCallbackScope scope(widget);
        if (auto* owner = static_cast<NSButtonCageCheckbox*>(widget->m_owner))
            owner->FireAction();
    };
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    QObject::connect(widget, &QCheckBox::checkStateChanged, widget, follow);
#else
    QObject::connect(widget, &QCheckBox::stateChanged, widget, follow);
#endif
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
    Box(this)->SetStateQuietly(state == kMixed ? Qt::PartiallyChecked : state == kOn ? Qt::Checked : Qt::Unchecked);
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
