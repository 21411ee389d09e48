// CageView: the platform view of the framework, one rectangle of a window with subviews, over a Qt
// widget that it owns. Native controls are views of their own kinds (NSButtonCage, ...); the element
// tree's native bridge places, stacks, shows, hides and focuses them through this interface only.
//
// Coordinates. A view's frame is given in its superview's coordinates with the origin at the bottom
// left and y growing upwards, as the algorithms above the layer expect; the layer flips exactly once,
// here, into Qt's top-left geometry: Qt y = superview height - (frame y - bounds origin y) - frame
// height, Qt x = frame x - bounds origin x. The frame is what is stored; Qt's geometry follows from it.
// So when a superview's height changes (through SetFrame) its subviews keep their bottom-left anchoring
// and move in Qt's terms, and a bounds origin (SetBoundsOrigin, or ScrollToPoint on a clip view) shifts
// every subview at once.
//
// Stacking. Subviews are ordered back to front the way Qt stacks sibling widgets; AddSubview puts a view
// above or below a sibling, or above or below all of them. GetSubviews reads Qt's own order, so what
// tests see is what Qt draws.
//
// First responder. Each window (the top-level widget of a view) has at most one first responder view,
// kept here: MakeFirstResponder sets it and gives the widget Qt's focus; a view that takes Qt's focus
// by a click or the tab key becomes it too. The old and the new view each hear of the change through
// their responder callback.
//
// Lifetime. Deleting a view takes it out of its superview; subviews still inside it are taken out too,
// not deleted, since each belongs to its own owner (the element tree releases them first). A view deleted while Qt is
// inside one of its own callbacks (a button's click whose handler ends the button) is detached and
// hidden at once, and its widget is deleted later from the event loop (deleteLater), so that Qt never
// returns into a destroyed widget.
//
// Main thread only. Needs the application object (a QApplication) before the first view is made.
#pragma once

#include "foundation/CXString.h"
#include "foundation/Vector2.h"

#include <cstdint>
#include <functional>
#include <vector>

class CageFont;
class CageEvent;
struct CageViewPrivate;

// A frame: bottom-left corner in the superview's coordinates, and the size.
struct CageFrame {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    constexpr CageFrame() = default;
    constexpr CageFrame(int32_t ax, int32_t ay, int32_t w, int32_t h) : x(ax), y(ay), width(w), height(h) {}
    constexpr bool operator==(const CageFrame& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    constexpr bool operator!=(const CageFrame& o) const { return !(*this == o); }
};

class CageView {
public:
    // Orderings for AddSubview.
    enum Ordering : int32_t { kBelow = -1, kAbove = 1 };

    // A plain view (a blank widget) with the frame; hidden until added to a shown superview or shown.
    static CageView* Create(const CageFrame& frame);
    // A clip view: its bounds origin scrolls its subviews (ScrollToPoint).
    static CageView* CreateClipView(const CageFrame& frame);

    // While a scope lives, views made on this thread are made inside the given view (on top of its
    // subviews; AddSubview then places them). A widget made inside its parent is spared the set-up and
    // tear-down of a window that a widget made on its own goes through. Null makes views on their own.
    class CreationParentScope {
    public:
        explicit CreationParentScope(CageView* parent);
        ~CreationParentScope();
        CreationParentScope(const CreationParentScope&) = delete;
        CreationParentScope& operator=(const CreationParentScope&) = delete;

    private:
        CageView* m_previous;
    };

    virtual ~CageView();
    CageView(const CageView&) = delete;
    CageView& operator=(const CageView&) = delete;

    // --- Hierarchy ---
    CageView* GetSuperview() const;
    // Adds view as a subview, above or below relativeTo (a subview of this view), or above or below all
    // subviews when relativeTo is null or not a subview. A view that has another superview leaves it
    // first. Adding this view or one of its ancestors is refused (false).
    bool AddSubview(CageView* view, Ordering ordering, CageView* relativeTo);
    void RemoveFromSuperview();
    // The subviews back to front (the last one is drawn on top).
    std::vector<CageView*> GetSubviews() const;
    bool IsDescendantOf(const CageView* view) const;

    // --- Geometry ---
    CageFrame GetFrame() const;
    // Moves and sizes the view; a changed height moves the subviews in Qt's terms to keep their frames.
    void SetFrame(const CageFrame& frame);
    Vector2i GetBoundsOrigin() const;
    void SetBoundsOrigin(const Vector2i& origin);
    bool IsClipView() const;
    // A clip view scrolls its content so that the point is at its bottom-left corner; other views do
    // nothing.
    void ScrollToPoint(const Vector2i& point);
    // A point on the screen (origin top left) in this view's coordinates with the origin at its top left.
    Vector2i ConvertScreenPointToViewTopLeft(const Vector2i& screenPoint) const;

    // --- Display ---
    void SetNeedsDisplay(bool needed);
    // A part of the view, in its own bottom-left coordinates.
    void SetNeedsDisplayInRect(const CageFrame& rect);
    void SetHidden(bool hidden);
    bool IsHidden() const;

    // --- Control properties; plain views answer false and ignore the setters ---
    virtual bool RespondsToSetEnabled() const;
    virtual void SetEnabled(bool enabled);
    virtual bool IsEnabled() const;
    virtual bool RespondsToSetFont() const;
    // The font (no reference kept) becomes the view's font.
    virtual void SetFont(const CageFont* font);
    // The family and size (in pixels, which are the drawing context's points) of the font the view
    // shows now.
    CXString GetFontFamilyName() const;
    int32_t GetFontSize() const;

    // --- First responder ---
    // Makes this view the first responder of its window and gives it the keyboard focus.
    bool MakeFirstResponder();
    bool IsFirstResponder() const;
    // The first responder of the window that holds view, or null.
    static CageView* GetFirstResponderOfWindowOf(const CageView* view);
    // Told true when the view becomes its window's first responder, false when it stops being it.
    void SetResponderCallback(std::function<void(bool)> callback);

    // --- Tests ---
    // The widget's geometry as Qt holds it (origin top left of the parent widget).
    CageFrame GetPlatformGeometryForTesting() const;
    // How many display requests actually reached the widget.
    uint64_t GetDisplayRequestCountForTesting() const;
    // True while Qt is inside a callback of this view.
    bool IsInNativeCallback() const;
    // Widgets behind views that exist now, those waiting for their deferred deletion included.
    static uint64_t CountWidgetsForTesting();
    // Runs the deferred deletions the event loop would run.
    static void FlushDeferredDeletionsForTesting();

    // For the layer's own sources (CageView_qt.h).
    CageViewPrivate* GetPrivate() const { return m_private; }

protected:
    // Takes the private part, whose widget the subclass made.
    explicit CageView(CageViewPrivate* priv);

private:
    friend struct CageViewPrivate;
    CageViewPrivate* m_private;
};
