// NSButtonCageCheckbox: the platform's check box as a view: a box with a title beside it, a state
// (on, off, or mixed when the platform shows a partly checked box), an action fired after each change
// of the state that the program did not make, and a press filter asked before the box tracks a mouse
// press.
//
// The action is a CXSelectorObjectiveC, fired synchronously from the view's own callback (a handler may
// end the box, see CageView). The state is the platform's: the box starts off, and whatever turns it
// over besides SetState (the user's click or Space, a screen reader's Toggle or Press, any other client
// of the accessibility interface) does so before the action fires, once for each change, so a handler
// reads the new state. A user's change goes between on and off only. While a sheet covers the box's
// window nothing outside the program changes it: such a change is undone and fires nothing.
// Main thread only.
#pragma once

#include "foundation/CXString.h"
#include "platform/qt/CageView.h"

#include <cstdint>
#include <functional>

class CXSelectorObjectiveC;

class NSButtonCageCheckbox : public CageView {
public:
    enum State : int32_t { kMixed = -1, kOff = 0, kOn = 1 };

    static NSButtonCageCheckbox* Create(const CageFrame& frame);
    ~NSButtonCageCheckbox() override;

    void SetTitle(const CXString& title);
    CXString GetTitle() const;
    // The program's change: fires nothing.
    void SetState(State state);
    State GetState() const;

    // The action fired after each change the program did not make (one reference kept; null removes it).
    void SetAction(CXSelectorObjectiveC* action);
    // Asked at each mouse press before the box tracks it; false drops the press.
    void SetPressFilter(std::function<bool()> filter);

    bool RespondsToSetEnabled() const override { return true; }
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    bool RespondsToSetFont() const override { return true; }

    // Plays a left mouse press and release inside the box, through its event handling.
    void ClickWithMouseForTesting();

private:
    explicit NSButtonCageCheckbox(CageViewPrivate* priv);
    void FireAction();

    CXSelectorObjectiveC* m_action = nullptr;
    std::function<bool()> m_pressFilter;
};
