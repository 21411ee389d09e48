#include "ui/UICustomControlGeneric.h"

#include "foundation/CXDebugCapture.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/UIAppearanceCocoa.h"
#include "ui/UITestControls.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

CageView* ViewOf(const UIElement* element) { return GetUIElementCocoaNSView(element); }

// A control that follows the family it is offered, as custom-drawn controls do: native when offered
// the native family and allowed to, else parent-drawn (no view of its own).
class Switchable : public TestPlainControl {
public:
    UIAppearanceImplementation* GetBestSupportedAppearanceImplementationFor(UIAppearanceImplementation* offered,
                                                                            UIElement*) const override
    {
        if (m_nativeAllowed && offered == CXUIControl::GetNativeAppearanceImplementation())
            return offered;
        return UICustomControlGeneric::GetGenericAppearanceImplementation();
    }
    bool m_nativeAllowed = false;
};

class UICustomControlGenericTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        m_widgets = CageView::CountWidgetsForTesting();

        // A native host (standing for a window's content), 400 by 300, and inside it a parent-drawn
        // element at (50, 50) that draws its children itself.
        m_host = new TestPlainControl();
        m_host->SetBounds(0, 0, 400, 300, UIElement::kAlignNear, UIElement::kAlignNear);
        m_host->Init();
        m_drawn = new Switchable();
        m_drawn->SetBounds(50, 50, 250, 250, UIElement::kAlignNear, UIElement::kAlignNear);
        m_host->AddChild(m_drawn);
        m_drawn->Init();
        m_drawn->AddMessageHandler([this](const CXMessage& m) {
            m_seen.push_back(m.GetMessage().GetCString());
            return CXResultCode(CXResultCode::OK);
        });

        m_button = new TestButtonControl();
        m_button->SetBounds(10, 20, 110, 50, UIElement::kAlignNear, UIElement::kAlignNear);
        m_button->Init();
        m_button->GetButton()->SetTitle("Apply");
        m_button->GetButton()->SetToggles(true);
        m_button->GetButton()->SetState(1);
    }
    void TearDown() override
    {
        m_host->Kill();
        CageView::FlushDeferredDeletionsForTesting();
        EXPECT_EQ(CageView::CountWidgetsForTesting(), m_widgets);
    }

    // Where the button's view sits on the screen (its top-left corner, in screen coordinates).
    Vector2i ButtonOnScreen() const
    {
        Vector2i local = ViewOf(m_button)->ConvertScreenPointToViewTopLeft(Vector2i(0, 0));
        return Vector2i(-local.x, -local.y);
    }

    uint64_t m_widgets = 0;
    TestPlainControl* m_host = nullptr;
    Switchable* m_drawn = nullptr;
    TestButtonControl* m_button = nullptr;
    std::vector<std::string> m_seen;
};

TEST_F(UICustomControlGenericTest, ANativeControlUnderAParentDrawnElementIsWrapped)
{
    EXPECT_EQ(ViewOf(m_drawn), nullptr);
    CageView* view = ViewOf(m_button);
    UIElement* added = m_drawn->AddChild(m_button);
    ASSERT_NE(added, m_button);
    auto* wrapper = dynamic_cast<UICustomControlGenericNativeAdapter*>(added);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_TRUE(wrapper->IsAppearanceImplementationAdapterWrapper());
    EXPECT_EQ(wrapper->GetWrappedControl(), m_button);
    EXPECT_EQ(wrapper->GetFirstChild(), m_button);
    EXPECT_EQ(wrapper->CountChildren(), 1u);
    EXPECT_EQ(wrapper->GetParent(), m_drawn);
    EXPECT_EQ(wrapper->GetCompositingHint(), UICustomControlBase::kCompositingHintTransparent);
    EXPECT_EQ(wrapper->GetAppearance(nullptr), UICustomControlGeneric::GetGenericAppearance());

    // The button keeps its own view, now in the host's view where the wrapper stands.
    EXPECT_EQ(ViewOf(m_button), view);
    EXPECT_EQ(view->GetSuperview(), ViewOf(m_host));
    EXPECT_EQ(wrapper->GetBox(), Box2i(10, 20, 110, 50));
    EXPECT_EQ(view->GetFrame(), CageFrame(60, 200, 100, 30));
    EXPECT_EQ(view->GetPlatformGeometryForTesting(), CageFrame(60, 70, 100, 30));

    // The wrapper copies the control's edges and modes, and follows its visibility.
    m_button->SetBounds(-110, 20, -10, 50, UIElement::kAlignFar, UIElement::kAlignNear);
    int l, t, r, b;
    wrapper->GetRequestedBounds(l, t, r, b);
    EXPECT_EQ(Box2i(l, t, r, b), Box2i(-110, 20, -10, 50));
    EXPECT_EQ(wrapper->GetHorizontalAlignment(), UIElement::kAlignFar);
    EXPECT_EQ(wrapper->GetBox(), Box2i(90, 20, 190, 50));
    EXPECT_EQ(view->GetFrame(), CageFrame(140, 200, 100, 30));
    m_button->SetVisibility(false);
    EXPECT_FALSE(wrapper->GetVisibility());
    EXPECT_TRUE(view->IsHidden());
    m_button->SetVisibility(true);
    EXPECT_TRUE(wrapper->GetVisibility());

    // Transparent: the wrapper itself never takes the mouse (its area is its parent-drawn children's).
    EXPECT_TRUE(wrapper->GetControlRegion(UICustomControlBase::kRegionMouse).IsEmpty());

    // Clicks bubble through the wrapper to the parent-drawn element.
    m_button->GetButton()->PerformClick();
    EXPECT_EQ(m_seen, (std::vector<std::string>{"click"}));
}

TEST_F(UICustomControlGenericTest, UnwrappingKeepsTheViewItsPlaceItsStateAndItsMessages)
{
    UIElement* wrapper = m_drawn->AddChild(m_button);
    CXSafePointer<UIElement> watch(wrapper);
    CageView* view = ViewOf(m_button);
    Vector2i onScreen = ButtonOnScreen();

    // The parent-drawn element becomes native: it gets a view, the wrapper is dissolved and the button
    // sits directly in the element, its view inside the element's view.
    m_drawn->m_nativeAllowed = true;
    m_drawn->SetAppearanceImplementation(CXUIControl::GetNativeAppearanceImplementation(), m_host);
    EXPECT_FALSE(watch);
    ASSERT_NE(ViewOf(m_drawn), nullptr);
    EXPECT_EQ(m_button->GetParent(), m_drawn);
    EXPECT_EQ(ViewOf(m_button), view);
    EXPECT_EQ(view->GetSuperview(), ViewOf(m_drawn));
    EXPECT_EQ(view->GetFrame(), CageFrame(10, 150, 100, 30));
    EXPECT_EQ(ButtonOnScreen(), onScreen);
    EXPECT_EQ(std::string(m_button->GetButton()->GetTitle().GetCString()), "Apply");
    EXPECT_EQ(m_button->GetButton()->GetState(), 1);
    m_button->GetButton()->PerformClick();
    EXPECT_EQ(m_seen, (std::vector<std::string>{"click"}));
    EXPECT_EQ(m_button->GetButton()->GetState(), 0);

    // And back: parent-drawn again, the button is wrapped anew and its view returns to the host.
    m_drawn->m_nativeAllowed = false;
    m_drawn->SetAppearanceImplementation(UICustomControlGeneric::GetGenericAppearanceImplementation(), m_host);
    EXPECT_EQ(ViewOf(m_drawn), nullptr);
    ASSERT_NE(m_button->GetParent(), m_drawn);
    EXPECT_TRUE(m_button->GetParent()->IsAppearanceImplementationAdapterWrapper());
    EXPECT_EQ(ViewOf(m_button), view);
    EXPECT_EQ(view->GetSuperview(), ViewOf(m_host));
    EXPECT_EQ(ButtonOnScreen(), onScreen);
    m_button->GetButton()->PerformClick();
    EXPECT_EQ(m_seen, (std::vector<std::string>{"click", "click"}));
}

TEST_F(UICustomControlGenericTest, TheWrapperEndsWhenTheControlLeavesIt)
{
    UIElement* wrapper = m_drawn->AddChild(m_button);
    CXSafePointer<UIElement> watch(wrapper);
    m_button->RemoveFromParent();
    EXPECT_FALSE(watch);
    EXPECT_EQ(m_drawn->GetFirstChild(), nullptr);
    EXPECT_EQ(ViewOf(m_button)->GetSuperview(), nullptr);
    m_host->AddChild(m_button);
    EXPECT_EQ(ViewOf(m_button)->GetSuperview(), ViewOf(m_host));

    // Killing the control inside a wrapper ends the wrapper too; killing a wrapper kills the control.
    auto* second = new TestButtonControl();
    second->Init();
    CXSafePointer<UIElement> secondWrapper(m_drawn->AddChild(second));
    second->Kill();
    EXPECT_FALSE(secondWrapper);
    auto* third = new TestButtonControl();
    third->Init();
    CXSafePointer<UIElement> thirdControl(third);
    m_drawn->AddChild(third)->Kill();
    EXPECT_FALSE(thirdControl);
    EXPECT_EQ(m_drawn->GetFirstChild(), nullptr);
}

TEST_F(UICustomControlGenericTest, AGenericControlStaysParentDrawnUnderANativeParent)
{
    auto* generic = new UICustomControlGeneric();
    generic->SetBounds(0, 0, 30, 30, UIElement::kAlignNear, UIElement::kAlignNear);
    generic->Init();
    m_host->AddChild(generic);
    EXPECT_EQ(generic->GetAppearance(nullptr), UICustomControlGeneric::GetGenericAppearance());
    EXPECT_TRUE(generic->IsParentDrawn());
    EXPECT_EQ(ViewOf(generic), nullptr);
    // A native control inside it is wrapped like under any parent-drawn element.
    EXPECT_NE(generic->AddChild(m_button), m_button);
    EXPECT_EQ(ViewOf(m_button)->GetSuperview(), ViewOf(m_host));
}

TEST_F(UICustomControlGenericTest, NoAdapterForOtherPairs)
{
    // Native under native.
    EXPECT_EQ(m_host->AddChild(m_button), m_button);
    // A plain element (generic) under a native control.
    auto* plain = new UIElement();
    EXPECT_EQ(m_host->AddChild(plain), plain);
    // A wrapper offered for wrapping is refused.
    CXDebugCapture capture;
    UICustomControlGenericNativeAdapter wrapper;
    UIAppearanceImplementationAdapter* adapter = UIAppearanceImplementationAdapter::Find(
        UICustomControlGeneric::GetGenericAppearanceImplementation(), CXUIControl::GetNativeAppearanceImplementation());
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->CreateWrapperForUIElement(&wrapper), nullptr);
    EXPECT_EQ(adapter->CreateWrapperForUIElement(plain), nullptr);
    EXPECT_EQ(adapter->CreateWrapperForUIElement(nullptr), nullptr);
}

class FakeImplementation : public UIAppearanceImplementation {
public:
    UIAppearance* GetDefaultAppearance() const override { return nullptr; }
};

TEST(UIAppearanceRegistry, ANewerAdapterReplacesAndEitherRemovesThePair)
{
    FakeImplementation from, to;
    auto* first = new UIAppearanceImplementationAdapter(&from, &to);
    EXPECT_EQ(UIAppearanceImplementationAdapter::Find(&from, &to), first);
    auto* second = new UIAppearanceImplementationAdapter(&from, &to);
    EXPECT_EQ(UIAppearanceImplementationAdapter::Find(&from, &to), second);
    EXPECT_EQ(UIAppearanceImplementationAdapter::Find(&to, &from), nullptr);
    delete first;
    EXPECT_EQ(UIAppearanceImplementationAdapter::Find(&from, &to), nullptr);
    delete second;
    EXPECT_EQ(UIAppearanceImplementationAdapter::Find(&from, &to), nullptr);
    // The framework's own adapter is untouched.
    EXPECT_NE(UIAppearanceImplementationAdapter::Find(UICustomControlGeneric::GetGenericAppearanceImplementation(),
                                                      CXUIControl::GetNativeAppearanceImplementation()),
              nullptr);
}

TEST(UIAppearanceThreads, GenericOnEveryThreadNativeOnTheMainThreadOnly)
{
    UIAppearance* generic = UICustomControlGeneric::GetGenericAppearance();
    UIAppearance* native = CXUIControl::GetNativeAppearance();
    EXPECT_EQ(generic->GetBackgroundColor(), CXColor(0.95f, 0.95f, 0.95f, 1.0f));
    EXPECT_EQ(generic->GetImplementation()->GetDefaultAppearance(), generic);
    EXPECT_TRUE(generic->IsInAppearanceOwnerThread());
    EXPECT_TRUE(native->IsInAppearanceOwnerThread());
    bool genericThere = false, nativeThere = true;
    std::thread worker([&] {
        genericThere = generic->IsInAppearanceOwnerThread();
        nativeThere = native->IsInAppearanceOwnerThread();
    });
    worker.join();
    EXPECT_TRUE(genericThere);
    EXPECT_FALSE(nativeThere);
}

} // namespace
