// Window placement and window settings: the placement half of CXUIWindow (see CXUIWindow.h).

#include "ui/CXUIWindow.h"

#include "datanodes/DNMathDataTypes.h"
#include "datanodes/DNMemory.h"
#include "foundation/CXDebug.h"
#include "platform/qt/CageScreen.h"

#include <algorithm>

namespace {

constexpr int32_t kScreenMargin = 10;
constexpr int32_t kCascadeStep = 50;
// Bounds the search when windows fill the available positions; CascadeIfNecessary then gives up
// and accepts an overlap.
constexpr int kCascadeTries = 200;
// Stepping stops at the edge of the screens; a bound all the same, for screens far bigger than windows.
constexpr int kMaximumSteps = 100000;

// Shifts both edges of each axis together, so every correction made with it keeps the size.
void Move(Box2i& box, int32_t dx, int32_t dy) { box.Offset(dx, dy); }

} // namespace

// Takes and returns a content box but does its tests on the outer frame, so that the title bar
// counts as part of the window. Before a platform window exists there is no decoration to ask for,
// and the box itself is tested. With no screens the position is left alone.
void CXUIWindow::FitWindowBoundsToScreen(Box2i& box, bool clamp) const
{
    int32_t h = GetScreenHeight();
    Box2i frame = box;
    if (m_platformWindow) {
        CageFrame f = m_platformWindow->FrameRectForContentRect(
            CageFrame(box.left, h - box.bottom, box.right - box.left, box.bottom - box.top));
        frame = Box2i(f.x, h - f.y - f.height, f.x + f.width, h - f.y);
    }
    std::vector<CageScreen> screens = CageScreen::GetScreens();
    if (!screens.empty()) {
        // The union of the visible areas, already in top-left screen coordinates.
        Box2i area = screens[0].visibleFrame;
        // The result is the rectangle around all screens. With screens of unequal size it also
        // covers corners that no screen shows, and a window there counts as inside.
        for (const CageScreen& screen : screens) {
            area.left = std::min(area.left, screen.visibleFrame.left);
            area.top = std::min(area.top, screen.visibleFrame.top);
            area.right = std::max(area.right, screen.visibleFrame.right);
            area.bottom = std::max(area.bottom, screen.visibleFrame.bottom);
        }
        const int32_t l = area.left, rt = area.right, t = area.top, b = area.bottom;
        // The order decides what happens to a window larger than the area: the later test wins, so
        // the left edge stays visible. With an area from 0 to 1000, a frame from 0 to 1200 first
        // moves to -200..1000 and then back to 0..1200.
        if (clamp) {
            if (frame.bottom > b)
                Move(frame, 0, b - frame.bottom);
            if (frame.top < t)
                Move(frame, 0, t - frame.top);
            if (frame.right > rt)
                Move(frame, rt - frame.right, 0);
            if (frame.left < l)
                Move(frame, l - frame.left, 0);
        }
        // Whatever the clamp, enough of the window stays inside to be grabbed.
        if (frame.top > b - kScreenMargin)
            Move(frame, 0, b - kScreenMargin - frame.bottom);
        // Applies after clamping too: a frame clamped to the very top of the area still ends up 10
        // below it, keeping the title bar clear of the edge.
        if (frame.top < t + kScreenMargin)
            Move(frame, 0, t + kScreenMargin - frame.top);
        // A window this far out is brought in whole, not just by a strip. With a right edge of
        // 1920, a window 300 wide at 1950 moves to 1610..1910, while one at 1900 passes the test
        // and stays.
        if (frame.left > rt - kScreenMargin)
            Move(frame, rt - kScreenMargin - frame.right, 0);
        if (frame.right < l + kScreenMargin)
            Move(frame, l + kScreenMargin - frame.left, 0);
    }
    if (m_platformWindow) {
        CageFrame c = m_platformWindow->ContentRectForFrameRect(
            CageFrame(frame.left, h - frame.bottom, frame.right - frame.left, frame.bottom - frame.top));
        frame = Box2i(c.x, h - c.y - c.height, c.x + c.width, h - c.y);
    }
    box = frame;
}

void CXUIWindow::CenterWindow(CXUIWindow* other)
{
    if (!other)
        return;
    // Half the difference in size is the inset from the other window's edges. For a window 300
    // wide over one at 100 that is 800 wide, dw is 250 and the box runs from 350 to 650. A larger
    // window gives a negative inset and sticks out evenly on both sides.
    int32_t dw = (other->m_width - m_width) / 2;
    int32_t dh = (other->m_height - m_height) / 2;
    Box2i box(other->m_x + dw, other->m_y + dh, other->m_x + other->m_width - dw, other->m_y + other->m_height - dh);
    FitWindowBoundsToScreen(box, false);
    SetBounds(box.left, box.top, box.right, box.bottom, kAlignNear, kAlignNear);
}

void CXUIWindow::CenterOnScreen()
{
    std::vector<CageScreen> screens = CageScreen::GetScreens();
    if (screens.empty())
        return;
    // A negative index means that no screen holds the centre of the window; max turns it into the
    // first screen.
    const int index = CageScreen::GetScreenIndexForPoint(Vector2i(m_x + m_width / 2, m_y + m_height / 2));
    const Box2i& area = screens[static_cast<size_t>(std::max(index, 0))].visibleFrame;
    const int32_t left = area.left + (area.right - area.left - m_width) / 2;
    const int32_t top = area.top + (area.bottom - area.top - m_height) / 2;
    Box2i box(left, top, left + m_width, top + m_height);
    // Clamping is against all screens together, so a window bigger than its own screen may reach
    // onto a neighbour.
    FitWindowBoundsToScreen(box, true);
    SetBounds(box.left, box.top, box.right, box.bottom, kAlignNear, kAlignNear);
}

void CXUIWindow::EnsureWindowIsAtValidOnScreenLocation()
{
    Box2i box = GetBox();
    // Without clamping, a window that is partly off the screen stays where the user put it; only
    // one that is nearly out of reach is moved.
    FitWindowBoundsToScreen(box, false);
    SetBounds(box.left, box.top, box.right, box.bottom, kAlignNear, kAlignNear);
}

// Only an exact match of all four edges counts, and hidden windows are ignored. The caller passes
// itself as skip, or it would always collide with its own current box.
CXUIWindow* CXUIWindow::FindVisibleWindowWithBounds(const Box2i& box, CXUIWindow* skip)
{
    if (box.IsFlaggedEmpty())
        return nullptr;
    for (CXLinkedListNode<CXUIWindow>* node = s_cageApplicationWindowList.GetFirst(); node; node = node->GetNext()) {
        CXUIWindow* window = node->GetObject();
        if (window != skip && window->m_visible && window->GetBox() == box)
            return window;
    }
    return nullptr;
}

void CXUIWindow::AdjustWindowBoundsInStepsWhileOnScreen(Box2i& box, const Vector2i& step)
{
    // Without a screen there is no edge to walk to (and no step would ever be refused).
    if ((step.x == 0 && step.y == 0) || CageScreen::GetScreens().empty())
        return;
    // A step is accepted only if clamping would not alter it, so the box ends at the last position
    // that fits. With the area starting at 0, 0 and a step of -50, -50, a box at 120, 170 goes to
    // 70, 120 and 20, 70; the next step to -30, 20 is refused.
    for (int i = 0; i < kMaximumSteps; ++i) {
        Box2i moved = box;
        Move(moved, step.x, step.y);
        Box2i fitted = moved;
        FitWindowBoundsToScreen(fitted, true);
        if (fitted != moved)
            return;
        box = moved;
    }
}

void CXUIWindow::CascadeIfNecessary(Box2i& box)
{
    // A box that nobody else occupies gets only this light correction and may stay partly off the
    // screen. Full clamping starts once there is a collision.
    FitWindowBoundsToScreen(box, false);
    if (!FindVisibleWindowWithBounds(box, this))
        return;
    const Box2i fallback = box;
    FitWindowBoundsToScreen(box, true);
    for (int i = 0; i < kCascadeTries; ++i) {
        if (!FindVisibleWindowWithBounds(box, this))
            return;
        Box2i moved = box;
        Move(moved, kCascadeStep, kCascadeStep);
        Box2i fitted = moved;
        FitWindowBoundsToScreen(fitted, true);
        // The shifted box is not yet known to be free; the next round of the loop checks it.
        if (fitted == moved) {
            box = moved;
            continue;
        }
        // The edge of the screens: back to the top left, then one step down.
        Box2i back = box;
        // Example with the area starting at 0, 0: from 520, 420 the walk ends at 120, 20, and one
        // step down gives 120, 70. The lower start matters, because the same diagonal would only
        // lead over positions already tried.
        AdjustWindowBoundsInStepsWhileOnScreen(back, Vector2i(-kCascadeStep, -kCascadeStep));
        Box2i down = back;
        Move(down, 0, kCascadeStep);
        Box2i downFitted = down;
        FitWindowBoundsToScreen(downFitted, true);
        // No room further down either: go up as far as possible and then left, and start again
        // from that corner.
        if (downFitted != down) {
            AdjustWindowBoundsInStepsWhileOnScreen(down, Vector2i(0, -kCascadeStep));
            AdjustWindowBoundsInStepsWhileOnScreen(down, Vector2i(-kCascadeStep, 0));
        }
        box = down;
    }
    // The tries are used up and the last position is taken too, so the window opens at its fitted
    // starting place on top of another.
    if (FindVisibleWindowWithBounds(box, this))
        box = fallback;
}

void CXUIWindow::CascadeWindow()
{
    Box2i box = GetBox();
    const Box2i old = box;
    CascadeIfNecessary(box);
    if (box != old)
        SetBounds(box.left, box.top, box.right, box.bottom, kAlignNear, kAlignNear);
}

void CXUIWindow::LoadSettings(const CXString& label, CXApplicationSettingsRef settings)
{
    // A repeated call with the same label and file does nothing, so it cannot pull a window back
    // to its stored place after the user has moved it.
    if (label == m_settingsLabel && settings == m_settings)
        return;
    // Remembered before anything is read, because SaveSettings writes to the same place later.
    // With null settings the label stays, but nothing will be saved.
    m_settingsLabel = label;
    m_settings = settings;
    if (!settings) {
        CXDebugBreak("CXAutoReference::operator->> Dereferenced NULL CXAutoReference");
        return;
    }
    // Boxes convert to and from their list form only once their translators have type ids.
    InitDNMathDataTypes();
    DNValueRef tree = settings->GetSettingsByLabel(label);
    // Only version 0 is accepted, so the default of -1 makes an unreadable number count as a
    // foreign version.
    int32_t version = tree->GetByKey(DNRawData("version"))->GetValue()->AsInt(-1);
    Box2i stored;
    // A tree of another version, or bounds that do not read as a box, restore nothing.
    if (version != 0 || !DNTranslate(stored, tree->GetByKey(DNRawData("bounds"))->GetValue()->AsRawData()) ||
        stored.IsFlaggedEmpty()) {
        Box2i box = GetBox();
        const Box2i old = box;
        CascadeIfNecessary(box);
        if (box != old)
            SetBounds(box.left, box.top, box.right, box.bottom, kAlignNear, kAlignNear);
        return;
    }
    Box2i box = stored;
    if (m_resizable) {
        // The stored size, grown (centred) to the minimum.
        int minimumWidth = 0, minimumHeight = 0;
        GetMinimumSize(minimumWidth, minimumHeight);
        if (minimumWidth > 0 && box.Width() < minimumWidth) {
            // Half the shortfall goes to each side. With a minimum of 60, a stored span of
            // 100..140 is 20 short, d is 10 and the result is 90..150.
            int32_t d = (minimumWidth - box.Width()) / 2;
            box.left -= d;
            box.right += d;
        }
        if (minimumHeight > 0 && box.Height() < minimumHeight) {
            int32_t d = (minimumHeight - box.Height()) / 2;
            box.top -= d;
            box.bottom += d;
        }
    } else {
        // The current size, centred on the stored box.
        int32_t gw = (m_width - box.Width()) / 2;
        int32_t gh = (m_height - box.Height()) / 2;
        box.left -= gw;
        box.right += gw;
        box.top -= gh;
        box.bottom += gh;
    }
    // The size must be final by now, since collisions are judged on the whole box and the fit
    // depends on its edges.
    CascadeIfNecessary(box);
    SetBounds(box.left, box.top, box.right, box.bottom, kAlignNear, kAlignNear);
}

void CXUIWindow::SaveSettings() const
{
    if (m_settingsLabel.IsEmpty() || !m_settings)
        return;
    InitDNMathDataTypes();
    DNValueRef tree = DNValueRef::SwallowNew(new DNMemoryValue());
    // Must match the version LoadSettings accepts; a change to what is stored under "bounds" has
    // to touch both places.
    tree->SetByKey(DNRawData("version"), DNRawData::FromInt(0));
    DNRawData bounds;
    (void)DNTranslate(bounds, Box2i(m_x, m_y, m_x + m_width, m_y + m_height)); // always succeeds
    // This is the content box, not the outer frame, so LoadSettings can hand it to SetBounds
    // without converting.
    tree->SetByKey(DNRawData("bounds"), bounds);
    m_settings->SetSettingsByLabel(m_settingsLabel, tree);
}
