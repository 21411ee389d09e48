#include "platform/qt/NSMenuCage.h"

#include "platform/qt/CageMenuBar_qt.h"
#include "platform/qt/CageMenu_qt.h"
#include "platform/qt/CageQString_qt.h"
#include "platform/qt/CageTrackingLoop.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

int32_t s_menuCallbackDepth = 0;
NSMenuCage* s_mainMenu = nullptr;
NSMenuCage* s_servicesMenu = nullptr;

NSMenuCage::PopUpRunner& TestPopUpRunner()
{
    static NSMenuCage::PopUpRunner runner;
    return runner;
}

std::vector<QPointer<QMenuBar>>& MenuBars()
{
    static auto* bars = new std::vector<QPointer<QMenuBar>>();
    return *bars;
}

// Shows the main menu's items in one bar, in its order.
void SyncMenuBar(QMenuBar* bar)
{
    for (QAction* action : bar->actions())
        bar->removeAction(action);
    if (s_mainMenu)
        bar->addActions(s_mainMenu->GetPrivate()->menu->actions());
}

void SyncMenuBars()
{
    auto& bars = MenuBars();
    std::erase_if(bars, [](const QPointer<QMenuBar>& bar) { return bar.isNull(); });
    for (const QPointer<QMenuBar>& bar : bars)
        SyncMenuBar(bar.data());
}

void MainMenuChanged(const NSMenuCage* menu)
{
    if (menu == s_mainMenu)
        SyncMenuBars();
    CageMenuRefreshMnemonics();
}

// The index of the character that becomes the item's mnemonic: the first letter or digit not taken
// by an earlier item, the starts of words first (as people guess them: "Select &All"); -1 when every
// one is taken.
qsizetype ChooseMnemonic(const QString& title, std::vector<QChar>& taken)
{
    auto free = [&](qsizetype i) {
        const QChar c = title.at(i).toLower();
        return c.isLetterOrNumber() && std::find(taken.begin(), taken.end(), c) == taken.end();
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (qsizetype i = 0; i < title.size(); ++i) {
            const bool wordStart = i == 0 || !title.at(i - 1).isLetterOrNumber();
            if ((pass == 1 || wordStart) && free(i)) {
                taken.push_back(title.at(i).toLower());
                return i;
            }
        }
    }
    return -1;
}

void AssignMnemonics(NSMenuCage* menu, int depth)
{
    if (!menu || depth > 16)
        return;
    std::vector<QChar> taken;
    for (NSMenuItemCage* item : menu->GetPrivate()->items) {
        if (item->IsSeparator())
            continue;
        NSMenuItemCagePrivate& d = *item->GetPrivate();
        const QString text = CageMenuMnemonicText(d.title, ChooseMnemonic(d.title, taken));
        if (d.action->text() != text)
            d.action->setText(text);
        AssignMnemonics(item->GetSubmenu(), depth + 1);
    }
}

// Opens the first menu of the window's bar, as F10 does on the Linux desktops: the bar of the main
// menu, or a bar of the window's own (the folder chooser's).
bool OpenFirstMenuOfBar(QWidget* window)
{
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        if (bar->window() != window || !bar->isVisible())
            continue;
        for (QAction* action : bar->actions()) {
            if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
                bar->setActiveAction(action);
                return true;
            }
        }
    }
    return false;
}

// The shown bar whose menu this is (the menu one of the bar's own titles opens), or null for any other
// menu (a submenu, a pop-up button's list, a context menu).
QMenuBar* BarOfMenu(const QMenu* menu)
{
    for (QObject* holder : menu->menuAction()->associatedObjects())
        if (auto* bar = qobject_cast<QMenuBar*>(holder); bar && bar->isVisible())
            return bar;
    return nullptr;
}

// Escape in a menu of the bar closes it and leaves the bar: the keyboard is where it was before the
// menu opened (F10, Alt and a letter, a click), on the control that had it, its focus still drawn.
// Qt would close the menu and keep the bar in its keyboard mode instead, with the focus taken to the
// bar, nothing drawn there, until a second Escape.
bool CloseMenuOfBar(QMenu* menu)
{
    QMenuBar* bar = BarOfMenu(menu);
    if (!bar)
        return false;
    QPointer<QMenuBar> guard(bar);
    menu->hide();
    if (guard && guard->hasFocus()) {
        // The bar was already in its keyboard mode (Alt alone): its own Escape gives the focus back.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(guard.data(), &escape);
    }
    if (guard)
        guard->setActiveAction(nullptr);
    return true;
}

// Brings the menus of the bar that hold an item for the key up to date before Qt matches shortcuts
// (the platform does the same before it matches key equivalents), so that an item enabled since its
// menu was last shown answers its key now.
void UpdateMenusForKey(NSMenuCage* menu, const QKeySequence& key, std::vector<NSMenuCage*>& updated, int depth)
{
    if (!menu || depth > 16)
        return;
    bool matches = false;
    // Copied and held: an update may rebuild the items, or take menus out of the bar.
    std::vector<NSMenuItemCage*> items = menu->GetPrivate()->items;
    for (NSMenuItemCage* item : items)
        item->AddReference();
    for (NSMenuItemCage* item : items) {
        if (NSMenuCage* submenu = item->GetSubmenu())
            UpdateMenusForKey(submenu, key, updated, depth + 1);
        else if (!item->IsSeparator() && item->GetPrivate()->action->shortcut() == key)
            matches = true;
    }
    for (NSMenuItemCage* item : items)
        item->RemoveReference();
    if (matches && std::find(updated.begin(), updated.end(), menu) == updated.end()) {
        updated.push_back(menu);
        menu->PrepareToShow();
    }
}

class CageMenuKeyFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && s_mainMenu) {
            auto* key = static_cast<QKeyEvent*>(event);
            auto* widget = qobject_cast<QWidget*>(watched);
            if (key->key() == Qt::Key_F10 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && widget &&
                !QApplication::activePopupWidget() && OpenFirstMenuOfBar(widget->window()))
                return true;
            if (key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
                if (auto* menu = qobject_cast<QMenu*>(watched); menu && CloseMenuOfBar(menu))
                    return true;
        }
        if (event->type() == QEvent::ShortcutOverride && s_mainMenu) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Qt offers the same override event to each widget up the focus chain: update once.
            if (key != m_lastEvent || key->timestamp() != m_lastTimestamp) {
                m_lastEvent = key;
                m_lastTimestamp = key->timestamp();
                if (key->key() && key->key() != Qt::Key_unknown && !IsModifierKey(key->key())) {
                    QKeySequence sequence(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
                    std::vector<NSMenuCage*> updated;
                    NSMenuCage* main = s_mainMenu;
                    main->AddReference();
                    UpdateMenusForKey(main, sequence, updated, 0);
                    main->RemoveReference();
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static bool IsModifierKey(int key)
    {
        return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta ||
               key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
    }

    const QKeyEvent* m_lastEvent = nullptr;
    quint64 m_lastTimestamp = 0;
};

void InstallKeyFilter()
{
    // The application's child: null again once the application is gone.
    static QPointer<CageMenuKeyFilter> filter;
    if (filter || !QCoreApplication::instance())
        return;
    filter = new CageMenuKeyFilter();
    filter->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace

// --- Mnemonics ---

QString CageMenuMnemonicText(const QString& title, qsizetype mnemonicIndex)
{
    QString text;
    text.reserve(title.size() + 2);
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (i == mnemonicIndex)
            text += QLatin1Char('&');
        text += title.at(i);
        if (title.at(i) == QLatin1Char('&'))
            text += QLatin1Char('&');
    }
    return text;
}

QString CageMenuFirstMnemonicText(const QString& title)
{
    std::vector<QChar> taken;
    return CageMenuMnemonicText(title, ChooseMnemonic(title, taken));
}

void CageMenuRefreshMnemonics() { AssignMnemonics(s_mainMenu, 0); }

// --- Callback scope ---

CageMenuCallbackScope::CageMenuCallbackScope() { ++s_menuCallbackDepth; }

CageMenuCallbackScope::~CageMenuCallbackScope() { --s_menuCallbackDepth; }

bool CageMenuCallbackScope::IsInCallback() { return s_menuCallbackDepth > 0; }

void CageMenuDeleteQtObject(QObject* object)
{
    if (!object)
        return;
    auto* menu = qobject_cast<QMenu*>(object);
    if (CageMenuCallbackScope::IsInCallback() || (menu && menu->isVisible())) {
        if (menu)
            menu->hide();
        object->deleteLater();
    } else {
        delete object;
    }
}

// --- NSMenuCage ---

NSMenuCage::NSMenuCage(const CXString& title) : m_private(new NSMenuCagePrivate())
{
    m_private->menu = new CageMenuWidget();
    m_private->menu->m_owner = this;
    m_private->menu->setTitle(ToQString(title));
    CageMenuWidget* menu = m_private->menu;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu]() {
        // Null once the menu has died and its widget only waits for deletion.
        if (NSMenuCage* owner = menu->m_owner)
            owner->PrepareToShow();
    });
}

NSMenuCage::~NSMenuCage()
{
    UnlinkFromObject();
    RemoveAllItems();
    m_private->menu->m_owner = nullptr;
    CageMenuDeleteQtObject(m_private->menu);
    delete m_private;
}

void NSMenuCage::Unreferenced()
{
    delete this;
}

NSMenuCage* NSMenuCage::Create(const CXString& title)
{
    return new NSMenuCage(title);
}

void NSMenuCage::SetClient(NSMenuCageClient* client) { m_private->client = client; }

NSMenuCageClient* NSMenuCage::GetClient() const { return m_private->client; }

void NSMenuCage::UnlinkFromObject()
{
    NSMenuCageClient* client = m_private->client;
    m_private->client = nullptr;
    // Items reach the framework menu they were made for; cut the links that lead to the dead one.
    for (NSMenuItemCage* item : m_private->items)
        if (client && item->GetParentMenu() == client)
            item->UnlinkFromMenu();
}

void NSMenuCage::SetTitle(const CXString& title) { m_private->menu->setTitle(ToQString(title)); }

CXString NSMenuCage::GetTitle() const { return FromQString(m_private->menu->title()); }

void NSMenuCage::AddItem(NSMenuItemCage* item) { InsertItem(item, CountItems()); }

void NSMenuCage::InsertItem(NSMenuItemCage* item, int32_t index)
{
    if (!item)
        return;
    auto& items = m_private->items;
    index = std::clamp<int32_t>(index, 0, static_cast<int32_t>(items.size()));
    item->AddReference();
    QAction* before = index < static_cast<int32_t>(items.size()) ? items[index]->GetPrivate()->action : nullptr;
    m_private->menu->insertAction(before, item->GetPrivate()->action);
    items.insert(items.begin() + index, item);
    MainMenuChanged(this);
}

void NSMenuCage::RemoveItemAtIndex(int32_t index)
{
    auto& items = m_private->items;
    if (index < 0 || index >= static_cast<int32_t>(items.size()))
        return;
    NSMenuItemCage* item = items[index];
    items.erase(items.begin() + index);
    m_private->menu->removeAction(item->GetPrivate()->action);
    MainMenuChanged(this);
    item->RemoveReference();
}

void NSMenuCage::RemoveAllItems()
{
    std::vector<NSMenuItemCage*> items;
    items.swap(m_private->items);
    for (NSMenuItemCage* item : items)
        m_private->menu->removeAction(item->GetPrivate()->action);
    if (!items.empty())
        MainMenuChanged(this);
    for (NSMenuItemCage* item : items)
        item->RemoveReference();
}

int32_t NSMenuCage::CountItems() const { return static_cast<int32_t>(m_private->items.size()); }

NSMenuItemCage* NSMenuCage::ItemAtIndex(int32_t index) const
{
    if (index < 0 || index >= CountItems())
        return nullptr;
    return m_private->items[index];
}

int32_t NSMenuCage::IndexOfItemWithTitle(const CXString& title) const
{
    for (int32_t i = 0; i < CountItems(); ++i)
        if (m_private->items[i]->GetTitle() == title)
            return i;
    return -1;
}

int32_t NSMenuCage::IndexOfItemWithSubmenu(const NSMenuCage* submenu) const
{
    for (int32_t i = 0; i < CountItems(); ++i)
        if (submenu && m_private->items[i]->GetSubmenu() == submenu)
            return i;
    return -1;
}

void NSMenuCage::PopUp(const Vector2i& screenPoint)
{
    // The menu may lose its last other reference while it is shown.
    AddReference();
    {
        CageMenuCallbackScope scope;
        CageTrackingLoop::Scope tracking;
        if (const PopUpRunner& runner = TestPopUpRunner())
            runner(*this, screenPoint);
        else if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            m_private->menu->exec(QPoint(screenPoint.x, screenPoint.y));
    }
    RemoveReference();
}

void NSMenuCage::SetPopUpRunnerForTesting(PopUpRunner runner) { TestPopUpRunner() = std::move(runner); }

void NSMenuCage::PrepareToShow()
{
    CageMenuCallbackScope scope;
    if (NSMenuCageClient* client = m_private->client)
        client->MenuNeedsUpdate();
}

void NSMenuCage::SetMainMenu(NSMenuCage* menu)
{
    if (menu == s_mainMenu)
        return;
    if (menu)
        menu->AddReference();
    NSMenuCage* old = s_mainMenu;
    s_mainMenu = menu;
    SyncMenuBars();
    CageMenuRefreshMnemonics();
    if (menu)
        InstallKeyFilter();
    if (old)
        old->RemoveReference();
}

NSMenuCage* NSMenuCage::GetMainMenu() { return s_mainMenu; }

void NSMenuCage::SetServicesMenu(NSMenuCage* menu)
{
    if (menu == s_servicesMenu)
        return;
    if (menu)
        menu->AddReference();
    NSMenuCage* old = s_servicesMenu;
    s_servicesMenu = menu;
    if (old)
        old->RemoveReference();
}

NSMenuCage* NSMenuCage::GetServicesMenu() { return s_servicesMenu; }

static CXString& ApplicationDisplayName()
{
    static auto* s_name = new CXString();
    return *s_name;
}

void NSMenuCage::SetApplicationDisplayName(const CXString& name) { ApplicationDisplayName() = name; }

CXString NSMenuCage::GetProcessName()
{
    if (!ApplicationDisplayName().IsEmpty())
        return ApplicationDisplayName();
    if (QCoreApplication::instance()) {
        QString name = QCoreApplication::applicationName();
        if (!name.isEmpty())
            return FromQString(name);
    }
    return CXString(program_invocation_short_name);
}

// --- Menu bars ---

QMenuBar* CageMenuBarCreate(QWidget* parent)
{
    auto* bar = new QMenuBar(parent);
    // A window's bar is always its own, never the desktop's global menu (whose items would not reach
    // our actions the same way on every desktop).
    bar->setNativeMenuBar(false);
    MenuBars().push_back(QPointer<QMenuBar>(bar));
    SyncMenuBar(bar);
    return bar;
}
