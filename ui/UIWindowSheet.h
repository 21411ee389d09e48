// UIWindowSheet: a window shown as a sheet on the window of another element, its parent element (a page
// or control inside a window, or a window itself). The base of the prompt sheets.
//
// The parent is held weakly: when it dies first, the sheet goes on as an ordinary window. A sheet is
// not a child of its parent in the element tree (it is a root in the window list, like every window),
// but its unhandled messages go to the parent, so a prompt's command message reaches the page that
// opened it; and while a sheet with a living parent is the front visible window, the quit protocol
// waits for it.
//
// Order of use: construct with the parent, build the content, Init() (hidden), SetVisibility(true)
// (shown as a sheet). It ends with "Close" (or "ForceClose"), whose default answer ends the sheet and
// kills it.
//
// When the window that carries the sheet is destroyed while the sheet is shown, the sheet is taken off
// and hidden at once and then sent "Close" on the next tick, so it is never left modal over nothing; a
// sheet that refuses that "Close" stays hidden until the quit protocol forces it closed.
//
// Main thread only.
#pragma once

#include "concurrency/CXSafePointer.h"
#include "ui/CXUIWindow.h"

class UIWindowSheet : public CXUIWindow {
public:
    // The parent may be null: the sheet is then an ordinary closable window.
    explicit UIWindowSheet(UIElement* parent);
    ~UIWindowSheet() override;

    CXMessageTarget* GetMessageParent() override;
    void SetVisibility(bool visible) override;

    UIElement* GetParentElement() const { return m_parentElement.Get(); }
    // The window the sheet is shown on: the parent itself, or the window it stands in; null without one.
    CXUIWindow* GetCarrierWindow() const;

protected:
    void WindowCarrierDidClose() override;

private:
    CXSafePointer<UIElement> m_parentElement;
};
