// NSButtonCage: the platform's push button as a view: a title, an enable state, an optional on/off state
// for a button that toggles, and an action fired on every click.
//
// The action is a CXSelectorObjectiveC (the native action bridge), which the button keeps one reference
// to and fires synchronously when the user clicks the button (a press released inside it, or the space
// key while it has the focus) and when PerformClick is called. A click that comes from an event runs
// while that event is the current CageEvent, so the bridge can deliver it as a native-event message; a
// program's PerformClick has no current event. Either way the firing counts as the view's own native
// callback: the action's handler may delete the button (see CageView's lifetime rules).
//
// What the framework's push-button widget adds on top (default and cancel buttons, images, "preclick")
// is not here. Main thread only.
#pragma once

#include "foundation/CXString.h"
#include "platform/qt/CageView.h"

class CXSelectorObjectiveC;

class NSButtonCage : public CageView {
public:
    static NSButtonCage* Create(const CageFrame& frame);
    ~NSButtonCage() override;

    void SetTitle(const CXString& title);
    CXString GetTitle() const;

    // A toggling button flips its state on each click; a push button keeps state 0.
    void SetToggles(bool toggles);
    bool GetToggles() const;
    // 1 on, 0 off (for a toggling button).
    void SetState(int32_t state);
    int32_t GetState() const;

    // The action fired on each click (one reference kept; null removes it).
    void SetAction(CXSelectorObjectiveC* action);
    CXSelectorObjectiveC* GetAction() const { return m_action; }
    // Clicks the button as the user would, enabled or not being the user's affair: a disabled button
    // does not click.
    void PerformClick();

    bool RespondsToSetEnabled() const override { return true; }
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    bool RespondsToSetFont() const override { return true; }

private:
    explicit NSButtonCage(CageViewPrivate* priv);
    void FireAction();

    CXSelectorObjectiveC* m_action = nullptr;
};
