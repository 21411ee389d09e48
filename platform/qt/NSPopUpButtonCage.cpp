#include "platform/qt/NSPopUpButtonCage.h"

#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QPushButton>

namespace {
QMenu* QtMenuOf(const NSPopUpButtonCage* owner)
{
    NSMenuCage* menu = owner->GetMenu();
    return menu ? menu->GetPrivate()->menu : nullptr;
}
} // namespace

class PopUpButtonWidget : public CageWidget<QPushButton> {
public:
    using CageWidget<QPushButton>::CageWidget;

    NSPopUpButtonCage* Owner() const { return static_cast<NSPopUpButtonCage*>(m_owner); }

    // The menu opens on the selected item, highlighted: Return keeps it, Up and Down move from it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        NSPopUpButtonCage* owner = Owner();
        if (!menu || !owner || event->type() != QEvent::Show)
            return false;
        const int32_t selected = owner->GetIndexOfSelectedItem();
        if (selected >= 0 && selected < menu->actions().size())
            menu->setActiveAction(menu->actions().at(selected));
        return false;
    }

    // The open list is at least as wide as the button it opens from, as a choice box's list is: the
    // menu alone would be as narrow as its longest item.
    void FitMenuWidth()
    {
        if (QMenu* list = menu())
            list->setMinimumWidth(width());
    }

    // An item of the menu is about to send its action, however it was chosen (a click or a key in the
    // open menu, Up and Down on the closed button, a screen reader's press on the item): it becomes the
    // selection first, so whoever hears of the choice reads it, and an open menu closes, as after a click.
    void WillSendAction(QMenu* menu, QAction* chosen)
    {
        NSPopUpButtonCage* owner = Owner();
        const qsizetype index = menu->actions().indexOf(chosen);
        if (!owner || index < 0 || chosen->isSeparator() || chosen->menu())
            return;
        owner->SelectItemAtIndex(static_cast<int32_t>(index));
        if (menu->isVisible())
            menu->close();
    }

    // The item a step away from the selected one that the user can choose (enabled, no separator, no
    // submenu), or -1 when there is none that way.
    int32_t StepFromSelected(int32_t step) const
    {
        NSPopUpButtonCage* owner = Owner();
        QMenu* menu = owner ? QtMenuOf(owner) : nullptr;
        if (!menu)
            return -1;
        const QList<QAction*> actions = menu->actions();
        int32_t index = owner->GetIndexOfSelectedItem();
        if (index < 0)
            index = step > 0 ? -1 : static_cast<int32_t>(actions.size());
        for (index += step; index >= 0 && index < actions.size(); index += step) {
            QAction* action = actions.at(index);
            if (action->isEnabled() && action->isVisible() && !action->isSeparator() && !action->menu())
                return index;
        }
        return -1;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        CageWidget<QPushButton>::resizeEvent(event);
        FitMenuWidth();
    }

    // Up and Down on the closed button change the choice, as in a combo box: the next item is chosen as
    // if picked from the menu (its action is sent). At either end the choice stays. Other keys are the
    // button's (Space opens the menu, Tab moves on).
    void keyPressEvent(QKeyEvent* event) override
    {
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        const int key = event->key();
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && modifiers == Qt::NoModifier && Owner() &&
            QtMenuOf(Owner())) {
            event->accept();
            const int32_t next = StepFromSelected(key == Qt::Key_Down ? 1 : -1);
            if (next >= 0)
                Owner()->ChooseItem(next);
            return;
        }
        CageWidget<QPushButton>::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        NSPopUpButtonCage* owner = Owner();
        if (event->button() == Qt::LeftButton) {
            if (!owner) {
                event->accept();
                return;
            }
            if (owner->m_pressFilter) {
                std::function<bool()> filter = owner->m_pressFilter;
                if (!filter() || !Owner()) {
                    event->accept();
                    return;
                }
                owner = Owner();
            }
            if (owner->m_pressReachedButtonForTesting) {
                // A test's press: the menu would open and run its own loop here.
                owner->m_pressReachedButtonForTesting = false;
                event->accept();
                return;
            }
        }
        QPushButton::mousePressEvent(event);
    }
};

namespace {

PopUpButtonWidget* Widget(const CageView* view) { return static_cast<PopUpButtonWidget*>(CageViewGetWidget(view)); }

CageMenuWidget* QtMenu(const NSMenuCage* menu) { return menu ? menu->GetPrivate()->menu : nullptr; }

} // namespace

NSPopUpButtonCage::NSPopUpButtonCage(CageViewPrivate* priv) : CageView(priv) {}

NSPopUpButtonCage* NSPopUpButtonCage::Create(const CageFrame& frame)
{
    auto* widget = new PopUpButtonWidget(CageViewCreationParentWidget());
    auto* button = new NSPopUpButtonCage(new CageViewPrivate(widget, widget));
    button->SetFrame(frame);
    return button;
}

NSPopUpButtonCage::~NSPopUpButtonCage() { SetMenu(nullptr); }

void NSPopUpButtonCage::SetMenu(NSMenuCage* menu)
{
    if (menu == m_menu)
        return;
    PopUpButtonWidget* widget = Widget(this);
    if (CageMenuWidget* old = QtMenu(m_menu)) {
        old->removeEventFilter(widget);
        old->m_willSendAction = nullptr;
        old->m_shownBy = nullptr;
        old->setMinimumWidth(0);
    }
    if (menu)
        menu->AddReference();
    NSMenuCage* old = m_menu;
    m_menu = menu;
    widget->setMenu(QtMenu(menu));
    if (CageMenuWidget* added = QtMenu(menu)) {
        added->installEventFilter(widget);
        // Through a guarded pointer: the menu may outlive the button.
        QPointer<PopUpButtonWidget> button(widget);
        added->m_willSendAction = [button, added](QAction* chosen) {
            if (button)
                button->WillSendAction(added, chosen);
        };
        added->m_shownBy = widget;
        widget->FitMenuWidth();
    }
    if (old)
        old->RemoveReference();
}

void NSPopUpButtonCage::SelectItemAtIndex(int32_t index)
{
    QMenu* menu = QtMenu(m_menu);
    m_selectedIndex = menu && index >= 0 && index < menu->actions().size() ? index : -1;
    SynchronizeTitleAndSelectedItem();
}

int32_t NSPopUpButtonCage::GetIndexOfSelectedItem() const
{
    // Items removed since the selection was made take it with them.
    QMenu* menu = QtMenu(m_menu);
    if (!menu || m_selectedIndex >= menu->actions().size())
        return -1;
    return m_selectedIndex;
}

void NSPopUpButtonCage::SynchronizeTitleAndSelectedItem()
{
    QMenu* menu = QtMenu(m_menu);
    int32_t index = GetIndexOfSelectedItem();
    Widget(this)->setText(menu && index >= 0 ? menu->actions().at(index)->text() : QString());
}

CXString NSPopUpButtonCage::GetTitle() const { return CXString(Widget(this)->text().toUtf8().constData()); }

void NSPopUpButtonCage::SetPressFilter(std::function<bool()> filter) { m_pressFilter = std::move(filter); }

void NSPopUpButtonCage::SetEnabled(bool enabled) { Widget(this)->setEnabled(enabled); }

bool NSPopUpButtonCage::IsEnabled() const { return Widget(this)->isEnabled(); }

void NSPopUpButtonCage::ChooseItem(int32_t index)
{
    QMenu* menu = QtMenu(m_menu);
    if (!menu || index < 0 || index >= menu->actions().size())
        return;
    QAction* action = menu->actions().at(index);
    PopUpButtonWidget* widget = Widget(this);
    CageNativeCallbackScope scope(widget);
    SelectItemAtIndex(index);
    action->trigger();
}

void NSPopUpButtonCage::ChooseItemForTesting(int32_t index) { ChooseItem(index); }

void NSPopUpButtonCage::TypeKeyForTesting(Key key, const std::function<void(int32_t)>& whileOpen)
{
    PopUpButtonWidget* widget = Widget(this);
    QPointer<QMenu> menu = QtMenu(m_menu);
    if (whileOpen) {
        // Runs inside the open menu's own loop, then closes it unchosen.
        QTimer::singleShot(0, widget, [menu, whileOpen]() {
            int32_t highlighted = -2;
            if (menu && menu->isVisible()) {
                QAction* active = menu->activeAction();
                highlighted = active ? static_cast<int32_t>(menu->actions().indexOf(active)) : -1;
                menu->close();
            }
            whileOpen(highlighted);
        });
    }
    const int qtKey = key == kKeyUp ? Qt::Key_Up : key == kKeyDown ? Qt::Key_Down : Qt::Key_Space;
    QPointer<QWidget> alive(widget);
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, qtKey == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QCoreApplication::sendEvent(widget, &press);
    if (!alive)
        return;
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, qtKey == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QCoreApplication::sendEvent(widget, &release);
}

bool NSPopUpButtonCage::PressForTesting()
{
    PopUpButtonWidget* widget = Widget(this);
    m_pressReachedButtonForTesting = true;
    QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, local, widget->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    auto* self = static_cast<NSPopUpButtonCage*>(CageViewFromWidget(widget));
    if (!self)
        return false;
    // The flag is cleared when the press got through to the button.
    bool reached = !self->m_pressReachedButtonForTesting;
    self->m_pressReachedButtonForTesting = false;
    return reached;
}
