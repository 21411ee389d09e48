#include "ui/CXMenu.h"

#include "foundation/CXDebug.h"
#include "foundation/CXStringUtils.h"
#include "platform/qt/CageFileChooser.h"
#include "platform/qt/NSMenuItemCage.h"
#include "platform/qt/KeyboardModifiers.h"
#include "platform/qt/CageKeyboard.h"
#include "system/CXLocalisedString.h"
#include "ui/CXImage.h"
#include "ui/CXMenuManager.h"
#include "ui/CXMenuMessage.h"

namespace {

// One flag for the whole process, not per menu: an update of any menu forbids submenu changes in all.
bool s_bIsInMenuUpdateDelegate = false;

const char* const kMenuSelectStr = "menu-select";
const char* const kPrepareClickStr = "prepareclick";
const char* const kUpdateCommandStatusStr = "update-command-status";
const char* const kUpdateMenuStatusStr = "update-menu-status";

// The key-equivalent text: the low byte of the character, lower-cased (A-Z only); empty without one.
CXString KeyEquivalentText(uint32_t key)
{
    if ((key & CXMenu::kKeyCharacterMask) == 0)
        return CXString();
    char c = static_cast<char>(key & 0xFF);
    if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    return CXString(&c, 1);
}

// The modifier mask of a key, or false when the key names no modifier (the entry keeps its default,
// the command key alone).
bool KeyModifierMask(uint32_t key, KeyboardModifiers& mask)
{
    uint32_t bits = 0;
    if (key & CXMenu::kKeyShift)
        bits |= KeyboardModifiers::kShift;
    if (key & CXMenu::kKeyOption)
        bits |= KeyboardModifiers::kOption;
    if (key & CXMenu::kKeyControl)
        bits |= KeyboardModifiers::kControl;
    if (!bits)
        return false;
    mask = KeyboardModifiers(bits | KeyboardModifiers::kCommand);
    return true;
}

}  // namespace

CXMenu::CXMenu(CXMessageTarget* target) : m_nativeMenu(NSMenuCage::Create(CXString())), m_target(target), m_listNode(this)
{
    m_nativeMenu->SetClient(this);
    CXMenuManager::globalMenuList.InsertFirst(&m_listNode);
}

CXMenu::~CXMenu()
{
    // The native menu may outlive us (the menu bar still holds it, or a pop-up is open): cut its links
    // first, so that nothing chosen or shown later reaches this object.
    m_nativeMenu->UnlinkFromObject();
    for (ItemInfo& item : m_items)
        if (item.nativeItem)
            item.nativeItem->UnlinkFromMenu();
    m_nativeMenu->RemoveReference();
    m_nativeMenu = nullptr;
    FreeItems();
    // Deleted before the menu that owns it (CXMenuManager::Kill goes newest first): that menu must not
    // delete it a second time.
    if (m_ownerMenu)
        for (ItemInfo& item : m_ownerMenu->m_items)
            if (item.submenu == this)
                item.submenu = nullptr;
    if (m_listNode.IsInList())
        m_listNode.GetList()->Remove(&m_listNode);
}

void CXMenu::FreeItems()
{
    std::vector<ItemInfo> items;
    items.swap(m_items);
    for (ItemInfo& item : items) {
        delete item.commandMessage;
        if (item.submenu) {
            item.submenu->m_ownerMenu = nullptr;
            delete item.submenu;
        }
    }
}

CXMessageTarget* CXMenu::GetMessageParent() { return m_target; }

CXString CXMenu::GetMessageTargetID() const { return m_title; }

uint32_t CXMenu::AddMenuItem(const CXString& title, const CXString& commandName, uint32_t key)
{
    CXMessage* message = nullptr;
    if (!commandName.IsEmpty())
        message = new CXMenuMessage(commandName, this, CountMenuItems());
    return AppendItem(title, message, key);
}

uint32_t CXMenu::AddMenuItem(const CXString& title, CXMessage* message, uint32_t key)
{
    return AppendItem(title, message, key);
}

uint32_t CXMenu::AppendItem(const CXString& title, CXMessage* message, uint32_t key)
{
    ItemInfo info;
    info.title = title;
    info.commandMessage = message;
    info.key = key;
    uint32_t index = CountMenuItems();
    NSMenuItemCage* native;
    if (title == CXString("-")) {
        native = NSMenuItemCage::CreateSeparator();
    } else {
        native = NSMenuItemCage::Create(title, KeyEquivalentText(key), this, static_cast<int32_t>(index + 1));
        KeyboardModifiers mask;
        if (KeyModifierMask(key, mask))
            native->SetKeyEquivalentModifierMask(mask);
    }
    info.nativeItem = native;
    m_items.push_back(info);
    m_nativeMenu->AddItem(native);
    native->RemoveReference();  // the native menu holds it now
    return index;
}

uint32_t CXMenu::AddMenuItem(const CXString& title, CXMenu* submenu, CXMessage* message)
{
    if (!submenu) {
        CXDebugBreak("CXMenu::AddMenuItem> null sub-menu");
        return kNotFound;
    }
    if (s_bIsInMenuUpdateDelegate) {
        CXDebugBreak("CXMenu::AddMenuItem> don't add/remove sub-menus from a menu update delegate");
        return kNotFound;
    }
    ItemInfo info;
    info.title = title;
    info.commandMessage = message;
    info.submenu = submenu;
    submenu->m_ownerMenu = this;
    uint32_t index = CountMenuItems();
    NSMenuItemCage* native = NSMenuItemCage::Create(title, CXString(), this, static_cast<int32_t>(index + 1));
    native->SetSubmenu(submenu->m_nativeMenu);
    info.nativeItem = native;
    m_items.push_back(info);
    m_nativeMenu->AddItem(native);
    native->RemoveReference();
    return index;
}

void CXMenu::Clear()
{
    if (s_bIsInMenuUpdateDelegate) {
        for (const ItemInfo& item : m_items) {
            if (item.submenu) {
                CXDebugBreak("CXMenu::Clear> don't add/remove sub-menus from a menu update delegate");
                return;
            }
        }
    }
    // The native entries may outlive this call (Qt may be inside one of them): no link back.
    for (ItemInfo& item : m_items)
        if (item.nativeItem)
            item.nativeItem->UnlinkFromMenu();
    m_nativeMenu->RemoveAllItems();
    FreeItems();
}

void CXMenu::SetTitle(const CXString& title)
{
    m_title = title;
    m_nativeMenu->SetTitle(title);
}

CXString CXMenu::GetMenuItemTitle(uint32_t index) const
{
    const ItemInfo* item = ItemAt(index);
    return item ? item->title : CXString();
}

void CXMenu::SetMenuItemTitle(uint32_t index, const CXString& title)
{
    ItemInfo* item = ItemAt(index);
    if (!item)
        return;
    item->title = title;
    item->nativeItem->SetTitle(title);
}

CXMessage* CXMenu::GetMenuItemCommandMessage(uint32_t index) const
{
    const ItemInfo* item = ItemAt(index);
    return item ? item->commandMessage : nullptr;
}

CXString CXMenu::GetMenuItemCommandMessageName(uint32_t index) const
{
    const ItemInfo* item = ItemAt(index);
    return item && item->commandMessage ? item->commandMessage->GetMessage() : CXString();
}

uint32_t CXMenu::FindMenuItemByTitle(const CXString& title) const
{
    for (uint32_t i = 0; i < CountMenuItems(); ++i)
        if (m_items[i].title == title)
            return i;
    return kNotFound;
}

uint32_t CXMenu::FindMenuItemByCommandMessage(const CXString& commandName) const
{
    for (uint32_t i = 0; i < CountMenuItems(); ++i)
        if (m_items[i].commandMessage && m_items[i].commandMessage->GetMessage() == commandName)
            return i;
    return kNotFound;
}

void CXMenu::EnableMenuItem(uint32_t index, bool enabled)
{
    ItemInfo* item = ItemAt(index);
    if (!item)
        return;
    item->enabled = enabled;
    item->nativeItem->SetEnabled(enabled);
}

void CXMenu::EnableMenuItem(const CXString& title, bool enabled) { EnableMenuItem(FindMenuItemByTitle(title), enabled); }

void CXMenu::TickMenuItem(uint32_t index, bool ticked)
{
    ItemInfo* item = ItemAt(index);
    if (!item)
        return;
    item->ticked = ticked;
    item->nativeItem->SetState(ticked ? 1 : 0);
}

void CXMenu::TickMenuItemWithCommandMessageName(const CXString& commandName, bool ticked)
{
    uint32_t index = FindMenuItemByCommandMessage(commandName);
    if (index != kNotFound)
        TickMenuItem(index, ticked);
}

void CXMenu::SetMenuItemImage(uint32_t index, const CXAutoReference<CXImage>& image)
{
    ItemInfo* item = ItemAt(index);
    if (!item)
        return;
    item->nativeItem->SetImage(image.Get() ? image.Get()->GetNSImage() : nullptr);
}

const CXMenu::ItemInfo* CXMenu::GetMenuItemInfo(uint32_t index) const { return ItemAt(index); }

bool CXMenu::HandleCommand(uint32_t indexPlusOne)
{
    uint32_t index = indexPlusOne - 1;
    const ItemInfo* item = ItemAt(index);
    if (item && item->commandMessage)
        return Message(*item->commandMessage) == CXResultCode::OK;
    CXMenuMessage select(kMenuSelectStr, this, index);
    return Message(select) == CXResultCode::OK;
}

void CXMenu::PrepareMenu()
{
    CXMessage prepare(kPrepareClickStr, this);
    // The answer does not matter: the target rebuilds the items or leaves them.
    (void)Message(prepare);
}

void CXMenu::UpdateCommandStatus(uint32_t indexPlusOne)
{
    uint32_t index = indexPlusOne - 1;
    const ItemInfo* item = ItemAt(index);
    // The target may delete this menu while it answers.
    CXSafePointer<CXMenu> self(this);
    CXResultCode answer;
    if (item && item->commandMessage && !item->commandMessage->GetMessage().IsEmpty()) {
        CXMessageStringParam question(kUpdateCommandStatusStr, this, item->commandMessage->GetMessage());
        answer = Message(question);
    } else {
        CXMenuMessage question(kUpdateMenuStatusStr, this, index);
        answer = Message(question);
    }
    if (!self)
        return;
    if (answer == CXResultCode::OK)
        EnableMenuItem(index, true);
    else if (answer != CXResultCode::NotImplemented)
        EnableMenuItem(index, false);
}

void CXMenu::UpdateAllCommandStatus()
{
    for (uint32_t i = 1; i <= CountMenuItems(); ++i)
        UpdateCommandStatus(i);
}

void CXMenu::MenuNeedsUpdate()
{
    if (s_bIsInMenuUpdateDelegate)
        CXDebugBreak("[NSMenuCage menuNeedsUpdate:]> recursion");
    bool outer = s_bIsInMenuUpdateDelegate;
    s_bIsInMenuUpdateDelegate = true;
    // A target may delete this menu while it answers: stop asking once it is gone.
    CXSafePointer<CXMenu> self(this);
    PrepareMenu();
    uint32_t count = self ? CountMenuItems() : 0;
    for (uint32_t i = 1; i <= count && self; ++i)
        UpdateCommandStatus(i);
    s_bIsInMenuUpdateDelegate = outer;
}

void CXMenu::SendActionMessage(int32_t itemIndexPlusOne)
{
    // The answer is the target's business; the platform ignores it.
    (void)HandleCommand(static_cast<uint32_t>(itemIndexPlusOne));
}

void CXMenu::AddToMenubar(CXMenu* after, CXMenu* before)
{
    if (m_useState != kNotInUse)
        CXDebugBreak("CXMenu::AddToMenuBar> Menu already in use");
    if (m_title == kAppleSymbolGlyphStr) {
        // The platform's standard items that mean something on Linux: the application's own items,
        // then Quit. A Linux desktop has no services, and hiding an application is not its way (its
        // windows are minimised one by one), so Services, Hide, Hide Others and Show All are left out.
        CXString processName = NSMenuCage::GetProcessName();
        AddMenuItem("-", CXString(), 0);
        // In the product's language when its texts have the item, in English otherwise.
        const uint32_t quit = AddMenuItem(CXLocalisedStringOr("$menu_quit_application", "Quit $1", processName),
                                          CXString("CXMenuManager::QuitApplication"), 'Q');
        // A file chooser blocks every window's bar while it is up: it offers the quit itself.
        CageFileChooser::SetQuitItem(m_nativeMenu->ItemAtIndex(static_cast<int32_t>(quit)));
        SetTitle(processName);

        // A new main menu: the application menu enters the bar first and replaces all of it.
        NSMenuCage* mainMenu = NSMenuCage::Create(CXString());
        NSMenuItemCage* entry = NSMenuItemCage::Create(processName, CXString(), nullptr, 0);
        entry->SetSubmenu(m_nativeMenu);
        mainMenu->AddItem(entry);
        entry->RemoveReference();
        NSMenuCage::SetMainMenu(mainMenu);
        mainMenu->RemoveReference();
    } else {
        NSMenuCage* mainMenu = NSMenuCage::GetMainMenu();
        if (!mainMenu) {
            // No application menu yet: this menu starts the bar.
            mainMenu = NSMenuCage::Create(CXString());
            NSMenuCage::SetMainMenu(mainMenu);
            mainMenu->RemoveReference();
        }
        NSMenuItemCage* entry = NSMenuItemCage::Create(m_title, CXString(), nullptr, 0);
        entry->SetSubmenu(m_nativeMenu);
        if (after) {
            mainMenu->InsertItem(entry, mainMenu->IndexOfItemWithTitle(after->m_title) + 1);
        } else if (before) {
            int32_t position = mainMenu->IndexOfItemWithTitle(before->m_title);
            mainMenu->InsertItem(entry, position < 0 ? 0 : position);
        } else {
            mainMenu->AddItem(entry);
        }
        entry->RemoveReference();
    }
    m_useState = kInMenuBar;
}

void CXMenu::RemoveFromMenubar()
{
    if (m_useState == kNotInUse)
        return;
    if (NSMenuCage* mainMenu = NSMenuCage::GetMainMenu()) {
        int32_t position = mainMenu->IndexOfItemWithSubmenu(m_nativeMenu);
        if (position >= 0)
            mainMenu->RemoveItemAtIndex(position);
    }
    m_useState = kNotInUse;
}

void CXMenu::SetHierarchical()
{
    if (m_useState != kNotInUse)
        CXDebugBreak("CXMenu::SetHierarchical> Menu already in use");
    m_useState = kHierarchical;
}

int32_t CXMenu::TrackAsContextualMenu(const Vector2i& point, CXMenu** outMenu)
{
    (void)point;  // the menu opens at the mouse, wherever the caller thinks it is
    if (m_useState != kHierarchical)
        CXDebugBreak("CXMenu::TrackAsContextualMenu> Menu not heirarchical");
    if (outMenu)
        *outMenu = nullptr;
    if (CountMenuItems() > 0) {
        // Held by us, not by this menu: the target may delete the menu while it handles the choice.
        NSMenuCage* native = m_nativeMenu;
        native->AddReference();
        native->PopUp(CageKeyboard::GetMousePosition());
        native->RemoveReference();
    }
    return -1;
}

bool CXMenu::IsInMenuUpdate() { return s_bIsInMenuUpdateDelegate; }
