/*
 * Pins down what DNValue and DNIterator promise, using in-memory containers and leaves plus one
 * container that leaves its walking to the base. The tests first exercise the shared NULL objects,
 * then the readers, the operations that find or add children, and the two kinds of Matches. The
 * last ones follow the bookkeeping behind iterators: attaching takes a map from the pool and a
 * reference on the container, detaching gives both back. Those tests read the pool counters before
 * and after, so their baselines must be taken while no iterator of theirs is alive.
 */
#include "datanodes/DNBase.h"

#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/DNTree.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

class DNBaseTest : public testing::Test {
protected:
    // Runs once before the first test of this fixture, not before each one. The death test below
    // is a plain TEST and does without it.
    static void SetUpTestSuite() { DNTranslatorInit(); }
};

// The handle holds the node's single reference. The reference counts checked further down (201 for
// one handle and 200 iterators) rely on no extra count being left over here.
DNValueRef NewContainer() { return DNValueRef::SwallowNew(new DNMemoryValue()); }
DNValueRef NewLeaf(const DNRawData& data) { return DNValueRef::SwallowNew(new DNMemoryDataValue(data)); }

// A container that only knows its first child: everything else is the base's walking.
class WalkOnlyValue : public DNValue {
public:
    // Iterators come from the inner container and have it, not this object, as their parent.
    // Count, GetByIndex and FindValue are not overridden, so the base versions run and reach the
    // children through GetFirst and Inc.
    explicit WalkOnlyValue(const DNValueRef& inner) : m_inner(inner) {}
    DNIteratorRef GetFirst() override { return m_inner->GetFirst(); }
    uint32_t GetType() override { return kDNTypeFolder; }
    DNValueRef m_inner;
};

} // namespace

TEST_F(DNBaseTest, NullValueAnswersDefaultsAndRefusesChanges)
{
    DNValueRef null = DNValue::GetNULLRef();
    // Pointer equality is the point: each call must hand out the one shared object, not a fresh
    // node that merely behaves like it.
    EXPECT_EQ(null.Get(), DNValue::GetNULLRef().Get());
    EXPECT_EQ(null->GetType(), kDNTypeNone);
    EXPECT_EQ(null->Count(), 0u);
    EXPECT_TRUE(null->GetFirst()->IsNULL());
    EXPECT_TRUE(null->GetByIndex(0)->IsNULL());
    EXPECT_EQ(null->GetDebugString(), CXString("DNValue{}"));
    EXPECT_TRUE(null->GetTree()->IsNULL());
    EXPECT_FALSE(null->GetPathInTree());
    EXPECT_EQ(null->GetParentInTree().Get(), null.Get());
    EXPECT_EQ(null->GetValueMetaData().Get(), null.Get());
    EXPECT_EQ(null->CreateDNValueForContainer().Get(), null.Get());
    EXPECT_EQ(null->CreateDNValueForRawData(DNRawData("x")).Get(), null.Get());
    EXPECT_EQ(null->SetRawData(DNRawData("x")), CXResultCode::NotImplemented);

    // The key of a NULL value's child would still be an in-memory leaf.
    DNValueRef key = null->CreateDNValueForKey(DNRawData("k"));
    // Keys are the exception among the Create calls: the two above answer the NULL value, while
    // this one makes a real leaf that can be read back.
    EXPECT_NE(key.Get(), null.Get());
    EXPECT_EQ(key->AsString(CXString()), CXString("k"));

    CXDebugCapture capture;
    // Chained lookups need no tests, and a missing node reads the default silently.
    EXPECT_EQ(null->GetByKey(DNRawData("a"))->GetValue()->GetByKey(DNRawData("b"))->GetValue()->AsInt(7), 7);
    EXPECT_EQ(null->AsString(CXString("x")), CXString("x"));
    EXPECT_EQ(null->AsInt64(-3), -3);
    EXPECT_EQ(null->AsFloat(2.5f), 2.5f);
    EXPECT_EQ(null->AsDouble(0.25), 0.25);
    EXPECT_TRUE(null->AsBool(true));
    EXPECT_TRUE(capture.Prints().empty());

    EXPECT_TRUE(null->AddLast()->IsNULL());
    EXPECT_TRUE(capture.HasPrint("DNValue::AddLast> Called on NULL Value"));
    EXPECT_TRUE(null->Remove(DNIterator::GetNULLRef())->IsNULL());
    EXPECT_TRUE(capture.HasPrint("DNValue::Remove> Called on NULL Value"));
    // A non-null pattern that is never dereferenced. It lets the check below tell that OpenStream
    // really wrote null, rather than leaving the pointer as it was.
    CXStream* stream = reinterpret_cast<CXStream*>(uintptr_t{8});
    EXPECT_EQ(null->OpenStream(&stream), CXResultCode::NotImplemented);
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(capture.HasPrint("DNValue::OpenStream> this DNValue does not support streaming operations"));
    EXPECT_TRUE(capture.Breaks().empty());

    // Drops the AddLast line printed by the direct call above; without this the count below would
    // be 2 instead of 1.
    capture.Clear();
    null->SetByKey(DNRawData("k"), DNRawData::FromInt(1));
    // Counts the lines instead of using HasPrint, because the rule is one line per refused change:
    // a lookup that tried to append twice would still satisfy HasPrint.
    int addLast = 0;
    for (const auto& line : capture.Prints())
        addLast += line.find("DNValue::AddLast> Called on NULL Value") != std::string::npos;
    EXPECT_EQ(addLast, 1);
    // The value then goes to the NULL iterator, which says so too.
    EXPECT_TRUE(capture.HasPrint("DNIterator::SetValue> Called on NULL Iterator"));
    EXPECT_EQ(null->Count(), 0u);
}

TEST_F(DNBaseTest, NullIteratorRefusesChanges)
{
    DNIteratorRef null = DNIterator::GetNULLRef();
    EXPECT_EQ(null.Get(), DNIterator::GetNULLRef().Get());
    EXPECT_TRUE(null->IsNULL());
    EXPECT_EQ(null->GetValue().Get(), DNValue::GetNULLRef().Get());
    EXPECT_EQ(null->GetKey().Get(), DNValue::GetNULLRef().Get());
    EXPECT_EQ(null->GetValueAdd().Get(), DNValue::GetNULLRef().Get());
    EXPECT_EQ(null->GetIteratorMetaData().Get(), DNValue::GetNULLRef().Get());
    EXPECT_TRUE(null->Clone()->IsNULL());
    EXPECT_EQ(null->GetDebugString(), CXString("DNIterator{}"));
    null->Inc();
    null->Dec();
    EXPECT_TRUE(null->IsNULL());

    CXDebugCapture capture;
    // The raw-data forms stop at the missing parent, before any node is made, so they are silent.
    // The handle forms further down go straight to the virtual methods, which print.
    null->SetValue(DNRawData::FromInt(1));
    null->SetKey(DNRawData("k"));
    EXPECT_TRUE(capture.Prints().empty());
    null->SetValue(NewLeaf(DNRawData::FromInt(1)));
    EXPECT_TRUE(capture.HasPrint("DNIterator::SetValue> Called on NULL Iterator"));
    null->SetKey(NewLeaf(DNRawData("k")));
    EXPECT_TRUE(capture.HasPrint("DNIterator::SetKey> Called on NULL Iterator"));
    EXPECT_EQ(null->GetValue().Get(), DNValue::GetNULLRef().Get());
}

namespace {

// Eight threads make the first lookups at once; answers 0 when they all got the same objects.
int RaceForTheNullObjects()
{
    // Holds the threads back until all eight exist, so that their first lookups overlap instead of
    // running one after another as the threads are created.
    std::atomic<bool> go{false};
    std::vector<DNValue*> values(8);
    std::vector<DNIterator*> iterators(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            // One chain touches both objects: GetByKey answers the NULL iterator and its GetValue
            // the NULL value. Each thread writes only its own slot and the results are read after
            // the joins, so the vectors need no lock. The raw pointers stay valid because the NULL
            // objects live as long as the process.
            values[i] = DNValue::GetNULLRef()->GetByKey(DNRawData("k"))->GetValue().Get();
            iterators[i] = DNIterator::GetNULLRef().Get();
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    for (int i = 1; i < 8; ++i)
        if (values[i] != values[0] || iterators[i] != iterators[0])
            return 1;
    // Agreement among the threads is not enough; the object they share must also be the one that
    // later callers get.
    return values[0] == DNValue::GetNULLRef().Get() ? 0 : 1;
}

} // namespace

// In a fresh process, so that the first use really is concurrent.
TEST(DNBaseDeathTest, NullObjectsAreMadeOnceUnderConcurrentFirstUse)
{
    // The threadsafe style starts the test program anew for the child process. A plain fork would
    // inherit NULL objects that earlier tests had already made, and nothing would be left to race
    // for.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(RaceForTheNullObjects()), testing::ExitedWithCode(0), "");
}

TEST_F(DNBaseTest, ReadersConvertOrAnswerTheDefault)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("int"), DNRawData::FromInt(-5));
    root->SetByKey(DNRawData("text"), DNRawData("42"));
    root->SetByKey(DNRawData("empty"), DNRawData(CXString(), kDNTypeString));
    root->SetByKey(DNRawData("float"), DNRawData::FromFloat(0.1f));
    // The explicit lengths fix the stored size. For the zero byte below this is essential, since a
    // plain C string would end before it and store nothing.
    root->SetByKey(DNRawData("bool2"), DNRawData(CXString("\x02", 1), kDNTypeBool));
    root->SetByKey(DNRawData("bool0"), DNRawData(CXString("\0", 1), kDNTypeBool));
    root->SetByKey(DNRawData("wideBool"), DNRawData(CXString("\x01\x01", 2), kDNTypeBool));
    // Two bytes under the integer type id, which needs four, so the type matches but the size does
    // not.
    root->SetByKey(DNRawData("shortInt"), DNRawData(CXString("ab", 2), kDNTypeInt));
    root->GetByKeyAdd(DNRawData("block"))->GetValueAdd();

    // Looks the key up again on each call. A missing key needs no special case, because the chain
    // then ends at the NULL value.
    auto value = [&](const char* key) { return root->GetByKey(DNRawData(key))->GetValue(); };

    CXDebugCapture capture;
    EXPECT_EQ(value("int")->AsInt64(0), -5);
    EXPECT_EQ(value("int")->AsString(CXString("d")), CXString("-5"));
    EXPECT_EQ(value("text")->AsInt(0), 42);
    EXPECT_EQ(value("text")->AsInt64(0), 42);
    EXPECT_EQ(value("text")->AsFloat(0), 42.0f);
    EXPECT_EQ(value("empty")->AsString(CXString("x")), CXString());
    EXPECT_EQ(value("float")->AsDouble(0), static_cast<double>(0.1f));
    // The float nearest to 0.1 widens to about 0.1000000015, which is not the double 0.1. Callers
    // must not expect double precision back.
    EXPECT_NE(value("float")->AsDouble(0), 0.1);
    // A single byte of 2 reads as true, so the test is for non-zero and not for exactly 1.
    EXPECT_TRUE(value("bool2")->AsBool(false));
    EXPECT_FALSE(value("bool0")->AsBool(true));
    // Asked with both defaults, since one call could not tell an answered default from a value
    // that was read: two bytes are not a bool, so true gives true and false gives false.
    EXPECT_TRUE(value("wideBool")->AsBool(true));
    EXPECT_FALSE(value("wideBool")->AsBool(false));
    // A same-type value of the wrong size is not a number.
    EXPECT_EQ(value("shortInt")->AsInt(9), 9);
    EXPECT_TRUE(capture.Prints().empty());

    // A container answers every default, as does a missing key.
    EXPECT_EQ(value("block")->AsInt(7), 7);
    EXPECT_EQ(value("block")->AsString(CXString("d")), CXString("d"));
    EXPECT_EQ(value("missing")->AsInt(7), 7);
    EXPECT_TRUE(capture.Prints().empty());

    // A value that does not convert is reported by the conversion, once.
    EXPECT_EQ(value("empty")->AsInt(3), 3);
    // Nothing has been printed since the capture began, so a size of 1 shows that this one failed
    // conversion was reported exactly once.
    EXPECT_EQ(capture.Prints().size(), 1u);
    EXPECT_TRUE(capture.HasPrint("DNRawData::Coerce> unable to coerce from <<4>> to <<2>>"));
}

TEST_F(DNBaseTest, GetByKeyAddFindsOrAppendsOnce)
{
    DNValueRef root = NewContainer();
    DNIteratorRef first = root->GetByKeyAdd(DNRawData("a"));
    DNIteratorRef second = root->GetByKeyAdd(DNRawData("a"));
    EXPECT_EQ(root->Count(), 1u);
    // The two calls answer separate iterator objects; they match because both stand on the same
    // child of the same parent.
    EXPECT_TRUE(first->Matches(second));
    EXPECT_EQ(first->GetKey()->AsString(CXString()), CXString("a"));
    // The new child has a key but no value yet.
    EXPECT_EQ(first->GetValue().Get(), DNValue::GetNULLRef().Get());
}

TEST_F(DNBaseTest, SetByKeyReplacesInPlace)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("a"), DNRawData::FromInt(1));
    root->SetByKey(DNRawData("b"), DNRawData::FromInt(2));
    // Remembers the key node by identity. Replacing the value must leave the key node and the
    // position of the child alone, even when the new value has another type, as here from integer
    // to string.
    DNValue* keyNode = root->GetByIndex(0)->GetKey().Get();
    root->SetByKey(DNRawData("a"), DNRawData("one"));
    ASSERT_EQ(root->Count(), 2u);
    EXPECT_EQ(root->GetByIndex(0)->GetKey().Get(), keyNode);
    EXPECT_EQ(root->GetByIndex(0)->GetValue()->AsString(CXString()), CXString("one"));
    EXPECT_EQ(root->GetByIndex(1)->GetValue()->AsInt(0), 2);

    DNValueRef leaf = NewLeaf(DNRawData::FromInt(9));
    root->SetByKey(DNRawData("b"), leaf);
    // The handle form stores the given node itself, not a copy, so later changes through leaf
    // would show in the tree.
    EXPECT_EQ(root->GetByIndex(1)->GetValue().Get(), leaf.Get());
}

TEST_F(DNBaseTest, GetValueAddMakesContainersOnlyWhereNothingIs)
{
    DNValueRef root = NewContainer();
    DNValueRef block = root->GetByKeyAdd(DNRawData("a"))->GetValueAdd();
    EXPECT_EQ(block->GetType(), kDNTypeFolder);
    EXPECT_EQ(root->GetByKey(DNRawData("a"))->GetValue().Get(), block.Get());
    // A path of nested blocks, step by step.
    block->GetByKeyAdd(DNRawData("b"))->GetValueAdd()->SetByKey(DNRawData("c"), DNRawData::FromInt(3));
    EXPECT_EQ(root->GetByKey(DNRawData("a"))->GetValue()->GetByKey(DNRawData("b"))->GetValue()->GetByKey(
                  DNRawData("c"))->GetValue()->AsInt(0),
              3);

    root->SetByKey(DNRawData("leaf"), DNRawData::FromInt(1));
    DNIteratorRef leafPosition = root->GetByKey(DNRawData("leaf"));
    DNValue* leaf = leafPosition->GetValue().Get();
    // A position that already holds a leaf answers that leaf, so the result of GetValueAdd is not
    // certain to be a container.
    EXPECT_EQ(leafPosition->GetValueAdd().Get(), leaf);

    // An empty leaf counts as nothing and is replaced.
    root->SetByKey(DNRawData("hollow"), NewLeaf(DNRawData()));
    EXPECT_EQ(root->GetByKey(DNRawData("hollow"))->GetValueAdd()->GetType(), kDNTypeFolder);
}

TEST_F(DNBaseTest, BaseWalkingOperations)
{
    DNValueRef inner = NewContainer();
    DNValueRef leaf = NewLeaf(DNRawData::FromInt(2));
    inner->SetByKey(DNRawData("a"), DNRawData::FromInt(1));
    inner->SetByKey(DNRawData("b"), leaf);
    inner->SetByKey(DNRawData("c"), DNRawData::FromInt(3));
    DNValueRef walker = DNValueRef::SwallowNew(new WalkOnlyValue(inner));

    EXPECT_EQ(walker->Count(), 3u);
    EXPECT_EQ(walker->GetByIndex(2)->GetValue()->AsInt(0), 3);
    // Index 3 is one past the last of three children, the first index at which the walk runs off
    // the end.
    EXPECT_TRUE(walker->GetByIndex(3)->IsNULL());
    EXPECT_EQ(walker->FindValue(leaf)->GetKey()->AsString(CXString()), CXString("b"));
    // Equal contents are not the same node.
    EXPECT_TRUE(walker->FindValue(NewLeaf(DNRawData::FromInt(2)))->IsNULL());

    // The temporary container outlives this line because the walker keeps a counted handle to it.
    DNValueRef empty = DNValueRef::SwallowNew(new WalkOnlyValue(NewContainer()));
    EXPECT_EQ(empty->Count(), 0u);
    EXPECT_TRUE(empty->GetByIndex(0)->IsNULL());
}

TEST_F(DNBaseTest, ValueMatches)
{
    DNValueRef a = NewLeaf(DNRawData::FromInt(4));
    EXPECT_TRUE(a->Matches(NewLeaf(DNRawData::FromInt(4))));
    EXPECT_FALSE(a->Matches(NewLeaf(DNRawData::FromInt(5))));
    // The bytes are those of the integer 4 but the type id is raw, and differing types are enough
    // to refuse the match.
    EXPECT_FALSE(a->Matches(NewLeaf(DNRawData(DNRawData::FromInt(4).GetDataString(), kDNTypeRaw))));
    DNValueRef box = NewContainer();
    EXPECT_TRUE(box->Matches(box));
    EXPECT_FALSE(box->Matches(NewContainer()));
}

TEST_F(DNBaseTest, IteratorMatches)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("a"), DNRawData::FromInt(1));
    root->SetByKey(DNRawData("b"), DNRawData::FromInt(2));
    DNIteratorRef a = root->GetByIndex(0);
    EXPECT_TRUE(a->Matches(a));
    EXPECT_TRUE(a->Matches(root->GetByKey(DNRawData("a"))));
    EXPECT_FALSE(a->Matches(root->GetByIndex(1)));
    DNValueRef other = NewContainer();
    other->SetByKey(DNRawData("a"), DNRawData::FromInt(1));
    // Key and value have equal contents, but the parents are different nodes, and iterators match
    // only within one parent.
    EXPECT_FALSE(a->Matches(other->GetByIndex(0)));
    // Index 5 is past the two children and gives an iterator without a parent; two of those match.
    EXPECT_TRUE(DNIterator::GetNULLRef()->Matches(root->GetByIndex(5)));
}

TEST_F(DNBaseTest, TwoHundredIteratorsShareOnePooledMap)
{
    DNValueRef root = NewContainer();
    root->SetByKey(DNRawData("a"), DNRawData::FromInt(1));
    // SetByKey used an iterator of its own, which has died by now and taken the map with it.
    EXPECT_EQ(root->m_iteratorMap, nullptr);
    const uint64_t freeBefore = DNIteratorMapPoolFreeCount();
    {
        // The inner scope makes the iterators die before the checks after it, while root itself
        // stays alive.
        std::vector<DNIteratorRef> iterators;
        for (int i = 0; i < 200; ++i)
            iterators.push_back(root->GetFirst());
        ASSERT_NE(root->m_iteratorMap, nullptr);
        EXPECT_EQ(root->CountAttachedIterators(), 200u);
        // Four entries sit inside the map and the other 196 in its overflow, together the 200
        // attached iterators.
        EXPECT_EQ(root->m_iteratorMap->GetInlineCount(), 4u);
        EXPECT_EQ(root->m_iteratorMap->GetOverflowCount(), 196u);
        // One reference from root and one from each of the 200 iterators.
        EXPECT_EQ(root->GetReferenceCount(), 201);
        // Detaching by stepping off the end leaves the map with the others.
        iterators[0]->Inc();
        EXPECT_TRUE(iterators[0]->IsNULL());
        EXPECT_EQ(root->CountAttachedIterators(), 199u);
    }
    EXPECT_EQ(root->m_iteratorMap, nullptr);
    EXPECT_EQ(root->GetReferenceCount(), 1);
    EXPECT_EQ(DNIteratorMapPoolFreeCount(), freeBefore);
}

TEST_F(DNBaseTest, MapPoolRecyclesBlocks)
{
    // One map per node with iterators; the pool grows by whole chunks and takes blocks back.
    std::vector<DNValueRef> nodes;
    std::vector<DNIteratorRef> iterators;
    for (int i = 0; i < 100; ++i) {
        nodes.push_back(NewContainer());
        // Without a child GetFirst would answer the NULL iterator, which attaches to nothing and
        // takes no map. The iterator answered here dies at once, so each node starts the
        // measurement without a map.
        nodes.back()->AddLast();
    }
    const uint64_t chunksBefore = DNIteratorMapPoolChunkCount();
    const uint64_t freeBefore = DNIteratorMapPoolFreeCount();
    for (auto& node : nodes)
        iterators.push_back(node->GetFirst());
    EXPECT_GE(DNIteratorMapPoolChunkCount(), chunksBefore);
    // Free blocks now, plus the 100 in use, minus 64 for each new chunk, must give the old number.
    // With 64 free before, one chunk is added: 64 + 64 - 100 leaves 28, and 28 + 100 - 64 is 64
    // again.
    EXPECT_EQ(DNIteratorMapPoolFreeCount() + 100 - 64 * (DNIteratorMapPoolChunkCount() - chunksBefore), freeBefore);
    iterators.clear();
    const uint64_t chunksAfter = DNIteratorMapPoolChunkCount();
    // Chunks are kept after use. In the same example 128 blocks are free now, enough for the 100
    // maps of the second round.
    EXPECT_EQ(DNIteratorMapPoolFreeCount(), freeBefore + 64 * (chunksAfter - chunksBefore));
    // A second round needs no new chunk.
    for (auto& node : nodes)
        iterators.push_back(node->GetFirst());
    EXPECT_EQ(DNIteratorMapPoolChunkCount(), chunksAfter);
}

TEST_F(DNBaseTest, IteratorsOnSeveralThreads)
{
    // Trees belong to one thread each, but the pools, the stripes and the handle lock are shared.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failures, t] {
            DNValueRef root = NewContainer();
            for (int i = 0; i < 300; ++i)
                root->SetByKey(DNRawData::FromInt(i), DNRawData::FromInt(i * t));
            for (int round = 0; round < 5; ++round) {
                // Counts the children whose value is key times t, it does not add up the values.
                // For t = 3 the child with key 10 must hold 30, and a full walk gives 300.
                int sum = 0;
                for (DNIteratorRef it = root->GetFirst(); !it->IsNULL(); it->Inc())
                    sum += it->GetValue()->AsInt(0) == it->GetKey()->AsInt(-1) * t ? 1 : 0;
                if (sum != 300)
                    failures++;
            }
            // The loop's iterator detached when it stepped past the last child, so a map still
            // present here would mean an attachment was left behind.
            if (root->m_iteratorMap)
                failures++;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
