// UILockButton: a small custom-drawn padlock, closed or open, that asks its owner to change the state
// when clicked. A click (a release inside the control) never changes the state itself: it posts
// "UILockButton::toggle" to the button for the next idle tick, where it goes up to the owner, which
// decides and calls SetLocked. The state starts locked.
//
// The pictures are the data files "locked-icon.bmp" and "unlocked-icon.bmp", shared through the
// interface-bitmap cache and scaled to the control's box; a state whose picture cannot be loaded draws
// only the base background. Main thread only.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "ui/UIBitmap.h"
#include "ui/UICustomControl.h"

class UILockButton : public UICustomControl {
public:
    UILockButton();
    ~UILockButton() override;

    // Redraws only when the state changes.
    void SetLocked(bool locked);
    bool IsLocked() const { return m_locked; }

    void Draw(CageGraf* graf) override;
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;
    CageRegion GetControlRegion(RegionEnum kind) const override;

private:
    bool m_locked = true;
    CXAutoReference<UIBitmap> m_lockedIcon;
    CXAutoReference<UIBitmap> m_unlockedIcon;
};
