/*
 * Checks that platform views follow their elements through creation, stacking, moving, focus,
 * styling, clicks and destruction. Tests build a small tree under a native parent from MakeParent,
 * change the elements, and then read the views through ViewOf. Killing the parent also takes down
 * the children still in it, and the fixture compares view mappings and widget counts before and
 * after to show that nothing was left behind. Click tests run through the parent's message
 * handler, so they cover bubbling as well as delivery.
 */
#include "ui/CXUIControl.h"

#include "foundation/CXDebugCapture.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/CageFont.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/CXMessageNativeEvent.h"
#include "ui/UICustomControlGeneric.h"
#include "ui/UITestControls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A test has to kill the roots it makes, including elements it removed from their parent;
// otherwise the counts compared in TearDown differ from those taken in SetUp.
class CXUIControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        m_mappings = NativeUIElement::CountNSViewMappings();
        m_widgets = CageView::CountWidgetsForTesting();
    }
    void TearDown() override
    {
        // A view deleted inside its own callback leaves its widget waiting for the event loop, so
        // pending deletions are carried out before counting.
        CageView::FlushDeferredDeletionsForTesting();
        EXPECT_EQ(NativeUIElement::CountNSViewMappings(), m_mappings);
        EXPECT_EQ(CageView::CountWidgetsForTesting(), m_widgets);
    }

    // An initialised native parent of the size; its view stands in for a window's content.
    static TestPlainControl* MakeParent(int width, int height)
    {
        auto* parent = new TestPlainControl();
        parent->SetBounds(0, 0, width, height, UIElement::kAlignNear, UIElement::kAlignNear);
        // With no parent there is no host view, so this view is created without a superview. The
        // caller must Kill the result.
        parent->Init();
        return parent;
    }

    uint64_t m_mappings = 0;
    uint64_t m_widgets = 0;
};

CageView* ViewOf(const UIElement* element) { return GetUIElementCocoaNSView(element); }

TEST_F(CXUIControlTest, FramesFlipAgainstTheParentAndFollowItsHeight)
{
    TestPlainControl* parent = MakeParent(400, 300);
    auto* child = new TestPlainControl();
    child->SetBounds(10, 20, 110, 50, UIElement::kAlignNear, UIElement::kAlignNear);
    parent->AddChild(child);
    child->Init();
    ASSERT_NE(ViewOf(child), nullptr);
    EXPECT_EQ(ViewOf(child)->GetSuperview(), ViewOf(parent));
    // The box's bottom edge is 50 in a parent 300 high, so the flipped y is 300 - 50 = 250; the
    // size is 110 - 10 by 50 - 20. The platform geometry below counts from the top and keeps y at
    // 20.
    EXPECT_EQ(ViewOf(child)->GetFrame(), CageFrame(10, 250, 100, 30));
    EXPECT_EQ(ViewOf(child)->GetPlatformGeometryForTesting(), CageFrame(10, 20, 100, 30));
    EXPECT_EQ(NativeUIElement::GetUIElementFromNSView(ViewOf(child)), child);

    // Anchored to the bottom: the element moves with the parent's height, and so does its view.
    auto* footer = new TestPlainControl();
    // Both vertical offsets count from the parent's bottom edge: at height 300 the box runs from
    // 300 - 50 = 250 to 300, which gives a flipped y of 0.
    footer->SetBounds(0, -50, 400, 0, UIElement::kAlignNear, UIElement::kAlignFar);
    parent->AddChild(footer);
    footer->Init();
    EXPECT_EQ(ViewOf(footer)->GetFrame(), CageFrame(0, 0, 400, 50));
    EXPECT_EQ(ViewOf(footer)->GetPlatformGeometryForTesting(), CageFrame(0, 250, 400, 50));
    // Growing the parent by 200 shows the two anchors apart. The footer's box moves to 450 while
    // its flipped y stays 0; the child's box stays at 20 while its flipped y becomes 500 - 50 =
    // 450.
    parent->SetBounds(0, 0, 400, 500, UIElement::kAlignNear, UIElement::kAlignNear);
    EXPECT_EQ(ViewOf(footer)->GetFrame(), CageFrame(0, 0, 400, 50));
    EXPECT_EQ(ViewOf(footer)->GetPlatformGeometryForTesting(), CageFrame(0, 450, 400, 50));
    EXPECT_EQ(ViewOf(child)->GetFrame(), CageFrame(10, 450, 100, 30));
    EXPECT_EQ(ViewOf(child)->GetPlatformGeometryForTesting(), CageFrame(10, 20, 100, 30));

    // The same box again moves nothing and marks nothing for display.
    child->SetBounds(10, 30, 110, 60, UIElement::kAlignNear, UIElement::kAlignNear);
    // The move just made ensures a count above zero, so the comparisons below start from a counter
    // known to work.
    uint64_t requests = ViewOf(child)->GetDisplayRequestCountForTesting();
    uint64_t parentRequests = ViewOf(parent)->GetDisplayRequestCountForTesting();
    EXPECT_GT(requests, 0u);
    // Two routes lead to the same frame: setting the native bounds directly, and forcing the
    // element to update its bounds. Neither may request display from the child or the parent.
    NativeUIElement::SetNativeBounds(child, child->GetBox());
    child->ForceBoundsUpdate(child->GetBox());
    EXPECT_EQ(ViewOf(child)->GetDisplayRequestCountForTesting(), requests);
    EXPECT_EQ(ViewOf(parent)->GetDisplayRequestCountForTesting(), parentRequests);
    parent->Kill();
}

TEST_F(CXUIControlTest, StackingFollowsTheChildList)
{
    TestPlainControl* parent = MakeParent(100, 100);
    TestPlainControl* a = new TestPlainControl();
    TestPlainControl* b = new TestPlainControl();
    TestPlainControl* c = new TestPlainControl();
    TestPlainControl* d = new TestPlainControl();
    for (TestPlainControl* e : {a, b, c, d})
        e->Init();
    // The short form of AddChild puts the new child first, so after three calls the child list is
    // c, b, a, while GetSubviews lists the views from back to front as a, b, c.
    parent->AddChild(a);
    parent->AddChild(b);
    parent->AddChild(c);
    // Back to front: c, the first child, lies on top.
    EXPECT_EQ(ViewOf(parent)->GetSubviews(), (std::vector<CageView*>{ViewOf(a), ViewOf(b), ViewOf(c)}));
    // A null before makes d the last child, which places its view behind all the others.
    parent->AddChild(d, nullptr);
    EXPECT_EQ(ViewOf(parent)->GetSubviews(), (std::vector<CageView*>{ViewOf(d), ViewOf(a), ViewOf(b), ViewOf(c)}));
    // Inserted before b: just above b.
    parent->AddChild(d, b);
    // d was already a child, so adding it again moves it instead of duplicating it. The child list
    // is now c, d, b, a, the reverse of the views shown here.
    EXPECT_EQ(ViewOf(parent)->GetSubviews(), (std::vector<CageView*>{ViewOf(a), ViewOf(b), ViewOf(d), ViewOf(c)}));
    // Once removed, a is no longer reached by killing the parent, which is why it gets a Kill of
    // its own below.
    a->RemoveFromParent();
    EXPECT_EQ(ViewOf(a)->GetSuperview(), nullptr);
    a->Kill();
    parent->Kill();
}

TEST_F(CXUIControlTest, ViewsReachTheParentWhicheverComesFirst)
{
    // Added, then initialised.
    TestPlainControl* parent = MakeParent(100, 100);
    auto* first = new TestPlainControl();
    parent->AddChild(first);
    // Joining a parent that has a view does not create one for the child; that waits for Init.
    EXPECT_EQ(ViewOf(first), nullptr);
    first->Init();
    EXPECT_EQ(ViewOf(first)->GetSuperview(), ViewOf(parent));

    // Initialised, then added.
    auto* second = new TestPlainControl();
    second->SetBounds(0, 0, 10, 10, UIElement::kAlignNear, UIElement::kAlignNear);
    second->Init();
    EXPECT_EQ(ViewOf(second)->GetSuperview(), nullptr);
    parent->AddChild(second);
    EXPECT_EQ(ViewOf(second)->GetSuperview(), ViewOf(parent));
    // The flip needs a host height, which exists only after joining: the box's bottom edge is 10
    // in a parent 100 high, so y is 90.
    EXPECT_EQ(ViewOf(second)->GetFrame(), CageFrame(0, 90, 10, 10));

    // A parent whose context comes last attaches the children it has by then, in stacking order.
    auto* late = new TestPlainControl();
    late->SetBounds(0, 0, 50, 50, UIElement::kAlignNear, UIElement::kAlignNear);
    auto* x = new TestPlainControl();
    auto* y = new TestPlainControl();
    x->Init();
    y->Init();
    late->AddChild(x);
    late->AddChild(y);
    parent->AddChild(late);
    late->Init();
    // y was added last and is therefore the first child, so its view must end up in front of x
    // even though both views existed before their parent's.
    EXPECT_EQ(ViewOf(late)->GetSubviews(), (std::vector<CageView*>{ViewOf(x), ViewOf(y)}));
    parent->Kill();
}

TEST_F(CXUIControlTest, VisibilityEnableStateAndFocusReachTheView)
{
    TestPlainControl* parent = MakeParent(100, 100);
    auto* button = new TestButtonControl();
    button->SetBounds(0, 0, 80, 20, UIElement::kAlignNear, UIElement::kAlignNear);
    // Both states are set while there is no view. The expectations after Init hold only because
    // CreateSystemContext replays them onto the new button.
    button->SetEnabled(false);
    button->SetVisibility(false);
    parent->AddChild(button);
    button->Init();
    EXPECT_TRUE(button->GetButton()->IsHidden());
    EXPECT_FALSE(button->GetButton()->IsEnabled());
    button->SetVisibility(true);
    button->SetEnabled(true);
    EXPECT_FALSE(button->GetButton()->IsHidden());
    EXPECT_TRUE(button->GetButton()->IsEnabled());

    auto* other = new TestPlainControl();
    parent->AddChild(other);
    other->Init();
    auto* field = new TestPlainControl();
    parent->AddChild(field);
    field->Init();
    field->SetKeyboardFocus();
    EXPECT_TRUE(field->HasKeyboardFocus());
    // Both views sit under the same parent, so giving one the focus takes it from the other. The
    // journals record this as "+" for a gain and "-" for a loss, delivered through the responder
    // callback.
    other->SetKeyboardFocus();
    EXPECT_FALSE(field->HasKeyboardFocus());
    EXPECT_TRUE(other->HasKeyboardFocus());
    EXPECT_EQ(field->m_focusJournal, (std::vector<std::string>{"+", "-"}));
    EXPECT_EQ(other->m_focusJournal, (std::vector<std::string>{"+"}));
    parent->Kill();
}

TEST_F(CXUIControlTest, TextStylesBecomeTheViewFont)
{
    TestPlainControl* parent = MakeParent(100, 100);
    auto* styled = new TestButtonControl();
    parent->AddChild(styled);
    styled->Init();
    auto* unstyled = new TestButtonControl();
    parent->AddChild(unstyled);
    unstyled->Init();
    // Read before any style is set, so the check at the end can tell whether styling one button
    // affected the other.
    CXString ownFamily = unstyled->GetButton()->GetFontFamilyName();
    int32_t ownSize = unstyled->GetButton()->GetFontSize();

    // A style with nothing filled in still counts as the control's own, so ApplyControlFont
    // completes it with the system font at size 12 and hands that to the button.
    styled->SetTextStyle(CXTextStyle());
    CageFontRequest request;
    request.name = CageFont::kSystemFontName;
    request.size = 12;
    request.systemUIFont = true;
    // The expected family comes from a font created for the same request, so the test does not
    // depend on which family the platform picks. The reference is given back after the comparison.
    CageFont* system = CageFont::Create(request);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(std::string(styled->GetButton()->GetFontFamilyName().GetCString()),
              std::string(system->GetFamilyName().GetCString()));
    EXPECT_EQ(styled->GetButton()->GetFontSize(), 12);
    system->RemoveReference();
    CXTextStyle effective = styled->GetEffectiveTextStyle();
    EXPECT_EQ(effective.m_size, 12u);
    EXPECT_EQ(std::string(effective.m_fontName.GetCString()), CageFont::kSystemFontName);

    // Never given a style: the view keeps its own font.
    EXPECT_EQ(unstyled->GetButton()->GetFontFamilyName(), ownFamily);
    EXPECT_EQ(unstyled->GetButton()->GetFontSize(), ownSize);
    parent->Kill();
}

// A control the appearance makes parent-drawn.
class DrawnByParent : public TestPlainControl {
public:
    // CreateSystemContext compares the appearance's implementation with the generic one; returning
    // that one here is what sends the control down the branch without a view.
    UIAppearanceImplementation* GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation*,
                                                                            UIElement*) const override
    {
        return UICustomControlGeneric::GetGenericAppearanceImplementation();
    }
};

TEST_F(CXUIControlTest, AGenericControlHasNoViewAndInvalidatesWhereItWasAndIs)
{
    TestPlainControl* parent = MakeParent(100, 100);
    auto* drawn = new DrawnByParent();
    drawn->SetBounds(0, 0, 10, 10, UIElement::kAlignNear, UIElement::kAlignNear);
    parent->AddChild(drawn);
    drawn->Init();
    EXPECT_EQ(ViewOf(drawn), nullptr);
    // Zero means CreateCarbonViewRef was not called at all, rather than a view being made and then
    // dropped.
    EXPECT_EQ(drawn->m_viewsMade, 0);
    // Setting up the tree may already have invalidated something, so both records are reset to
    // leave only the effects of the move.
    parent->m_invalidatedBoxes.clear();
    drawn->m_invalidations = 0;
    drawn->SetBounds(20, 20, 30, 30, UIElement::kAlignNear, UIElement::kAlignNear);
    // The parent is told about the old area, (0, 0) to (10, 10), and the control invalidates
    // itself once for the new one.
    EXPECT_EQ(parent->m_invalidatedBoxes, (std::vector<Box2i>{Box2i(0, 0, 10, 10)}));
    EXPECT_EQ(drawn->m_invalidations, 1);
    parent->Kill();
}

TEST_F(CXUIControlTest, ClicksArriveAsMessagesAndBubble)
{
    TestPlainControl* parent = MakeParent(200, 100);
    auto* button = new TestButtonControl();
    button->SetBounds(10, 10, 90, 40, UIElement::kAlignNear, UIElement::kAlignNear);
    parent->AddChild(button);
    button->Init();
    std::vector<std::string> seen;
    bool native = false;
    KeyboardModifiers modifiers;
    Vector2i mouse;
    // The handler sits on the parent while the button is the source, so a message arriving here
    // has bubbled up. The cast tells a native-event message from a plain one; modifiers and mouse
    // are filled only for the former.
    parent->AddMessageHandler([&](const CXMessage& m) {
        seen.push_back(m.GetMessage().GetCString());
        auto* event = dynamic_cast<const CXMessageNativeEvent*>(&m);
        native = event != nullptr;
        if (event) {
            modifiers = event->GetModifiers();
            mouse = event->GetMousePositionInUIElement(parent);
        }
        EXPECT_EQ(m.GetSource(), button);
        return CXResultCode(CXResultCode::OK);
    });
    button->GetButton()->PerformClick();
    EXPECT_EQ(seen, (std::vector<std::string>{"click"}));
    // PerformClick is called here with no current platform event, so the message carries none.
    EXPECT_FALSE(native);

    // While a platform event is being handled the bridge delivers a native-event message. The event's
    // screen point is the button's own top-left corner plus (5, 6).
    Vector2i corner = ViewOf(button)->ConvertScreenPointToViewTopLeft(Vector2i(0, 0));
    // Converting the screen origin into the button gives the negated screen position of its
    // corner. If the corner were at (110, 210), the result would be (-110, -210) and the event
    // would lie at (115, 216), which is (5, 6) inside the button.
    CageEvent* event = CageEvent::Create(CageEvent::kMouseUp, Vector2i(5 - corner.x, 6 - corner.y),
                                         KeyboardModifiers(KeyboardModifiers::kShift), 0, 1, 1.0);
    {
        CageEvent::CurrentEventScope scope(event);
        button->GetButton()->PerformClick();
    }
    event->RemoveReference();
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(native);
    EXPECT_EQ(modifiers, KeyboardModifiers(KeyboardModifiers::kShift));
    // The button's box starts at (10, 10) in the parent, so the point (5, 6) inside it reads as
    // (15, 16) there.
    EXPECT_EQ(mouse, Vector2i(15, 16));
    parent->Kill();
}

TEST_F(CXUIControlTest, AControlKilledInsideItsOwnClickDetachesItsViewAtOnce)
{
    TestPlainControl* parent = MakeParent(200, 100);
    auto* button = new TestButtonControl();
    parent->AddChild(button);
    button->Init();
    // Serves as the test's way to see the kill: it turns false once the button is gone, whereas
    // the raw pointer would dangle.
    CXSafePointer<UIElement> watch(button);
    uint64_t widgets = CageView::CountWidgetsForTesting();
    parent->AddMessageHandler([&](const CXMessage& m) {
        // Kill runs while the button's view is still inside its click callback, the case in which
        // the view is detached at once but its widget outlives it.
        if (m.GetMessage() == "click" && watch)
            watch->Kill();
        return CXResultCode(CXResultCode::OK);
    });
    button->GetButton()->PerformClick();
    EXPECT_FALSE(watch);
    EXPECT_TRUE(ViewOf(parent)->GetSubviews().empty());
    // The widget waits for the event loop.
    EXPECT_EQ(CageView::CountWidgetsForTesting(), widgets);
    CageView::FlushDeferredDeletionsForTesting();
    // Exactly one widget goes: the button's. The parent's remains until the Kill below.
    EXPECT_EQ(CageView::CountWidgetsForTesting(), widgets - 1);
    parent->Kill();
}

TEST_F(CXUIControlTest, NativeAppearanceCompletesStylesAndBelongsToTheMainThread)
{
    UIAppearance* native = CXUIControl::GetNativeAppearance();
    EXPECT_EQ(native->GetImplementation(), CXUIControl::GetNativeAppearanceImplementation());
    EXPECT_EQ(native->GetImplementation()->GetDefaultAppearance(), native);
    EXPECT_EQ(native->GetBackgroundColor(), CXColor(0.95f, 0.95f, 0.95f, 1.0f));
    EXPECT_TRUE(native->IsInAppearanceOwnerThread());
    CXTextStyle given;
    given.m_size = 17;
    // Only what is missing gets filled in: the given size of 17 survives, and the empty font name
    // becomes the system font's.
    CXTextStyle effective = native->GetEffectiveTextStyleFor(given);
    EXPECT_EQ(effective.m_size, 17u);
    EXPECT_EQ(std::string(effective.m_fontName.GetCString()), CageFont::kSystemFontName);
    auto* control = new TestPlainControl();
    // The control has had no Init and has no parent, so this appearance comes from the constructor
    // alone.
    EXPECT_EQ(control->GetAppearance(nullptr), native);
    EXPECT_TRUE(control->IsInUIElementThread());
    control->Kill();
}

} // namespace
