// OrvaneWindowPage: the base of the wizard's pages. A page is a custom-drawn control that fills the
// window's page box, owns its controls as child elements and reads what it needs from its window
// (m_window, a plain pointer: the window owns the page, never the reverse).
//
// Pages never change the page themselves: PostPageMessage queues "next-page" or "prev-page" to the
// page itself for the next tick; it climbs unhandled from the page to the window, which steps. Since
// the page is the target, a message still queued when the page dies is dropped with it.
//
// IsBusy tells the window whether closing would interrupt work under way; the base answers false.
// Main thread only.
#pragma once

#include "ui/UICustomControl.h"

class CXString;
class OrvaneWindow;
class UIPushButton;

class OrvaneWindowPage : public UICustomControl {
public:
    explicit OrvaneWindowPage(OrvaneWindow* window) : m_window(window) {}
    ~OrvaneWindowPage() override = default;

    virtual bool IsBusy() const { return false; }

    // Posts "next-page" (true) or "prev-page" (false) from the page to itself, due now.
    void PostPageMessage(bool forward);

    // A visible rounded push button with the title, added to the page; the default button of the page
    // when asked (Return presses it).
    UIPushButton* AddPushButton(const CXString& title, bool isDefault);

    OrvaneWindow* m_window;
};
