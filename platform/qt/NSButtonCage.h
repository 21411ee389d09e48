// NSButtonCage: the platform's push button as a view: a title, an enable state, an optional on/off state
// for a button that toggles, and an action fired on every click.
//
// The action is a CXSelectorObjectiveC (the native action bridge), which the button keeps one reference
// to and fires synchronously when the user clicks the button (a press released inside it, or the space
// key while it has the focus) and when PerformClick is called. A toggling button fires it once for each
// change of its state that SetState did not make: a click's, or a screen reader's Toggle, which changes
// the state without a click. A click that comes from an event runs while that event is the current
// CageEvent, so the bridge can deliver it as a native-event message; a program's PerformClick has no
// current event. Either way the firing counts as the view's own native callback: the action's handler
// may delete the button (see CageView's lifetime rules).
//
// Push-button extras (NSButtonCage_push.cpp), which the framework's push button builds on: a key
// equivalent that clicks the button from anywhere in its window (a shortcut of the window, so the
// button needs no focus; Return yields to whichever push button has the focus, which Return and Space
// click), a press filter asked before the button tracks a mouse press, the bezel look,
// a callback just before each paint, and an image drawn together with a title, the two stacked and
// centred. Main thread only.
#pragma once

#include "foundation/CXString.h"
#include "platform/qt/CageView.h"

#include <functional>

class CXPlatformImage;
class CXSelectorObjectiveC;

class NSButtonCage : public CageView {
public:
    static NSButtonCage* Create(const CageFrame& frame);
    ~NSButtonCage() override;

    void SetTitle(const CXString& title);
    CXString GetTitle() const;
    // The width the button needs to show the title whole in its font, bezel and margins included.
    int32_t GetFittingWidth(const CXString& title) const;
    // The title's own width in the button's font, as the button draws it.
    int32_t GetTitleWidthForTesting(const CXString& title) const;

    // A toggling button flips its state on each click; a push button keeps state 0.
    void SetToggles(bool toggles);
    bool GetToggles() const;
    // 1 on, 0 off (for a toggling button). The program's change: fires nothing.
    void SetState(int32_t state);
    int32_t GetState() const;

    // The action fired on each click (one reference kept; null removes it).
    void SetAction(CXSelectorObjectiveC* action);
    CXSelectorObjectiveC* GetAction() const { return m_action; }
    // Clicks the button as the user would, enabled or not being the user's affair: a disabled button
    // does not click.
    void PerformClick();

    // --- Push-button extras ---
    // The key that clicks the button while its window is active: "\r" Return (and the keypad's Enter),
    // "\x1b" Escape; empty removes it. A disabled or hidden button does not click. Return clicks the
    // focused push button instead, where one has the focus.
    void SetKeyEquivalent(const CXString& key);
    CXString GetKeyEquivalent() const;
    // Escape clicks the button too, beside its key equivalent: the one button of a message, which is
    // both its answer and its way out.
    void SetAlsoClickedByEscape(bool also);
    bool IsAlsoClickedByEscape() const;
    // Asked at each mouse press before the button tracks it; false drops the press (no highlight, no
    // click). An empty function lets every press through.
    void SetPressFilter(std::function<bool()> filter);
    // 1 rounded, 2 square, 9 help; unbordered buttons draw no bezel.
    void SetBezelStyle(int32_t style);
    int32_t GetBezelStyle() const;
    void SetBordered(bool bordered);
    bool IsBordered() const;
    // Called at each paint before the button draws itself (it may change the title).
    void SetWillDrawCallback(std::function<void()> callback);
    // An image drawn over the bezel with the given title, the two stacked and centred (the image above,
    // 4 points between them when both have a height); null draws none. The image is not kept: its
    // pixels are copied.
    void SetOverlayImage(const CXPlatformImage* image, const CXString& title);
    // Where the overlay puts title and image in a button of the size (rectangles from the top left).
    struct OverlayLayout {
        CageFrame title;
        CageFrame image;
    };
    static OverlayLayout ComputeOverlayLayout(int32_t width, int32_t height, double titleWidth, double titleHeight,
                                              double imageWidth, double imageHeight);
    void MarkNeedsDisplay();
    // Plays what the window's shortcut does when the key equivalent is typed; false when the button has
    // no such key equivalent.
    bool TypeKeyEquivalentForTesting(const CXString& key);
    // Plays a left mouse press and release inside the button, through its event handling.
    void ClickWithMouseForTesting();
    // Paints the button once into an offscreen picture (runs the paint callbacks).
    void PaintForTesting();

    bool RespondsToSetEnabled() const override { return true; }
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    bool RespondsToSetFont() const override { return true; }

private:
    explicit NSButtonCage(CageViewPrivate* priv);
    void FireAction();
    // Every push button claims Return while it has the focus, extras set or not.
    void MakePushButtonExtras();

    CXSelectorObjectiveC* m_action = nullptr;
};
