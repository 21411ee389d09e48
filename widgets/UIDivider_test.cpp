/*
 * Checks the divider from two sides: the platform box it builds and the gradients it paints. Box
 * tests create a native divider through AddDivider and inspect the box for type, title, border and
 * content frame. Drawing tests call Draw directly with a recording graf, so nothing has to reach
 * the screen. The last test builds its divider by hand to look at it before the box exists.
 */
#include "widgets/UIDivider.h"

#include "platform/qt/NSViewUIDivider.h"
#include "ui/CageGraf.h"
#include "widgets/NativeWidgetTestFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Writes down the gradients drawn.
class GradientGraf : public CageGraf {
public:
    struct Gradient {
        Vector2f from;
        Vector2f to;
        std::map<float, CXColor> stops;
    };
    // Stores the call instead of painting, so a test can compare end points and colour stops
    // exactly.
    void FillGradient(const Vector2f& from, const Vector2f& to, const std::map<float, CXColor>& stops) override
    {
        m_gradients.push_back({from, to, stops});
    }
    std::vector<Gradient> m_gradients;
};

class UIDividerTest : public NativeWidgetTest {
protected:
    // Custom controls become native when initialised before they join a native parent.
    UIDivider* AddDivider(UIDivider::StyleEnum style, int width = 200, int height = 100)
    {
        auto* divider = new UIDivider();
        // The bounds are edges, not sizes: a width of 200 from x = 10 gives a right edge of 210.
        divider->SetBounds(10, 10, 10 + width, 10 + height, UIElement::kAlignNear, UIElement::kAlignNear);
        divider->SetStyle(style);
        divider->SetTitle("Options");
        // Style and title are already set at this point, so the box gets them on creation.
        divider->Init();
        m_parent->AddChild(divider);
        return divider;
    }
};

TEST_F(UIDividerTest, TheBoxWrapsTheCustomViewAndTakesNativeChildren)
{
    UIDivider* divider = AddDivider(UIDivider::kStyleGroupBox);
    NSViewUIDivider* box = divider->GetBoxView();
    ASSERT_NE(box, nullptr);
    // The outer view is the box, while the custom view is reachable only as its content.
    EXPECT_EQ(divider->GetCocoaNSViewInternal(), box);
    ASSERT_NE(box->GetContentView(), nullptr);
    EXPECT_EQ(divider->GetCocoaNSViewContainerInternal(), box->GetContentView());
    EXPECT_EQ(box->GetContentView()->GetFrame(), CageFrame(0, 0, 200, 100));
    EXPECT_EQ(box->GetShownTitleForTesting(), CXString("Options"));

    auto* child = new TestPlainControl();
    child->SetBounds(5, 5, 50, 25, UIElement::kAlignNear, UIElement::kAlignNear);
    divider->AddChild(child);
    child->Init();
    // Native children sit in the box in front of the content view, which the mouse looks through.
    EXPECT_EQ(child->GetCocoaNSViewInternal()->GetSuperview(), box);
    EXPECT_TRUE(box->IsContentLookedThroughForTesting());

    // Edges 10 to 310 and 10 to 160 make a box of 300 by 150, and the content must follow with its
    // origin still at zero.
    divider->SetBounds(10, 10, 310, 160, UIElement::kAlignNear, UIElement::kAlignNear);
    EXPECT_EQ(box->GetContentView()->GetFrame(), CageFrame(0, 0, 300, 150));
}

TEST_F(UIDividerTest, StyleSettingsNotListedSurviveASwitch)
{
    UIDivider* divider = AddDivider(UIDivider::kStyleFrame);
    NSViewUIDivider* box = divider->GetBoxView();
    EXPECT_EQ(box->GetBoxType(), NSViewUIDivider::kBoxCustom);
    EXPECT_EQ(box->GetBorderWidth(), 1);
    EXPECT_EQ(box->GetTitlePosition(), NSViewUIDivider::kNoTitle);

    // The group box style sets only the box type: the title stays hidden, the border stays.
    divider->SetStyle(UIDivider::kStyleGroupBox);
    EXPECT_EQ(box->GetBoxType(), NSViewUIDivider::kBoxPrimary);
    EXPECT_EQ(box->GetTitlePosition(), NSViewUIDivider::kNoTitle);
    // The box still stores the title; only what it shows is empty, because the frame style's title
    // position is still in force.
    EXPECT_EQ(box->GetShownTitleForTesting(), CXString());
    EXPECT_EQ(box->GetTitle(), CXString("Options"));

    divider->SetStyle(UIDivider::kStyleSeparator);
    EXPECT_EQ(box->GetBoxType(), NSViewUIDivider::kBoxSeparator);
    // 42 is no listed style, so the switch takes its default branch, which does list the border
    // width and resets it from 1 to 0.
    divider->SetStyle(static_cast<UIDivider::StyleEnum>(42));
    EXPECT_EQ(box->GetBoxType(), NSViewUIDivider::kBoxCustom);
    EXPECT_EQ(box->GetBorderWidth(), 0);
}

TEST_F(UIDividerTest, TheMousePassesThrough)
{
    UIDivider* divider = AddDivider(UIDivider::kStyleGroupBox);
    EXPECT_TRUE(divider->GetControlRegion(UICustomControlBase::kRegionMouse).IsEmpty());
    // The point (50, 50) lies well inside the 200 by 100 bounds, so only the empty mouse region
    // can make this false.
    EXPECT_FALSE(divider->ContainsLocal(Vector2i(50, 50)));
    EXPECT_FALSE(divider->DoesAcceptKeyboardFocus());
    EXPECT_EQ(divider->GetCompositingHint(), UICustomControlBase::kCompositingHintTransparent);
    EXPECT_TRUE(divider->GetBoxView()->MouseDownCanMoveWindow());
    // Nothing is sent to the box here: its answer changes because it asks the divider for the hint
    // again.
    divider->SetCompositingHint(UICustomControlBase::kCompositingHintOpaque);
    EXPECT_FALSE(divider->GetBoxView()->MouseDownCanMoveWindow());
}

TEST_F(UIDividerTest, DrawnStylesFillTheirGradients)
{
    // A height of 1 puts the line's middle at y = 0.5, as the end points below expect.
    UIDivider* divider = AddDivider(UIDivider::kStyleHorizontalLine, 200, 1);
    GradientGraf graf;
    divider->Draw(&graf);
    ASSERT_EQ(graf.m_gradients.size(), 1u);
    const GradientGraf::Gradient& line = graf.m_gradients[0];
    EXPECT_EQ(line.from, Vector2f(0, 0.5f));
    EXPECT_EQ(line.to, Vector2f(200, 0.5f));
    ASSERT_EQ(line.stops.size(), 4u);
    EXPECT_EQ(line.stops.at(0.0f), CXColor(0.5f, 0.5f, 0.5f, 0));
    // Looking up float keys with at() works because 0.25 and 0.75 are exact in binary.
    EXPECT_EQ(line.stops.at(0.25f), CXColor(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(line.stops.at(0.75f), CXColor(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(line.stops.at(1.0f), CXColor(0.5f, 0.5f, 0.5f, 0));

    graf.m_gradients.clear();
    divider->SetStyle(UIDivider::kStyleGradientPanel);
    divider->Draw(&graf);
    ASSERT_EQ(graf.m_gradients.size(), 1u);
    EXPECT_EQ(graf.m_gradients[0].stops.at(0.0f), CXColor(1, 1, 1));

    graf.m_gradients.clear();
    divider->SetStyle(UIDivider::kStyleGroupBox);
    divider->Draw(&graf);
    // The box draws this style itself, so Draw adds no gradient.
    EXPECT_TRUE(graf.m_gradients.empty());
}

TEST_F(UIDividerTest, StyleAndTitleSetBeforeTheBoxAreAppliedWhenItIsMade)
{
    auto* divider = new UIDivider();
    divider->SetBounds(0, 0, 100, 50, UIElement::kAlignNear, UIElement::kAlignNear);
    divider->SetStyle(UIDivider::kStyleSeparator);
    divider->SetTitle("Late");
    // Built without AddDivider so that the missing box can be checked between setting the title
    // and Init.
    EXPECT_EQ(divider->GetBoxView(), nullptr);
    divider->Init();
    m_parent->AddChild(divider);
    ASSERT_NE(divider->GetBoxView(), nullptr);
    EXPECT_EQ(divider->GetBoxView()->GetBoxType(), NSViewUIDivider::kBoxSeparator);
    EXPECT_EQ(divider->GetBoxView()->GetTitle(), CXString("Late"));
}

} // namespace
