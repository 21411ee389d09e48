#include "platform/qt/NSPopUpButtonCage.h"

#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QPushButton>

class PopUpButtonWidget : public CageWidget<QPushButton> {
public:
    using CageWidget<QPushButton>::CageWidget;

    NSPopUpButtonCage* Owner() const { return static_cast<NSPopUpButtonCage*>(m_owner); }

    // Selects the item the user is about to choose in the open menu, before the menu sends its action.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        NSPopUpButtonCage* owner = Owner();
        if (!menu || !owner)
            return false;
        QAction* chosen = nullptr;
        if (event->type() == QEvent::MouseButtonRelease)
            chosen = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::KeyPress) {
            int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
                chosen = menu->activeAction();
        }
        if (chosen && chosen->isEnabled() && !chosen->isSeparator() && !chosen->menu())
            owner->SelectItemAtIndex(static_cast<int32_t>(menu->actions().indexOf(chosen)));
        return false;
    }

protected:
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

QMenu* QtMenu(const NSMenuCage* menu) { return menu ? menu->GetPrivate()->menu : nullptr; }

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
    if (QMenu* old = QtMenu(m_menu))
        old->removeEventFilter(widget);
    if (menu)
        menu->AddReference();
    NSMenuCage* old = m_menu;
    m_menu = menu;
    widget->setMenu(QtMenu(menu));
    if (QMenu* added = QtMenu(menu))
        added->installEventFilter(widget);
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

void NSPopUpButtonCage::ChooseItemForTesting(int32_t index)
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
