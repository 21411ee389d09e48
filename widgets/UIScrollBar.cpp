#include "widgets/UIScrollBar.h"

#include "foundation/CXReferenceCount.h"
#include "platform/qt/NSScrollerCage.h"

#include <map>

namespace {

// Targets registered for style changes, each with the action object that tells it. Made on first use
// and never destroyed, so no order of static destruction can reach a dead map.
std::map<CXMessageTarget*, CXAutoReference<CXSelectorObjectiveC>>& StyleChangeRegistry()
{
    static auto* s_notificationSelectors = new std::map<CXMessageTarget*, CXAutoReference<CXSelectorObjectiveC>>();
    return *s_notificationSelectors;
}

} // namespace

bool UIScrollBase::ShouldScrollBarOverlayContent() const { return NSScrollerCage::PreferredScrollerStyle() == 1; }

UIScrollBar::UIScrollBar(StyleEnum style) : m_style(style) {}

UIScrollBar::~UIScrollBar() = default;

NSScrollerCage* UIScrollBar::GetNativeScroller() const { return static_cast<NSScrollerCage*>(m_nativeNSView); }

bool UIScrollBar::ShouldScrollBarsOverlayContent() { return NSScrollerCage::PreferredScrollerStyle() == 1; }

int UIScrollBar::GetSystemDefaultWidth() { return NSScrollerCage::ScrollerWidth(); }

void UIScrollBar::SetScrollBarOverlaysContent(bool overlays)
{
    if (NSScrollerCage* scroller = GetNativeScroller())
        scroller->SetScrollBarOverlaysContent(overlays);
}

void UIScrollBar::UpdateKnob()
{
    NSScrollerCage* scroller = GetNativeScroller();
    if (!scroller)
        return;
    const double range = m_axis.m_maximum - m_axis.m_minimum;
    if (range > 0) {
        scroller->SetDoubleValue((m_axis.m_position - m_axis.m_minimum) / range);
        scroller->SetKnobProportion(m_axis.m_page / (range + m_axis.m_page));
    } else {
        // Nothing to scroll: a full knob, the value left as it was.
        scroller->SetKnobProportion(1.0);
    }
}

void UIScrollBar::ScrollRangeChanged(const ScrollAxisRef&) { UpdateKnob(); }

void UIScrollBar::ScrollChanged(const ScrollAxisRef&)
{
    UpdateKnob();
    if (NSScrollerCage* scroller = GetNativeScroller(); scroller && m_axis.m_maximum > m_axis.m_minimum)
        scroller->UpdateThumbVisibility();
}

void UIScrollBar::InternalCocoaTrackScroll()
{
    if (GetNativeScroller())
        ScrollerDidScroll();
}

void UIScrollBar::ScrollerDidScroll()
{
    NSScrollerCage* scroller = GetNativeScroller();
    if (!scroller)
        return;
    // The whole ring follows, and this bar's knob is set again through ScrollChanged.
    m_axis.SetScroll((m_axis.m_maximum - m_axis.m_minimum) * scroller->GetDoubleValue() + m_axis.m_minimum);
}

void UIScrollBar::CreateCarbonViewRef()
{
    // The platform takes the orientation from the first frame's proportions.
    const CageFrame first = m_style == kStyleHorizontal ? CageFrame(0, 0, 100, 16) : CageFrame(0, 0, 16, 100);
    if (m_nativeNSView)
        DestroyCarbonViewRef();
    NSScrollerCage* scroller = NSScrollerCage::Create(first, this);
    m_nativeNSView = scroller;
    // The element's box unflipped; the UpdateBounds that follows puts it right.
    scroller->SetFrame(CageFrame(m_x, m_y, m_width, m_height));
    UpdateKnob();
}

void UIScrollBar::DestroyCarbonViewRef()
{
    // Late actions and clicks find no element.
    if (NSScrollerCage* scroller = GetNativeScroller())
        scroller->UnlinkFromCage();
    CXUIControl::DestroyCarbonViewRef();
}

void UIScrollBar::UpdateBounds()
{
    if (!m_nativeNSView) {
        CXUIControl::UpdateBounds();
        return;
    }
    UIElement::UpdateBounds();
    UIElement* host = GetHostElement();
    Box2i box = GetBox();
    if (host && host != m_parent)
        box = m_parent->LocalToGlobalBox(box, host);
    // A vertical bar is always taller than wide, a horizontal one wider than tall: the platform tells
    // the orientation by the proportions.
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    if (m_style == kStyleVertical && width >= height)
        box.bottom = box.top + width + 1;
    else if (m_style == kStyleHorizontal && width <= height)
        box.right = box.left + height + 1;
    SetNativeBounds(this, box, host);
}

// --- The style-change registry -----------------------------------------------------------------------

void UIScrollBar::AddCocoaStyleChangeNotification(CXSelectorObjectiveCHost* host, CXMessageTarget* target)
{
    if (!host || !target)
        return;
    RemoveCocoaStyleChangeNotification(target);
    CXSelectorObjectiveC* action = host->AddSelector(target, "UIScrollBarCocoa::SystemMetricsChanged");
    CXAutoReference<CXSelectorObjectiveC> held;
    held.Reference(action);
    StyleChangeRegistry()[target] = held;
    NSScrollerCage::AddStyleChangeObserver(target, [held]() { held->FireSelector(); });
}

void UIScrollBar::RemoveCocoaStyleChangeNotification(CXMessageTarget* target)
{
    auto& registry = StyleChangeRegistry();
    auto found = registry.find(target);
    if (found == registry.end())
        return;
    NSScrollerCage::RemoveStyleChangeObserver(target);
    registry.erase(found);
}

bool UIScrollBar::IsRegisteredForStyleChangesForTesting(CXMessageTarget* target)
{
    return StyleChangeRegistry().count(target) && NSScrollerCage::HasStyleChangeObserver(target);
}
