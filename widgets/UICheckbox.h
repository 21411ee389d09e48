// UICheckbox: the framework's native check box (an NSButtonCageCheckbox): a box with the element's
// title beside it.
//
// The on/off state lives only in the native view: a new view starts off, so a value set before Init
// (before the view exists) is lost, and GetCheckValue answers false without a view. A mixed (partly
// checked) state counts as off. Every change the user makes, however it is made (a click, Space, a
// screen reader's Toggle), turns the state over first and then sends "click", once, so a handler reads
// the new state; SetCheckValue sends nothing. Before a press is tracked, "preclick" goes up the chain; an answer
// other than OK or NotImplemented drops the press. Main thread only.
#pragma once

#include "ui/CXUIControl.h"

class NSButtonCageCheckbox;

class UICheckbox : public CXUIControl {
public:
    UICheckbox();
    ~UICheckbox() override;

    void SetTitle(const CXString& title) override;
    void CreateCarbonViewRef() override;

    void SetCheckValue(bool on);
    bool GetCheckValue() const;

    NSButtonCageCheckbox* GetNativeCheckbox() const;
};
