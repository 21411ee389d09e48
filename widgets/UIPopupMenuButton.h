// UIPopupMenuButton: the framework's native pop-up choice button (an NSPopUpButtonCage) showing the
// items of a menu that the control owns.
//
// The owner fills the menu (GetMenu()->AddMenuItem; an item with an empty command reports its choice
// as "menu-select", which the control turns into "click" with itself as source). The selected index is
// kept here while there is no native view and applied, with its check mark, when the view is made;
// once the view exists its selection is the truth and every read copies it back. Before a press opens
// the menu, "preclick" goes up the chain; an answer other than OK or NotImplemented drops the press.
// Main thread only.
#pragma once

#include "ui/CXMenu.h"
#include "ui/CXUIControl.h"

class NSPopUpButtonCage;

class UIPopupMenuButton : public CXUIControl {
public:
    UIPopupMenuButton();
    ~UIPopupMenuButton() override;

    CXResultCode Message(const CXMessage& message) override;
    void CreateCarbonViewRef() override;

    virtual void SetSelectedMenuItemChecked(bool checked);
    virtual bool GetSelectedMenuItemChecked() const;

    CXMenu* GetMenu() const { return m_menu; }
    // Puts the check marks on (when enabled) and gives the menu to the view again.
    void RefreshMenu();
    int GetSelectedItemIndex() const;
    void SetSelectedItemIndex(int index);
    NSPopUpButtonCage* GetNativePopUp() const;

private:
    CXMenu* m_menu;
    bool m_checkSelectedItem = true;
    // Refreshed from the view whenever it is read, hence mutable.
    mutable int32_t m_selectedIndex = -1;
};
