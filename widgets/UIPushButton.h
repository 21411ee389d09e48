// UIPushButton: the framework's native push button (an NSButtonCage).
//
// A press asks the parents first: "preclick" (a native-event message with the press) goes up the chain
// before the button tracks the press, and any answer but OK or NotImplemented drops it (no highlight,
// no "click"). A click, by the mouse, by the key equivalent of a default (Return) or cancel (Escape)
// button, or by the program, sends "click" through the button's own Message, so its handlers and its
// parents hear of it; the source tells the buttons of a page apart.
//
// SimulateClick posts "simulate-click" to the button for the next main-thread tick, never running the
// click inside the caller's own handler; a button disabled or hidden by then answers WrongState and
// clicks nothing. A title change reaches the native button at its next draw. An image is drawn with
// the title, the two stacked and centred, while the native title stays empty.
//
// Main thread only, like every native control.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "ui/CXImage.h"
#include "ui/CXUIControl.h"

#include <vector>

class NSButtonCage;

class UIPushButton : public CXUIControl {
public:
    enum uiPushButtonMode : int32_t {
        kModePlain = 0,
        kModeDefault = 1,  // Return clicks it
        kModeCancel = 2,   // Escape clicks it
    };
    enum PushButtonStyleEnum : int32_t {
        kStyleRounded = 0,
        kStyleHelp = 1,
        kStyleSquare = 2,
        kStyleBorderless = 3,
    };

    explicit UIPushButton(PushButtonStyleEnum style = kStyleRounded);
    ~UIPushButton() override;

    CXResultCode Message(const CXMessage& message) override;
    void GetMinimumSize(int& width, int& height) const override;
    void GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const override;
    void SetTitle(const CXString& title) override;
    // What a screen reader hears after the title (why the button does nothing now, say).
    void SetAccessibleDescription(const CXString& description);
    const CXString& GetAccessibleDescription() const { return m_accessibleDescription; }
    // The keyboard the button takes next is its at once, but a screen reader is told of it only once
    // the button has kept it for the milliseconds given: for a state that may be over before a reader
    // has read it (CageAccessibleHoldFocus).
    void HoldReadersFocus(int64_t milliseconds);
    // Whether a reader has still not been told of the button's focus (held, and it kept the keyboard).
    bool IsReadersFocusHeld() const;
    void CreateCarbonViewRef() override;

    void SetPushButtonMode(uiPushButtonMode mode);
    uiPushButtonMode GetPushButtonMode() const { return m_mode; }
    // Escape clicks the button as well as its mode's key (a sheet's only button).
    void SetAlsoCancels(bool also);
    bool GetAlsoCancels() const { return m_alsoCancels; }
    PushButtonStyleEnum GetStyle() const { return m_style; }
    void SetButtonImage(CXAutoReference<CXImage> image);
    const CXAutoReference<CXImage>& GetButtonImage() const { return m_image; }
    // Posts "simulate-click" to itself for the next tick, when enabled and visible.
    void SimulateClick();

    NSButtonCage* GetNativeButton() const;

    // The width the button needs to show its title whole (0 before it has a native view).
    int GetFittingWidth() const;

    // A row of buttons laid out from its right edge leftwards: each place is as wide as its widest
    // button needs, and never narrower than its minimum; places are `gap` apart. The buttons of one
    // place share it (only one of them is meant to show at a time). Coordinates and alignment are
    // those of SetBounds. A button of a row that is given a title it does not fit asks its parent to
    // lay itself out again (VirtualSizeChanged), so the row makes room.
    struct RowPlace {
        int minimumWidth;
        std::vector<UIPushButton*> buttons;
    };
    static void LayOutRow(const std::vector<RowPlace>& places, int right, int top, int bottom, int gap,
                          BoundsAlignmentEnum alignment = kAlignNear);

private:
    // The native button's key equivalent for the mode.
    static CXString KeyEquivalentForMode(uiPushButtonMode mode);
    // Brings the native title and the drawn image in line with the control (the native view's draw).
    void PrepareNativeDraw();

    uiPushButtonMode m_mode = kModePlain;
    bool m_alsoCancels = false;
    // Laid out by LayOutRow: a title that does not fit has the parent lay the row out again.
    bool m_inRow = false;
    CXString m_accessibleDescription; // kept for a view made later
    PushButtonStyleEnum m_style;
    CXAutoReference<CXImage> m_image;
};
