/*
 * Checks the keyboard's two halves: the pure translation of Qt keys and modifier flags, and the
 * map of held keys that the event filter keeps. The translation tests are tables whose rows each
 * run as a test of their own and need no application object. The state tests send synthetic key
 * events through the application, or hand one straight to the filter's handler, and then read the
 * result through the public readers. That state is static and outlives a test, so their fixture
 * resets it on both sides of each one.
 */
#include "platform/qt/CageKeyboard.h"

#include "platform/qt/CageKeyboard_qt.h"
#include "platform/qt/CageTestApplication.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Picks one bit out of a fresh copy of the map: code 54 is bit 6 of byte 6. The code indexes the
// array unchecked, so it must be 0 to 127.
bool KeyDown(int code)
{
    uint8_t map[CageKeyboard::kKeyMapBytes];
    CageKeyboard::GetKeyMap(map);
    return (map[code / 8] >> (code % 8)) & 1;
}

// One row of the translation table: three inputs, then the two expected results. The name becomes
// part of the test's name, so it must be unique in the table and hold only letters, digits and
// underscores.
struct KeyCase {
    const char* name;
    int qtKey;
    Qt::KeyboardModifiers modifiers;
    quint32 nativeVirtualKey;
    int keyCode;
    char16_t character;
};

class CageQtKeyTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CageQtKeyTableTest, TranslatesToVirtualKeyCodeAndCharacter)
{
    const KeyCase& c = GetParam();
    CageQtKey key = CageQtKeyTranslate(c.qtKey, c.modifiers, c.nativeVirtualKey);
    // Both fields are checked without stopping at the first, so a failing row shows the whole
    // wrong result.
    EXPECT_EQ(key.keyCode, c.keyCode);
    EXPECT_EQ(static_cast<int>(key.character), static_cast<int>(c.character));
}

constexpr Qt::KeyboardModifiers kNoMods = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kKeypad = Qt::KeypadModifier;

// Several rows matter as pairs that differ in one input. Key_5 gives 23 alone but 87 with the
// keypad flag, and Key_Control gives 55 with keysym 0xffe3 but 54 with 0xffe4. Function-key
// characters run on from F1, so F35 is 0xF704 + 34 = 0xF726 although it has no key code.
INSTANTIATE_TEST_SUITE_P(
    Keys, CageQtKeyTableTest,
    ::testing::Values(
        KeyCase{"LetterA", Qt::Key_A, kNoMods, 0, 0, 0},
        KeyCase{"LowerCaseLetterFromSyntheticEvent", 'v', kNoMods, 0, 9, 0},
        KeyCase{"LetterM", Qt::Key_M, kNoMods, 0, 46, 0},
        KeyCase{"Digit5", Qt::Key_5, kNoMods, 0, 23, 0},
        KeyCase{"ShiftedDigitTakesItsKey", Qt::Key_Exclam, Qt::ShiftModifier, 0, 18, 0},
        KeyCase{"KeypadDigit5", Qt::Key_5, kKeypad, 0, 87, 0},
        KeyCase{"KeypadDigit8SkipsCode90", Qt::Key_8, kKeypad, 0, 91, 0},
        KeyCase{"KeypadHomeWithNumLockOff", Qt::Key_Home, kKeypad, 0, 89, 0xF729},
        KeyCase{"KeypadEnter", Qt::Key_Enter, kKeypad, 0, 76, 3},
        KeyCase{"KeypadDecimal", Qt::Key_Period, kKeypad, 0, 65, 0},
        KeyCase{"Period", Qt::Key_Period, kNoMods, 0, 47, 0},
        KeyCase{"GraveAccent", Qt::Key_QuoteLeft, kNoMods, 0, 50, 0},
        KeyCase{"Return", Qt::Key_Return, kNoMods, 0, 36, 0},
        KeyCase{"BackspaceTypesDelete", Qt::Key_Backspace, kNoMods, 0, 51, 127},
        KeyCase{"BacktabTypes25", Qt::Key_Backtab, Qt::ShiftModifier, 0, 48, 25},
        KeyCase{"ForwardDelete", Qt::Key_Delete, kNoMods, 0, 117, 0xF728},
        KeyCase{"UpArrow", Qt::Key_Up, kNoMods, 0, 126, 0xF700},
        KeyCase{"DownArrow", Qt::Key_Down, kNoMods, 0, 125, 0xF701},
        KeyCase{"LeftArrow", Qt::Key_Left, kNoMods, 0, 123, 0xF702},
        KeyCase{"RightArrow", Qt::Key_Right, kNoMods, 0, 124, 0xF703},
        KeyCase{"PageDown", Qt::Key_PageDown, kNoMods, 0, 121, 0xF72D},
        KeyCase{"F1", Qt::Key_F1, kNoMods, 0, 122, 0xF704},
        KeyCase{"F12", Qt::Key_F12, kNoMods, 0, 111, 0xF70F},
        KeyCase{"F35HasCharacterOnly", Qt::Key_F35, kNoMods, 0, -1, 0xF726},
        KeyCase{"CtrlIsCommand", Qt::Key_Control, kNoMods, 0xffe3, 55, 0},
        KeyCase{"RightCtrlIsRightCommand", Qt::Key_Control, kNoMods, 0xffe4, 54, 0},
        KeyCase{"RightShift", Qt::Key_Shift, kNoMods, 0xffe2, 60, 0},
        KeyCase{"AltIsOption", Qt::Key_Alt, kNoMods, 0, 58, 0},
        KeyCase{"RightAlt", Qt::Key_Alt, kNoMods, 0xffea, 61, 0},
        KeyCase{"MetaIsControl", Qt::Key_Meta, kNoMods, 0, 59, 0},
        KeyCase{"RightSuperIsRightControl", Qt::Key_Super_R, kNoMods, 0xffec, 62, 0},
        KeyCase{"CapsLock", Qt::Key_CapsLock, kNoMods, 0, 57, 0},
        KeyCase{"UnknownKey", Qt::Key_LaunchMail, kNoMods, 0, -1, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A row serves both directions: qt and capsLock must give bits, and bits alone must give qt back,
// less the keypad flag.
struct ModifierCase {
    const char* name;
    Qt::KeyboardModifiers qt;
    bool capsLock;
    uint32_t bits;
};

class CageModifierMappingTest : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(CageModifierMappingTest, MapsBothWays)
{
    const ModifierCase& c = GetParam();
    EXPECT_EQ(CageModifiersFromQt(c.qt, c.capsLock).value, c.bits);
    // Caps lock has no Qt flag; everything else comes back as it went in.
    EXPECT_EQ(CageModifiersToQt(KeyboardModifiers(c.bits)), c.qt & ~Qt::KeypadModifier);
}

// The last row ties kKeyBits to exactly what the four Qt flags and caps lock produce together, so
// a bit added to that mask fails here until a row input yields it.
INSTANTIATE_TEST_SUITE_P(
    Modifiers, CageModifierMappingTest,
    ::testing::Values(ModifierCase{"None", Qt::NoModifier, false, 0},
                      ModifierCase{"CtrlIsCommand", Qt::ControlModifier, false, KeyboardModifiers::kCommand},
                      ModifierCase{"Shift", Qt::ShiftModifier, false, KeyboardModifiers::kShift},
                      ModifierCase{"AltIsOption", Qt::AltModifier, false, KeyboardModifiers::kOption},
                      ModifierCase{"MetaIsControl", Qt::MetaModifier, false, KeyboardModifiers::kControl},
                      ModifierCase{"CapsLockFromState", Qt::NoModifier, true, KeyboardModifiers::kCapsLock},
                      ModifierCase{"KeypadFlagIsNoModifier", Qt::KeypadModifier, false, 0},
                      ModifierCase{"All", Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier,
                                   true, KeyboardModifiers::kKeyBits}),
    [](const ::testing::TestParamInfo<ModifierCase>& info) { return std::string(info.param.name); });

TEST(CageModifierMappingTest, CallerFlagsDoNotReachQt)
{
    KeyboardModifiers raw(KeyboardModifiers::kShift, Flags<unsigned int>(KeyboardModifiers::kRawKeyDown));
    // Shows that the extra flag really is in the value, so that the next check proves it was
    // dropped and not merely absent from the start.
    EXPECT_EQ(raw.value, KeyboardModifiers::kShift | KeyboardModifiers::kRawKeyDown);
    EXPECT_EQ(CageModifiersToQt(raw), Qt::KeyboardModifiers(Qt::ShiftModifier));
}

class CageKeyboardStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application must exist before Install(), which does nothing without one. A failed
        // assertion here also keeps the test body from running.
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CageKeyboard::Install();
        CageKeyboard::ResetForTesting();
    }
    void TearDown() override { CageKeyboard::ResetForTesting(); }

    // Sent to an ordinary object: the application's filter sees it on the way.
    static void Send(QEvent::Type type, int key, bool autoRepeat = false, quint32 nativeVirtualKey = 0)
    {
        // Receiver and event can live on the stack because sendEvent() delivers before it returns
        // and does not take the event over.
        QObject receiver;
        QKeyEvent event(type, key, Qt::NoModifier, 0, nativeVirtualKey, 0, QString(), autoRepeat);
        QCoreApplication::sendEvent(&receiver, &event);
    }
};

TEST_F(CageKeyboardStateTest, FilterFollowsPressAndRelease)
{
    Send(QEvent::KeyPress, Qt::Key_V);
    // The keysym makes this the right-hand key: 54 goes down and 55 must stay up.
    Send(QEvent::KeyPress, Qt::Key_Control, false, 0xffe4);
    EXPECT_TRUE(KeyDown(9));
    EXPECT_TRUE(KeyDown(54));
    EXPECT_FALSE(KeyDown(55));

    // A repeat's release is not the key going up.
    Send(QEvent::KeyRelease, Qt::Key_V, true);
    EXPECT_TRUE(KeyDown(9));
    // The real release clears only its own bit; 54 was never released and stays held.
    Send(QEvent::KeyRelease, Qt::Key_V);
    EXPECT_FALSE(KeyDown(9));
    EXPECT_TRUE(KeyDown(54));
}

TEST_F(CageKeyboardStateTest, LosingTheKeyboardReleasesEveryKey)
{
    Send(QEvent::KeyPress, Qt::Key_Space);
    ASSERT_TRUE(KeyDown(49));
    QEvent deactivate(QEvent::ApplicationDeactivate);
    // Handed directly to the handler, with no release of the space key sent, so only the clearing
    // of the map can bring 49 up.
    CageKeyboardHandleEvent(&deactivate);
    EXPECT_FALSE(KeyDown(49));
}

TEST_F(CageKeyboardStateTest, CapsLockTogglesOncePerPress)
{
    // The same press seen twice (window and widget) and a repeat toggle once.
    Send(QEvent::KeyPress, Qt::Key_CapsLock);
    Send(QEvent::KeyPress, Qt::Key_CapsLock);
    Send(QEvent::KeyPress, Qt::Key_CapsLock, true);
    EXPECT_TRUE(CageKeyboard::GetModifiers().IsSet(KeyboardModifiers::kCapsLock));
    // The release leaves caps lock on, but it ends the held state that made the second press count
    // as a duplicate. The next press therefore toggles again, this time to off.
    Send(QEvent::KeyRelease, Qt::Key_CapsLock);
    EXPECT_TRUE(CageKeyboard::GetModifiers().IsSet(KeyboardModifiers::kCapsLock));
    Send(QEvent::KeyPress, Qt::Key_CapsLock);
    EXPECT_FALSE(CageKeyboard::GetModifiers().IsSet(KeyboardModifiers::kCapsLock));
}

TEST_F(CageKeyboardStateTest, TestSeamIgnoresCodesOutsideTheMap)
{
    CageKeyboard::SetKeyDownForTesting(127, true);
    CageKeyboard::SetKeyDownForTesting(128, true);
    CageKeyboard::SetKeyDownForTesting(-1, true);
    uint8_t map[CageKeyboard::kKeyMapBytes];
    CageKeyboard::GetKeyMap(map);
    uint8_t expected[CageKeyboard::kKeyMapBytes] = {};
    // Code 127 is bit 7 of byte 15, hence 0x80. Code 128 would fall in byte 16, one past the map,
    // and -1 before its start; comparing all 16 bytes shows that neither set a bit elsewhere.
    expected[15] = 0x80;
    EXPECT_EQ(std::memcmp(map, expected, sizeof map), 0);
}

}  // namespace
