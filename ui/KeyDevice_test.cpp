/*
 * Checks the key name table, the shared mouse total and the held-key snapshot. Names run as a
 * parameterised suite, one generated test for each row. The other two tests touch state that
 * outlives a KeyDevice, so each clears it before relying on it.
 */
#include "ui/KeyDevice.h"

#include "platform/qt/CageKeyboard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the name suite; test becomes the suffix of the generated test's name, so it must be
// unique and use only characters GoogleTest accepts there.
struct NameCase {
    const char* test;
    const char* name;
    int code;
};

class KeyDeviceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(KeyDeviceNameTest, FindsTheCode)
{
    EXPECT_EQ(KeyDevice::GetKeyCode(GetParam().name), GetParam().code);
}

// "b" expects 11 because the unnamed code 10 still takes up a position; "kp" must fail because
// only whole names match.
INSTANTIATE_TEST_SUITE_P(
    Names, KeyDeviceNameTest,
    ::testing::Values(NameCase{"Letter", "a", 0}, NameCase{"LetterAfterUnnamedCode", "b", 11},
                      NameCase{"KeypadIgnoringCase", "KP5", 87}, NameCase{"KeypadEight", "kp8", 91},
                      NameCase{"ReturnIgnoringCase", "Return", 36}, NameCase{"Esc", "esc", 53},
                      NameCase{"EscapeAlias", "escape", 53}, NameCase{"PeriodIsKeypadDecimal", "period", 65},
                      NameCase{"Dot", ".", 47}, NameCase{"F12Upper", "F12", 111}, NameCase{"F1", "f1", 122},
                      NameCase{"Backslash", "\\", 42}, NameCase{"Grave", "`", 50}, NameCase{"Tilde", "~", 50},
                      NameCase{"Space", "SPACE", 49}, NameCase{"Backspace", "backspace", 117},
                      NameCase{"Delete", "delete", 51}, NameCase{"RctrlAlias", "rctrl", 62},
                      NameCase{"AltAlias", "ALT", 58}, NameCase{"Reset", "reset", 127}, NameCase{"Empty", "", -1},
                      NameCase{"NotInTable", "f16", -1}, NameCase{"Prefix", "kp", -1},
                      NameCase{"TrailingBlank", "a ", -1}, NameCase{"NonAsciiNotFolded", "\xC3\x84", -1}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.test); });

TEST(KeyDeviceTest, MouseDeltaAccumulatesAndResets)
{
    (void)KeyDevice::GetMouseDelta();  // whatever earlier tests left
    KeyDevice::RecordMouseDelta(3, -2);
    KeyDevice::RecordMouseDelta(1, 1);
    EXPECT_EQ(KeyDevice::GetMouseDelta(), Vector2i(4, -1));
    EXPECT_EQ(KeyDevice::GetMouseDelta(), Vector2i(0, 0));

    // One past the largest int wraps to the smallest, written as -2147483647 - 1 because
    // 2147483648 does not fit an int.
    KeyDevice::RecordMouseDelta(2147483647, 0);
    KeyDevice::RecordMouseDelta(1, 0);
    EXPECT_EQ(KeyDevice::GetMouseDelta(), Vector2i(-2147483647 - 1, 0));
}

TEST(KeyDeviceTest, PressedReadsTheSnapshotBitByBit)
{
    CageKeyboard::ResetForTesting();
    KeyDevice keys;
    EXPECT_FALSE(keys.Pressed(9));  // nothing held before the first snapshot

    CageKeyboard::SetKeyDownForTesting(9, true);  // byte 1, bit 1
    CageKeyboard::SetKeyDownForTesting(127, true);
    EXPECT_FALSE(keys.Pressed(9));  // not until the next snapshot
    keys.ReadState();
    EXPECT_TRUE(keys.Pressed(9));
    EXPECT_TRUE(keys.Pressed(127));
    // Codes 8 and 10 are the neighbouring bits in the same byte, and 17 is the same bit in the
    // next byte.
    EXPECT_FALSE(keys.Pressed(8));
    EXPECT_FALSE(keys.Pressed(10));
    EXPECT_FALSE(keys.Pressed(17));
    EXPECT_FALSE(keys.Pressed(128));
    EXPECT_FALSE(keys.Pressed(-1));

    // A release, like a press, shows only after another ReadState.
    CageKeyboard::ResetForTesting();
    keys.ReadState();
    EXPECT_FALSE(keys.Pressed(9));
}

}  // namespace
