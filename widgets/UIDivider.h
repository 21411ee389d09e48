// UIDivider: a decorative element that groups or separates other controls: a titled group box, a plain
// one-point frame, a separator line, an invisible box, or a line or gradient panel drawn here. The
// control's custom-drawn view is the content of a platform box (NSViewUIDivider) that supplies the
// frame, title and separator looks; native children are placed inside that content view.
//
// Styles send only the box settings they list, so a setting an earlier style made and a later one does
// not list stays on the box (switching from the frame style 2 to the group box style 1 keeps the title
// hidden). Style and title may be set before the box exists; both are applied when it is made.
//
// A divider takes no keyboard focus, is no tab stop, is transparent (compositing hint 4) and has an
// empty mouse region, so clicks reach what lies beneath it. Main thread only.
#pragma once

#include "ui/UICustomControl.h"

#include <cstdint>

class NSViewUIDivider;

class UIDivider : public UICustomControl {
public:
    enum StyleEnum : int32_t {
        kStyleInvisible = 0,
        kStyleGroupBox = 1,
        kStyleFrame = 2,
        kStylePrimary = 3,
        kStyleSeparator = 4,
        kStyleHorizontalLine = 5,
        kStyleVerticalLine = 6,
        kStyleGradientPanel = 7,
    };

    UIDivider();
    ~UIDivider() override;

    // --- Element and custom-control operations ---
    void SetTitle(const CXString& title) override;
    void UpdateBounds() override;
    void Draw(CageGraf* graf) override;
    using UICustomControl::Invalidate;
    void Invalidate(const Box2i& box) override;
    void CreateCustomNativeNSView() override;
    void DestroyCustomNativeNSView() override;
    // The box's content view (null without a box): native children go into it.
    CageView* GetCocoaNSViewContainerInternal() const override;
    // Empty for the mouse region, so presses pass to what lies beneath.
    CageRegion GetControlRegion(RegionEnum kind) const override;

    void SetStyle(StyleEnum style);
    void ApplyStyle();

    StyleEnum GetStyle() const { return m_style; }
    NSViewUIDivider* GetBoxView() const { return m_box; }

private:
    StyleEnum m_style = kStyleInvisible;
    NSViewUIDivider* m_box = nullptr;
    // The custom-drawn view inside the box, owned here while the box exists.
    CageView* m_content = nullptr;
};
