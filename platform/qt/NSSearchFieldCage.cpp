/*
 * Wraps a QLineEdit as a search field and turns its signals into calls on the owning view. Typing
 * and Return go from the widget through CageSearchFieldAccess to FireAction; a choice in the popup
 * menu goes the same way to the original menu item, found by its index in m_menuItems. The widget
 * holds the copied QMenu while the field holds references to the items behind it, so both are
 * replaced together through ReleaseMenuItems. Handlers may change or end the field while they run,
 * so whatever is being called is held by a reference of its own.
 */
#include "platform/qt/NSSearchFieldCage.h"

#include "concurrency/CXSelectorObjectiveCHost.h"
#include "platform/qt/CageQString_qt.h"
#include "platform/qt/CageView_qt.h"
#include "platform/qt/NSMenuCage.h"
#include "platform/qt/NSMenuItemCage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>

// Lets the widget's lambdas reach the field's private members. Both calls take the widget's
// m_owner as it is at that moment; a null owner fails the dynamic_cast and nothing happens.
class CageSearchFieldAccess {
public:
    static void Fire(CageView* view)
    {
        if (auto* field = dynamic_cast<NSSearchFieldCage*>(view))
            field->FireAction();
    }
    static void Choose(CageView* view, size_t index)
    {
        auto* field = dynamic_cast<NSSearchFieldCage*>(view);
        // The copied menu is deleted late, so one of its actions can still arrive after the items
        // were released; the bounds check then drops it.
        if (!field || index >= field->m_menuItems.size())
            return;
        // The item may go with its menu while it acts; hold it for the call.
        NSMenuItemCage* item = field->m_menuItems[index];
        item->AddReference();
        (void)item->SendActionMessage();
        item->RemoveReference();
    }
};

namespace {

class SearchWidget : public CageWidget<QLineEdit> {
public:
    using CageWidget<QLineEdit>::CageWidget;

    QAction* m_searchIcon = nullptr;
    // The copy of the menu template; the field owns it.
    QMenu* m_menu = nullptr;
};

SearchWidget* Search(const CageView* view) { return static_cast<SearchWidget*>(CageViewGetWidget(view)); }

} // namespace

NSSearchFieldCage::NSSearchFieldCage(CageViewPrivate* priv) : CageView(priv) {}

NSSearchFieldCage* NSSearchFieldCage::Create(const CageFrame& frame)
{
    auto* widget = new SearchWidget(CageViewCreationParentWidget());
    auto* field = new NSSearchFieldCage(new CageViewPrivate(widget, widget));
    widget->setClearButtonEnabled(true);
    widget->m_searchIcon = widget->addAction(widget->style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                             QLineEdit::LeadingPosition);
    QObject::connect(widget->m_searchIcon, &QAction::triggered, widget, [widget]() {
        // The menu is looked up at each click, so a template set after Create is found. Without a
        // menu, or with an empty one, the icon does nothing.
        if (widget->m_menu && !widget->m_menu->isEmpty())
            widget->m_menu->popup(widget->mapToGlobal(QPoint(0, widget->height())));
    });
    // textEdited: the user's edits only; Return commits the search.
    auto fire = [widget]() {
        CageNativeCallbackScope scope(widget);
        CageSearchFieldAccess::Fire(widget->m_owner);
    };
    QObject::connect(widget, &QLineEdit::textEdited, widget, fire);
    QObject::connect(widget, &QLineEdit::returnPressed, widget, fire);
    field->SetFrame(frame);
    return field;
}

NSSearchFieldCage::~NSSearchFieldCage()
{
    // Both steps give back references the field took. ReleaseMenuItems also uses the widget, so it
    // runs here, before the base class is torn down.
    SetAction(nullptr);
    ReleaseMenuItems();
}

CXString NSSearchFieldCage::GetStringValue() const { return FromQString(Search(this)->text()); }

void NSSearchFieldCage::SetStringValue(const CXString& text) { Search(this)->setText(ToQString(text)); }

void NSSearchFieldCage::SetPlaceholderString(const CXString& text) { Search(this)->setPlaceholderText(ToQString(text)); }

CXString NSSearchFieldCage::GetPlaceholderString() const { return FromQString(Search(this)->placeholderText()); }

void NSSearchFieldCage::SetAction(CXSelectorObjectiveC* action)
{
    // The new action is retained before the old one is released: setting the same action again
    // takes its count from 1 to 2 and back to 1, where the other order would pass through 0.
    if (action)
        action->AddReference();
    if (m_action)
        m_action->RemoveReference();
    m_action = action;
}

void NSSearchFieldCage::FireAction()
{
    // The handler may replace the action or end the field: hold the action for the call.
    CXSelectorObjectiveC* action = m_action;
    if (!action)
        return;
    action->AddReference();
    action->FireSelector();
    action->RemoveReference();
}

void NSSearchFieldCage::ReleaseMenuItems()
{
    for (NSMenuItemCage* item : m_menuItems)
        item->RemoveReference();
    m_menuItems.clear();
    SearchWidget* widget = Search(this);
    if (widget && widget->m_menu) {
        // Not deleted at once, because this can run from a handler started by one of the menu's
        // own actions, with Qt still inside it.
        widget->m_menu->deleteLater();
        widget->m_menu = nullptr;
    }
}

void NSSearchFieldCage::SetSearchMenuTemplate(NSMenuCage* menu)
{
    // The old items go first, so the indices captured below start again from 0, and a null menu
    // leaves the field with none.
    ReleaseMenuItems();
    if (!menu)
        return;
    SearchWidget* widget = Search(this);
    auto* copy = new QMenu(widget);
    for (int32_t i = 0; i < menu->CountItems(); ++i) {
        NSMenuItemCage* item = menu->ItemAtIndex(i);
        if (!item)
            continue;
        if (item->IsSeparator()) {
            copy->addSeparator();
            continue;
        }
        item->AddReference();
        // The index counts stored items only, not separators. For "A", separator, "B", the action
        // of "B" captures 1 although it is the third entry of the copy.
        const size_t index = m_menuItems.size();
        m_menuItems.push_back(item);
        QAction* action = copy->addAction(ToQString(item->GetTitle()));
        action->setEnabled(item->IsEnabled());
        // Any state other than 0 shows as a tick, and Qt shows a tick only on a checkable action.
        if (item->GetState() != 0) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        QObject::connect(action, &QAction::triggered, widget, [widget, index]() {
            CageNativeCallbackScope scope(widget);
            CageSearchFieldAccess::Choose(widget->m_owner, index);
        });
    }
    widget->m_menu = copy;
}

void NSSearchFieldCage::SelectTextLater()
{
    SearchWidget* widget = Search(this);
    // The widget is the timer's context, so the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, widget, [widget]() {
        // The view may have died meanwhile; its widget then only waits for deletion.
        CageView* view = widget->m_owner;
        if (!view)
            return;
        CageNativeCallbackScope scope(widget);
        (void)view->MakeFirstResponder();
        // Selects after the focus has moved, so that the focus change cannot disturb the
        // selection.
        widget->selectAll();
    });
}

void NSSearchFieldCage::SetEnabled(bool enabled) { Search(this)->setEnabled(enabled); }

bool NSSearchFieldCage::IsEnabled() const { return Search(this)->isEnabled(); }

std::vector<CXString> NSSearchFieldCage::GetSearchMenuTitlesForTesting() const
{
    std::vector<CXString> titles;
    if (QMenu* menu = Search(this)->m_menu) {
        for (QAction* action : menu->actions())
            titles.push_back(action->isSeparator() ? CXString("-") : FromQString(action->text()));
    }
    return titles;
}

void NSSearchFieldCage::ChooseSearchMenuItemForTesting(int32_t index)
{
    QMenu* menu = Search(this)->m_menu;
    if (!menu || index < 0 || index >= menu->actions().size())
        return;
    QAction* action = menu->actions()[index];
    if (!action->isSeparator())
        action->trigger();
}

void NSSearchFieldCage::TypeTextForTesting(const CXString& text)
{
    // The whole text travels in a single key press, so a five-letter word counts as one edit and
    // fires the action once.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, ToQString(text));
    QCoreApplication::sendEvent(Search(this), &press);
}
