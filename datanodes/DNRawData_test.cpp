/*
 * These tests drive the conversion search with scripted translators that log each call, so a test
 * can check which translators ran, in what order and on what input, as well as the result. A
 * translator joins the registry when it is constructed and leaves when it is destroyed, which
 * makes the order of declarations in a test the search order. Messages are checked through a
 * CXDebugCapture made before the call under test. The last tests do the same for the list of user
 * types.
 */
#include "datanodes/DNRawData.h"

#include "datanodes/DNRawDataType.h"
#include "datanodes/DNTranslator.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs four characters with the first in the top byte: "tsAa" becomes 0x74734161. The array holds
// five because of the terminator, so a literal of another length does not compile. The uint8_t
// casts keep a negative char from spreading its sign bit over the higher bytes.
constexpr uint32_t Code(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// User types of these tests only, so that the built-in translators (which other tests register)
// never take part in the searches below.
constexpr uint32_t kTypeA = Code("tsAa");
constexpr uint32_t kTypeB = Code("tsBb");
constexpr uint32_t kTypeC = Code("tsCc");
constexpr uint32_t kTypeD = Code("tsDd");

// A translator that answers a fixed result and logs its calls.
class ScriptedTranslator : public DNTranslator {
public:
    // The base constructor has registered the object before this body sets the ids, so the
    // translator matches nothing until both are assigned.
    ScriptedTranslator(std::vector<std::string>& log, const char* name, uint32_t from, uint32_t to,
                       CXResultCode result, const char* output = "out")
        : m_log(log), m_name(name), m_result(result), m_output(output)
    {
        m_fromTypeID = from;
        m_toTypeID = to;
    }

    // An entry reads like "ab(in)": the name and the input it was given. The destination is
    // written only for OK, so a test can tell whether Coerce itself changed it.
    CXResultCode Coerce(const DNRawData& source, DNRawData& destination) override
    {
        m_log.push_back(m_name + "(" + source.GetDataString().GetCString() + ")");
        if (m_result == CXResultCode::OK)
            destination = DNRawData(CXString(m_output.c_str()), m_toTypeID);
        return m_result;
    }

private:
    // A reference, so that several translators write into one sequence and their relative order
    // shows. The log must be declared before them to outlive them.
    std::vector<std::string>& m_log;
    std::string m_name;
    CXResultCode m_result;
    std::string m_output;
};

// Takes every registered translator out of the registry for the life of the object and puts them
// back, in their order, afterwards.
class RegistryEmptied {
public:
    // The pointers are copied out first, since removing entries while walking the array would
    // disturb the walk, and the last removal deletes the array itself.
    RegistryEmptied()
    {
        if (DNRawData::g_translators)
            for (DNTranslator* translator : *DNRawData::g_translators)
                m_saved.push_back(translator);
        for (DNTranslator* translator : m_saved)
            DNRawData::RemoveTranslator(translator);
    }
    // Adding appends, so the saved order comes back only if the translators made in the meantime
    // have already left.
    ~RegistryEmptied()
    {
        for (DNTranslator* translator : m_saved)
            DNRawData::AddTranslator(translator);
    }

private:
    // Borrowed pointers: the translators stay alive elsewhere while they are out of the registry.
    std::vector<DNTranslator*> m_saved;
};

// A null registry counts as zero, so callers need not know whether the array exists.
unsigned RegistryCount() { return DNRawData::g_translators ? DNRawData::g_translators->GetCount() : 0; }

} // namespace

TEST(DNRawData, ConstructorsAndFactories)
{
    DNRawData empty;
    EXPECT_EQ(empty.GetTypeID(), kDNTypeNone);
    EXPECT_TRUE(empty.GetDataString().IsEmpty());

    CXString text("hello");
    DNRawData shared(text);
    EXPECT_EQ(shared.GetTypeID(), kDNTypeString);
    // The same block, not just equal bytes: building a value from a CXString copies no text.
    EXPECT_TRUE(shared.GetDataString().SharesBlockWith(text));

    DNRawData fromC("abc");
    EXPECT_EQ(fromC.GetTypeID(), kDNTypeString);
    EXPECT_EQ(fromC.GetDataString().GetLength(), 3u);
    // A null text gives a string without bytes, which is distinct from the typeless empty value
    // above.
    DNRawData fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.GetTypeID(), kDNTypeString);
    EXPECT_TRUE(fromNull.GetDataString().IsEmpty());

    DNRawData typed(text, kTypeA);
    EXPECT_EQ(typed.GetTypeID(), kTypeA);

    DNRawData i = DNRawData::FromInt(-5);
    ASSERT_EQ(i.GetDataString().GetLength(), 4u);
    int32_t iv;
    // Copied out with memcpy because the string's bytes carry no promise of int alignment. The
    // value is in machine byte order, so it can be read back directly.
    memcpy(&iv, i.GetDataString().GetCString(), 4);
    EXPECT_EQ(iv, -5);
    EXPECT_EQ(i.GetTypeID(), kDNTypeInt);

    // Zero bytes are bytes: an int 0 is not the empty value.
    EXPECT_EQ(DNRawData::FromInt(0).GetDataString().GetLength(), 4u);
    EXPECT_EQ(DNRawData::FromBool(false).GetDataString().GetLength(), 1u);

    // The number lies above 4294967295, so it does not fit in 32 bits; the checks cover the width
    // and the type id.
    DNRawData big = DNRawData::FromInt64(12345678901LL);
    ASSERT_EQ(big.GetDataString().GetLength(), 8u);
    EXPECT_EQ(big.GetTypeID(), kDNTypeInt64);

    DNRawData d = DNRawData::FromDouble(0.1);
    ASSERT_EQ(d.GetDataString().GetLength(), 4u);
    float fv;
    memcpy(&fv, d.GetDataString().GetCString(), 4);
    // Exact comparison works because both sides are the single-precision value nearest to 0.1. The
    // double 0.1 itself would not compare equal to it.
    EXPECT_EQ(fv, 0.1f);
    EXPECT_EQ(d.GetTypeID(), kDNTypeFloat);

    EXPECT_EQ(DNRawData::FromFloats(1, 2).GetDataString().GetLength(), 8u);
    EXPECT_EQ(DNRawData::FromFloats(1, 2).GetTypeID(), kDNTypeFloatList);
    EXPECT_EQ(DNRawData::FromFloats(1, 2, 3).GetDataString().GetLength(), 12u);
    DNRawData four = DNRawData::FromFloats(1, 2, 3, 4);
    ASSERT_EQ(four.GetDataString().GetLength(), 16u);
    float floats[4];
    memcpy(floats, four.GetDataString().GetCString(), 16);
    // Checking the first and last elements shows that the arguments are stored in the order they
    // are passed.
    EXPECT_EQ(floats[0], 1.0f);
    EXPECT_EQ(floats[3], 4.0f);
}

// Address 16 is not null, so this reaches the guard inside cxstrlen and not the null case. The
// value must come out without bytes and the guard's message must be recorded.
TEST(DNRawData, GuardedLengthRefusesPointerNearZero)
{
    CXDebugCapture capture;
    DNRawData data(reinterpret_cast<const char*>(uintptr_t{16}));
    EXPECT_TRUE(data.GetDataString().IsEmpty());
    EXPECT_TRUE(capture.HasBreak("cxstrlen> invalid pointer"));
}

// Both fields count: equal bytes under different ids differ, and so do two empty values of
// different types.
TEST(DNRawData, EqualityComparesTypeAndBytes)
{
    EXPECT_NE(DNRawData(CXString("a"), kDNTypeString), DNRawData(CXString("a"), kDNTypeRaw));
    EXPECT_EQ(DNRawData(CXString("a"), kDNTypeString), DNRawData(CXString("a"), kDNTypeString));
    EXPECT_NE(DNRawData(CXString("a")), DNRawData(CXString("ab")));
    EXPECT_EQ(DNRawData(CXString(), kTypeA), DNRawData(CXString(), kTypeA));
    EXPECT_NE(DNRawData(CXString(), kTypeA), DNRawData(CXString(), kTypeB));
}

TEST(DNRawDataCoerce, SameTypeSharesTheBytes)
{
    DNRawData source = DNRawData::FromInt(7);
    DNRawData destination;
    ASSERT_EQ(DNRawData::Coerce(source, kDNTypeInt, destination, false), CXResultCode::OK);
    EXPECT_EQ(destination, source);
    // The shortcut hands over the source's own block, so converting to the same type allocates no
    // new bytes.
    EXPECT_TRUE(destination.GetDataString().SharesBlockWith(source.GetDataString()));

    // No translator for kTypeA exists here, yet the call succeeds, because equal ids are answered
    // before the registry is searched.
    DNRawData user(CXString("xyz"), kTypeA);
    ASSERT_EQ(DNRawData::Coerce(user, kTypeA, destination, false), CXResultCode::OK);
    EXPECT_EQ(destination, user);
}

// One object is both input and output. The log shows that the translator was given the old bytes
// "in", while the object ends up with the new bytes and type.
TEST(DNRawDataCoerce, SourceMayBeTheDestination)
{
    std::vector<std::string> log;
    ScriptedTranslator ab(log, "ab", kTypeA, kTypeB, CXResultCode::OK, "converted");
    DNRawData value(CXString("in"), kTypeA);
    ASSERT_EQ(DNRawData::Coerce(value, kTypeB, value, false), CXResultCode::OK);
    EXPECT_EQ(value, DNRawData(CXString("converted"), kTypeB));
    EXPECT_EQ(log, std::vector<std::string>{"ab(in)"});
}

// An empty value of any type may become typeless, but one byte is enough to make the same request
// fail. The destination starts as an int each time so that its clearing can be seen.
TEST(DNRawDataCoerce, ToTypeNone)
{
    DNRawData destination = DNRawData::FromInt(1);
    EXPECT_EQ(DNRawData::Coerce(DNRawData(CXString(), kTypeA), kDNTypeNone, destination, false), CXResultCode::OK);
    EXPECT_EQ(destination, DNRawData());

    CXDebugCapture capture;
    destination = DNRawData::FromInt(1);
    EXPECT_EQ(DNRawData::Coerce(DNRawData(CXString("x"), kTypeA), kDNTypeNone, destination, true),
              CXResultCode::WrongFormat);
    EXPECT_EQ(destination, DNRawData());
}

// Printing is allowed here, so the silence comes from the source having type 0 and not from the
// quiet argument.
TEST(DNRawDataCoerce, FromTypeNoneFailsSilently)
{
    CXDebugCapture capture;
    DNRawData destination = DNRawData::FromInt(3);
    EXPECT_EQ(DNRawData::Coerce(DNRawData(), kDNTypeString, destination, false), CXResultCode::WrongFormat);
    EXPECT_EQ(destination, DNRawData());
    EXPECT_TRUE(capture.Prints().empty());
}

TEST(DNRawDataCoerce, NoPathIsReportedUnlessQuiet)
{
    // The registry must exist for this test: without one, Coerce returns before it reaches the
    // message that the later checks expect.
    DNTranslatorInit();
    CXDebugCapture capture;
    DNRawData destination = DNRawData::FromInt(3);
    EXPECT_EQ(DNRawData::Coerce(DNRawData::FromInt(2), kDNTypeCompressed, destination, true), CXResultCode::WrongFormat);
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_EQ(destination, DNRawData());

    // The explicit length of 5 keeps the zero byte and "cd" in the value, so the cut after "ab" in
    // the message comes from printing and not from building the value.
    DNRawData text(CXString("ab\0cd", 5), kTypeC);
    EXPECT_EQ(DNRawData::Coerce(text, kTypeD, destination, false), CXResultCode::WrongFormat);
    ASSERT_EQ(capture.Prints().size(), 1u);
    // The bytes are shown as text up to their first zero byte.
    EXPECT_TRUE(capture.HasPrint("DNRawData::Coerce> unable to coerce from tsCc to tsDd (raw: \"ab\")"));

    // Cleared so that the next check cannot be met by the earlier message. The small ids 2 and 6
    // are not printable characters and appear as numbers in double angle brackets.
    capture.Clear();
    EXPECT_EQ(DNRawData::Coerce(DNRawData(CXString("x"), kDNTypeInt), kDNTypeCompressed, destination, false),
              CXResultCode::WrongFormat);
    EXPECT_TRUE(capture.HasPrint("unable to coerce from <<2>> to <<6>> (raw: \"x\")"));
}

// Three translators claim the same pair of types. The first declines, the second converts, and the
// third must not be called although it would also succeed.
TEST(DNRawDataCoerce, DirectCandidatesInRegistrationOrder)
{
    std::vector<std::string> log;
    ScriptedTranslator wrong(log, "wrong", kTypeA, kTypeB, CXResultCode::WrongFormat);
    ScriptedTranslator good(log, "good", kTypeA, kTypeB, CXResultCode::OK, "second");
    ScriptedTranslator late(log, "late", kTypeA, kTypeB, CXResultCode::OK, "third");
    DNRawData destination;
    ASSERT_EQ(DNRawData::Coerce(DNRawData(CXString("v"), kTypeA), kTypeB, destination, false), CXResultCode::OK);
    EXPECT_EQ(destination, DNRawData(CXString("second"), kTypeB));
    EXPECT_EQ(log, (std::vector<std::string>{"wrong(v)", "good(v)"}));
}

// The failing translator is followed by a direct one and a path through kTypeC, both of which
// would succeed. Neither may run, since BadFormat is a final answer, and the old destination must
// survive.
TEST(DNRawDataCoerce, BadFormatStopsTheSearchAndKeepsTheDestination)
{
    std::vector<std::string> log;
    ScriptedTranslator bad(log, "bad", kTypeA, kTypeB, CXResultCode::BadFormat);
    ScriptedTranslator good(log, "good", kTypeA, kTypeB, CXResultCode::OK);
    ScriptedTranslator ac(log, "ac", kTypeA, kTypeC, CXResultCode::OK);
    ScriptedTranslator cb(log, "cb", kTypeC, kTypeB, CXResultCode::OK);
    CXDebugCapture capture;
    DNRawData destination(CXString("previous"), kTypeD);
    EXPECT_EQ(DNRawData::Coerce(DNRawData(CXString("v"), kTypeA), kTypeB, destination, false), CXResultCode::BadFormat);
    EXPECT_EQ(destination, DNRawData(CXString("previous"), kTypeD));
    EXPECT_EQ(log, std::vector<std::string>{"bad(v)"});
    EXPECT_TRUE(capture.Prints().empty());
}

// The direct translator declines, so pairs are tried. acWrong fails before cb can run; ad yields
// "mid", which db declines; ac yields "mid2", which cb turns into the result.
TEST(DNRawDataCoerce, WrongFormatGoesOnToTwoSteps)
{
    std::vector<std::string> log;
    ScriptedTranslator direct(log, "direct", kTypeA, kTypeB, CXResultCode::WrongFormat);
    ScriptedTranslator acWrong(log, "acWrong", kTypeA, kTypeC, CXResultCode::WrongFormat);
    ScriptedTranslator ad(log, "ad", kTypeA, kTypeD, CXResultCode::OK, "mid");
    ScriptedTranslator ac(log, "ac", kTypeA, kTypeC, CXResultCode::OK, "mid2");
    ScriptedTranslator cb(log, "cb", kTypeC, kTypeB, CXResultCode::OK, "fromC");
    ScriptedTranslator db(log, "db", kTypeD, kTypeB, CXResultCode::WrongFormat);
    DNRawData destination;
    ASSERT_EQ(DNRawData::Coerce(DNRawData(CXString("v"), kTypeA), kTypeB, destination, false), CXResultCode::OK);
    EXPECT_EQ(destination, DNRawData(CXString("fromC"), kTypeB));
    // Pairs in registry order of the first step, each first step run afresh for every second step.
    EXPECT_EQ(log, (std::vector<std::string>{"direct(v)", "acWrong(v)", "ad(v)", "db(mid)", "ac(v)", "cb(mid2)"}));
}

// BadFormat in the first half of a pair ends the search just as a direct one does: neither cb nor
// the whole route through kTypeD is tried.
TEST(DNRawDataCoerce, FirstStepBadFormatEndsTheSearch)
{
    std::vector<std::string> log;
    ScriptedTranslator ac(log, "ac", kTypeA, kTypeC, CXResultCode::BadFormat);
    ScriptedTranslator cb(log, "cb", kTypeC, kTypeB, CXResultCode::OK);
    ScriptedTranslator ad(log, "ad", kTypeA, kTypeD, CXResultCode::OK);
    ScriptedTranslator db(log, "db", kTypeD, kTypeB, CXResultCode::OK);
    DNRawData destination;
    EXPECT_EQ(DNRawData::Coerce(DNRawData(CXString("v"), kTypeA), kTypeB, destination, false), CXResultCode::BadFormat);
    EXPECT_EQ(log, std::vector<std::string>{"ac(v)"});
}

// kTypeE lies three steps from kTypeA, one more than the search follows. The log stays empty
// because a pair is matched by its ids before its first translator runs, so a hopeless request
// does no conversion work.
TEST(DNRawDataCoerce, NoPathOfThreeSteps)
{
    std::vector<std::string> log;
    const uint32_t kTypeE = Code("tsEe");
    ScriptedTranslator ac(log, "ac", kTypeA, kTypeC, CXResultCode::OK);
    ScriptedTranslator cd(log, "cd", kTypeC, kTypeD, CXResultCode::OK);
    ScriptedTranslator de(log, "de", kTypeD, kTypeE, CXResultCode::OK);
    CXDebugCapture capture;
    DNRawData destination;
    EXPECT_EQ(DNRawData::Coerce(DNRawData(CXString("v"), kTypeA), kTypeE, destination, true), CXResultCode::WrongFormat);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(DNRawData::CoercionExists(kTypeA, kTypeE));
    // Two steps, through kTypeC, are still within reach.
    EXPECT_TRUE(DNRawData::CoercionExists(kTypeA, kTypeD));
    EXPECT_TRUE(DNRawData::CoercionExists(kTypeA, kTypeC));
    EXPECT_TRUE(DNRawData::CoercionExists(kTypeA, kTypeA));
    EXPECT_TRUE(DNRawData::CoercionExists(kTypeE, kDNTypeNone));
    // Translators work in one direction: the way from kTypeA to kTypeC gives none back.
    EXPECT_FALSE(DNRawData::CoercionExists(kTypeC, kTypeA));
}

TEST(DNRawDataRegistry, TranslatorsRegisterThemselvesAndLeave)
{
    std::vector<std::string> log;
    // Other tests may have left translators registered, so positions and counts are taken relative
    // to this number.
    unsigned before = RegistryCount();
    {
        ScriptedTranslator first(log, "first", kTypeA, kTypeB, CXResultCode::OK);
        ScriptedTranslator second(log, "second", kTypeA, kTypeB, CXResultCode::OK);
        ASSERT_EQ(RegistryCount(), before + 2);
        EXPECT_EQ((*DNRawData::g_translators)[before], &first);
        EXPECT_EQ((*DNRawData::g_translators)[before + 1], &second);
        // Removal closes the gap, so second moves down to the index first had. The destructor of
        // first will ask for its removal again at the end of the block, which must be harmless
        // too.
        DNRawData::RemoveTranslator(&first);
        EXPECT_EQ((*DNRawData::g_translators)[before], &second);
        // Removing a translator that is not registered changes nothing.
        DNRawData::RemoveTranslator(&first);
        EXPECT_EQ(RegistryCount(), before + 1);
    }
    EXPECT_EQ(RegistryCount(), before);
}

TEST(DNRawDataRegistry, TheLastRemovalDestroysTheRegistry)
{
    // Any leftover translator would keep the array alive, so all of them are taken out to make
    // "only" both the first and the last.
    RegistryEmptied emptied;
    EXPECT_EQ(DNRawData::g_translators, nullptr);
    std::vector<std::string> log;
    {
        ScriptedTranslator only(log, "only", kTypeA, kTypeB, CXResultCode::OK);
        ASSERT_NE(DNRawData::g_translators, nullptr);
    }
    // The destructor of the single entry left the list empty, and the array went with it.
    EXPECT_EQ(DNRawData::g_translators, nullptr);

    CXDebugCapture capture;
    DNRawData destination = DNRawData::FromInt(1);
    // A path from int to string is missing here whatever ran before, as the registry is gone.
    // Nothing is printed although quiet is false, because a null registry is answered before the
    // message.
    EXPECT_EQ(DNRawData::Coerce(DNRawData::FromInt(5), kDNTypeString, destination, false), CXResultCode::WrongFormat);
    EXPECT_EQ(destination, DNRawData());
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_FALSE(DNRawData::CoercionExists(kDNTypeInt, kDNTypeString));
    // Equal ids need no registry, so this holds even with none.
    EXPECT_TRUE(DNRawData::CoercionExists(kDNTypeInt, kDNTypeInt));
}

// A translator whose ids are both 0 is registered but stays idle. The first request is answered by
// the equal-type shortcut; in the second, its source id 0 does not match kTypeA.
TEST(DNRawDataRegistry, TranslatorsWithoutIdsTakeNoPart)
{
    std::vector<std::string> log;
    ScriptedTranslator idle(log, "idle", kDNTypeNone, kDNTypeNone, CXResultCode::OK);
    DNRawData destination;
    EXPECT_EQ(DNRawData::Coerce(DNRawData(), kDNTypeNone, destination, false), CXResultCode::OK);
    EXPECT_EQ(DNRawData::Coerce(DNRawData(CXString("x"), kTypeA), kDNTypeNone, destination, true),
              CXResultCode::WrongFormat);
    EXPECT_TRUE(log.empty());
}

// Before DNTranslatorInit nothing converts between types. The check runs in a fresh process, since
// other tests of this program have run the start-up already.
TEST(DNRawDataDeathTest, NothingConvertsBeforeTranslatorInit)
{
    // In this style the child process runs the test program afresh instead of continuing from a
    // fork, so it does not inherit a registry filled by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if the same conversion fails before the
    // start-up call and succeeds after it.
    EXPECT_EXIT(
        {
            DNRawData destination;
            CXResultCode before = DNRawData::Coerce(DNRawData("5"), kDNTypeInt, destination, true);
            DNTranslatorInit();
            CXResultCode after = DNRawData::Coerce(DNRawData("5"), kDNTypeInt, destination, true);
            std::exit(before == CXResultCode::WrongFormat && after == CXResultCode::OK ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The type registered last must be met first when walking the list. Both ids and names are new, so
// no break may be recorded.
TEST(DNRawDataType, RegistersAtTheFrontOfTheList)
{
    CXLinkedListHead<DNRawDataType>* list = DNRawDataType::GetRawDataTypeList();
    EXPECT_EQ(list, DNRawDataType::GetRawDataTypeList());
    {
        CXDebugCapture capture;
        DNRawDataType first(Code("tyA1"), CXString("TypeA1"));
        DNRawDataType second(Code("tyB1"), CXString("TypeB1"));
        EXPECT_TRUE(capture.Breaks().empty());
        ASSERT_NE(list->GetFirst(), nullptr);
        EXPECT_EQ(list->GetFirst()->GetObject(), &second);
        EXPECT_EQ(list->GetFirst()->GetNext()->GetObject(), &first);
        EXPECT_EQ(second.GetTypeID(), Code("tyB1"));
        EXPECT_EQ(second.GetTypeName(), CXString("TypeB1"));
    }
    // The destructors unlinked them.
    for (auto* node = list->GetFirst(); node; node = node->GetNext())
        EXPECT_NE(node->GetObject()->m_typeName, CXString("TypeA1"));
}

TEST(DNRawDataType, BrokenRulesAreReportedNotRefused)
{
    CXDebugCapture capture;
    // The id 5 lies in the reserved range, which is enough for a report. The object stays
    // registered, as the count at the end confirms.
    DNRawDataType low(5, CXString("Low"));
    EXPECT_TRUE(capture.HasBreak("DNRawDataType(5, 'Low') invalid user typeName"));

    DNRawDataType original(Code("tyC1"), CXString("TypeC1"));
    // Clearing before each case ties the message found to the registration just made.
    capture.Clear();
    DNRawDataType sameID(Code("tyC1"), CXString("Other"));
    // The message prints the id as a signed decimal, so the expected text needs the same cast to
    // int.
    std::string expected = "DNRawDataType(" + std::to_string(int(Code("tyC1"))) + ", 'Other') DNTypeID already in use by 'TypeC1'";
    EXPECT_TRUE(capture.HasBreak(expected));

    capture.Clear();
    DNRawDataType sameName(Code("tyD1"), CXString("TypeC1"));
    EXPECT_TRUE(capture.HasBreak("'TypeC1') typeName already in use"));

    // All four are registered all the same.
    int found = 0;
    // Objects are compared by address, since ids and names are repeated among these four and could
    // not tell them apart.
    for (auto* node = DNRawDataType::GetRawDataTypeList()->GetFirst(); node; node = node->GetNext())
        if (node->GetObject() == &low || node->GetObject() == &original || node->GetObject() == &sameID ||
            node->GetObject() == &sameName)
            ++found;
    EXPECT_EQ(found, 4);
}

// Resetting the marker by hand stands in for an object whose constructor has not finished. Both
// getters must report this and still return the stored id and name.
TEST(DNRawDataType, ReadingBeforeConstructionIsReported)
{
    CXDebugCapture capture;
    DNRawDataType type(Code("tyE1"), CXString("TypeE1"));
    type.m_constructed = 0;
    EXPECT_EQ(type.GetTypeID(), Code("tyE1"));
    EXPECT_EQ(type.GetTypeName(), CXString("TypeE1"));
    EXPECT_TRUE(capture.HasBreak("DNRawDataType::GetTypeID> not constructed"));
    EXPECT_TRUE(capture.HasBreak("DNRawDataType::GetTypeName> not constructed"));
    type.m_constructed = DNRawDataType::kConstructedMarker;
}
