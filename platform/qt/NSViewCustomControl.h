// NSViewCustomControl: the platform view of a native custom-drawn control, over a QWidget. It is where
// platform mouse, key, modifier, wheel, drop, focus, window and paint events reach the control, and it
// turns each into the control's terms before handing it to its client (the control, in ui/):
//
//  - Points. A local point is the event's position in the view, y down from the top, plus the content
//    origin (the bounds origin with its y negated), truncated toward zero: the control's content
//    coordinates. Painting gets a platform context already flipped and shifted the same way.
//  - Clicks. The layer counts clicks itself (CageClickCounter), so a third quick press is a click count
//    of 3. A press with count 1 is tracking kind 0, any other count kind 1; a drag with the button held
//    is kind 2, a release kind 4, a move without a button (only while a tracking area is installed) or
//    with the right button kind 6. A second press before the release delivers nothing. A drag that
//    arrives without a delivered press starts as a press (kind 0).
//  - Hold ticks. From the first press or drag until the release a 50 ms timer sends kind 3 at the kept
//    event's window position converted into the view anew (so a scrolled view gets the new content point).
//  - Keys. A key press sends the key action (code = the virtual key code), the raw input (modifiers plus
//    0x400), then the text; the arrow, forward-delete, home, end, page, back-tab and backspace keys give
//    the one-character texts 30, 31, 28, 29, 127, 1, 4, 11, 12, 9 and 8. Text the client does not take
//    goes on to Qt (focus chain, parent widgets). A release sends the key action and the raw input plus
//    0x800. Modifier keys are not keys here: each change of the modifier set tells the client, then sends
//    a key action per changed bit (command 55, shift 56, option 58, control 59, caps lock 57), compared
//    with the set last seen (0 for a new view).
//  - Wheel. Pixel deltas are precise points; otherwise angle deltas become lines (120 per notch) of 16
//    points. Both are positive when scrolling up (or left).
//  - Right button. Press: the click-focus step, then button action "down"; release: the contextual click
//    at the local point and the screen point (platform screen coordinates: y up from the bottom of the
//    primary screen), then button action "up".
//  - Drops. The view takes part only in drags whose data carries a registered type and only while the
//    client says it accepts any flavour. The proposed action is move when the drag offers move, else
//    copy; the client's answer (the framework's action code) is given to Qt with 3 to 7 (delete aside)
//    and anything above 8 answered as copy. Delete has no Qt counterpart and refuses the drop.
//
// Not provided by Qt and so not kept: hit testing by region is approximated (a press outside the
// client's mouse region is passed to the parent widget rather than to a sibling below), and a window
// move by a press in an empty transparent area is answered (MouseDownCanMoveWindow) but never performed.
//
// The client is not owned; the control clears it (CageViewWillDestroy) before it goes, after which the
// view acts as if it had none. Main thread only. No Qt in this header.
#pragma once

#include "foundation/CXString.h"
#include "foundation/Vector2.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/CageView.h"
#include "platform/qt/KeyboardModifiers.h"
#include "platform/qt/UICCTrackingEventKind.h"

#include <cstdint>
#include <memory>
#include <vector>

class CageContext;
class CagePasteboard;

// What the view asks of and tells the control it serves.
class NSViewCustomControlClient {
public:
    enum DragPhase : int32_t { kDragEnter = 0, kDragWithin = 1, kDragLeave = 2, kDragReceive = 3 };

    virtual ~NSViewCustomControlClient() = default;

    // --- Drawing and geometry ---
    // The context's user space is the control's content coordinates, y down.
    virtual void ViewDraw(CageContext* context) = 0;
    virtual int32_t ViewGetCompositingHint() const = 0;
    // Whether the mouse region (kind 0) holds the content point; and whether it is empty.
    virtual bool ViewContainsLocal(const Vector2i& local) const = 0;
    virtual bool ViewIsMouseRegionEmpty() const = 0;
    // The control's own visible flag.
    virtual bool ViewIsVisible() const = 0;

    // --- Mouse ---
    virtual void ViewTrack(const Vector2i& local, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) = 0;
    virtual void ViewMouseEnter(const Vector2i& local) = 0;
    virtual void ViewMouseExit() = 0;
    // The right button went down (true) or up: the button action message.
    virtual void ViewRightButtonAction(bool down, double timestamp, const Vector2i& local) = 0;
    virtual void ViewContextualMenuClick(const Vector2i& local, const Vector2i& screen) = 0;
    virtual void ViewScrollWheel(const Vector2f& deltaPoints, bool precise, const Vector2i& local) = 0;

    // --- Keyboard and focus ---
    virtual bool ViewAcceptsFirstResponder() const = 0;
    virtual bool ViewIsTabStop() const = 0;
    // A key went down (true) or up: the key action message. keyCode is -1 for a key without a code.
    virtual void ViewKeyAction(bool down, double timestamp, int32_t keyCode, const KeyboardModifiers& modifiers) = 0;
    virtual void ViewRawInput(uint32_t keyCode, const KeyboardModifiers& modifiers) = 0;
    // UTF-16 text and its length in bytes; true when the control took it.
    virtual bool ViewText(const unsigned short* text, unsigned int byteLength, const KeyboardModifiers& modifiers) = 0;
    virtual void ViewRawModifiersChanged(const KeyboardModifiers& modifiers) = 0;

    // --- Window ---
    virtual void ViewWillMoveToWindow() = 0;
    virtual void ViewDidMoveToWindow(bool hasWindow) = 0;
    // The observed window became key (true) or resigned it.
    virtual void ViewWindowKeyChanged(bool key) = 0;

    // --- Drops ---
    // Whether the control accepts any flavour, itself or through its children.
    virtual bool ViewTakesPartInDrags() const = 0;
    // Enter and within answer the framework's action code (0 refuses), receive 1 for accepted, leave
    // nothing. data is the drag's data while the call lasts.
    virtual uint32_t ViewDrag(DragPhase phase, CagePasteboard* data, const Vector2i& local, bool hasSource,
                              uint32_t proposedAction) = 0;

    // --- Accessibility ---
    // What the control is to a screen reader (CageAccessible.h); false: nothing of its own (a plain
    // container).
    virtual bool ViewDescribeAccessible(CageAccessibleDescription& description) const
    {
        (void)description;
        return false;
    }
};

// The framework's action code a drop answers for a receiver's recipient action: none, copy, move,
// delete and link stand; mixed sets (3 to 7 but delete) and anything above link answer copy.
uint32_t NSViewCustomControlAnsweredDragAction(uint32_t recipientAction);

class NSViewCustomControl : public CageView {
public:
    static constexpr int32_t kHoldIntervalMilliseconds = 50;

    // A view with the frame (bottom-left, in the superview), no client.
    static NSViewCustomControl* Create(const CageFrame& frame);
    ~NSViewCustomControl() override;

    void SetClient(NSViewCustomControlClient* client);
    NSViewCustomControlClient* GetClient() const;
    // The control is going away: the view forgets it (the hold timer should be stopped first).
    void CageViewWillDestroy();

    // --- Tracking ---
    // Stops the hold timer and forgets the kept event.
    void EndTrackingMouse();
    bool IsHoldTimerRunning() const;
    bool IsMouseDown() const;

    // --- Platform properties the control sets ---
    // Mouse moves without a button, entering and leaving reach the client only while installed.
    void AddTrackingArea();
    void RemoveTrackingArea();
    bool HasTrackingArea() const;
    // Platform type names (MIME types) that drops must carry; an empty list takes no drops.
    void RegisterForDraggedTypes(const std::vector<CXString>& types);
    void UnregisterDraggedTypes();
    std::vector<CXString> GetRegisteredDraggedTypes() const;
    // Key-window changes of the view's window (of every window while the view has none) reach the
    // client while observed.
    void ObserveKeyWindow(bool observe);
    bool IsObservingKeyWindow() const;
    // The view's tree of views lies inside a window's widget; and that window is the key window.
    bool HasWindow() const;
    bool IsWindowKey() const;
    // Takes the first responder away from the view (the window's content keeps the focus).
    void ResignFirstResponder();
    // Applies the client's accepts-focus and tab-stop flags to the widget's focus policy.
    void UpdateFocusPolicy();
    // Re-reads the client's compositing hint: hints 3 and 4 are transparent, the others opaque.
    void UpdateOpacity();
    bool IsOpaque() const;
    bool MouseDownCanMoveWindow() const;
    // The view itself when the point (in the superview's bottom-left coordinates) hits it, else null.
    CageView* HitTest(const Vector2i& superviewPoint) const;
    // Paints what is pending now.
    void DisplayIfNeeded();

    // --- Tests ---
    // One tick of the hold timer, as if it had fired.
    void FireHoldTimerForTesting();
    int32_t GetHoldTimerIntervalForTesting() const;
    // The rectangles (Qt's top-left coordinates of the widget) of every paint since the last call.
    std::vector<CageFrame> TakePaintedRectsForTesting();

    struct State;
    State* GetState() const { return m_state.get(); }

private:
    explicit NSViewCustomControl(CageViewPrivate* priv);
    std::unique_ptr<State> m_state;
};
