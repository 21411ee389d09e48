#include "widgets/UIPopupMenuButton.h"

#include "concurrency/CXSafePointer.h"
#include "platform/qt/NSPopUpButtonCage.h"
#include "ui/CXMenuMessage.h"

UIPopupMenuButton::UIPopupMenuButton() : m_menu(new CXMenu(this)) { m_menu->SetHierarchical(); }

UIPopupMenuButton::~UIPopupMenuButton()
{
    // The view lets go of the native menu before the menu goes.
    if (NSPopUpButtonCage* view = GetNativePopUp())
        view->SetMenu(nullptr);
    delete m_menu;
    m_menu = nullptr;
}

NSPopUpButtonCage* UIPopupMenuButton::GetNativePopUp() const { return static_cast<NSPopUpButtonCage*>(m_nativeNSView); }

void UIPopupMenuButton::RefreshMenu()
{
    NSPopUpButtonCage* view = GetNativePopUp();
    if (!view)
        return;
    view->SetMenu(nullptr);
    if (m_checkSelectedItem) {
        for (uint32_t i = 0; i < m_menu->CountMenuItems(); ++i)
            m_menu->TickMenuItem(i, static_cast<int32_t>(i) == m_selectedIndex);
    }
    view->SetMenu(m_menu->GetNSMenu());
    view->SynchronizeTitleAndSelectedItem();
}

int UIPopupMenuButton::GetSelectedItemIndex() const
{
    if (NSPopUpButtonCage* view = GetNativePopUp())
        m_selectedIndex = view->GetIndexOfSelectedItem();
    return m_selectedIndex;
}

void UIPopupMenuButton::SetSelectedItemIndex(int index)
{
    m_selectedIndex = index;
    if (NSPopUpButtonCage* view = GetNativePopUp()) {
        RefreshMenu();
        view->SelectItemAtIndex(index);
    }
}

void UIPopupMenuButton::SetSelectedMenuItemChecked(bool checked)
{
    m_checkSelectedItem = checked;
    if (NSPopUpButtonCage* view = GetNativePopUp())
        m_selectedIndex = view->GetIndexOfSelectedItem();
    if (m_selectedIndex >= 0)
        m_menu->TickMenuItem(static_cast<uint32_t>(m_selectedIndex), checked);
}

bool UIPopupMenuButton::GetSelectedMenuItemChecked() const { return m_checkSelectedItem; }

CXResultCode UIPopupMenuButton::Message(const CXMessage& message)
{
    if (message.GetMessage() == "menu-select" && message.GetSource() == m_menu) {
        // The view selects a chosen item before its action goes out; a choice made otherwise (a menu
        // item chosen by the program) is selected here.
        if (NSPopUpButtonCage* view = GetNativePopUp()) {
            auto index = static_cast<int32_t>(static_cast<const CXMenuMessage&>(message).GetIndex());
            if (view->GetIndexOfSelectedItem() != index)
                view->SelectItemAtIndex(index);
            // The mark goes with the choice (a reader hears the marked item as the chosen one).
            m_selectedIndex = index;
            if (m_checkSelectedItem)
                for (uint32_t i = 0; i < m_menu->CountMenuItems(); ++i)
                    m_menu->TickMenuItem(i, static_cast<int32_t>(i) == index);
        }
        return Message(CXMessage("click", this));
    }
    return UIElement::Message(message);
}

void UIPopupMenuButton::CreateCarbonViewRef()
{
    // A view made again replaces the one the control held; that one goes.
    ReleaseNativeView();
    NSPopUpButtonCage* view = NSPopUpButtonCage::Create(CageFrame(m_x, m_y, m_width, m_height));
    m_nativeNSView = view;
    CXSafePointer<UIPopupMenuButton> self(this);
    view->SetPressFilter([self]() {
        UIPopupMenuButton* control = self.Get();
        if (!control)
            return false;
        CXResultCode result = control->Message(CXMessage("preclick", control));
        return result == CXResultCode::OK || result == CXResultCode::NotImplemented;
    });
    RefreshMenu();
    if (m_selectedIndex >= 0)
        view->SelectItemAtIndex(m_selectedIndex);
}
