/*
 * Exercises command line parsing, first through a table of command lines and then through separate
 * tests for lookups, limits and repeated calls. A table row travels from kRows through the
 * ParseTable fixture into Parses, which sets the definitions, parses, and compares the result, the
 * options given and the debug output. Definitions have to be set before parsing, and setting them
 * again drops earlier options and problems. Without that, a second parse on the same object adds
 * to the first, so tests that need a clean start build a new Args. CXDebugCapture objects collect
 * what is printed, because refusals must be reported without revealing values.
 */
#include "system/CXCommandLineArguments.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = CXCommandLineArguments;

// Row order and number matter: DefinitionsUpToTheNullRow expects nine rows before the null one,
// with "target" at index 0 and "count" at index 3. There is no row with an empty name, so a bare
// word that no option waits for is unhandled here.
const Args::OptionDefinition kTable[] = {
    {"target", Args::kValueBareWord, "the target folder"},
    {"settings", Args::kValueBareWord, "account settings"},
    {"start", Args::kValueNone, nullptr},
    {"count", Args::kValueNext, nullptr},
    {"v", Args::kValueNone | Args::kMayRepeat, nullptr},
    {"s", Args::kValueNone, nullptr},
    {"t", Args::kValueBareWord, nullptr},
    {"i", Args::kValueInlineOnly, nullptr},
    {"r", Args::kValueNext | Args::kMayRepeat, nullptr},
    {nullptr, 0, nullptr},
};

// The same options plus a row for the bare words.
const Args::OptionDefinition kTableWithBare[] = {
    {"target", Args::kValueBareWord, nullptr},
    {"start", Args::kValueNone, nullptr},
    {"", Args::kValueNone, "files"},
    {nullptr, 0, nullptr},
};

// With kMayRepeat the empty-named row takes any number of bare words, where the same row in
// kTableWithBare refuses a second one. Waiting options still come first: in "a --target b" the
// word a goes to the bare row and b to target.
const Args::OptionDefinition kTableWithRepeatingBare[] = {
    {"target", Args::kValueBareWord, nullptr},
    {"", Args::kValueNone | Args::kMayRepeat, "files"},
    {nullptr, 0, nullptr},
};

// One command line with its expected outcome. Options are listed for failing parses too, since
// what was accepted before or beside the problem stays recorded.
struct ParseRow {
    // Becomes part of the test's name, so it must be unique and made of letters and digits, as
    // GoogleTest requires.
    const char* name;
    const Args::OptionDefinition* table;
    std::vector<const char*> arguments; // without the program name
    // True also demands that nothing was printed. False does not demand a print, as
    // BareRowRefusesSecondWordSilently shows.
    bool result;
    // Given options in order, as "name=value".
    std::vector<std::string> options;
    // Texts that must appear in the debug output, and texts that never may.
    std::vector<std::string> reports;
    std::vector<std::string> hidden;
};

// Positions in the reports count the program name as 0. In PassedOverSwitchNoLongerWaits, --target
// is 1 and waits, --start is 2 and takes no value, a at 3 fills target, and b at 4 finds nothing
// waiting, hence "position 4". A refused duplicate leaves the first value in place, and an option
// whose value is missing is still listed, with an empty value.
const ParseRow kRows[] = {
    {"BareWordFillsTarget", kTable, {"--target", "/Apps/X", "--start"}, true, {"target=/Apps/X", "start="}, {}, {}},
    {"DuplicateSwitch", kTable, {"--start", "--start"}, false, {"start="},
     {"duplicate value for argument '--start'"}, {}},
    {"RepeatingSwitch", kTable, {"-v", "-v"}, true, {"v=", "v="}, {}, {}},
    {"NextArgumentWhateverItIs", kTable, {"--count", "--start"}, true, {"count=--start"}, {}, {}},
    {"MissingNextArgument", kTable, {"--count"}, false, {"count="}, {"missing value for argument '--count'"}, {}},
    {"MissingBareWord", kTable, {"--target"}, false, {"target="}, {"missing value for argument 'target'"}, {}},
    {"ValueOnSwitch", kTable, {"-sX"}, false, {"s=X"}, {"unhandled value in argument '-s'"}, {"-sX"}},
    {"UnhandledBareWord", kTable, {"secret"}, false, {}, {"unhandled argument at position 1"}, {"secret"}},
    {"PassedOverSwitchNoLongerWaits", kTable, {"--target", "--start", "a", "b"}, false, {"target=a", "start="},
     {"unhandled argument at position 4"}, {"'b'"}},
    {"PassedOverGoesToBareRow", kTableWithBare, {"--target", "--start", "a", "b"}, true,
     {"target=a", "start=", "=b"}, {}, {}},
    {"WordsFillWaitingOptionsInOrder", kTable, {"--target", "--settings", "--start", "a", "b"}, true,
     {"target=a", "settings=b", "start="}, {}, {}},
    {"WordBeforeOptionIsNotItsValue", kTable, {"a", "--target"}, false, {"target="},
     {"unhandled argument at position 1", "missing value for argument 'target'"}, {}},
    {"LoneDashSkipped", kTable, {"-", "--start"}, true, {"start="}, {}, {}},
    {"UnknownOption", kTable, {"--nope"}, false, {}, {"unhandled argument '--nope'"}, {}},
    // "--name=value": the value is complete as written (also when empty) and is never printed.
    {"EqualsFormSecretNeverPrinted", kTable, {"--settings=c2VjcmV0"}, true, {"settings=c2VjcmV0"}, {}, {"c2VjcmV0"}},
    {"EqualsFormIsTheWholeValue", kTable, {"--target=/opt/a=b c", "--start"}, true, {"target=/opt/a=b c", "start="}, {},
     {}},
    {"EqualsFormNeverWaitsForAWord", kTable, {"--target=", "w"}, false, {"target="},
     {"unhandled argument at position 2"}, {"missing value"}},
    {"EqualsFormOfNextMode", kTable, {"--count=--start"}, true, {"count=--start"}, {}, {}},
    {"EqualsFormOnSwitch", kTable, {"--start=yes"}, false, {"start=yes"},
     {"unhandled value in argument '--start=...'"}, {"yes"}},
    {"EqualsFormOfUnknownOption", kTable, {"--nope=c2VjcmV0"}, false, {}, {"unhandled argument '--nope=...'"},
     {"c2VjcmV0"}},
    // The second settings value is refused; its word then finds no waiting option and must not be
    // printed, since a settings value carries a password.
    {"DuplicateValueNeverPrinted", kTable, {"--settings", "FIRST", "--settings", "SECOND"}, false, {"settings=FIRST"},
     {"duplicate value for argument '--settings'", "unhandled argument at position 4"}, {"SECOND"}},
    // An option that takes bare words still waits for one after a value written behind it, and a
    // later word replaces that value.
    {"InlineValueOfWaitingOption", kTable, {"-tX"}, false, {"t=X"}, {"missing value for argument 't'"}, {}},
    {"InlineValueReplacedByLaterWord", kTable, {"-tX", "--target", "w"}, false, {"t=w", "target="},
     {"missing value for argument 'target'"}, {}},
    {"InlineOnlyWithAndWithout", kTable, {"-i", "-r5", "-r", "6"}, true, {"i=", "r=5", "r=6"}, {}, {}},
    {"InlineOnlyNeverTakesNextWord", kTable, {"-i", "w"}, false, {"i="}, {"unhandled argument at position 2"}, {}},
    {"BareRowRefusesSecondWordSilently", kTableWithBare, {"a", "b"}, false, {"=a"}, {}, {"'b'"}},
    {"RepeatingBareRowTakesAll", kTableWithRepeatingBare, {"a", "b", "c"}, true, {"=a", "=b", "=c"}, {}, {}},
    {"BareRowWordNotReplaced", kTableWithRepeatingBare, {"a", "--target", "b"}, true, {"=a", "target=b"}, {}, {}},
    {"EmptyWordIsAValue", kTable, {"--target", ""}, true, {"target="}, {}, {"missing value"}},
    // "--" ends the options: what follows is a bare word, whatever it looks like.
    {"DoubleDashEndsOptions", kTableWithRepeatingBare, {"--target", "--", "-x", "--", "-"}, true,
     {"target=-x", "=--", "=-"}, {}, {}},
    {"DoubleDashLeavesStrayWordsStray", kTable, {"--", "--start"}, false, {}, {"unhandled argument at position 2"},
     {"'--start'"}},
    {"DoubleDashAloneIsNothing", kTableWithBare, {"--"}, true, {}, {}, {}},
};

class ParseTable : public ::testing::TestWithParam<ParseRow> {};

// Runs one row against a fresh Args, so no options or waiting state carry over between rows.
TEST_P(ParseTable, Parses)
{
    const ParseRow& row = GetParam();
    CXDebugCapture capture;
    Args args;
    args.SetOptionDefinitions(row.table);
    // Takes the place of the program name at index 0; without it the row's first argument would be
    // skipped and the positions would be off by one.
    std::vector<const char*> argv{"program"};
    argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());

    // Unlike the argv of main, this array has no null pointer behind its last element, so the
    // parser has to rely on the count alone.
    EXPECT_EQ(row.result, args.ParseArguments(static_cast<int>(argv.size()), argv.data()));

    // Rebuilt by index so that order is compared as well: a missing, extra or swapped option
    // fails. A bare word is stored under the empty name, so the word a reads "=a".
    std::vector<std::string> options;
    for (int i = 0; i < args.CountOptions(); ++i)
        options.push_back(std::string(args.GetIndexedOptionName(i).GetCString()) + "=" +
                          args.GetIndexedOptionValue(i).GetCString());
    EXPECT_EQ(row.options, options);
    for (const std::string& report : row.reports)
        EXPECT_TRUE(capture.HasPrint(report)) << report;
    for (const std::string& text : row.hidden)
        EXPECT_FALSE(capture.HasPrint(text)) << text;
    if (row.result) {
        EXPECT_TRUE(capture.Prints().empty());
    }
}

// A row prints as its name in test lists and failure reports, not as raw bytes.
void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

// The last argument replaces the default numbering with the row's name, giving for example
// CXCommandLineArguments/ParseTable.Parses/DuplicateSwitch, which can be used as a filter.
INSTANTIATE_TEST_SUITE_P(CXCommandLineArguments, ParseTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ParseRow>& info) { return info.param.name; });

// Takes the arguments by value, so adding the program name leaves the caller's list alone. It does
// not reset args: a second call on the same object adds to its earlier results.
bool Parse(Args& args, std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "program");
    return args.ParseArguments(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CXCommandLineArguments, FindsTheFirstUnknownOptionWithoutParsing)
{
    struct {
        std::vector<const char*> arguments;
        // Index in argv with the program name at 0, or -1 when there is no unknown option. In
        // "-r--nope --nope" the first --nope is the inline value of r, so the answer is 2.
        int index;
        const char* shown;
    } rows[] = {
        {{"--start", "--target", "x"}, -1, ""},
        // A value taken whatever it looks like is no option; a stray bare word is no option either.
        {{"--count", "--nope", "word"}, -1, ""},
        {{"--start", "--nope", "--other"}, 2, "--nope"},
        {{"--target", "-h"}, 2, "-h"},
        // Never the value behind the name.
        {{"--nope=c2VjcmV0"}, 1, "--nope=..."},
        {{"--settings=c2VjcmV0", "--nope"}, 2, "--nope"},
        {{"-xsecret"}, 1, "-x"},
        {{"-r--nope", "--nope"}, 2, "--nope"},
        // Nothing after "--" is an option.
        {{"--", "--nope"}, -1, ""},
        {{"--start", "--", "-x"}, -1, ""},
    };
    for (const auto& row : rows) {
        CXDebugCapture capture;
        Args args;
        args.SetOptionDefinitions(kTable);
        std::vector<const char*> argv{"program"};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        const int index = args.FindUnknownOption(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(row.index, index) << row.arguments[0];
        // The index is checked first, because argv[-1] would be read for rows without an unknown
        // option.
        EXPECT_STREQ(row.shown, index < 0 ? "" : Args::GetPrintableOption(argv[index]).GetCString()) << row.arguments[0];
        // The search must leave no trace: no option recorded and nothing printed, so a caller can
        // search before it parses.
        EXPECT_EQ(args.CountOptions(), 0);
        EXPECT_TRUE(capture.Prints().empty());
    }
}

// The first problem in argument order, for a caller that refuses the command line with one line.
TEST(CXCommandLineArguments, FirstProblemInArgumentOrder)
{
    using Kind = Args::ProblemKind;
    // The index is that of the offending argument: for a duplicate the second occurrence (4 in
    // "--start --count 1 --start"), for a missing value the option itself. In "--target --nope /x"
    // target still gets /x, so only the unknown option at 2 remains. The option text leaves out
    // any value, and stays empty for a stray word, so the word is not given away.
    struct {
        std::vector<const char*> arguments;
        Kind kind;
        int index;
        const char* option;
    } rows[] = {
        {{"--target", "/x", "--start"}, Kind::kNone, -1, ""},
        {{"--target=/x", "--count=3"}, Kind::kNone, -1, ""},
        {{"--target"}, Kind::kMissingValue, 1, "--target"},
        {{"--start", "--count", "1", "--start"}, Kind::kDuplicate, 4, "--start"},
        {{"--start", "--target"}, Kind::kMissingValue, 2, "--target"},
        {{"--count"}, Kind::kMissingValue, 1, "--count"},
        {{"-t"}, Kind::kMissingValue, 1, "-t"},
        {{"--start=yes", "--nope"}, Kind::kUnexpectedValue, 1, "--start"},
        {{"-sX"}, Kind::kUnexpectedValue, 1, "-s"},
        {{"--target", "--nope", "/x"}, Kind::kUnknownOption, 2, "--nope"},
        {{"--start", "secret"}, Kind::kStrayArgument, 2, ""},
    };
    for (const auto& row : rows) {
        CXDebugCapture capture;
        Args args;
        args.SetOptionDefinitions(kTable);
        (void)Parse(args, row.arguments);
        const Args::Problem problem = args.GetFirstProblem();
        EXPECT_EQ(problem.kind, row.kind) << row.arguments[0];
        EXPECT_EQ(problem.index, row.index) << row.arguments[0];
        EXPECT_STREQ(problem.option.GetCString(), row.option) << row.arguments[0];
    }
    // A new table forgets the problems of the last parse.
    Args args;
    args.SetOptionDefinitions(kTable);
    CXDebugCapture capture;
    (void)Parse(args, {"--nope"});
    args.SetOptionDefinitions(kTable);
    EXPECT_EQ(args.GetFirstProblem().kind, Kind::kNone);
}

TEST(CXCommandLineArguments, DefinitionsUpToTheNullRow)
{
    Args args;
    args.SetOptionDefinitions(kTable);
    ASSERT_EQ(9, args.CountOptionDefinitions());
    EXPECT_STREQ("target", args.GetIndexedOptionDefinition(0)->name);
    // Indices just outside 0 to 8 give null instead of reading past the table.
    EXPECT_EQ(nullptr, args.GetIndexedOptionDefinition(-1));
    EXPECT_EQ(nullptr, args.GetIndexedOptionDefinition(9));
    // Compares addresses: the definition returned is the caller's own row, not a copy, so a table
    // has to outlive the Args that uses it.
    EXPECT_EQ(&kTable[3], args.GetNamedOptionDefinition("count"));
    // A name has to match in full; a prefix of "count" finds nothing.
    EXPECT_EQ(nullptr, args.GetNamedOptionDefinition("cou"));
    EXPECT_EQ(nullptr, args.GetNamedOptionDefinition(""));
    EXPECT_EQ(nullptr, args.GetNamedOptionDefinition(nullptr));

    args.SetOptionDefinitions(nullptr);
    EXPECT_EQ(0, args.CountOptionDefinitions());
}

TEST(CXCommandLineArguments, MandatoryOptions)
{
    // Declared before both Args objects, so it is destroyed after them.
    const Args::OptionDefinition table[] = {
        {"target", Args::kValueBareWord | Args::kMandatory, nullptr},
        {"start", Args::kValueNone | Args::kMandatory, nullptr},
        {nullptr, 0, nullptr},
    };
    CXDebugCapture capture;
    Args args;
    args.SetOptionDefinitions(table);
    EXPECT_FALSE(Parse(args, {"--start"}));
    EXPECT_TRUE(capture.HasPrint("missing mandatory option 'target'"));
    EXPECT_FALSE(capture.HasPrint("missing mandatory option 'start'"));

    capture.Clear();
    // A new object is needed: args already holds start, and giving it again would be refused as a
    // duplicate.
    Args complete;
    complete.SetOptionDefinitions(table);
    EXPECT_TRUE(Parse(complete, {"--target", "x", "--start"}));
    EXPECT_TRUE(capture.Prints().empty());
}

TEST(CXCommandLineArguments, ParsingAddsToEarlierResults)
{
    CXDebugCapture capture;
    Args args;
    args.SetOptionDefinitions(kTable);
    EXPECT_FALSE(Parse(args, {"--target"}));
    // The target of the first call no longer waits: the word of the second call is unhandled.
    EXPECT_FALSE(Parse(args, {"--start", "w"}));
    // The unfinished target counts as given, with an empty value, next to start.
    EXPECT_EQ(2, args.CountOptions());
    EXPECT_TRUE(args.HasOption("target"));
    // Empty rather than "none": the default is for options that were not given, not for those
    // without a value.
    EXPECT_TRUE(args.GetStringOption("target", "none").IsEmpty());
    EXPECT_TRUE(capture.HasPrint("unhandled argument at position 2"));

    capture.Clear();
    EXPECT_FALSE(Parse(args, {"--start"}));
    EXPECT_TRUE(capture.HasPrint("duplicate value for argument '--start'"));
    // The refused duplicate is not recorded, so the count stays at 2.
    EXPECT_EQ(2, args.CountOptions());

    // New definitions forget the given options.
    args.SetOptionDefinitions(kTable);
    EXPECT_EQ(0, args.CountOptions());
    EXPECT_FALSE(args.HasOption("start"));
}

TEST(CXCommandLineArguments, Queries)
{
    CXDebugCapture capture;
    Args args;
    args.SetOptionDefinitions(kTable);
    EXPECT_TRUE(Parse(args, {"-r7", "-rx", "--count", "12x", "--start"}));

    EXPECT_TRUE(args.HasOption("start"));
    EXPECT_FALSE(args.HasOption("target"));
    EXPECT_FALSE(args.HasOption(nullptr));
    // With r given as 7 and then x, the lookup by name answers with the first.
    EXPECT_EQ(CXString("7"), args.GetStringOption("r", "d"));
    EXPECT_EQ(CXString("d"), args.GetStringOption("target", "d"));
    EXPECT_TRUE(args.GetStringOption("start", "d").IsEmpty());
    EXPECT_EQ(7, args.GetIntOption("r", -1));
    EXPECT_EQ(7, args.GetInt64Option("r", -1));
    // "12x" is not a number as a whole, so the default comes back instead of 12. An empty value,
    // as for start below, gives the default too.
    EXPECT_EQ(-1, args.GetIntOption("count", -1));
    EXPECT_EQ(-1, args.GetIntOption("start", -1));
    EXPECT_EQ(-1, args.GetInt64Option("target", -1));

    EXPECT_TRUE(args.GetIndexedOptionName(-1).IsEmpty());
    // Four options were given, at indices 0 to 3, so 5 is out of range and yields an empty string.
    EXPECT_TRUE(args.GetIndexedOptionValue(5).IsEmpty());
}

TEST(CXCommandLineArguments, NullArgumentsAreReported)
{
    CXDebugCapture capture;
    Args args;
    args.SetOptionDefinitions(kTable);
    const char* argv[] = {"program", nullptr, "--start"};
    // The null makes the parse fail but does not stop it: --start behind it is still recorded.
    EXPECT_FALSE(args.ParseArguments(3, argv));
    EXPECT_TRUE(args.HasOption("start"));
    EXPECT_FALSE(capture.Breaks().empty());

    // With a count of 1 the null at index 1 is not looked at, and the failure of the previous call
    // does not carry over.
    EXPECT_TRUE(args.ParseArguments(1, argv));
    EXPECT_TRUE(args.ParseArguments(0, nullptr));
}

} // namespace
