// UIScrollBase and UIScrollBar: the scroll-bar side of a scroll axis, and the framework's native scroll
// bar (an NSScrollerCage) bound to one axis.
//
// UIScrollBase is what a scroll frame sees of a bar: a Scrollable that owns one ScrollAxisRef (the
// bar's member of the axis ring; it suggests no range of its own), the element that shows the bar,
// the bar's default thickness and whether bars overlay content (the style prefers overlay scroll
// bars).
//
// UIScrollBar keeps its knob in step with its axis: every change of the axis range or position moves
// the knob (value (position - minimum) / (maximum - minimum), knob page / (range + page); an empty
// range shows a full knob and keeps the value), and every move of the knob by the user sets the axis
// position, which the whole ring follows. A vertical bar's native frame is always taller than wide and
// a horizontal bar's wider than tall, whatever box it is given. In the overlay look the native bar
// fades and widens by itself (see NSScrollerCage); its frame decides when the overlay look is on.
//
// The style-change registry turns changes of the application's style (which decides the overlay
// preference and the width) into the message "UIScrollBarCocoa::SystemMetricsChanged" to each
// registered target: one registration per target, held until it is removed.
//
// Main thread only. Without a native view the knob updates do nothing.
#pragma once

#include "ui/CXUIControl.h"
#include "widgets/ScrollAxisRef.h"

#include "platform/qt/NSScrollerCage.h"

class UIScrollBase : public Scrollable {
public:
    UIScrollBase() : m_axis(this) {}
    ~UIScrollBase() override = default;

    virtual UIElement* GetUIElement() = 0;
    // True when the style prefers overlay scroll bars.
    virtual bool ShouldScrollBarOverlayContent() const;
    // The bar's thickness in points.
    virtual int GetSystemDefaultWidth() = 0;
    // How far the bar may overlap the window frame.
    virtual int GetSystemWindowFrameOverlap() = 0;

    ScrollAxisRef& GetAxis() { return m_axis; }

    ScrollAxisRef m_axis;
};

class UIScrollBar : public CXUIControl, public UIScrollBase, private NSScrollerCageClient {
public:
    enum StyleEnum : int32_t { kStyleVertical = 0, kStyleHorizontal = 1 };

    explicit UIScrollBar(StyleEnum style);
    ~UIScrollBar() override;

    void UpdateBounds() override;
    void CreateCarbonViewRef() override;
    void DestroyCarbonViewRef() override;

    UIElement* GetUIElement() override { return this; }
    int GetSystemDefaultWidth() override;
    int GetSystemWindowFrameOverlap() override { return 0; }
    void ScrollRangeChanged(const ScrollAxisRef& axis) override;
    void ScrollChanged(const ScrollAxisRef& axis) override;

    // The overlay look on or off in the native bar.
    void SetScrollBarOverlaysContent(bool overlays);
    // Sets the axis position from the native knob, as a user's move does.
    void InternalCocoaTrackScroll();

    StyleEnum GetStyle() const { return m_style; }
    NSScrollerCage* GetNativeScroller() const;

    static bool ShouldScrollBarsOverlayContent();
    // Registers the target for "UIScrollBarCocoa::SystemMetricsChanged" through an action object made by
    // the host (a target registered before is registered anew).
    static void AddCocoaStyleChangeNotification(CXSelectorObjectiveCHost* host, CXMessageTarget* target);
    static void RemoveCocoaStyleChangeNotification(CXMessageTarget* target);
    static bool IsRegisteredForStyleChangesForTesting(CXMessageTarget* target);

private:
    // The knob from the axis.
    void UpdateKnob();
    void ScrollerDidScroll() override;

    StyleEnum m_style;
};
