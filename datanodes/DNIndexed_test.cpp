/*
 * Exercises index-based containers and their iterators through small fakes: a fixed three-entry
 * value, a wrapper that logs its child hooks, and a value that implements nothing but Count. An
 * iterator here stands for a container and a number rather than an entry, so many expectations
 * turn on what that number shows after stepping, removal or use past the end. The suite runs
 * DNTranslatorInit once before its tests. Where misuse should be reported, or should stay silent,
 * a CXDebugCapture made before the call collects the prints and breaks.
 */
#include "datanodes/DNIndexed.h"

#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

DNValueRef Leaf(const DNRawData& data) { return DNValueRef::SwallowNew(new DNMemoryDataValue(data)); }

// Three fixed entries keyed "a", "1" (text) and int 2; nothing else supported.
class FixedValue : public DNStdIndexedValue {
public:
    uint32_t Count() override { return 3; }
    DNValueRef GetIndexedKey(uint32_t index) override
    {
        switch (index) {
        case 0: return Leaf(DNRawData("a"));
        case 1: return Leaf(DNRawData("1"));
        case 2: return Leaf(DNRawData::FromInt(2));
        default: return DNValue::GetNULLRef();
        }
    }
    DNValueRef GetIndexedValue(uint32_t index) override
    {
        // Ten times the index, so an expected 0, 10 or 20 tells which entry was reached.
        return index < 3 ? Leaf(DNRawData::FromInt(static_cast<int32_t>(index * 10))) : DNValue::GetNULLRef();
    }
};

// Records the hooks.
class RecordingWrapper : public DNStdIndexedWrapper {
public:
    void NotifyChildAdded(const DNValueRef& value) override { log.push_back("added " + Name(value)); }
    void NotifyChildRemoved(const DNValueRef& value) override { log.push_back("removed " + Name(value)); }
    static std::string Name(const DNValueRef& value) { return value->AsString(CXString("?")).GetCString(); }
    std::vector<std::string> log;
};

// An iterator of any other class gives kNoIndex, so a comparison with a real index fails cleanly.
uint32_t IndexOf(const DNIteratorRef& iterator)
{
    auto* indexed = dynamic_cast<DNStdIndexedIterator*>(iterator.Get());
    return indexed ? indexed->m_index : DNStdIndexedValue::kNoIndex;
}

class DNIndexedTest : public testing::Test {
protected:
    // With the translators in place, the misses in KeyLookupIsExact come from exact comparison and
    // not from a lack of conversions.
    static void SetUpTestSuite() { DNTranslatorInit(); }
};

} // namespace

TEST_F(DNIndexedTest, WalkingByNumber)
{
    DNValueRef fixed = DNValueRef::SwallowNew(new FixedValue());
    EXPECT_EQ(fixed->GetType(), kDNTypeFolder);
    DNIteratorRef it = fixed->GetFirst();
    std::vector<int> values;
    // Inc from index 2 goes past the count of 3 and turns the iterator NULL, which ends the loop.
    for (; !it->IsNULL(); it->Inc())
        values.push_back(it->GetValue()->AsInt(-1));
    EXPECT_EQ(values, (std::vector<int>{0, 10, 20}));
    // Compares pointers: a detached iterator hands out the one shared NULL value, not an equal
    // copy.
    EXPECT_EQ(it->GetValue().Get(), DNValue::GetNULLRef().Get());
    // Three steps from the first detach it; stepping a detached iterator does nothing.
    it->Dec();
    EXPECT_TRUE(it->IsNULL());

    DNIteratorRef first = fixed->GetFirst();
    // Stepping back from index 0 detaches, just as stepping past the end does.
    first->Dec();
    EXPECT_TRUE(first->IsNULL());
    // Making and stepping iterators must not create the container's iterator map.
    EXPECT_EQ(fixed->m_iteratorMap, nullptr);

    // The index goes 1, 2, 1, 0. The clone carries the same 0 and matches, while the entry at 2 of
    // the same container does not.
    DNIteratorRef middle = fixed->GetByIndex(1);
    middle->Inc();
    EXPECT_EQ(IndexOf(middle), 2u);
    middle->Dec();
    middle->Dec();
    EXPECT_EQ(IndexOf(middle), 0u);
    EXPECT_TRUE(middle->Clone()->Matches(middle));
    EXPECT_FALSE(fixed->GetByIndex(2)->Matches(middle));
}

TEST_F(DNIndexedTest, KeyLookupIsExact)
{
    DNValueRef fixed = DNValueRef::SwallowNew(new FixedValue());
    // The fallback of -1 keeps a failed read apart from the genuine value 0 stored at index 0.
    EXPECT_EQ(fixed->GetByKey(DNRawData("a"))->GetValue()->AsInt(-1), 0);
    // No conversion: the int 1 does not find the text "1", nor the text "2" the int 2.
    EXPECT_TRUE(fixed->GetByKey(DNRawData::FromInt(1))->IsNULL());
    EXPECT_TRUE(fixed->GetByKey(DNRawData("2"))->IsNULL());
    EXPECT_EQ(IndexOf(fixed->GetByKey(DNRawData::FromInt(2))), 2u);
}

TEST_F(DNIndexedTest, EmptyAndOutOfRange)
{
    DNValueRef wrapper = DNValueRef::SwallowNew(new DNStdIndexedWrapper());
    EXPECT_TRUE(wrapper->GetFirst()->IsNULL());
    auto* indexed = static_cast<DNStdIndexedValue*>(wrapper.Get());
    // kNoIndex is the one number here that yields a NULL iterator; compare index 5 below.
    EXPECT_TRUE(indexed->GetIndexedIterator(DNStdIndexedValue::kNoIndex)->IsNULL());
    // An iterator beyond the count still stands (the index is not compared), reading nothing.
    DNIteratorRef beyond = indexed->GetIndexedIterator(5);
    EXPECT_FALSE(beyond->IsNULL());
    EXPECT_EQ(beyond->GetValue().Get(), DNValue::GetNULLRef().Get());
}

TEST_F(DNIndexedTest, UnsupportedOperationsPrint)
{
    // Implements Count alone, so the four indexed accessors fall through to the base, which prints
    // its own name for each.
    class Bare : public DNStdIndexedValue {
    public:
        uint32_t Count() override { return 1; }
    };
    DNValueRef bare = DNValueRef::SwallowNew(new Bare());
    CXDebugCapture capture;
    // A count of 1 is enough to get a real iterator, through which each call below reaches the
    // base's accessor.
    DNIteratorRef it = bare->GetFirst();
    EXPECT_EQ(it->GetValue().Get(), DNValue::GetNULLRef().Get());
    EXPECT_TRUE(capture.HasPrint("DNStdIndexedValue::GetIndexedValue> Behaviour not supported by this DNValue"));
    (void)it->GetKey();
    EXPECT_TRUE(capture.HasPrint("DNStdIndexedValue::GetIndexedKey> Behaviour not supported by this DNValue"));
    it->SetValue(Leaf(DNRawData("v")));
    EXPECT_TRUE(capture.HasPrint("DNStdIndexedValue::SetIndexedValue> Behaviour not supported by this DNValue"));
    it->SetKey(Leaf(DNRawData("k")));
    EXPECT_TRUE(capture.HasPrint("DNStdIndexedValue::SetIndexedKey> Behaviour not supported by this DNValue"));
    // Cleared so that the empty list below proves asking for iterator meta data prints nothing.
    capture.Clear();
    EXPECT_EQ(it->GetIteratorMetaData().Get(), DNValue::GetNULLRef().Get());
    EXPECT_TRUE(capture.Prints().empty());
    // The base refuses to add and returns a NULL iterator; its message speaks of a NULL value
    // although bare is a real node.
    EXPECT_TRUE(bare->AddLast()->IsNULL());
    EXPECT_TRUE(capture.HasPrint("DNValue::AddLast> Called on NULL Value"));
}

TEST_F(DNIndexedTest, WrapperAddAndRemove)
{
    DNValueRef wrapper = DNValueRef::SwallowNew(new DNStdIndexedWrapper());
    DNIteratorRef first = wrapper->AddLast();
    DNIteratorRef second = wrapper->AddLast();
    EXPECT_EQ(IndexOf(first), 0u);
    EXPECT_EQ(IndexOf(second), 1u);
    // Keys are made by the base's CreateDNValueForKey; values are nodes made elsewhere.
    first->SetKey(DNRawData("one"));
    first->SetValue(Leaf(DNRawData::FromInt(1)));
    second->SetKey(DNRawData("two"));
    second->SetValue(Leaf(DNRawData::FromInt(2)));
    EXPECT_EQ(wrapper->Count(), 2u);
    EXPECT_EQ(wrapper->GetByKey(DNRawData("two"))->GetValue()->AsInt(0), 2);
    // The base's GetByKeyAdd and SetByKey work through the wrapper.
    wrapper->SetByKey(DNRawData("three"), Leaf(DNRawData::FromInt(3)));
    // "three" was missing and became entry 2, while "two" exists and only has its value replaced.
    // The count is therefore 3, and second, still at index 1, reads 22.
    wrapper->SetByKey(DNRawData("two"), Leaf(DNRawData::FromInt(22)));
    EXPECT_EQ(wrapper->Count(), 3u);
    EXPECT_EQ(second->GetValue()->AsInt(0), 22);

    // Removing entry 0 moves "two" down to 0, and the returned iterator stands there, on the entry
    // that followed the removed one.
    DNIteratorRef after = wrapper->Remove(first);
    EXPECT_EQ(IndexOf(after), 0u);
    EXPECT_EQ(after->GetKey()->AsString(CXString()), CXString("two"));
    // The old iterator holds only a number: it now shows the former second entry too.
    EXPECT_EQ(first->GetValue()->AsInt(0), 22);
    // "two" and "three" are left; removing the last has no follower to return, so the result is
    // NULL.
    EXPECT_TRUE(wrapper->Remove(wrapper->GetByIndex(1))->IsNULL());
    EXPECT_EQ(wrapper->Count(), 1u);
}

TEST_F(DNIndexedTest, WrapperHooks)
{
    DNValueRef holder = DNValueRef::SwallowNew(new RecordingWrapper());
    auto* wrapper = static_cast<RecordingWrapper*>(holder.Get());
    (void)wrapper->AddLast();
    (void)wrapper->AddLast();
    DNValueRef a = Leaf(DNRawData("a"));
    // Setting the same node twice logs one "added a". Replacing it logs the removal before the
    // addition, and an empty handle put into an entry without a value logs nothing.
    wrapper->SetIndexedValue(0, a);
    wrapper->SetIndexedValue(0, a);
    wrapper->SetIndexedValue(0, Leaf(DNRawData("b")));
    wrapper->SetIndexedValue(1, DNValueRef());
    EXPECT_EQ(wrapper->log, (std::vector<std::string>{"added a", "removed a", "added b"}));

    CXDebugCapture capture;
    // An index past the two entries is reported and dropped: the container does not grow and no
    // hook runs.
    wrapper->SetIndexedValue(5, a);
    EXPECT_TRUE(capture.HasPrint("DNStdIndexedWrapper::SetIndexedValue> index out of range 5"));
    wrapper->SetIndexedKey(5, a);
    EXPECT_TRUE(capture.HasPrint("DNStdIndexedWrapper::SetIndexedKey> index out of range 5"));
    EXPECT_EQ(wrapper->Count(), 2u);
    EXPECT_EQ(wrapper->log.size(), 3u);

    // Both removals use index 0 because the second entry moves down after the first. That entry
    // never had a value, so only "removed b" is logged.
    wrapper->log.clear();
    (void)wrapper->Remove(wrapper->GetIndexedIterator(0));
    (void)wrapper->Remove(wrapper->GetIndexedIterator(0));
    EXPECT_EQ(wrapper->log, std::vector<std::string>{"removed b"});
}

TEST_F(DNIndexedTest, IteratorOfAnotherContainer)
{
    DNValueRef wrapper = DNValueRef::SwallowNew(new DNStdIndexedWrapper());
    DNValueRef other = DNValueRef::SwallowNew(new DNStdIndexedWrapper());
    (void)wrapper->AddLast();
    (void)other->AddLast();
    auto* indexed = static_cast<DNStdIndexedValue*>(wrapper.Get());

    CXDebugCapture capture;
    // Both containers have an entry 0, so the index alone would be valid; it is the container
    // check that refuses.
    EXPECT_TRUE(wrapper->Remove(other->GetFirst())->IsNULL());
    EXPECT_TRUE(capture.HasPrint("DNStdIndexedValue::GetIteratorIndex> wrong iterator for this dnvalue"));
    EXPECT_EQ(wrapper->Count(), 1u);

    capture.Clear();
    DNIteratorRef detached = wrapper->GetFirst();
    // Stepping past the single entry detaches the iterator. A detached iterator and one of another
    // class both give kNoIndex without a report, unlike one from a different indexed container.
    detached->Inc();
    EXPECT_EQ(indexed->GetIteratorIndex(detached), DNStdIndexedValue::kNoIndex);
    DNValueRef memory = DNValueRef::SwallowNew(new DNMemoryValue());
    (void)memory->AddLast();
    EXPECT_EQ(indexed->GetIteratorIndex(memory->GetFirst()), DNStdIndexedValue::kNoIndex);
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_TRUE(capture.Breaks().empty());

    // An empty handle differs from a NULL iterator: it is dereferenced, which breaks into the
    // debugger, and the result is still kNoIndex.
    EXPECT_EQ(indexed->GetIteratorIndex(DNIteratorRef()), DNStdIndexedValue::kNoIndex);
    EXPECT_TRUE(capture.HasBreak("CXAutoReference::operator*> Dereferenced NULL CXAutoReference"));
}

TEST_F(DNIndexedTest, MatchingAnotherKindOfIteratorIsReported)
{
    DNValueRef wrapper = DNValueRef::SwallowNew(new DNStdIndexedWrapper());
    (void)wrapper->AddLast();
    DNValueRef memory = DNValueRef::SwallowNew(new DNMemoryValue());
    (void)memory->AddLast();
    CXDebugCapture capture;
    EXPECT_FALSE(wrapper->GetFirst()->InternalMatches(memory->GetFirst()));
    EXPECT_TRUE(capture.HasBreak("cx_safe_cast<> failed"));
    // The type appears as its mangled name: P for pointer, then 20, the length of the class name
    // that follows.
    EXPECT_TRUE(capture.HasPrint("to 'P20DNStdIndexedIterator' failed"));
}
