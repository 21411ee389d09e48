// What the slow motion's looks at a page at work showed: the page at work, the window gone straight from
// the page before to its rest, or the page before alone. Each look is named by what it shows.
#include "app/tour/OrvaneWorkLooks.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<std::string> looks; // in the order taken; "before" is the page the work started from
    OrvaneWorkLooks::Outcome outcome;
    std::string kept;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OrvaneWorkLooksTest : public ::testing::TestWithParam<Case> {};

TEST_P(OrvaneWorkLooksTest, TellsWhatTheLooksShowed)
{
    const Case& c = GetParam();
    OrvaneWorkLooks looks([](const std::string& a, const std::string& b) { return a == b; }, "before");
    for (const std::string& look : c.looks)
        (void)looks.Add(look);
    std::string kept;
    EXPECT_EQ(looks.Judge(kept), c.outcome);
    EXPECT_EQ(kept, c.kept);
}

using Outcome = OrvaneWorkLooks::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Looks, OrvaneWorkLooksTest,
    ::testing::Values(
        Case{"OneLookAtWork", {"before", "work", "done", "done", "done", "done"}, Outcome::Pictured, "work"},
        Case{"TheMiddleOfTheWork", {"before", "work-1", "work-2", "work-3", "done", "done", "done", "done"},
             Outcome::Pictured, "work-2"},
        // A busy machine gave the program no time for a few looks before it took the press.
        Case{"ThePressTakenLate", {"before", "before", "before", "before", "work", "done", "done", "done", "done"},
             Outcome::Pictured, "work"},
        // The looks ended before the window came to rest: the last look is still the work's.
        Case{"StillAtWorkWhenTheLooksEnd", {"before", "work-1", "work-2"}, Outcome::Pictured, "work-2"},
        // The whole work in the moment between two looks: neither the page before nor the page after
        // it stands in for the page at work.
        Case{"TheWorkBetweenTwoLooks", {"before", "done", "done", "done", "done"}, Outcome::EndedBetweenTwoLooks, ""},
        Case{"AtRestFromTheFirstLook", {"done", "done", "done", "done"}, Outcome::EndedBetweenTwoLooks, ""},
        Case{"ThePressNeverTaken", {"before", "before", "before", "before", "before", "before"},
             Outcome::NeverLeftThePage, ""},
        Case{"NoLook", {}, Outcome::NoLook, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
