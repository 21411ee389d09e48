#include "platform/qt/NSMenuItemCage.h"

#include "platform/qt/CXPlatformImage_qt.h"
#include "platform/qt/CageKeyboard_qt.h"
#include "platform/qt/CageMenu_qt.h"

#include <QtGui/QIcon>
#include <QtGui/QKeySequence>
#include <QtGui/QPixmap>

namespace {

// The Qt key of a key-equivalent character: Qt numbers the keys of printable Latin-1 characters by
// their upper-case code.
int QtKeyOfCharacter(const CXString& text)
{
    QString s = QString::fromUtf8(text.GetCString(), static_cast<qsizetype>(text.GetLength()));
    if (s.isEmpty())
        return 0;
    return s.at(0).toUpper().unicode();
}

void ApplyShortcut(NSMenuItemCagePrivate& d)
{
    int key = QtKeyOfCharacter(d.keyEquivalent);
    if (!key) {
        d.action->setShortcut(QKeySequence());
        return;
    }
    // Without a mask of its own a key equivalent needs the command key alone.
    KeyboardModifiers mask = d.hasModifierMask ? d.modifierMask : KeyboardModifiers(KeyboardModifiers::kCommand);
    d.action->setShortcut(QKeySequence(QKeyCombination(CageModifiersToQt(mask), static_cast<Qt::Key>(key))));
}

}  // namespace

NSMenuItemCage::NSMenuItemCage() : m_private(new NSMenuItemCagePrivate())
{
    m_private->action = new CageMenuAction();
    m_private->action->m_owner = this;
    // Menus in a bar are shared by every window: the key equivalent works wherever the bar is.
    m_private->action->setShortcutContext(Qt::WindowShortcut);
    // Through the action's owner, which is cleared when the item dies: the action may outlive it
    // (deleted later from inside a callback).
    CageMenuAction* action = m_private->action;
    QObject::connect(action, &QAction::triggered, action, [action]() {
        NSMenuItemCage* item = action->m_owner;
        if (!item)
            return;
        CageMenuCallbackScope scope;
        for (QObject* holder : action->associatedObjects())
            if (auto* menu = dynamic_cast<CageMenuWidget*>(holder); menu && menu->m_willSendAction) {
                std::function<void(QAction*)> willSend = menu->m_willSendAction;
                willSend(action);
            }
        item = action->m_owner; // the item may have died on the way
        if (!item)
            return;
        if (NSMenuCageClient* menu = item->m_private->parentMenu)
            menu->SendActionMessage(item->m_private->menuItemIndex);
    });
}

NSMenuItemCage::~NSMenuItemCage()
{
    SetSubmenu(nullptr);
    m_private->action->m_owner = nullptr;
    CageMenuDeleteQtObject(m_private->action);
    delete m_private;
}

void NSMenuItemCage::Unreferenced()
{
    delete this;
}

NSMenuItemCage* NSMenuItemCage::Create(const CXString& title, const CXString& keyEquivalent, NSMenuCageClient* menu,
                                       int32_t itemIndexPlusOne)
{
    auto* item = new NSMenuItemCage();
    NSMenuItemCagePrivate& d = *item->m_private;
    d.parentMenu = menu;
    d.menuItemIndex = itemIndexPlusOne;
    d.keyEquivalent = keyEquivalent;
    item->SetTitle(title);
    ApplyShortcut(d);
    return item;
}

NSMenuItemCage* NSMenuItemCage::CreateSeparator()
{
    auto* item = new NSMenuItemCage();
    item->m_private->action->setSeparator(true);
    return item;
}

bool NSMenuItemCage::IsSeparator() const { return m_private->action->isSeparator(); }

void NSMenuItemCage::SetTitle(const CXString& title)
{
    // '&' marks a mnemonic in Qt; a title shows as written. The menus of the bar add their mnemonics.
    m_private->title = QString::fromUtf8(title.GetCString(), static_cast<qsizetype>(title.GetLength()));
    m_private->action->setText(CageMenuMnemonicText(m_private->title, -1));
    CageMenuRefreshMnemonics();
}

CXString NSMenuItemCage::GetTitle() const
{
    QByteArray utf8 = m_private->title.toUtf8();
    return CXString(utf8.constData(), static_cast<unsigned long>(utf8.size()));
}

void NSMenuItemCage::SetEnabled(bool enabled) { m_private->action->setEnabled(enabled); }

bool NSMenuItemCage::IsEnabled() const { return m_private->action->isEnabled(); }

void NSMenuItemCage::SetState(int32_t state)
{
    // Only a ticked item is checkable, so an unticked one shows no empty check box.
    QAction* action = m_private->action;
    action->setCheckable(true);
    action->setChecked(state != 0);
    if (state == 0)
        action->setCheckable(false);
}

int32_t NSMenuItemCage::GetState() const { return m_private->action->isChecked() ? 1 : 0; }

void NSMenuItemCage::SetImage(const CXPlatformImage* image)
{
    if (!image || CXPlatformImageGetQImage(*image).isNull()) {
        m_private->action->setIcon(QIcon());
        return;
    }
    m_private->action->setIcon(QIcon(QPixmap::fromImage(CXPlatformImageGetQImage(*image))));
}

bool NSMenuItemCage::HasImage() const { return !m_private->action->icon().isNull(); }

CXString NSMenuItemCage::GetKeyEquivalent() const { return m_private->keyEquivalent; }

void NSMenuItemCage::SetKeyEquivalentModifierMask(KeyboardModifiers mask)
{
    m_private->hasModifierMask = true;
    m_private->modifierMask = KeyboardModifiers(mask.value & KeyboardModifiers::kKeyBits);
    ApplyShortcut(*m_private);
}

KeyboardModifiers NSMenuItemCage::GetKeyEquivalentModifierMask() const
{
    return m_private->hasModifierMask ? m_private->modifierMask : KeyboardModifiers(KeyboardModifiers::kCommand);
}

CXString NSMenuItemCage::GetShortcutText() const
{
    QByteArray text = m_private->action->shortcut().toString(QKeySequence::PortableText).toUtf8();
    return CXString(text.constData(), static_cast<unsigned long>(text.size()));
}

CXString NSMenuItemCage::GetShownShortcutText() const
{
    QByteArray text = m_private->action->shortcut().toString(QKeySequence::NativeText).toUtf8();
    return CXString(text.constData(), static_cast<unsigned long>(text.size()));
}

void NSMenuItemCage::SetSubmenu(NSMenuCage* submenu)
{
    if (submenu == m_private->submenu)
        return;
    if (submenu)
        submenu->AddReference();
    NSMenuCage* old = m_private->submenu;
    m_private->submenu = submenu;
    m_private->action->setMenu(submenu ? static_cast<QMenu*>(submenu->GetPrivate()->menu) : nullptr);
    if (old)
        old->RemoveReference();
    CageMenuRefreshMnemonics();
}

NSMenuCage* NSMenuItemCage::GetSubmenu() const { return m_private->submenu; }

NSMenuCageClient* NSMenuItemCage::GetParentMenu() const { return m_private->parentMenu; }

int32_t NSMenuItemCage::GetMenuItemIndex() const { return m_private->menuItemIndex; }

void NSMenuItemCage::UnlinkFromMenu() { m_private->parentMenu = nullptr; }

bool NSMenuItemCage::SendActionMessage()
{
    if (!m_private->parentMenu || IsSeparator() || !IsEnabled())
        return false;
    // Through Qt's own activation, as a click or a key equivalent would go.
    m_private->action->trigger();
    return true;
}
