/*
 * Nests the custom-drawn view inside a platform box and lets m_nativeNSView name whichever of the
 * two the base class must work on. Creation lets the base class make its view, wraps it and then
 * exposes the box; teardown swaps them back first. SetStyle and SetTitle keep their values even
 * without a box, and ApplyStyle sends them once there is one. Draw paints only the line and panel
 * styles, the box supplying the other looks.
 */
#include "widgets/UIDivider.h"

#include "platform/qt/NSViewUIDivider.h"
#include "ui/CageGraf.h"

#include <map>

UIDivider::UIDivider()
{
    SetDoesAcceptKeyboardFocus(false);
    SetAsTabStop(false);
    SetCompositingHint(kCompositingHintTransparent);
}

UIDivider::~UIDivider() = default;

void UIDivider::SetStyle(StyleEnum style)
{
    m_style = style;
    ApplyStyle();
}

void UIDivider::ApplyStyle()
{
    if (!m_box)
        return;
    switch (m_style) {
    case kStyleGroupBox:
    case kStylePrimary:
        m_box->SetBoxType(NSViewUIDivider::kBoxPrimary);
        break;
    case kStyleFrame:
        m_box->SetTitlePosition(NSViewUIDivider::kNoTitle);
        m_box->SetBoxType(NSViewUIDivider::kBoxCustom);
        m_box->SetBorderWidth(1);
        m_box->SetCornerRadius(0);
        break;
    case kStyleSeparator:
        m_box->SetBoxType(NSViewUIDivider::kBoxSeparator);
        break;
    default:
        // The invisible box, also under the styles drawn here and any value not listed.
        m_box->SetBoxType(NSViewUIDivider::kBoxCustom);
        m_box->SetBorderWidth(0);
        m_box->SetCornerRadius(0);
        break;
    }
    // Title and font go out with every style, which is how a title set before the box existed
    // reaches it.
    m_box->SetTitle(GetTitle());
    CXTextStyle style = GetEffectiveTextStyle();
    // The style is a local copy, so its font reference is cached here before the next line reads
    // it.
    style.CacheCoreTextFontRef();
    m_box->SetTitleFont(style.GetCoreTextFontRef());
}

void UIDivider::SetTitle(const CXString& title)
{
    UICustomControl::SetTitle(title);
    if (m_box)
        m_box->SetTitle(title);
}

void UIDivider::CreateCustomNativeNSView()
{
    UICustomControl::CreateCustomNativeNSView();
    m_content = m_nativeNSView;
    m_box = NSViewUIDivider::Create(CageFrame(m_x, m_y, m_width, m_height));
    // The hint is read through the divider at each query, so a later change needs no push. The
    // lambda holds this, which is why teardown clears it.
    m_box->SetCompositingHintSource([this]() { return static_cast<int32_t>(GetCompositingHint()); });
    m_box->SetContentView(m_content);
    // The content's frame is relative to the box, hence the zero origin.
    m_content->SetFrame(CageFrame(0, 0, m_width, m_height));
    m_nativeNSView = m_box;
    ApplyStyle();
}

void UIDivider::DestroyCustomNativeNSView()
{
    if (!m_box || !m_content) {
        UICustomControl::DestroyCustomNativeNSView();
        return;
    }
    // The custom-control teardown works on the custom view: stops its tracking and unlinks it.
    m_nativeNSView = m_content;
    UICustomControl::DestroyCustomNativeNSView();
    // The box must let go of the content before it is deleted, or it would keep a dangling
    // pointer.
    m_box->SetContentView(nullptr);
    m_box->SetCompositingHintSource(nullptr);
    delete m_content;
    m_content = nullptr;
    // The box is not deleted here but left in m_nativeNSView. With m_box null, later style and
    // title calls only store their values.
    m_nativeNSView = m_box;
    m_box = nullptr;
}

void UIDivider::UpdateBounds()
{
    // The base call comes first because the content takes its size from the box's updated frame.
    UICustomControl::UpdateBounds();
    if (m_box && m_content) {
        CageFrame frame = m_box->GetFrame();
        m_content->SetFrame(CageFrame(0, 0, frame.width, frame.height));
    }
}

CageView* UIDivider::GetCocoaNSViewContainerInternal() const { return m_box ? m_content : nullptr; }

CageRegion UIDivider::GetControlRegion(RegionEnum kind) const
{
    if (kind == kRegionMouse)
        return CageRegion();
    return UICustomControl::GetControlRegion(kind);
}

void UIDivider::Invalidate(const Box2i& box)
{
    // The custom view sits inside the box, where the custom control's own invalidation does not look.
    if (m_content && m_visible) {
        // The given area is ignored: the whole content view is redrawn.
        m_content->SetNeedsDisplay(true);
        return;
    }
    UICustomControl::Invalidate(box);
}

void UIDivider::Draw(CageGraf* graf)
{
    const float w = static_cast<float>(m_width);
    const float h = static_cast<float>(m_height);
    const CXColor grey(0.5f, 0.5f, 0.5f);
    // Same grey with zero alpha, so the ends fade in opacity without shifting colour.
    const CXColor clearGrey(0.5f, 0.5f, 0.5f, 0);
    switch (m_style) {
    case kStyleHorizontalLine:
        // Runs along the middle: at 200 by 1 it goes from (0, 0.5) to (200, 0.5), fully grey
        // between x = 50 and x = 150.
        graf->FillGradient(Vector2f(0, h / 2), Vector2f(w, h / 2),
                           std::map<float, CXColor>{{0.0f, clearGrey}, {0.25f, grey}, {0.75f, grey}, {1.0f, clearGrey}});
        break;
    case kStyleVerticalLine:
        graf->FillGradient(Vector2f(w / 2, 0), Vector2f(w / 2, h),
                           std::map<float, CXColor>{{0.0f, clearGrey}, {0.25f, grey}, {0.75f, grey}, {1.0f, clearGrey}});
        break;
    case kStyleGradientPanel:
        graf->FillGradient(Vector2f(w / 2, 0), Vector2f(w / 2, h),
                           std::map<float, CXColor>{{0.0f, CXColor(1, 1, 1)},
                                                    {1.0f, CXColor(241.0f / 255, 241.0f / 255, 241.0f / 255)}});
        break;
    default:
        break;
    }
    DrawChildren(graf);
}
