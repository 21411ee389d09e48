// NSWindowCage: the platform window of the framework, over a top-level QWidget, with the window
// protocol the element tree's windows are written against: a content view, frames in the platform's
// coordinates, a style mask, key-window changes, sheets and the close button.
//
// Coordinates. Frames and content rectangles are given as the platform gives them: origin at the bottom
// left, y growing upwards, measured against H, the height of the window's screen (GetScreenHeight: the
// screen that holds the window's centre, else the first screen). A rectangle (x, y, width, height) is
// the Qt geometry (x, H - y - height, width, height); the window code converts its top-left boxes with
// the same H, so the two flips cancel whatever screen the window is on. The frame is the content plus
// the window manager's frame margins, as far as Qt knows them (none before the window was first shown).
//
// Style mask bits: 1 titled, 2 closable, 4 miniaturisable, 8 resizable, 0x100 textured background,
// 0x1000 unified title and toolbar, 0x8000 full-size content view. What Qt has is applied: without
// "titled" the window is frameless; "closable", "miniaturisable" and "resizable" give the close,
// minimise and zoom (maximise) buttons, and a window that is not resizable keeps a fixed size: to the
// window manager a normal window whose smallest and largest sizes are its size whenever it is shown,
// which it neither resizes nor maximizes (openbox still draws a maximize button beside a minimize
// button, disabled, and its default theme draws that like an enabled one). The other bits, the
// collection behaviour, the content border thicknesses, the transparent title bar and "movable by
// background" are recorded and answered only.
//
// Keys. A key the platform delivers to the window goes no further when it was pressed before what the
// window shows appeared by itself, or within a short moment after (CageKeyGuard): sheets coming and
// going, and NoteContentReplaced, set that moment; content the person's own action opened takes the
// keys typed after that action; a key that arrives while a change the person asked for is still on its
// way first brings that change (NoteContentAsked); a Return typed after that action for a default
// button that is shown but not usable yet waits for it (ContentCause::kWayOnReady). A press the guard
// drops rings the bell.
//
// Key window. Qt's focus window (QGuiApplication::focusWindowChanged) decides which window is key; the
// old key window's delegate hears WindowDidResignKey, then the new one's WindowDidBecomeKey.
//
// Close button. The platform's close request asks the delegate (WindowShouldClose); with a delegate the
// window never closes by itself, the element decides. A window without a delegate simply hides.
//
// Sheets. BeginSheet draws another window inside this one, as a child of this window's widget: at the
// top edge of the content (under the menu bar), centred, above the carrier's controls, which lie under
// a shade that dims them, swallows their clicks and casts a shadow along the sheet's edges; their key
// equivalents are off and Tab stays inside the sheet, so the sheet takes the keys and is the key window
// while it is up. The window manager never sees a sheet: it has no frame or buttons of its own, and it
// moves, hides and closes with its carrier (its delegate hears WindowDidMove when the carrier moves).
// The sheet's frame and content rectangle are still on the screen; its place is the carrier's to
// choose, so SetFrame only sizes it. The sheet draws a line around its edge. A sheet taller than the
// carrier's content would hang below it: the carrier grows to hold it and returns to its height when
// its last sheet goes. EndSheet makes it a hidden window of its own again. When the last sheet goes
// the carrier is key again and the control that had the keyboard focus before the first sheet came
// gets it back (when it is still shown and enabled). When a carrier window is destroyed with sheets on
// it, each sheet is taken off and hidden at once (never left over nothing) and its delegate hears
// WindowCarrierDidClose.
//
// Lifetime. Deleting the window closes it: sheets come off, the content view is deleted (its remaining
// subviews are taken out, not deleted), and the widget is deleted, later (deleteLater) when Qt is inside
// one of the window's own callbacks.
//
// Main thread only. Needs the application object. No Qt in this header.
#pragma once

#include "foundation/CXColor.h"
#include "foundation/CXString.h"
#include "platform/qt/CageView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class NSWindowCage;

// The window's element side. Every handler runs on the main thread, from inside Qt's event delivery.
class NSWindowCageDelegate {
public:
    virtual ~NSWindowCageDelegate() = default;

    // The close button; false keeps the window (the element decides).
    virtual bool WindowShouldClose() = 0;
    virtual void WindowDidResize() = 0;
    virtual void WindowDidMove() = 0;
    virtual void WindowDidBecomeKey() = 0;
    virtual void WindowDidResignKey() = 0;
    virtual void WindowWillEnterFullScreen() = 0;
    virtual void WindowDidEnterFullScreen() = 0;
    virtual void WindowWillExitFullScreen() = 0;
    virtual void WindowDidExitFullScreen() = 0;
    // A key-down of Tab with the command modifier passes through the window (before Qt handles it).
    virtual void WindowCommandTab() = 0;
    // This window was shown as a sheet on a window that has just been destroyed; it is hidden now.
    virtual void WindowCarrierDidClose() = 0;
};

class NSWindowCage {
public:
    enum StyleMask : uint32_t {
        kTitled = 0x1,
        kClosable = 0x2,
        kMiniaturizable = 0x4,
        kResizable = 0x8,
        kTexturedBackground = 0x100,
        kUnifiedTitleAndToolbar = 0x1000,
        kFullSizeContentView = 0x8000,
    };
    enum CollectionBehavior : uint32_t { kFullScreenPrimary = 0x80 };
    enum RectEdge : int32_t { kMinYEdge = 1, kMaxYEdge = 3 };

    // A hidden window with the content rectangle (platform coordinates) and the style mask.
    static NSWindowCage* Create(const CageFrame& contentRect, uint32_t styleMask);
    ~NSWindowCage();
    NSWindowCage(const NSWindowCage&) = delete;
    NSWindowCage& operator=(const NSWindowCage&) = delete;

    void SetDelegate(NSWindowCageDelegate* delegate);
    NSWindowCageDelegate* GetDelegate() const;
    // The view that holds the window's content, as big as the content rectangle.
    CageView* GetContentView() const;

    // --- Geometry (platform coordinates, see above) ---
    int32_t GetScreenHeight() const;
    CageFrame GetFrame() const;
    // Moves and sizes the window so that its outer frame is the rectangle. Qt paints on its next turn
    // either way, so display is only a hint.
    void SetFrame(const CageFrame& frame, bool display);
    CageFrame FrameRectForContentRect(const CageFrame& contentRect) const;
    CageFrame ContentRectForFrameRect(const CageFrame& frame) const;
    CageFrame GetContentRect() const;
    // Resizes the content, keeping the top-left corner.
    void SetContentSize(int32_t width, int32_t height);
    // The smallest content size the user can resize to.
    void SetContentMinSize(int32_t width, int32_t height);

    // --- Style ---
    uint32_t GetStyleMask() const;
    void SetStyleMask(uint32_t mask);
    uint32_t GetCollectionBehavior() const;
    void SetCollectionBehavior(uint32_t behavior);
    void SetTitle(const CXString& title);
    CXString GetTitle() const;
    void SetExcludedFromWindowsMenu(bool excluded);
    bool IsExcludedFromWindowsMenu() const;
    void SetDocumentEdited(bool edited);
    bool IsDocumentEdited() const;
    // The file the title bar stands for; empty for none.
    void SetRepresentedFilename(const CXString& path);
    CXString GetRepresentedFilename() const;
    void SetMovableByWindowBackground(bool movable);
    bool IsMovableByWindowBackground() const;
    // The colour the content is filled with before anything draws on it.
    void SetBackgroundColor(const CXColor& color);
    void SetTitlebarAppearsTransparent(bool transparent);
    bool GetTitlebarAppearsTransparent() const;
    void SetAutorecalculatesContentBorderThickness(bool automatic, RectEdge edge);
    void SetContentBorderThickness(int32_t thickness, RectEdge edge);
    int32_t GetContentBorderThickness(RectEdge edge) const;

    // --- Order and state ---
    // Shows the window in front of the others and makes it key.
    void MakeKeyAndOrderFront();
    void OrderOut();
    bool IsVisible() const;
    bool IsKeyWindow() const;
    // Gives the keyboard focus to the window itself: the content view becomes the first responder, so
    // no view of an element keeps it.
    void MakeWindowFirstResponder();
    // Draws the keyboard focus where it is, as after a Tab, until the user clicks elsewhere: a window
    // that opens with a control focused shows which.
    void ShowKeyboardFocus();
    bool IsShowingKeyboardFocusForTesting() const;
    void Miniaturize();
    bool IsMiniaturized() const;
    // Zooms in (maximised) or back out.
    void Zoom();
    bool IsZoomed() const;
    void ToggleFullScreen();
    bool IsFullScreen() const;
    // Paints what is pending now rather than on the next turn of the loop.
    void DisplayIfNeeded();

    // --- Sheets ---
    void BeginSheet(NSWindowCage* sheet);
    void EndSheet(NSWindowCage* sheet);
    bool IsSheet() const;
    NSWindowCage* GetSheetParent() const;
    std::vector<NSWindowCage*> GetAttachedSheets() const;

    // --- Keys for what the window shows ---
    // What the window shows is new from now on, on the window and any sheet on it (see CageKeyGuard).
    // Content that came by itself (a reply that arrived, work that ended, a question withdrawn, a sheet
    // raised unasked) takes no key pressed before now, or within a short moment after; on X the moment
    // is the server's, asked for now. Content the person's own key press or click on one of our windows
    // opened takes every key pressed after that action. A sheet coming or going marks its carrier as
    // come by itself; whoever raised or answered it for the person notes that afterwards. What a reader
    // does is no key and is not held back.
    // kWayOnReady: the way on of what the window shows (its default button, there but disabled while a
    // check ran) became usable by itself, and nothing else a key would do changed: content the person's
    // action opened keeps taking the keys typed after that action; other content counts as come by
    // itself. While such a way on is disabled, a Return typed for it after the person's action waits
    // (it does not reach the control that has the focus meanwhile, the way back), and is judged once
    // the content is noted again: it presses the way on that became usable, or, on content that came
    // by itself meanwhile, is dropped (see CageKeyGuard::WaitsForWayOn).
    enum class ContentCause { kByItself, kPersonsAction, kWayOnReady };
    void NoteContentReplaced(ContentCause cause);
    // The person's action asked for new content that comes later (a page change posted to run after
    // the handler): a key that reaches the window, or a sheet on it, before that content came first
    // calls `bring`, which brings it now (or finds it gone and brings nothing). So what the person typed
    // after the action reaches what the action opens, in the order typed, its shortcuts included, and
    // nothing waits: a change that never comes leaves the keys where they would have gone. `bring`
    // runs at most once; asking again (from inside `bring` too) replaces what was asked.
    void NoteContentAsked(std::function<void()> bring);
    // Every key press the window's guard dropped rings the display's bell, once per press (never for
    // its repeats or release), as a key that reaches nothing does: the person learns that it went
    // nowhere. How many times it rang since the program started.
    static uint64_t GetBellsRungForTesting();
    // Types the key into the window as the platform delivers one pressed at that moment (stamped so:
    // CageClock's milliseconds, or the clock SetInputClockForTesting gave): offered to the shortcuts
    // unless the window claims it, else pressed where the focus is, then released. "\r", "\x1b", " " or
    // a character.
    void TypeKeyForTesting(const CXString& key, int64_t pressedAt);
    // Stands in for the X server's clock, which the keys' stamps run on: content that comes by itself
    // is shown at the function's time, as the server would answer. Empty: the platform's own.
    static void SetInputClockForTesting(std::function<int64_t()> clock);
    // Whether content that came by itself still waits for the server's time of its showing.
    bool IsAwaitingServersTimeForTesting() const;

    // --- What a screen reader is told the window is (see CageAccessible.h) ---
    // A frame by default (a sheet: a dialog); an alert asks or tells one thing and is read whole.
    enum AccessibleRole : int32_t { kAccessibleFrame = 0, kAccessibleDialog = 1, kAccessibleAlert = 2 };
    void SetAccessibleRole(AccessibleRole role);
    AccessibleRole GetAccessibleRole() const;
    // The heading a sheet is named by; empty: the title.
    void SetAccessibleName(const CXString& name);
    CXString GetAccessibleName() const;

    // --- The application's windows ---
    static NSWindowCage* GetKeyWindow();
    // Every visible window to the front, in the current order.
    static void ArrangeInFront();
    // Hiding the application: its windows are minimised; showing them again restores them.
    static void MiniaturizeAll();
    static void DeminiaturizeAll();
    // Asks the window system to bring the application to the front (best effort).
    static void ActivateApplication();

    // --- Tests and benchmarks ---
    // Called after every paint of any window (one function process-wide; empty to remove).
    static void SetPaintObserver(std::function<void()> observer);
    // The content's geometry on the screen as Qt holds it (top-left origin), and the window flags Qt was
    // given.
    CageFrame GetPlatformGeometryForTesting() const;
    bool HasCloseButtonForTesting() const;
    bool HasMinimizeButtonForTesting() const;
    bool HasZoomButtonForTesting() const;
    bool IsFramelessForTesting() const;
    // A window of its own on the display (false for a sheet, which lies inside its carrier).
    bool IsTopLevelForTesting() const;
    bool IsFixedSizeForTesting() const;
    // A sheet whose carrier's controls are covered (dimmed, no clicks, no key equivalents).
    bool IsWindowModalForTesting() const;
    // The shade over the window's controls while sheets are up on it; the line around a sheet's edge.
    bool IsShadedForTesting() const;
    bool HasSheetFrameForTesting() const;
    bool IsInNativeCallback() const;
    // Plays the platform's close button.
    void PerformCloseForTesting();

    struct Impl;
    Impl* GetImpl() const { return m_impl.get(); }

private:
    NSWindowCage();
    std::unique_ptr<Impl> m_impl;
};
