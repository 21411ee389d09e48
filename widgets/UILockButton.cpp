/*
 * Shows one of two pictures for a locked flag and turns a release inside its box into a posted
 * message. Both bitmaps are fetched once, in the constructor, so Draw only picks one by the flag.
 * SetLocked is what writes the flag and asks for the repaint; Track leaves it alone.
 */
#include "widgets/UILockButton.h"

#include "concurrency/CXMessagePost.h"
#include "foundation/CXTime.h"
#include "system/CXDataFilePath.h"
#include "ui/CageGraf.h"

UILockButton::UILockButton()
    : m_lockedIcon(UIBitmap::LoadUIBitmap(GetDataFilePath("locked-icon.bmp"))),
      m_unlockedIcon(UIBitmap::LoadUIBitmap(GetDataFilePath("unlocked-icon.bmp")))
{
}

UILockButton::~UILockButton() = default;

void UILockButton::SetLocked(bool locked)
{
    if (locked == m_locked)
        return;
    m_locked = locked;
    Invalidate();
}

void UILockButton::Draw(CageGraf* graf)
{
    UICustomControl::Draw(graf);
    const CXAutoReference<UIBitmap>& icon = m_locked ? m_lockedIcon : m_unlockedIcon;
    if (icon)
        graf->DrawBitmap(*icon.Get(), Box2i(0, 0, m_width, m_height), CXColor(1.0f, 1.0f, 1.0f, 1.0f));
}

bool UILockButton::Track(Vector2i point, const KeyboardModifiers&, UICCTrackingEventKind kind)
{
    // The far edges are outside: in a 40 by 30 control, (39, 29) counts and (40, 5) does not.
    if (kind == kTrackRelease && point.x >= 0 && point.x < m_width && point.y >= 0 && point.y < m_height) {
        // Posted, not sent: the owner answers at the next tick, outside the mouse tracking.
        CXMessagePostTask::Get()->PostMessage(this, new CXMessage("UILockButton::toggle", this),
                                              CXMessagePost::Context(), CXTime::GetTimestamp());
    }
    return true;
}

CageRegion UILockButton::GetControlRegion(RegionEnum kind) const
{
    if (kind == kRegionMouse)
        return CageRegion(Box2i(0, 0, m_width, m_height));
    return UICustomControl::GetControlRegion(kind);
}
