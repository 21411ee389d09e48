// NSPopUpButtonCage: the platform's pop-up button as a view: a button that shows the title of its
// selected item and opens a menu (an NSMenuCage) when pressed; choosing an item selects it.
//
// The selection is the view's: SelectItemAtIndex sets it, and a choice of an item, however it is made
// (a click or a key in the open menu, Up or Down on the closed button, a screen reader's press on the
// item), sets it before the chosen item's action is sent, so whoever hears of the choice reads the new
// index; an open menu closes with the choice. The open menu is at least as wide as the button. Items are counted as the
// menu holds them, separators included. A press filter is asked before a press opens the menu.
// Main thread only.
#pragma once

#include "foundation/CXString.h"
#include "platform/qt/CageView.h"

#include <cstdint>
#include <functional>

class NSMenuCage;

class NSPopUpButtonCage : public CageView {
public:
    static NSPopUpButtonCage* Create(const CageFrame& frame);
    ~NSPopUpButtonCage() override;

    // The menu shown (one reference kept); null detaches it.
    void SetMenu(NSMenuCage* menu);
    NSMenuCage* GetMenu() const { return m_menu; }
    // -1 selects nothing; an index outside the menu selects nothing too.
    void SelectItemAtIndex(int32_t index);
    int32_t GetIndexOfSelectedItem() const;
    // Shows the selected item's title (empty when none is selected).
    void SynchronizeTitleAndSelectedItem();
    CXString GetTitle() const;

    // Asked at each mouse press before the menu opens; false drops the press.
    void SetPressFilter(std::function<bool()> filter);

    bool RespondsToSetEnabled() const override { return true; }
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    bool RespondsToSetFont() const override { return true; }

    // Chooses the item as the user does from the open menu, or with Up and Down on the closed button:
    // selects it, then triggers it.
    void ChooseItem(int32_t index);
    void ChooseItemForTesting(int32_t index);
    // Plays a key typed on the focused button: Up, Down, or Space (which opens the menu). With the menu
    // open, whileOpen is called with the index of the item the open menu highlights (-1: none; -2: the
    // menu did not open), and the menu then closes unchosen.
    enum Key { kKeyUp, kKeyDown, kKeySpace };
    void TypeKeyForTesting(Key key, const std::function<void(int32_t)>& whileOpen = {});
    // Plays a left mouse press on the button; answers whether the press reached the button (the menu
    // itself is not opened).
    bool PressForTesting();

private:
    explicit NSPopUpButtonCage(CageViewPrivate* priv);

    NSMenuCage* m_menu = nullptr;
    int32_t m_selectedIndex = -1;
    std::function<bool()> m_pressFilter;
    bool m_pressReachedButtonForTesting = false;
    friend class PopUpButtonWidget;
};
