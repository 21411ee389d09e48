#include "platform/qt/CageKeyGuard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Kind = CageKeyGuard::Kind;
constexpr int64_t kGuard = CageKeyGuard::kGuardMilliseconds;

// The input clock runs 5000 ms behind ours: a stamp of s happened at s + 5000 on our clock.
constexpr uint64_t kBehind = 5000;

struct Event {
    Kind kind;
    uint32_t key;
    uint64_t stamp;  // the input clock's
    int64_t arrival; // ours
    std::optional<int64_t> shownAt;
    bool takes;
    bool copy = false; // sent again within the process without its stamp (stamp: 0)
};

struct Row {
    const char* name;
    std::vector<Event> events;
};

constexpr uint32_t kReturn = 36, kSpace = 65;
constexpr int64_t kWrap = 4294967000; // just short of where a 32-bit millisecond clock wraps

// One delivered at once, early on, teaches the guard how the clocks lie against each other.
constexpr Event Teach{Kind::kPress, 9, 1000, 1000 + kBehind, std::nullopt, true};

const Row kRows[] = {
    {"nothing new: a key goes through", {{Kind::kPress, kReturn, 2000, 7000, std::nullopt, true},
                                         {Kind::kRelease, kReturn, 2050, 7050, std::nullopt, true}}},
    {"pressed before the page came, handled after: dropped, and its release",
     {Teach,
      {Kind::kPress, kReturn, 2000, 7300, 7100, false},
      {Kind::kRelease, kReturn, 2090, 7310, 7100, false}}},
    {"pressed just after the page came, before anyone could see it: dropped",
     {Teach, {Kind::kPress, kReturn, 2000 + kGuard - 1 - 1, 7000 + kGuard - 1, 7001, false}}},
    {"pressed once the page had been there for the guard: goes through",
     {Teach, {Kind::kPress, kReturn, 2000 + kGuard, 7000 + kGuard, 7000, true},
      {Kind::kRelease, kReturn, 2000 + kGuard + 80, 7000 + kGuard + 80, 7000, true}}},
    {"a fresh key that a busy program handles late still goes through",
     {Teach, {Kind::kPress, kReturn, 2000 + kGuard, 7000 + kGuard + 3000, 7000, true}}},
    {"a key pressed before the page, handled long after the guard: still dropped",
     {Teach, {Kind::kPress, kReturn, 1900, 7000 + 10 * kGuard, 7000, false}}},
    {"held down across a page change: its repeats and its release do not reach the new page",
     {Teach,
      {Kind::kPress, kReturn, 2000, 7000, 6000, true},
      {Kind::kRepeat, kReturn, 2500, 7500, 6000, true},
      {Kind::kRepeat, kReturn, 2600, 7600, 7550, false},
      {Kind::kRepeatRelease, kReturn, 2600, 7600, 7550, false},
      {Kind::kRelease, kReturn, 3000, 8000 + kGuard, 7550, false}}},
    {"held down across page changes, repeated as releases and presses the toolkit did not know for repeats "
     "(one stamp each pair): none reaches a page that came after the first press",
     {Teach,
      {Kind::kPress, kReturn, 2000, 7000, 6000, true},
      {Kind::kRelease, kReturn, 2500, 7500, 6000, true},
      {Kind::kPress, kReturn, 2500, 7500, 6000, true},
      {Kind::kRelease, kReturn, 2540, 7540, 7510, false},
      {Kind::kPress, kReturn, 2540, 7540, 7510, false},
      {Kind::kRelease, kReturn, 3500, 8500, 7510, false},
      {Kind::kPress, kReturn, 3500, 8500, 7510, false},
      {Kind::kRelease, kReturn, 3540, 8540, 7510, false},
      // Let go, then pressed again: a new press, which the page (there for the guard) takes.
      {Kind::kPress, kReturn, 3900, 8900, 7510, true},
      {Kind::kRelease, kReturn, 3990, 8990, 7510, true}}},
    {"a release and a new press a moment later are two presses",
     {Teach,
      {Kind::kPress, kReturn, 2000, 7000, 6000, true},
      {Kind::kRelease, kReturn, 2080, 7080, 6000, true},
      {Kind::kPress, kReturn, 2081, 7081, 6000, true},
      {Kind::kRelease, kReturn, 2150, 7150, 6000, true}}},
    {"held down since before the program saw it: its repeats are dropped",
     {Teach, {Kind::kRepeat, kSpace, 2000, 7000, std::nullopt, false}}},
    {"a press offered as a shortcut and then delivered gets one answer",
     {Teach,
      {Kind::kPress, kReturn, 2000, 7000, 6800, false},
      {Kind::kPress, kReturn, 2000, 7000 + kGuard, 6800, false}}},
    {"a key without a stamp counts from its arrival",
     {Teach, {Kind::kPress, kReturn, 0, 7000 + kGuard, 7000, true},
      {Kind::kPress, kSpace, 0, 7000 + kGuard - 1, 7000, false}}},
    {"a key held back and sent again without its stamp gets its press's answer, however late it comes",
     {Teach,
      {Kind::kPress, kReturn, 2000, 7000, 6800, false},
      {Kind::kPress, kReturn, 0, 7000 + kGuard + 100, 6800, false, true},
      {Kind::kRelease, kReturn, 0, 7000 + kGuard + 150, 6800, false, true},
      // The copy of the release let the key go: pressed again, it is a new press.
      {Kind::kPress, kReturn, 3000, 8000, 6800, true}}},
    {"copies that come after the key's own release go as the key went",
     {Teach,
      {Kind::kPress, kReturn, 2000, 7000, 6000, true},
      {Kind::kRelease, kReturn, 2080, 7080, 6000, true},
      {Kind::kPress, kReturn, 0, 7130, 6000, true, true},
      {Kind::kRelease, kReturn, 0, 7160, 6000, true, true}}},
    {"a copy that lands on content that came after its press is dropped",
     {Teach,
      {Kind::kPress, kReturn, 2000, 7000, 6000, true},
      {Kind::kPress, kReturn, 0, 7100, 7050, false, true}}},
    {"a copy of a key never seen counts from its arrival",
     {Teach, {Kind::kPress, kReturn, 0, 7000 + kGuard, 7000, true, true},
      {Kind::kPress, kSpace, 0, 7000 + kGuard - 1, 7000, false, true}}},
    {"the input clock starting again (a 32-bit wrap) starts the mapping again",
     {{Kind::kPress, 9, static_cast<uint64_t>(kWrap), kWrap + kBehind, std::nullopt, true},
      {Kind::kPress, kReturn, 10, kWrap + kBehind + 1000, kWrap + kBehind + 500, true},
      {Kind::kPress, kSpace, 20, kWrap + kBehind + 1010, kWrap + kBehind + 1005, false}}},
};

TEST(CageKeyGuardTest, AKeyReachesOnlyContentThatWasThereWhenItWasPressed)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        CageKeyGuard guard;
        int i = 0;
        for (const Event& e : row.events) {
            SCOPED_TRACE(i++);
            using Content = CageKeyGuard::Content;
            const Content content =
                e.shownAt ? Content::CameByItself(Content::Clock::kOurClock, *e.shownAt, *e.shownAt) : Content{};
            EXPECT_EQ(e.copy ? guard.TakesCopy(e.kind, e.key, e.arrival, content)
                             : guard.Takes(e.kind, e.key, e.stamp, e.arrival, content),
                      e.takes);
        }
    }
}

// One clock for the content and the keys: the input clock's moment the content was shown against each
// key's own stamp, however late the key is handled. The input clock runs 5000 ms behind ours; on a
// busy machine every key is handled 500 ms after it was pressed, the key that teaches the mapping too.
struct TimingRow {
    const char* name;
    bool byPerson;    // the person's own Return opened the content (50 ms before it showed)
    int64_t after;    // the key, pressed this long after the content showed
    int64_t late;     // how long after its press each key is handled
    bool takes;
};

const TimingRow kTimingRows[] = {
    {"came by itself, a key 0.1 s after, on time", false, 100, 0, false},
    {"came by itself, a key 0.1 s after, handled 0.5 s late", false, 100, 500, false},
    {"came by itself, a key 0.6 s after, on time", false, 600, 0, true},
    {"came by itself, a key 0.6 s after, handled 0.5 s late", false, 600, 500, true},
    {"the person opened it, a key 0.1 s after, on time", true, 100, 0, true},
    {"the person opened it, a key 0.1 s after, handled 0.5 s late", true, 100, 500, true},
    {"the person opened it, a key 0.6 s after, on time", true, 600, 0, true},
    {"the person opened it, a key 0.6 s after, handled 0.5 s late", true, 600, 500, true},
};

class CageKeyGuardTimingTest : public ::testing::TestWithParam<TimingRow> {};

TEST_P(CageKeyGuardTimingTest, AKeyIsJudgedOnTheClockItWasStampedOn)
{
    using Content = CageKeyGuard::Content;
    const TimingRow& row = GetParam();
    constexpr uint64_t kShown = 20000; // on the input clock
    const int64_t ours = static_cast<int64_t>(kBehind);
    CageKeyGuard guard;
    // An earlier key teaches the mapping; then the person's Return, 50 ms before the content showed.
    const uint64_t returnStamp = kShown - 50;
    EXPECT_TRUE(guard.Takes(Kind::kPress, 9, 1000, 1000 + ours + row.late, Content{}));
    EXPECT_TRUE(guard.Takes(Kind::kPress, kReturn, returnStamp, static_cast<int64_t>(returnStamp) + ours + row.late,
                            Content{}));
    const int64_t noted = static_cast<int64_t>(kShown) + ours; // shown at once; the keys come late
    const Content content = row.byPerson
                                ? Content::OpenedByAction(Content::Clock::kInputClock, returnStamp, noted)
                                : Content::CameByItself(Content::Clock::kInputClock, kShown, noted);
    const uint64_t stamp = kShown + row.after;
    EXPECT_EQ(guard.Takes(Kind::kPress, kSpace, stamp, static_cast<int64_t>(stamp) + ours + row.late, content), row.takes);
    // The person's Return held on: its repeats do not reach what it opened, nor anything that came since.
    EXPECT_FALSE(guard.Takes(Kind::kRepeat, kReturn, stamp, static_cast<int64_t>(stamp) + ours + row.late, content));
}

INSTANTIATE_TEST_SUITE_P(Rows, CageKeyGuardTimingTest, ::testing::ValuesIn(kTimingRows),
                         [](const ::testing::TestParamInfo<TimingRow>& info) { return std::to_string(info.index); });

// Until the X server says when the content was shown, no key reaches it (a key that arrives first was
// pressed first); an answer that never comes is given up for our own clock.
TEST(CageKeyGuardTest, ContentAwaitingTheServersTimeTakesNoKeyUntilItComesOrIsGivenUp)
{
    using Content = CageKeyGuard::Content;
    CageKeyGuard guard;
    const Content waiting = Content::AwaitingServer(10000);
    EXPECT_TRUE(guard.Takes(Kind::kPress, 9, 4000, 9000, Content{}));
    EXPECT_FALSE(guard.Takes(Kind::kPress, kReturn, 5500, 10500, waiting)) << "taken before the answer came";
    EXPECT_FALSE(guard.Takes(Kind::kRelease, kReturn, 5550, 10550, waiting));
    EXPECT_TRUE(guard.Takes(Kind::kPress, kSpace, 5000 + CageKeyGuard::kAnswerMilliseconds,
                            10000 + CageKeyGuard::kAnswerMilliseconds, waiting))
        << "a lost answer held the keyboard";
    // The X server's time wraps: a key pressed just after the wrap is after content shown just before.
    const Content beforeWrap = Content::CameByItself(Content::Clock::kInputClock, 0xffffffffll - 100, 20000);
    EXPECT_TRUE(guard.Takes(Kind::kPress, 10, kGuard, 20500, beforeWrap));
    EXPECT_FALSE(guard.Takes(Kind::kPress, 11, 0xffffffffull - 50, 20050, beforeWrap));
}

} // namespace
