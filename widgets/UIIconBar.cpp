/*
 * Draws a row of icons and turns a press and release on one of them into a posted message. AddIcon
 * and Clear change the row, and Draw and Track read it by index. GetIconBox places the pictures,
 * while GetIconIndexAt and GetControlRegion share the hit constants, so drawing and hit testing
 * meet only through the 20-point pitch. Track keeps the pressed and the hovered index, and Draw
 * compares the two to choose the overlay.
 */
#include "widgets/UIIconBar.h"

#include "concurrency/CXMessagePost.h"
#include "foundation/CXTime.h"
#include "ui/CXBitmap.h"
#include "ui/CageGraf.h"
#include "widgets/UIIconControl.h"

namespace {

constexpr int kFirstLeft = 6;
constexpr int kPitch = 20;
constexpr int kIconSize = 16;
constexpr int kTop = 2;
// The hit test starts 2 points left of the first picture.
constexpr int kHitLeft = 4;

} // namespace

UIIconBar::UIIconBar()
{
    SetCompositingHint(kCompositingHintTransparent);
    SetDoesAcceptKeyboardFocus(false);
}

UIIconBar::~UIIconBar() { Clear(); }

void UIIconBar::AddIcon(const CXFilePath& path, const CXString& name)
{
    CXBitmap loaded;
    UIIconControl::LoadIconFile(path, loaded);
    CXAutoReference<UIBitmap> picture;
    // The new bitmap's first reference is settled in either branch: picture takes it over on
    // success, and a failed load drops it. The entry is appended in both cases, with a null
    // picture after a failure, so later icons keep their places.
    auto* bitmap = new UIBitmap();
    if (bitmap->LoadBitmap(loaded).IsOK() && bitmap->Exists())
        picture.Swallow(bitmap);
    else
        bitmap->RemoveReference();
    m_icons.emplace_back(std::move(picture), name);
    Invalidate();
}

void UIIconBar::Clear()
{
    m_icons.clear();
    Invalidate();
}

Box2i UIIconBar::GetIconBox(int32_t index)
{
    const int left = kFirstLeft + kPitch * index;
    return Box2i(left, kTop, left + kIconSize, kTop + kIconSize);
}

int32_t UIIconBar::GetIconIndexAt(int x) const
{
    const int offset = x - kHitLeft;
    // Division truncates towards zero, so the 19 points left of the hit start still give 0; they are
    // outside the control's mouse region, and a drag there leaves the icon.
    if (offset < -(kPitch - 1))
        return -1;
    // Icon i owns the 20 points from 4 + 20i, gap included: x = 23 gives 19 / 20 = 0, x = 24 gives
    // 20 / 20 = 1.
    const int index = offset / kPitch;
    if (index < 0 || static_cast<size_t>(index) >= m_icons.size())
        return -1;
    return index;
}

void UIIconBar::Draw(CageGraf* graf)
{
    UICustomControl::Draw(graf);
    for (size_t i = 0; i < m_icons.size(); ++i) {
        const Box2i box = GetIconBox(static_cast<int32_t>(i));
        if (m_icons[i].first)
            graf->DrawBitmap(*m_icons[i].first.Get(), box, CXColor(1.0f, 1.0f, 1.0f, 1.0f));
        else
            graf->PaintBox(box, CXColor(1.0f, 0.5f, 0.5f, 1.0f));
        // At rest both indexes are -1 and equal, but i never matches -1, so no overlay is painted.
        if (static_cast<int32_t>(i) == m_pressed && m_pressed == m_hovered)
            graf->PaintBox(box, CXColor(0.25f, 0.25f, 0.25f, 0.5f));
    }
}

bool UIIconBar::Track(Vector2i point, const KeyboardModifiers&, UICCTrackingEventKind kind)
{
    switch (kind) {
    case kTrackPress:
    case kTrackPressRepeated:
        if (UIElement* parent = GetParent())
            parent->SetKeyboardFocus();
        // A press beyond the row stores -1 in both, and the release then posts nothing.
        m_pressed = m_hovered = GetIconIndexAt(point.x);
        Invalidate();
        break;
    case kTrackDrag: {
        const int32_t under = GetIconIndexAt(point.x);
        if (under != m_hovered) {
            m_hovered = under;
            Invalidate();
        }
        break;
    }
    case kTrackRelease:
        // Clear may have shortened the row since the press, so the index is checked against the
        // present size before m_icons is read.
        if (m_pressed >= 0 && static_cast<size_t>(m_pressed) < m_icons.size() &&
            GetIconIndexAt(point.x) == m_pressed) {
            // Posted, not sent: the owner answers at the next tick, outside the mouse tracking.
            CXMessagePostTask::Get()->PostMessage(this, new CXMessage(m_icons[m_pressed].second, this),
                                                  CXMessagePost::Context(), CXTime::GetTimestamp());
        }
        m_pressed = m_hovered = -1;
        Invalidate();
        break;
    case kTrackCancel:
        m_pressed = m_hovered = -1;
        Invalidate();
        break;
    default:
        break;
    }
    return true;
}

CageRegion UIIconBar::GetControlRegion(RegionEnum kind) const
{
    if (kind == kRegionMouse || kind == 2)
        return CageRegion(Box2i(kHitLeft, 0, kHitLeft + kPitch * static_cast<int>(m_icons.size()), m_height));
    if (kind == kRegionSecond)
        return CageRegion();
    return UICustomControl::GetControlRegion(kind);
}
