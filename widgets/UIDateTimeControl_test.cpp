/*
 * Runs the date and time control against its platform picker inside a native widget fixture. A
 * parameterised suite sends timestamps through the control's setter and getter, while the plain
 * tests also read the picker to see what flags, user steps and hierarchy visibility did to it.
 * SetUp adds a fresh control for every test, so no flags or timestamps carry over.
 */
#include "widgets/UIDateTimeControl.h"

#include "platform/qt/NSDatePickerCage.h"
#include "widgets/NativeWidgetTestFixture.h"

#include <gtest/gtest.h>

namespace {

class UIDateTimeControlTest : public NativeWidgetTest {
protected:
    void SetUp() override
    {
        NativeWidgetTest::SetUp();
        m_control = Add(new UIDateTimeControl(), 10, 10, 210, 40);
    }
    UIDateTimeControl* m_control = nullptr;
};

struct TimestampCase {
    const char* name;
    long long set;
    long long expected;
};

class UIDateTimeTimestampTest : public UIDateTimeControlTest, public ::testing::WithParamInterface<TimestampCase> {};

TEST_P(UIDateTimeTimestampTest, MillisecondsTruncateToWholeSeconds)
{
    m_control->SetTimestamp(GetParam().set);
    EXPECT_EQ(m_control->GetTimestamp(), GetParam().expected);
}

// Truncation goes toward zero: 1999 reads back as 1000 and -1500 as -1000, where rounding down
// would give -2000. The last case lies some 79 years before 1970 and is already a whole second, so
// it must return unchanged.
INSTANTIATE_TEST_SUITE_P(Timestamps, UIDateTimeTimestampTest,
                         ::testing::Values(TimestampCase{"JustUnderTwoSeconds", 1999, 1000},
                                           TimestampCase{"NegativeTowardZero", -1500, -1000},
                                           TimestampCase{"Epoch", 0, 0},
                                           TimestampCase{"Recent", 1765000000123LL, 1765000000000LL},
                                           TimestampCase{"Before1900", -2500000000000LL, -2500000000000LL}),
                         [](const ::testing::TestParamInfo<TimestampCase>& info) { return info.param.name; });

TEST_F(UIDateTimeControlTest, DisplayFlagsChooseTheElements)
{
    NSDatePickerCage* picker = m_control->GetNativePicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->GetDatePickerElements(), NSDatePickerCage::kElementsYearMonthDay);
    m_control->SetDisplayFlags(0x1 | 0x2);
    EXPECT_EQ(picker->GetDatePickerElements(), 0xECu);
    EXPECT_NE(std::string(picker->GetDisplayFormatForTesting().GetCString()).find("HH:mm"), std::string::npos);
    // The flags are not independent bits: 0x2 alone gives 0x0C, yet 0x6, which contains 0x2, gives
    // 0xE0 and a format without hours.
    m_control->SetDisplayFlags(0x6);
    EXPECT_EQ(picker->GetDatePickerElements(), 0xE0u);
    EXPECT_EQ(std::string(picker->GetDisplayFormatForTesting().GetCString()).find("HH"), std::string::npos);
    m_control->SetDisplayFlags(0x2);
    EXPECT_EQ(picker->GetDatePickerElements(), 0x0Cu);
    m_control->SetDisplayFlags(0);
    EXPECT_EQ(picker->GetDatePickerElements(), 0u);

    // A new set of elements keeps the value.
    m_control->SetTimestamp(86400000LL * 365);
    // The value was set while the picker showed no elements. It is a whole second, so truncation
    // cannot account for a difference.
    m_control->SetDisplayFlags(0x3);
    EXPECT_EQ(m_control->GetTimestamp(), 86400000LL * 365);
}

TEST_F(UIDateTimeControlTest, OnlyUserEditsSendValueChanged)
{
    m_control->SetTimestamp(1000000000000LL);
    m_control->SetDisplayFlags(0x3);
    EXPECT_EQ(Count("UIDateTimeControl::value-changed"), 0);

    m_control->GetNativePicker()->StepUpForTesting();
    EXPECT_EQ(Count("UIDateTimeControl::value-changed"), 1);
    // Only a difference is checked, so the test does not depend on which element the step moves.
    EXPECT_NE(m_control->GetTimestamp(), 1000000000000LL);
}

TEST_F(UIDateTimeControlTest, HiddenUntilTheHierarchyIsShown)
{
    NSDatePickerCage* picker = m_control->GetNativePicker();
    EXPECT_FALSE(m_control->IsHierarchyVisible());
    EXPECT_TRUE(picker->IsHidden());
    m_control->NotifyHierarchyVisibilityChanged(true);
    EXPECT_FALSE(picker->IsHidden());
    m_control->NotifyHierarchyVisibilityChanged(false);
    EXPECT_TRUE(picker->IsHidden());
}

} // namespace
