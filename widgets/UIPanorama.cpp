/*
 * Turns child changes, wheel deltas, box requests and drags into positions of two scroll axes, and
 * those positions into the element's origin. A child change sets a pending bit; once no lock holds
 * it, RecalculateScrollRange stores the new virtual size and only then has both axes renew their
 * ranges, because SuggestScrollRange reads the stored size. Scrolling input goes straight to the
 * axes, and ScrollChanged copies their positions into the origin, which links content and view
 * coordinates.
 */
#include "widgets/UIPanorama.h"

#include "foundation/CXDebug.h"
#include "ui/CageGraf.h"
#include "ui/UIAppearance.h"
#include "ui/UICustomControlScrollEvent.h"

#include <algorithm>
#include <cmath>

namespace {

// Points scrolled per drag or held event beyond an edge; held events repeat every 0.05 s.
constexpr double kEdgeScrollStep = 5;

} // namespace

UIPanorama::UIPanorama() : m_horizontalAxis(this), m_verticalAxis(this) { SetDoesAcceptKeyboardFocus(false); }

// The axes leave their rings in their own destructors (the other members recalculate then) without
// calling back into this half-destroyed panorama.
UIPanorama::~UIPanorama() = default;

int UIPanorama::GetVirtualWidth() const { return m_virtualWidth; }

int UIPanorama::GetVirtualHeight() const { return m_virtualHeight; }

// Recalculates directly rather than through NotifyUpdate, so an update lock does not delay it.
void UIPanorama::VirtualSizeChanged()
{
    // Hidden, the shown area does not count, so a view at the bottom may follow the content.
    RecalculateScrollRange(!IsHierarchyVisible());
    UICustomControl::VirtualSizeChanged();
}

// Starts from the shown area, if wanted, and grows to the largest child territory on each axis
// separately. A view 100 wide at position 60 needs at least 160; a child reaching to 250 raises
// that to 250.
Vector2i UIPanorama::InternalCalculateScrollRange(bool includeView) const
{
    Vector2i size(0, 0);
    if (includeView) {
        size.x = static_cast<int32_t>(m_width + m_horizontalAxis.m_position);
        size.y = static_cast<int32_t>(m_height + m_verticalAxis.m_position);
    }
    for (UIElement* child = GetFirstChild(); child; child = child->GetNextSibling()) {
        if (!child->GetVisibility())
            continue;
        int width = 0;
        int height = 0;
        child->GetTerritory(width, height);
        size.x = std::max(size.x, width);
        size.y = std::max(size.y, height);
    }
    return size;
}

void UIPanorama::RecalculateScrollRange(bool mayKeepBottom)
{
    // Decided before the axes change, because the old maximum is lost afterwards. An empty range
    // (0 of 0) counts as being at the bottom too.
    bool keep = m_keepScrolledToBottom && mayKeepBottom && m_verticalAxis.m_position >= m_verticalAxis.m_maximum;
    if (m_fixedVirtualSize) {
        m_virtualWidth = m_width;
        m_virtualHeight = m_height;
    } else {
        Vector2i size = InternalCalculateScrollRange(m_includeVisibleArea && IsHierarchyVisible());
        m_virtualWidth = m_supportsHorizontalScrolling ? size.x : 0;
        m_virtualHeight = m_supportsVerticalScrolling ? size.y : 0;
    }
    m_horizontalAxis.RecalcScrollRange();
    m_verticalAxis.RecalcScrollRange();
    if (keep && m_verticalAxis.m_maximum > m_verticalAxis.m_position)
        m_verticalAxis.SetScroll(m_verticalAxis.m_maximum);
}

bool UIPanorama::SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page)
{
    minimum = 0;
    if (&axis == &m_horizontalAxis) {
        page = m_width;
        maximum = std::max(static_cast<double>(GetVirtualWidth()) - page, 0.0);
    } else if (&axis == &m_verticalAxis) {
        page = m_height;
        maximum = std::max(static_cast<double>(GetVirtualHeight()) - page, 0.0);
    }
    return true;
}

void UIPanorama::ScrollChanged(const ScrollAxisRef&)
{
    // Fractions are cut off: position 60.7 gives origin 60.
    SetOrigin(Vector2i(static_cast<int32_t>(m_horizontalAxis.m_position),
                       static_cast<int32_t>(m_verticalAxis.m_position)));
}

void UIPanorama::NotifyUpdate(Flags<unsigned int> flags)
{
    // Bits being worked on are masked out, so a child moved by a running recalculation leaves
    // nothing pending and the nested ProcessPendingUpdates call does nothing.
    m_pendingUpdateFlags |= flags.GetValue() & ~m_updatesInProgress;
    if (m_updateLockCount == 0)
        ProcessPendingUpdates();
}

void UIPanorama::ProcessPendingUpdates()
{
    unsigned int flags = m_pendingUpdateFlags;
    // Cleared before the work starts; a nested call would otherwise find the bit still set and
    // recurse.
    m_pendingUpdateFlags = 0;
    if (flags & kUpdateScrollRange) {
        m_updatesInProgress |= kUpdateScrollRange;
        RecalculateScrollRange(true);
        m_updatesInProgress &= ~kUpdateScrollRange;
    }
}

void UIPanorama::NotifyChildListChanged()
{
    UICustomControl::NotifyChildListChanged();
    NotifyUpdate(kUpdateScrollRange);
}

void UIPanorama::NotifyChildBoundsChanged() { NotifyUpdate(kUpdateScrollRange); }

void UIPanorama::LockUpdates() { ++m_updateLockCount; }

void UIPanorama::UnlockUpdates()
{
    // A count below 0 would fail the zero test in NotifyUpdate and hold back later updates.
    if (m_updateLockCount <= 0) {
        CXDebugBreak("UIPanorama::UnlockUpdates> invalid lock count");
        return;
    }
    if (--m_updateLockCount == 0)
        ProcessPendingUpdates();
}

void UIPanorama::SetDoesSupportScrolling(bool horizontal, bool vertical)
{
    if (horizontal == m_supportsHorizontalScrolling && vertical == m_supportsVerticalScrolling)
        return;
    m_supportsHorizontalScrolling = horizontal;
    m_supportsVerticalScrolling = vertical;
    RecalculateScrollRange(!IsHierarchyVisible());
}

void UIPanorama::SetBackgroundColor(const CXColor& color)
{
    m_backgroundColor = color;
    Invalidate();
}

// Both axes are moved first and then read back, since SetScroll stops at the ends of the range. At
// position 10 a delta of 30 asks for -20, the axis stops at 0, and 0 - (-20) leaves 20 for the
// parent.
void UIPanorama::Scroll(const UICustomControlScrollEvent& event)
{
    double oldX = m_horizontalAxis.m_position;
    double oldY = m_verticalAxis.m_position;
    double wantX = oldX - event.wholePoints.x;
    double wantY = oldY - event.wholePoints.y;
    m_horizontalAxis.SetScroll(wantX);
    m_verticalAxis.SetScroll(wantY);
    // What each axis could not take, in the event's sign (a positive delta scrolls towards the start).
    double leftX = m_horizontalAxis.m_position - wantX;
    double leftY = m_verticalAxis.m_position - wantY;
    if (std::fabs(leftX) < 1 && std::fabs(leftY) < 1)
        return;
    // If neither axis moved, the event goes on as received, which keeps its line count; only a
    // partly used event gets its deltas replaced.
    UICustomControlScrollEvent rest = event;
    if (m_horizontalAxis.m_position != oldX || m_verticalAxis.m_position != oldY)
        rest.SetScrollPoints(Vector2f(static_cast<float>(leftX), static_cast<float>(leftY)));
    UIElement::Scroll(rest);
}

// The box edges are made relative to the view: 290 to 330 with origin 200 gives 90 to 130, which
// is 30 past a width of 100, so the axis moves by 30. A box reaching past both edges matches
// neither branch.
void UIPanorama::ScrollToBox(const Box2i& box)
{
    Vector2i origin = GetOrigin();
    int l = box.left - origin.x;
    int r = box.right - origin.x;
    if (l < 0 && r < m_width)
        m_horizontalAxis.RelScroll(l);
    else if (r > m_width && l > 0)
        m_horizontalAxis.RelScroll(r - m_width);
    int t = box.top - origin.y;
    int b = box.bottom - origin.y;
    if (t < 0 && b < m_height)
        m_verticalAxis.RelScroll(t);
    else if (b > m_height && t > 0)
        m_verticalAxis.RelScroll(b - m_height);
    UICustomControl::ScrollToBox(box);
}

bool UIPanorama::Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind)
{
    // Other event kinds never scroll, and a point exactly on an edge does not either.
    if (kind == kTrackDrag || kind == kTrackHeld) {
        Vector2i origin = GetOrigin();
        Vector2i p(point.x - origin.x, point.y - origin.y);
        if (p.x > m_width)
            m_horizontalAxis.RelScroll(kEdgeScrollStep);
        else if (p.x < 0)
            m_horizontalAxis.RelScroll(-kEdgeScrollStep);
        if (p.y > m_height)
            m_verticalAxis.RelScroll(kEdgeScrollStep);
        else if (p.y < 0)
            m_verticalAxis.RelScroll(-kEdgeScrollStep);
    }
    return TrackChildren(point, modifiers, kind);
}

void UIPanorama::Draw(CageGraf* graf)
{
    CXColor color = m_backgroundColor;
    CompositingHintEnum hint = GetCompositingHint();
    // Outside these three hints the background does not stay translucent: alpha 0.3 becomes 1, and
    // alpha 0 is replaced by white or the appearance's colour.
    if (hint != kCompositingHintTransparentBackground && hint != kCompositingHintTransparent &&
        hint != kCompositingHintChildRegions) {
        if (color.alpha > 0)
            color.alpha = 1;
        else if (graf->GetFlags().IsSet(CageGraf::kFlagNoDecoration))
            color = CXColor(1, 1, 1, 1);
        else
            color = GetAppearance(nullptr)->GetBackgroundColor();
    }
    if (color.alpha > 0) {
        // Drawing uses content coordinates: at origin (0, 60) a 100 by 100 view fills (0, 60) to
        // (100, 160).
        Vector2i origin = GetOrigin();
        graf->PaintBox(graf->GetClip(Box2i(origin.x, origin.y, origin.x + m_width, origin.y + m_height)), color);
    }
    DrawChildren(graf);
}
