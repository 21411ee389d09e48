/*
 * Checks the progress bar and the spinner against their native indicators: what a new view takes
 * over, when animation changes are sent, how a hidden spinner behaves, and what is released when a
 * view is made again. The tests put a control into the fixture's parent with Add and then compare
 * the native view with what the control was told. The remake checks share one template, as both
 * controls offer the two methods it calls.
 */
#include "widgets/UIProgressBar.h"

#include "platform/qt/NSProgressIndicatorCage.h"
#include "widgets/NativeWidgetTestFixture.h"
#include "widgets/UIProgressSpinner.h"

namespace {

using UIProgressBarTest = NativeWidgetTest;

TEST_F(UIProgressBarTest, ValuesBeforeInitAreAppliedButNotTheDeterminacy)
{
    auto* bar = new UIProgressBar();
    bar->SetProgressMinimum(0);
    bar->SetProgressMaximum(16384);
    bar->SetProgressValue(8192);
    bar->SetProgressBarDeterminacy(true);
    bar->SetProgressBarAnimates(false);
    Add(bar);
    NSProgressIndicatorCage* view = bar->GetNativeIndicator();
    EXPECT_EQ(view->GetMaxValue(), 16384);
    EXPECT_EQ(view->GetDoubleValue(), 8192);
    EXPECT_FALSE(view->IsAnimating());
    // A new view is indeterminate whatever was stored.
    EXPECT_TRUE(view->IsIndeterminate());
    // No fraction shows while the view is indeterminate, although it already holds 8192 of 16384.
    EXPECT_EQ(view->GetShownFractionForTesting(), 0);

    // The same value as before still reaches the view, because this setter forwards without
    // comparing; 8192 / 16384 then shows as 0.5.
    bar->SetProgressBarDeterminacy(true);
    EXPECT_DOUBLE_EQ(view->GetShownFractionForTesting(), 0.5);
    bar->SetProgressComplete();
    EXPECT_DOUBLE_EQ(view->GetShownFractionForTesting(), 1.0);
    EXPECT_EQ(bar->GetProgressValue(), 8192);
    // A plain value takes the view back from full: 4096 / 16384 = 0.25.
    bar->SetProgressValue(4096);
    EXPECT_DOUBLE_EQ(view->GetShownFractionForTesting(), 0.25);
}

TEST_F(UIProgressBarTest, AnimationChangesOnlyOnADifferentValue)
{
    UIProgressBar* bar = Add(new UIProgressBar());
    NSProgressIndicatorCage* view = bar->GetNativeIndicator();
    EXPECT_TRUE(view->IsAnimating());
    // The stored value and the view's may differ; only a change of the stored one is sent.
    view->StopAnimation();
    bar->SetProgressBarAnimates(true);
    EXPECT_FALSE(view->IsAnimating());
    // Off and on again are two changes of the stored flag, so both are sent and the view runs
    // again.
    bar->SetProgressBarAnimates(false);
    bar->SetProgressBarAnimates(true);
    EXPECT_TRUE(view->IsAnimating());
}

TEST_F(UIProgressBarTest, SpinnerSpinsFromItsMakingAlsoWhenHidden)
{
    auto* spinner = new UIProgressSpinner();
    spinner->SetVisibility(false);
    Add(spinner, 10, 10, 26, 26);
    NSProgressIndicatorCage* view = spinner->GetNativeIndicator();
    EXPECT_EQ(view->GetStyle(), NSProgressIndicatorCage::kStyleSpinning);
    EXPECT_TRUE(view->IsHidden());
    EXPECT_TRUE(view->IsAnimating());
    int32_t lead = view->TurnForTesting();
    // Each turn moves the lead on by one of twelve positions, so 11 is followed by 0.
    EXPECT_EQ(view->TurnForTesting(), (lead + 1) % 12);
    spinner->SetVisibility(true);
    EXPECT_FALSE(view->IsHidden());
    EXPECT_TRUE(view->IsAnimating());
}

// Making the view again replaces the one the control held: the old view goes, with its place in the
// parent's view and its mapping to the control.
template <class Indicator>
void ExpectANewViewReleasesTheOldOne(Indicator* indicator, CageView* parentView)
{
    NSProgressIndicatorCage* old = indicator->GetNativeIndicator();
    ASSERT_NE(old, nullptr);
    const uint64_t widgets = CageView::CountWidgetsForTesting();
    const uint64_t mappings = NativeUIElement::CountNSViewMappings();
    const size_t subviews = parentView->GetSubviews().size();
    indicator->CreateCarbonViewRef();
    // The replaced view may still await deletion; flushing first lets the widget count settle.
    CageView::FlushDeferredDeletionsForTesting();
    EXPECT_NE(indicator->GetNativeIndicator(), nullptr);
    EXPECT_EQ(CageView::CountWidgetsForTesting(), widgets);
    // The new view makes up for the old one in the widget count only. CreateCarbonViewRef by
    // itself neither maps the view nor places it in the parent's, so these two counts drop by one.
    EXPECT_EQ(NativeUIElement::CountNSViewMappings(), mappings - 1);
    EXPECT_EQ(parentView->GetSubviews().size(), subviews - 1);
}

TEST_F(UIProgressBarTest, BarMadeAgainReleasesTheViewItReplaces)
{
    UIProgressBar* bar = Add(new UIProgressBar());
    ExpectANewViewReleasesTheOldOne(bar, GetUIElementCocoaNSView(m_parent));
}

TEST_F(UIProgressBarTest, SpinnerMadeAgainReleasesTheViewItReplaces)
{
    UIProgressSpinner* spinner = Add(new UIProgressSpinner(), 10, 10, 26, 26);
    ExpectANewViewReleasesTheOldOne(spinner, GetUIElementCocoaNSView(m_parent));
}

} // namespace
