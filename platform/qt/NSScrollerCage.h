// NSScrollerCage: the platform's scroll bar as a view: a knob whose position is a value from 0 to 1
// and whose length is a proportion of the slot, in a vertical or horizontal bar (the orientation
// follows the proportions of the frame it is made with: wider than tall is horizontal).
//
// Every move the user makes (dragging the knob, clicking the slot or the arrows, the wheel over the
// bar) updates the value and then tells the client, inside a native callback; values set by the
// program tell nobody.
//
// Two looks. The standard look is the style's own scroll bar. The overlay look, switched on with
// SetScrollBarOverlaysContent(true), draws the knob itself with an opacity: the knob shows at full
// opacity whenever the value or the knob's length changed since the last draw or the mouse is over
// the bar; one second after that it fades in ten steps of 25 ms and, once gone, lets clicks pass
// through to whatever lies below, until the next change shows it again. While the mouse is over the
// bar (only while the bar tracks the mouse, which it stops doing once fully faded) the slot shows too
// and the knob widens by up to 4 points in five steps of 20 ms. The state moves on at each draw, as
// the look is drawn; the steps are counted on CageClock, so tests drive them with the test clock and
// RunTimersForTesting.
//
// The style decides the rest: PreferredScrollerStyle answers 1 (overlay) when the style prefers
// transient scroll bars, ScrollerWidth is its scroll-bar extent, and style changes of the application
// reach every observer added with AddStyleChangeObserver.
//
// Main thread only. Needs the application object.
#pragma once

#include "platform/qt/CageView.h"

#include <cstdint>
#include <functional>

// Hears of the user's moves of a scroller's knob. Not owned by the scroller.
class NSScrollerCageClient {
public:
    // The user moved the knob; the scroller's value is the new one.
    virtual void ScrollerDidScroll() = 0;

protected:
    ~NSScrollerCageClient() = default;
};

class NSScrollerCage : public CageView {
public:
    static NSScrollerCage* Create(const CageFrame& frame, NSScrollerCageClient* client);
    ~NSScrollerCage() override;

    // Forgets the client: later user moves tell nobody and clicks pass through the bar.
    void UnlinkFromCage();
    bool IsLinked() const { return m_client != nullptr; }
    bool IsHorizontal() const;

    // The knob's position, 0 to 1 (clamped).
    void SetDoubleValue(double value);
    double GetDoubleValue() const { return m_value; }
    // The knob's length as a part of the slot, 0 to 1 (clamped); 1 fills the slot.
    void SetKnobProportion(double proportion);
    double GetKnobProportion() const { return m_proportion; }

    // True: the overlay look; false: the standard look (and the widened look off).
    void SetScrollBarOverlaysContent(bool overlays);
    bool IsStandardRenderingOnly() const { return m_standardRenderingOnly; }
    // Asks for a draw when the value or the knob changed since the knob was last shown, or while the
    // mouse is over the bar.
    void UpdateThumbVisibility();

    // --- The overlay look's state ---
    float GetAlpha() const { return m_alpha; }
    bool IsMouseOver() const { return m_mouseOver; }
    bool IsMouseOverAppearance() const { return m_mouseOverAppearance; }
    float GetEffectiveWidth() const { return m_effectiveWidth; }
    bool HasTrackingArea() const { return m_trackingArea; }
    bool IsFadeScheduled() const { return m_fadeDueAt >= 0; }
    bool IsFading() const { return m_fadeTimer; }
    bool IsWidening() const { return m_widthTimer; }
    // Whether a click on the bar reaches it (a faded or unlinked bar lets clicks through).
    bool TakesClicks() const;
    // The knob's rectangle as drawn now, from the bar's top left.
    CageFrame GetKnobRect() const;

    // --- The style ---
    // 1 when the application's style prefers overlay (transient) scroll bars, else 0.
    static int32_t PreferredScrollerStyle();
    // The style's scroll-bar thickness in points.
    static int32_t ScrollerWidth();
    // The function runs after every change of the application's style; one per key (a later one
    // replaces it).
    static void AddStyleChangeObserver(const void* key, std::function<void()> observer);
    static void RemoveStyleChangeObserver(const void* key);
    static bool HasStyleChangeObserver(const void* key);

    // --- Tests ---
    // Draws the bar once offscreen, as a display pass would.
    void PaintForTesting();
    // Runs what the look's timers would run now by CageClock.
    void RunTimersForTesting();
    // The mouse enters or leaves the bar (through the tracking rule).
    void MouseEnteredForTesting();
    void MouseExitedForTesting();
    // Drags the knob to the end of the slot as the user would.
    void DragKnobToEndForTesting();
    // Installs an application style that answers the overlay preference (0, 1) and the scroll-bar
    // width as given (-1: the style's own answer); (-1, -1) puts the original style back. The change
    // reaches widgets and observers as any style change does.
    static void SetApplicationStyleForTesting(int32_t overlay, int32_t width);

private:
    friend class NSScrollerCageWidget;
    NSScrollerCage(CageViewPrivate* priv, NSScrollerCageClient* client);

    void ApplyToSlider();
    // The user's move, from the slider.
    void HandleScroll(int sliderValue);
    void CustomDrawUpdater();
    void CancelFade();
    void BeginFadingOut();
    void PerformFadeStep();
    void PerformWidthStep();
    void HandleMouseEntered();
    void MouseExited();
    void UpdateTrackingAreas();
    void RemoveTrackingAreas();
    void RunTimers();
    void UpdateTimer();
    void ApplyMouseTransparency();
    void SetNeedsRedraw();

    NSScrollerCageClient* m_client;
    double m_value = 0;
    double m_proportion = 0;
    bool m_applying = false;

    float m_alpha = 1.0f;
    bool m_standardRenderingOnly = true;
    double m_prevDoubleValue = 0;
    double m_prevKnobProportion = 0;
    // The pending start of the fade (CageClock milliseconds), -1 for none.
    int64_t m_fadeDueAt = -1;
    bool m_fadeTimer = false;
    int64_t m_fadeStartedAt = 0;
    int32_t m_fadeSteps = 0;
    bool m_mouseOver = false;
    bool m_mouseOverAppearance = false;
    float m_effectiveWidth = 0;
    bool m_widthTimer = false;
    int64_t m_widthStartedAt = 0;
    int32_t m_widthSteps = 0;
    bool m_trackingArea = false;
};
