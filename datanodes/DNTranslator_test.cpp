/*
 * Checks the built-in translators by converting values through DNRawData::Coerce and the
 * DNTranslate helpers, then comparing result code, type id and bytes with expected ones. Broad
 * coverage comes from tables: a row holds a source and what must come out, Convert runs it, and
 * ValuesOf or Text turns the resulting bytes into something comparable. The tests share the
 * process-wide translator registry, which the fixture fills before they run; without that step
 * conversions between different types would fail. The last test also changes the process locale,
 * and its CommaLocale object puts it back.
 */
#include "datanodes/DNTranslator.h"

#include "foundation/CXDebugCapture.h"
#include "foundation/CXTestTemporary.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class DNTranslatorTest : public testing::Test {
protected:
    // Runs once for each suite built on this fixture, so also for the parameterized
    // DNTranslatorText; this relies on repeated calls to DNTranslatorInit being harmless.
    static void SetUpTestSuite() { DNTranslatorInit(); }
};

// Reads the raw bytes as an array of T without looking at the type id, so the caller has to choose
// T to match. The division rounds down: five bytes read as int32_t give one element and the fifth
// byte is ignored.
template <typename T>
std::vector<T> Elements(const DNRawData& data)
{
    std::vector<T> values(data.GetDataString().GetLength() / sizeof(T));
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!values.empty())
        memcpy(values.data(), data.GetDataString().GetCString(), values.size() * sizeof(T));
    return values;
}

std::string Text(const DNRawData& data)
{
    // The length is passed explicitly so that a zero byte inside the data stays visible in a
    // comparison instead of ending the string.
    return std::string(data.GetDataString().GetCString(), data.GetDataString().GetLength());
}

// Tags the bytes as an int list whatever the element count, so Ints({3}) is a list of one and not
// an int, and Ints({}) is a list with no bytes.
DNRawData Ints(std::vector<int32_t> values)
{
    return DNRawData(CXString(reinterpret_cast<const char*>(values.data()), values.size() * 4), kDNTypeIntList);
}

// The final true asks Coerce to be quiet, so rows that are expected to fail do not print reports.
// Tests that need the report go through DNTranslate instead.
CXResultCode Convert(const DNRawData& source, uint32_t type, DNRawData& destination)
{
    return DNRawData::Coerce(source, type, destination, true);
}

// Text to a typed value: the accepted forms of the configuration format.
struct TextRow {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores only.
    const char* name;
    const char* text;
    uint32_t type;
    // False demands WrongFormat in particular, not just any failure, and a destination that was
    // not written.
    bool ok;
    // The expected value, as the elements of the result.
    std::vector<double> values;
};

const TextRow kTextRows[] = {
    {"IntWithBlanks", " 42 ", kDNTypeInt, true, {42}},
    {"IntTabs", "\t7\t", kDNTypeInt, true, {7}},
    {"IntMinimum", "-2147483648", kDNTypeInt, true, {-2147483648.0}},
    {"IntMaximum", "2147483647", kDNTypeInt, true, {2147483647}},
    {"IntOverflow", "2147483648", kDNTypeInt, false, {}},
    {"IntPlus", "+42", kDNTypeInt, false, {}},
    {"IntTrailingLetter", "42x", kDNTypeInt, false, {}},
    {"IntInnerBlank", "4 2", kDNTypeInt, false, {}},
    {"IntEmpty", "", kDNTypeInt, false, {}},
    {"IntMinusOnly", "-", kDNTypeInt, false, {}},
    {"IntFromFloatText", "2.5", kDNTypeInt, false, {}},
    {"Int64", "12345678901", kDNTypeInt64, true, {12345678901.0}},
    {"Int64Negative", " -7 ", kDNTypeInt64, true, {-7}},
    {"Int64TooLargeForInt", "12345678901", kDNTypeInt, false, {}},
    {"Int64Maximum", "9223372036854775807", kDNTypeInt64, true, {9223372036854775807.0}},
    {"Int64Minimum", "-9223372036854775808", kDNTypeInt64, true, {-9223372036854775808.0}},
    {"Int64Overflow", "9223372036854775808", kDNTypeInt64, false, {}},
    {"Int64NegativeOverflow", "-9223372036854775809", kDNTypeInt64, false, {}},
    {"Int64FarOverflow", "123456789012345678901234567890", kDNTypeInt64, false, {}},
    {"Float", "1.5", kDNTypeFloat, true, {1.5}},
    {"FloatNegativeFraction", " -.5 ", kDNTypeFloat, true, {-0.5}},
    {"FloatTrailingDot", "5.", kDNTypeFloat, true, {5}},
    {"FloatInteger", "12", kDNTypeFloat, true, {12}},
    {"FloatExponent", "1.5e3", kDNTypeFloat, false, {}},
    {"FloatComma", "1,5", kDNTypeFloat, false, {}},
    {"FloatPlus", "+5", kDNTypeFloat, false, {}},
    {"FloatHex", "0x10", kDNTypeFloat, false, {}},
    {"FloatDotOnly", ".", kDNTypeFloat, false, {}},
    {"FloatMinusOnly", "-", kDNTypeFloat, false, {}},
    {"FloatEmpty", "", kDNTypeFloat, false, {}},
    {"FloatInfinity", "inf", kDNTypeFloat, false, {}},
    {"IntList", "1, 2, 3", kDNTypeIntList, true, {1, 2, 3}},
    {"IntListTight", "1,2,3", kDNTypeIntList, true, {1, 2, 3}},
    {"IntListLoose", " 1 ,2 , 3 ", kDNTypeIntList, true, {1, 2, 3}},
    {"IntListSingle", "7", kDNTypeIntList, true, {7}},
    {"IntListBlankSeparated", "1 2", kDNTypeIntList, false, {}},
    {"IntListTrailingComma", "1, 2,", kDNTypeIntList, false, {}},
    {"IntListDoubleComma", "1,,2", kDNTypeIntList, false, {}},
    {"IntListEmpty", "", kDNTypeIntList, false, {}},
    {"IntListWithFloat", "1.5, 2", kDNTypeIntList, false, {}},
    {"IntListOverflow", "1, 2147483648", kDNTypeIntList, false, {}},
    {"FloatList", "1.5, 2", kDNTypeFloatList, true, {1.5, 2}},
    {"FloatListFractions", ".5,-.25", kDNTypeFloatList, true, {0.5, -0.25}},
    {"FloatListBadElement", "1.5, x", kDNTypeFloatList, false, {}},
    {"BoolUpper", "TRUE", kDNTypeBool, true, {1}},
    {"BoolLower", "true", kDNTypeBool, true, {1}},
    {"BoolFalse", "False", kDNTypeBool, true, {0}},
    {"BoolOne", "1", kDNTypeBool, true, {1}},
    {"BoolZero", "0", kDNTypeBool, true, {0}},
    {"BoolLeadingBlank", " true", kDNTypeBool, false, {}},
    {"BoolYes", "yes", kDNTypeBool, false, {}},
    {"BoolTwo", "2", kDNTypeBool, false, {}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextRow. Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const TextRow& row, std::ostream* os) { *os << row.name; }

class DNTranslatorText : public DNTranslatorTest, public testing::WithParamInterface<TextRow> {};

// Widens the elements to double so that one table column can serve all the numeric types. A scalar
// is read as a list of one, so an int result that wrongly held eight bytes would give two values
// and fail the comparison. A type without a case gives an empty vector.
std::vector<double> ValuesOf(const DNRawData& data)
{
    std::vector<double> values;
    switch (data.GetTypeID()) {
    case kDNTypeInt:
    case kDNTypeIntList:
        for (int32_t v : Elements<int32_t>(data))
            values.push_back(v);
        break;
    case kDNTypeFloat:
    case kDNTypeFloatList:
        for (float v : Elements<float>(data))
            values.push_back(v);
        break;
    // Doubles are exact only up to 2^53, so larger values round here. The expected literal rounds
    // in the same way: 9223372036854775807 is 2^63 on both sides.
    case kDNTypeInt64:
        for (int64_t v : Elements<int64_t>(data))
            values.push_back(static_cast<double>(v));
        break;
    // Read as uint8_t because a byte other than 0 or 1 is not a valid bool; this way a stored 2
    // would show up as 2.
    case kDNTypeBool:
        for (uint8_t v : Elements<uint8_t>(data))
            values.push_back(v);
        break;
    }
    return values;
}

} // namespace

TEST_P(DNTranslatorText, Converts)
{
    const TextRow& row = GetParam();
    DNRawData destination;
    CXResultCode result = Convert(DNRawData(row.text), row.type, destination);
    if (!row.ok) {
        EXPECT_EQ(result, CXResultCode::WrongFormat) << "'" << row.text << "'";
        // The destination began as a default value, so equality with a fresh one shows that the
        // failure left both bytes and type id alone.
        EXPECT_EQ(destination, DNRawData());
        return;
    }
    // Stops here on failure, since the checks below would only describe an unwritten destination.
    ASSERT_EQ(result, CXResultCode::OK) << "'" << row.text << "'";
    EXPECT_EQ(destination.GetTypeID(), row.type);
    EXPECT_EQ(ValuesOf(destination), row.values);
}

// The generator names the cases after their rows, giving Rows/DNTranslatorText.Converts/IntTabs
// rather than a bare index, so a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Rows, DNTranslatorText, testing::ValuesIn(kTextRows),
                         [](const testing::TestParamInfo<TextRow>& info) { return std::string(info.param.name); });

// Typed values to text: the forms the configuration writer writes.
TEST_F(DNTranslatorTest, NumbersToText)
{
    struct Row {
        DNRawData source;
        const char* text;
    };
    // A single float is expected in the short form of printf's %g, so 1000000 becomes "1e+06",
    // while list elements have six decimals as with %f, so 1.5 becomes "1.500000". Empty lists are
    // valid and give empty text. The boolean holding byte 2 shows that a nonzero byte other than 1
    // also counts as true.
    const Row rows[] = {
        {DNRawData::FromInt(-42), "-42"},
        {DNRawData::FromFloat(0.1f), "0.1"},
        {DNRawData::FromFloat(1000000.0f), "1e+06"},
        {DNRawData::FromFloat(2.0f), "2"},
        {DNRawData::FromFloats(1.5f, 2.0f), "1.500000, 2.000000"},
        {DNRawData(CXString(), kDNTypeFloatList), ""},
        {Ints({1, -2, 3}), "1, -2, 3"},
        {Ints({}), ""},
        {DNRawData::FromBool(true), "True"},
        {DNRawData::FromBool(false), "False"},
        {DNRawData(CXString("\x02", 1), kDNTypeBool), "True"},
        {DNRawData::FromInt64(-12345678901LL), "-12345678901"},
    };
    for (const Row& row : rows) {
        DNRawData destination;
        ASSERT_EQ(Convert(row.source, kDNTypeString, destination), CXResultCode::OK) << row.text;
        EXPECT_EQ(destination.GetTypeID(), kDNTypeString);
        EXPECT_EQ(Text(destination), row.text);
    }
}

TEST_F(DNTranslatorTest, BooleanTextIsShared)
{
    DNRawData destination;
    ASSERT_EQ(Convert(DNRawData::FromBool(true), kDNTypeString, destination), CXResultCode::OK);
    // Equal text would not be enough: the result has to share the storage of kTrueStr rather than
    // hold a copy of it.
    EXPECT_TRUE(destination.GetDataString().SharesBlockWith(kTrueStr));
}

TEST_F(DNTranslatorTest, ConversionsThroughText)
{
    struct Row {
        const char* name;
        DNRawData source;
        uint32_t type;
        CXResultCode result;
        std::vector<double> values;
    };
    // The outcomes follow from the text form in between. 2.0f becomes "2", which reads as an int,
    // but 1000000.0f becomes "1e+06" and is refused. The float list 1, 2 becomes "1.000000,
    // 2.000000", whose dots no int list accepts, and true becomes "True", which is no number.
    // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 16777216.
    const Row rows[] = {
        {"IntToFloat", DNRawData::FromInt(3), kDNTypeFloat, CXResultCode::OK, {3}},
        {"IntListToFloatList", Ints({1, 2}), kDNTypeFloatList, CXResultCode::OK, {1, 2}},
        {"IntToInt64", DNRawData::FromInt(-5), kDNTypeInt64, CXResultCode::OK, {-5}},
        {"Int64ToInt", DNRawData::FromInt64(-7), kDNTypeInt, CXResultCode::OK, {-7}},
        {"Int64OutOfRange", DNRawData::FromInt64(5000000000LL), kDNTypeInt, CXResultCode::WrongFormat, {}},
        {"WholeFloatToInt", DNRawData::FromFloat(2.0f), kDNTypeInt, CXResultCode::OK, {2}},
        {"FractionToInt", DNRawData::FromFloat(2.5f), kDNTypeInt, CXResultCode::WrongFormat, {}},
        {"LargeFloatToInt", DNRawData::FromFloat(1000000.0f), kDNTypeInt, CXResultCode::WrongFormat, {}},
        {"IntOneToBool", DNRawData::FromInt(1), kDNTypeBool, CXResultCode::OK, {1}},
        {"IntTwoToBool", DNRawData::FromInt(2), kDNTypeBool, CXResultCode::WrongFormat, {}},
        {"BoolToInt", DNRawData::FromBool(true), kDNTypeInt, CXResultCode::WrongFormat, {}},
        {"OneElementListToInt", Ints({3}), kDNTypeInt, CXResultCode::OK, {3}},
        {"TwoElementListToInt", Ints({3, 4}), kDNTypeInt, CXResultCode::WrongFormat, {}},
        {"Int64ToFloat", DNRawData::FromInt64(16777217), kDNTypeFloat, CXResultCode::OK, {16777216}},
        // Through the text, not through the int, which would refuse the value.
        {"Int64BeyondIntToFloat", DNRawData::FromInt64(5000000000LL), kDNTypeFloat, CXResultCode::OK,
         {static_cast<float>(5000000000.0)}},
        {"IntToIntList", DNRawData::FromInt(9), kDNTypeIntList, CXResultCode::OK, {9}},
        {"FloatListToIntList", DNRawData::FromFloats(1, 2), kDNTypeIntList, CXResultCode::WrongFormat, {}},
        {"IntToRaw", DNRawData::FromInt(1), kDNTypeRaw, CXResultCode::WrongFormat, {}},
    };
    for (const Row& row : rows) {
        DNRawData destination;
        // A non-fatal check, so one wrong row does not hide the ones after it; the row name tells
        // them apart.
        EXPECT_EQ(Convert(row.source, row.type, destination), row.result) << row.name;
        if (row.result == CXResultCode::OK) {
            EXPECT_EQ(destination.GetTypeID(), row.type) << row.name;
            EXPECT_EQ(ValuesOf(destination), row.values) << row.name;
        }
    }
}

// BadFormat is about the size of the source, before its content matters: an int or float needs 4
// bytes, an int64 8, a boolean 1, and a list a multiple of 4. An int with no bytes is therefore
// bad, although an empty list converts.
TEST_F(DNTranslatorTest, ByteCountsThatDoNotFitAreBadFormat)
{
    struct Row {
        const char* name;
        DNRawData source;
        uint32_t type;
    };
    const Row rows[] = {
        {"ThreeByteIntToString", DNRawData(CXString("abc"), kDNTypeInt), kDNTypeString},
        {"EmptyIntToFloat", DNRawData(CXString(), kDNTypeInt), kDNTypeFloat},
        {"FiveByteFloatToString", DNRawData(CXString("abcde"), kDNTypeFloat), kDNTypeString},
        {"RaggedIntList", DNRawData(CXString("abcde"), kDNTypeIntList), kDNTypeFloatList},
        {"RaggedFloatList", DNRawData(CXString("abcdef"), kDNTypeFloatList), kDNTypeString},
        {"TwoByteBool", DNRawData(CXString("ab"), kDNTypeBool), kDNTypeString},
        {"FourByteInt64", DNRawData(CXString("abcd"), kDNTypeInt64), kDNTypeInt},
        {"FiveByteIntToInt64", DNRawData(CXString("abcde"), kDNTypeInt), kDNTypeInt64},
    };
    for (const Row& row : rows) {
        // Filled beforehand, so that a failure which cleared or retagged the destination would be
        // noticed; an empty destination could not show that.
        DNRawData destination(CXString("kept"), kDNTypeRaw);
        EXPECT_EQ(Convert(row.source, row.type, destination), CXResultCode::BadFormat) << row.name;
        EXPECT_EQ(destination, DNRawData(CXString("kept"), kDNTypeRaw)) << row.name;
    }
}

TEST_F(DNTranslatorTest, TextEndsAtItsFirstZeroByte)
{
    DNRawData destination;
    // The explicit length 4 keeps the zero byte and the x in the source. Reading stops at the zero
    // and gives 12, whereas "42x" without a zero is refused in the table above.
    EXPECT_EQ(Convert(DNRawData(CXString("12\0x", 4), kDNTypeString), kDNTypeInt, destination), CXResultCode::OK);
    EXPECT_EQ(ValuesOf(destination), std::vector<double>{12});
}

TEST_F(DNTranslatorTest, InitAgainChangesNothing)
{
    // Translators register themselves on construction, so a second call that made new ones would
    // raise this count.
    unsigned count = DNRawData::g_translators->GetCount();
    DNTranslatorInit();
    EXPECT_EQ(DNRawData::g_translators->GetCount(), count);
    DNRawData destination;
    EXPECT_EQ(Convert(DNRawData("5"), kDNTypeInt, destination), CXResultCode::OK);
}

TEST_F(DNTranslatorTest, FailedConversionIsReportedByCoerce)
{
    CXDebugCapture capture;
    CXString text;
    // The source must not be empty, because a failed conversion of an empty value is not reported.
    // The numbers in the expected print are the type ids of the source and of string.
    DNTranslate(text, DNRawData(CXString("abc"), kDNTypeCompressed));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_TRUE(capture.HasPrint("unable to coerce from <<6>> to <<4>>"));
}

TEST_F(DNTranslatorTest, ConversionFunctions)
{
    // The targets in this test start with leftover content, here "old", so that a function which
    // kept or appended to it would be caught.
    CXString text("old");
    DNTranslate(text, DNRawData::FromInt(12));
    EXPECT_EQ(text, CXString("12"));

    DNRawData data;
    DNTranslate(data, CXString("abc"));
    EXPECT_EQ(data, DNRawData(CXString("abc"), kDNTypeString));

    Vector2f pointF(9, 9);
    DNTranslate(pointF, DNRawData("1.5"));
    // One element sets only x. The 0 in y proves that the point was cleared first, since it held
    // 9.
    EXPECT_EQ(pointF, Vector2f(1.5f, 0));
    DNTranslate(pointF, DNRawData("1.5, 2.5, 3.5"));
    // The third element is ignored rather than making the conversion fail.
    EXPECT_EQ(pointF, Vector2f(1.5f, 2.5f));
    DNTranslate(data, Vector2f(3, 4));
    EXPECT_EQ(data, DNRawData::FromFloats(3, 4));

    Vector2i pointI(9, 9);
    {
        // Captures the report that the failing conversion prints; the captures further down do the
        // same.
        CXDebugCapture capture;
        DNTranslate(pointI, DNRawData("nonsense"));
    }
    EXPECT_EQ(pointI, Vector2i(0, 0));
    DNTranslate(pointI, DNRawData("-3, 4"));
    EXPECT_EQ(pointI, Vector2i(-3, 4));
    DNTranslate(data, Vector2i(-3, 4));
    EXPECT_EQ(data, Ints({-3, 4}));

    std::vector<int> ints{99};
    EXPECT_TRUE(DNTranslate(ints, DNRawData("5, 6")));
    EXPECT_EQ(ints, (std::vector<int>{5, 6}));
    {
        CXDebugCapture capture;
        EXPECT_FALSE(DNTranslate(ints, DNRawData("5, x")));
    }
    // One bad element rejects the whole list: the 5 that could be read is not kept.
    EXPECT_TRUE(ints.empty());

    std::vector<float> floats;
    EXPECT_TRUE(DNTranslate(floats, Ints({1, 2})));
    EXPECT_EQ(floats, (std::vector<float>{1, 2}));

    std::set<int> set{42};
    EXPECT_TRUE(DNTranslate(set, DNRawData("3, 1, 3")));
    // The 42 is gone and the repeated 3 is stored once.
    EXPECT_EQ(set, (std::set<int>{1, 3}));

    FastArray<float> array;
    array.Append(7);
    array << DNRawData("1, 2, 3");
    // Fatal, because array[2] below would be out of range in a shorter array. A count of 4 would
    // mean that the earlier 7 had been kept.
    ASSERT_EQ(array.GetCount(), 3u);
    EXPECT_EQ(array[2], 3.0f);
    {
        CXDebugCapture capture;
        array << DNRawData("x");
    }
    EXPECT_EQ(array.GetCount(), 0u);
    array.Append(0.5f);
    data << array;
    // Four bytes are the single float 0.5 appended after the failed conversion emptied the array.
    EXPECT_EQ(data, DNRawData(CXString(reinterpret_cast<const char*>(array.GetData()), 4), kDNTypeFloatList));
}

TEST_F(DNTranslatorTest, ExtractNeedsTheExactSize)
{
    // The -1 values mark untouched memory. Three floats are 12 bytes, so asking for 16 fails and
    // writes nothing, and asking for 12 leaves the fourth element at -1.
    float three[4] = {-1, -1, -1, -1};
    EXPECT_FALSE(DNExtract(three, 16, DNRawData("1, 2, 3"), kDNTypeFloatList));
    EXPECT_EQ(three[0], -1.0f);
    EXPECT_TRUE(DNExtract(three, 12, DNRawData("1, 2, 3"), kDNTypeFloatList));
    EXPECT_EQ(three[2], 3.0f);
    EXPECT_EQ(three[3], -1.0f);
    CXDebugCapture capture;
    // Here the size would fit a float; it is the conversion of the text that fails.
    EXPECT_FALSE(DNExtract(three, 4, DNRawData("x"), kDNTypeFloat));
}

// A locale with a decimal comma, made for the test (glibc reads LOCPATH); skipped where the locale
// compiler is missing.
class CommaLocale {
public:
    // Any step that fails returns early with m_active still false, so the caller has to ask
    // IsActive before relying on the locale.
    CommaLocale()
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the string has to be writable and must
        // keep that ending.
        std::string folder = CXTestTemporaryPattern("dnlocaleXXXXXX");
        if (!mkdtemp(folder.data()))
            return;
        // Stored before the later steps can fail, so that the destructor removes the folder in
        // those cases too.
        m_folder = folder;
        std::string source = m_folder + "/comma";
        FILE* file = fopen(source.c_str(), "w");
        if (!file)
            return;
        fputs("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n", file);
        fclose(file);
        std::string command = "localedef -c -i " + source + " -f ANSI_X3.4-1968 " + m_folder + "/xx_XX >/dev/null 2>&1";
        // Only a failure to start a shell is caught here. A missing or failing localedef leaves no
        // locale behind, and setlocale below then answers null.
        if (system(command.c_str()) == -1)
            return;
        // Has to come before setlocale, which looks for xx_XX in this folder.
        setenv("LOCPATH", m_folder.c_str(), 1);
        m_active = setlocale(LC_NUMERIC, "xx_XX") != nullptr;
    }
    ~CommaLocale()
    {
        // The locale belongs to the whole process, so without this later tests would print and
        // read decimal commas.
        setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
        // An empty name means that no folder was created, so there is nothing to remove.
        if (!m_folder.empty()) {
            std::string command = "rm -rf " + m_folder;
            (void)!system(command.c_str());
        }
    }
    bool IsActive() const { return m_active; }

private:
    std::string m_folder;
    bool m_active = false;
};

TEST_F(DNTranslatorTest, NumbersUseTheCLocaleWhateverTheProcessLocale)
{
    // Has to live until the end of the test, as its destructor switches the locale back.
    CommaLocale locale;
    if (!locale.IsActive())
        GTEST_SKIP() << "no locale with a decimal comma could be made";
    char printed[32];
    snprintf(printed, sizeof(printed), "%g", 1.5);
    // Proves that the comma is really in force; otherwise the checks below would pass without
    // testing anything.
    ASSERT_STREQ(printed, "1,5");

    DNRawData destination;
    ASSERT_EQ(Convert(DNRawData::FromFloat(1.5f), kDNTypeString, destination), CXResultCode::OK);
    EXPECT_EQ(Text(destination), "1.5");
    ASSERT_EQ(Convert(DNRawData::FromFloats(1.5f, 2), kDNTypeString, destination), CXResultCode::OK);
    EXPECT_EQ(Text(destination), "1.500000, 2.000000");
    ASSERT_EQ(Convert(DNRawData("1.5"), kDNTypeFloat, destination), CXResultCode::OK);
    EXPECT_EQ(ValuesOf(destination), std::vector<double>{1.5});
    // The comma form is refused even where the process locale would accept it, so configuration
    // text means the same everywhere.
    EXPECT_EQ(Convert(DNRawData("1,5"), kDNTypeFloat, destination), CXResultCode::WrongFormat);
    // In a list the comma only separates elements: this is 1.25 and 2.5.
    ASSERT_EQ(Convert(DNRawData("1.25, 2.5"), kDNTypeFloatList, destination), CXResultCode::OK);
    EXPECT_EQ(ValuesOf(destination), (std::vector<double>{1.25, 2.5}));

    // The thread's own locale is back afterwards.
    snprintf(printed, sizeof(printed), "%g", 1.5);
    EXPECT_STREQ(printed, "1,5");
}
