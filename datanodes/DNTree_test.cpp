/*
 * Checks who is told of a change in a data-node tree, in which order and with what contents, and
 * how the watch points of a DNTree behave. Recorder is the common observer: it is connected to a
 * node or iterator, or entered as a watch target, keeps the names of its notices and can run a
 * handler in the middle of a delivery. Delivery is synchronous, so the tests read the results
 * right after the change. Several tests also capture debug breaks, which the message classes raise
 * about references.
 */
#include "datanodes/DNTree.h"

#include "datanodes/DNTranslator.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class DNTreeTest : public testing::Test {
protected:
    static void SetUpTestSuite() { DNTranslatorInit(); }
};

// An observer that records the names of the notices it gets (not the closing notices of its pipes)
// and can run a handler on each.
class Recorder : public CXMessageTarget {
public:
    explicit Recorder(std::string name = "") : m_name(std::move(name)), m_pipes(this) {}

    CXResultCode Message(const CXMessage& message) override
    {
        // Disconnecting or losing a target can bring a closing notice, which would otherwise upset
        // the exact lists the tests expect.
        if (message.GetMessage() == kMessagePipeClosedStr)
            return CXResultCode::OK;
        // The name and the journal entry are written before the handler runs, so notices caused by
        // the handler are listed after the one that caused them.
        names.push_back(message.GetMessage().GetCString());
        if (journal)
            journal->push_back(m_name);
        if (onMessage)
            onMessage(message);
        return CXResultCode::OK;
    }

    void Observe(CXMessageTarget* target) { m_pipes.ConnectTo(target); }
    void StopObserving(CXMessageTarget* target) { m_pipes.Disconnect(target); }

    std::vector<std::string> names;
    // Not owned; several recorders may share one journal to show the order among them. Null means
    // that none is kept.
    std::vector<std::string>* journal = nullptr;
    std::function<void(const CXMessage&)> onMessage;

private:
    std::string m_name;
    // Declared last, so destroyed first: while the pipes go, the members that Message uses still
    // exist.
    CXMessagePipeArray m_pipes;
};

DNValueRef NewContainer() { return DNValueRef::SwallowNew(new DNMemoryValue()); }

// Child i has the integer key i and the value 10 * i, so index and key lead to the same child:
// number 3 holds 30.
DNValueRef Numbered(int count)
{
    DNValueRef root = NewContainer();
    for (int i = 0; i < count; ++i)
        root->SetByKey(DNRawData::FromInt(i), DNRawData::FromInt(i * 10));
    return root;
}

const std::vector<std::string> kNone;

} // namespace

TEST_F(DNTreeTest, ValueChangeReachesOnlyIteratorsOnTheChangedChild)
{
    Recorder onThree, onClone, onOtherThree, onFour, onContainer;
    DNValueRef root = Numbered(6);
    // Three iterators reach the same child in different ways: by index, by cloning and by key. The
    // one on child 4 is the control.
    DNIteratorRef three = root->GetByIndex(3);
    DNIteratorRef clone = three->Clone();
    DNIteratorRef otherThree = root->GetByKey(DNRawData::FromInt(3));
    DNIteratorRef four = root->GetByIndex(4);
    onThree.Observe(three.Get());
    onClone.Observe(clone.Get());
    onOtherThree.Observe(otherThree.Get());
    onFour.Observe(four.Get());
    onContainer.Observe(root.Get());

    const CXMessage* seen = nullptr;
    DNIterator* carried = nullptr;
    // Each iterator is announced by a message of its own: the clone's observer gets the clone as
    // source and in m_iterator, though the change is made through three.
    onClone.onMessage = [&](const CXMessage& message) {
        // Only the address is kept, to show that the handler ran; the message is not read after
        // the delivery.
        seen = &message;
        carried = static_cast<const DNIteratorValueChangedMessage&>(message).m_iterator.Get();
        EXPECT_EQ(message.GetSource(), static_cast<CXMessageTarget*>(clone.Get()));
    };

    CXDebugCapture capture;
    three->SetValue(DNRawData::FromInt(33));
    const std::vector<std::string> changed{"DNIterator::valueChanged"};
    EXPECT_EQ(onThree.names, changed);
    EXPECT_EQ(onClone.names, changed);
    EXPECT_EQ(onOtherThree.names, changed);
    EXPECT_EQ(onFour.names, kNone);
    // Replacing a child's value is no notice for observers of the container.
    EXPECT_EQ(onContainer.names, kNone);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(carried, clone.Get());
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(DNTreeTest, KeyChangeSendsKeyChangedOnly)
{
    Recorder onIt, onClone;
    DNValueRef root = Numbered(3);
    DNIteratorRef it = root->GetByIndex(1);
    DNIteratorRef clone = it->Clone();
    onIt.Observe(it.Get());
    onClone.Observe(clone.Get());
    // Changed through the clone, so the observer of the changing iterator and that of the other
    // one are both covered.
    clone->SetKey(DNRawData("renamed"));
    EXPECT_EQ(onIt.names, std::vector<std::string>{"DNIterator::keyChanged"});
    EXPECT_EQ(onClone.names, std::vector<std::string>{"DNIterator::keyChanged"});
    // The value stays with its child: 1 * 10 is now found under the new key.
    EXPECT_EQ(root->GetByKey(DNRawData("renamed"))->GetValue()->AsInt(0), 10);
}

TEST_F(DNTreeTest, AddChildIsSentBeforeTheChildHasAKey)
{
    Recorder observer;
    DNValueRef root = Numbered(2);
    observer.Observe(root.Get());
    // Starts as true, so the check below fails if the handler does not run.
    bool hadKey = true;
    uint32_t countDuring = 0;
    DNIterator* carried = nullptr;
    observer.onMessage = [&](const CXMessage& message) {
        // The cast relies on this test causing add-child notices only; other messages have no such
        // layout.
        const auto& added = static_cast<const DNValueAddChildMessage&>(message);
        hadKey = added.m_iterator->GetKey()->GetType() != kDNTypeNone;
        countDuring = added.m_value->Count();
        carried = added.m_iterator.Get();
        EXPECT_EQ(message.GetSource(), static_cast<CXMessageTarget*>(root.Get()));
        EXPECT_EQ(added.m_value.Get(), root.Get());
    };
    CXDebugCapture capture;
    // The key is not there yet, so a child is appended and announced, and gets its key afterwards.
    // During the notice the container already counts 3.
    DNIteratorRef added = root->GetByKeyAdd(DNRawData("new"));
    EXPECT_EQ(observer.names, std::vector<std::string>{"DNValue::addChild"});
    EXPECT_FALSE(hadKey);
    EXPECT_EQ(countDuring, 3u);
    // The notice carries the very iterator that the caller gets back.
    EXPECT_EQ(carried, added.Get());
    // Setting the new child's key and value through the iterator tells only iterator observers.
    EXPECT_EQ(observer.names.size(), 1u);
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(DNTreeTest, RemoveChildIsSentWhileTheChildIsThere)
{
    Recorder observer;
    DNValueRef root = Numbered(3);
    observer.Observe(root.Get());
    // Copied as text during the notice, because the child is gone when the test looks at it.
    std::string keyDuring;
    uint32_t countDuring = 0;
    observer.onMessage = [&](const CXMessage& message) {
        const auto& removed = static_cast<const DNValueRemoveChildMessage&>(message);
        keyDuring = removed.m_iterator->GetKey()->AsString(CXString()).GetCString();
        countDuring = removed.m_value->Count();
    };
    CXDebugCapture capture;
    (void)root->Remove(root->GetByIndex(1));
    EXPECT_EQ(observer.names, std::vector<std::string>{"DNValue::removeChild"});
    EXPECT_EQ(keyDuring, "1");
    EXPECT_EQ(countDuring, 3u);
    EXPECT_EQ(root->Count(), 2u);
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(DNTreeTest, ObserverRemovingTheChildDuringItsNotice)
{
    Recorder observer;
    DNValueRef root = Numbered(3);
    observer.Observe(root.Get());
    bool nested = false;
    observer.onMessage = [&](const CXMessage& message) {
        // Removing the child itself from within the notice: the outer removal then finds its index
        // beyond the end and removes nothing more.
        if (message.GetMessage() == DNValueRemoveChildMessage::gMessage && !nested) {
            // Set before the nested call: that removal sends the same notice to this observer,
            // which would otherwise remove again and again.
            nested = true;
            (void)root->Remove(root->GetByIndex(2));
        }
    };
    // The nested removal leaves two children, so the outer one, at index 2, has nothing left to
    // take. The count falls by one, not by two, and the returned iterator is NULL.
    EXPECT_TRUE(root->Remove(root->GetByIndex(2))->IsNULL());
    EXPECT_EQ(root->Count(), 2u);
}

TEST_F(DNTreeTest, SelfDisconnectingObserverDoesNotStopTheDelivery)
{
    std::vector<std::string> journal;
    Recorder first("first"), second("second"), third("third");
    DNValueRef root = Numbered(1);
    for (Recorder* r : {&first, &second, &third}) {
        r->journal = &journal;
        r->Observe(root.Get());
    }
    // Disconnects itself in the middle of a delivery. The other two must still be reached, in the
    // order in which they were connected.
    first.onMessage = [&](const CXMessage&) { first.StopObserving(root.Get()); };
    (void)root->AddLast();
    EXPECT_EQ(journal, (std::vector<std::string>{"first", "second", "third"}));
    journal.clear();
    (void)root->AddLast();
    // The second round shows that the disconnection took effect.
    EXPECT_EQ(journal, (std::vector<std::string>{"second", "third"}));
}

TEST_F(DNTreeTest, NoticesNest)
{
    Recorder onZero, onOne;
    DNValueRef root = Numbered(2);
    DNIteratorRef zero = root->GetByIndex(0);
    DNIteratorRef one = root->GetByIndex(1);
    onZero.Observe(zero.Get());
    onOne.Observe(one.Get());
    // Changes child 1 while the notice about child 0 is still being delivered. The observer of
    // child 1 has no handler, so the nesting ends there.
    onZero.onMessage = [&](const CXMessage&) { one->SetValue(DNRawData::FromInt(1)); };
    zero->SetValue(DNRawData::FromInt(0));
    EXPECT_EQ(onZero.names.size(), 1u);
    EXPECT_EQ(onOne.names, std::vector<std::string>{"DNIterator::valueChanged"});
}

TEST_F(DNTreeTest, ObserverDroppingTheNotifiedIterator)
{
    Recorder observer;
    DNValueRef root = Numbered(2);
    DNIteratorRef it = root->GetByIndex(0);
    DNIteratorRef changer = it->Clone();
    observer.Observe(it.Get());
    // Drops the test's handle on the iterator whose notice is being delivered. The message holds a
    // handle of its own in m_iterator, and the change goes through the clone, which stays valid.
    observer.onMessage = [&](const CXMessage&) { it.Clear(); };
    changer->SetValue(DNRawData::FromInt(5));
    EXPECT_EQ(observer.names.size(), 1u);
    EXPECT_EQ(root->GetByIndex(0)->GetValue()->AsInt(0), 5);
}

TEST_F(DNTreeTest, SetRawDataOnALeafSendsNothing)
{
    Recorder onLeaf, onIterator;
    DNValueRef root = Numbered(1);
    DNIteratorRef it = root->GetFirst();
    DNValueRef leaf = it->GetValue();
    onLeaf.Observe(leaf.Get());
    onIterator.Observe(it.Get());
    // Writes into the leaf directly, not through an iterator, so neither kind of observer hears of
    // it. Code that wants observers told must use SetValue on an iterator.
    EXPECT_EQ(leaf->SetRawData(DNRawData("changed")), CXResultCode::OK);
    EXPECT_EQ(it->GetValue()->AsString(CXString()), CXString("changed"));
    EXPECT_EQ(onLeaf.names, kNone);
    EXPECT_EQ(onIterator.names, kNone);
}

TEST_F(DNTreeTest, ReleaseValueNotice)
{
    Recorder observer;
    DNValueRef leaf = DNValueRef::SwallowNew(new DNMemoryDataValue(DNRawData::FromInt(1)));
    observer.Observe(leaf.Get());
    observer.onMessage = [&](const CXMessage& message) {
        EXPECT_EQ(message.GetSource(), static_cast<CXMessageTarget*>(leaf.Get()));
        EXPECT_EQ(static_cast<const DNValueReleaseValueMessage&>(message).m_value.Get(), leaf.Get());
    };
    CXDebugCapture capture;
    // Only announces: the test still holds the leaf afterwards.
    leaf->NotifyValueReleased();
    EXPECT_EQ(observer.names, std::vector<std::string>{"DNValue::releaseValue"});
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST_F(DNTreeTest, MessagesReportHoldingTheLastReferences)
{
    CXDebugCapture capture;
    {
        DNValueRef lonely = DNValueRef::SwallowNew(new DNMemoryValue());
        DNValueChangeMessage message(nullptr, lonely);
        EXPECT_EQ(message.GetMessage(), CXString("DNValue::valueChanged"));
        EXPECT_EQ(message.m_value.Get(), lonely.Get());
    }
    // Looked up after the block has ended, so the message's whole life is covered. Each class puts
    // its own name into the text, which tells the breaks in this test apart.
    EXPECT_TRUE(capture.HasBreak("DNValueChangeMessage> releasing last reference"));

    capture.Clear();
    DNValueRef root = Numbered(1);
    // A second handle on root. The node above had just one besides the message's and was reported;
    // with two, the message must stay quiet.
    DNValueRef extra = root;
    DNValueChangeMessage named(CXString("custom"), root.Get(), root);
    EXPECT_EQ(named.GetMessage(), CXString("custom"));
    EXPECT_TRUE(capture.Breaks().empty());

    {
        // The node has handles to spare, so the break comes from the iterator: its temporary
        // handle goes when the declaration ends, and the message is left with the only one.
        DNValueAddChildMessage added(root.Get(), root, root->GetFirst());
        EXPECT_EQ(added.GetMessage(), CXString("DNValue::addChild"));
    }
    EXPECT_TRUE(capture.HasBreak("DNValueAddChildMessage> releasing last reference"));
    {
        DNValueRemoveChildMessage removed(root.Get(), root, root->GetFirst());
        EXPECT_EQ(removed.GetMessage(), CXString("DNValue::removeChild"));
    }
    EXPECT_TRUE(capture.HasBreak("DNValueRemoveChildMessage> releasing last reference"));
    {
        // The node is made in the call itself, so the message soon holds it alone.
        DNValueReleaseValueMessage released(DNValueRef::SwallowNew(new DNMemoryValue()));
    }
    EXPECT_TRUE(capture.HasBreak("DNValueReleaseValueMessage> releasing last reference"));
}

TEST_F(DNTreeTest, EveryNodeAnswersTheNullTree)
{
    DNValueRef root = Numbered(1);
    DNTreeRef tree = root->GetTree();
    EXPECT_EQ(tree.Get(), root->GetTree().Get());
    // An ordinary node, asked twice, and the NULL value all answer the same tree.
    EXPECT_EQ(tree.Get(), DNValue::GetNULLRef()->GetTree().Get());
    EXPECT_TRUE(tree->IsNULL());
    Recorder target;
    tree->AddWatchPoint(CXString(""), &target);
    // The tree is shared by the whole process and the target lives on the stack, so a stored
    // record would outlive it.
    EXPECT_EQ(tree->m_watchPoints.GetCount(), 0u);
    EXPECT_EQ(tree->GetByPath(CXFilePath()).Get(), DNValue::GetNULLRef().Get());

    DNTreeRef own = DNTreeRef::SwallowNew(new DNTree());
    EXPECT_FALSE(own->IsNULL());
}

TEST_F(DNTreeTest, WatchPointsCatchPrefixesNewestFirst)
{
    std::vector<std::string> journal;
    Recorder letter("letter"), everything("everything");
    letter.journal = &journal;
    everything.journal = &journal;
    DNTreeRef tree = DNTreeRef::SwallowNew(new DNTree());
    tree->AddWatchPoint(CXString("a"), &letter);
    tree->AddWatchPoint(CXString(), &everything);

    CXDebugCapture capture;
    CXMessage message(CXString("poke"), nullptr);
    tree->BroadcastWatchPoint(CXString("abc/def"), message);
    // Both records match "abc/def", and the one added last is served first.
    EXPECT_EQ(journal, (std::vector<std::string>{"everything", "letter"}));
    EXPECT_TRUE(capture.HasPrint("DNTree::BroadcastWatchPoint> path = 'abc/def', message = 'poke'"));

    journal.clear();
    tree->BroadcastWatchPoint(CXString("b"), message);
    // "b" does not start with "a", so only the record without a path text is left.
    EXPECT_EQ(journal, std::vector<std::string>{"everything"});

    // Prefixes are bytes, not path elements.
    journal.clear();
    // Without the catch-all record, both entries below must come from letter: one for a path equal
    // to the prefix, one for a longer path that shares only its first byte.
    tree->RemoveWatchPoint(CXString(), &everything);
    tree->BroadcastWatchPoint(CXString("a"), message);
    tree->BroadcastWatchPoint(CXString("ab"), message);
    EXPECT_EQ(journal, (std::vector<std::string>{"letter", "letter"}));
}

TEST_F(DNTreeTest, RemoveWatchPointTakesTheFirstEqualRecord)
{
    Recorder a, b;
    DNTreeRef tree = DNTreeRef::SwallowNew(new DNTree());
    tree->AddWatchPoint(CXString("x"), &a);
    tree->AddWatchPoint(CXString("x"), &b);
    tree->AddWatchPoint(CXString("x"), &a);
    // The records are a, b, a; the first a goes and leaves b, a. Taking the last one would have
    // left a, b.
    tree->RemoveWatchPoint(CXString("x"), &a);
    ASSERT_EQ(tree->m_watchPoints.GetCount(), 2u);
    EXPECT_EQ(tree->m_watchPoints[0].target, &b);
    EXPECT_EQ(tree->m_watchPoints[1].target, &a);
    // No record has this path, so nothing changes. The same removal with "x" then works once, and
    // its repetition finds nothing.
    tree->RemoveWatchPoint(CXString("y"), &b);
    tree->RemoveWatchPoint(CXString("x"), &b);
    tree->RemoveWatchPoint(CXString("x"), &b);
    ASSERT_EQ(tree->m_watchPoints.GetCount(), 1u);
    EXPECT_EQ(tree->m_watchPoints[0].target, &a);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_TRUE((DNTree::DNWatchPointRec{CXString("p"), &a} == DNTree::DNWatchPointRec{CXString("p"), &a}));
    EXPECT_FALSE((DNTree::DNWatchPointRec{CXString("p"), &a} == DNTree::DNWatchPointRec{CXString("p"), &b}));
}

TEST_F(DNTreeTest, WatchPointsChangedDuringABroadcast)
{
    std::vector<std::string> journal;
    DNTreeRef tree = DNTreeRef::SwallowNew(new DNTree());
    // On the heap, because the handler destroys it during the broadcast.
    auto* late = new Recorder("late");
    Recorder first("first"), remover("remover"), added("added");
    for (Recorder* r : {late, &first, &remover, &added})
        r->journal = &journal;
    tree->AddWatchPoint(CXString(), late);
    tree->AddWatchPoint(CXString(), &first);
    tree->AddWatchPoint(CXString(), &remover);
    // The newest record is visited first: it removes two older ones (one of which it destroys) and
    // adds a new one.
    remover.onMessage = [&](const CXMessage&) {
        // The record goes before the target is deleted, since it holds a plain pointer that the
        // running broadcast could still follow.
        tree->RemoveWatchPoint(CXString(), late);
        delete late;
        late = nullptr;
        tree->RemoveWatchPoint(CXString(), &first);
        tree->AddWatchPoint(CXString(), &added);
    };
    CXDebugCapture capture;
    tree->BroadcastWatchPoint(CXString("p"), CXMessage(CXString("m"), nullptr));
    // Neither the two removed targets nor the one just added is served in this round.
    EXPECT_EQ(journal, std::vector<std::string>{"remover"});
    EXPECT_TRUE(capture.Breaks().empty());

    journal.clear();
    // Otherwise the second broadcast would add another record for added.
    remover.onMessage = nullptr;
    tree->BroadcastWatchPoint(CXString("p"), CXMessage(CXString("m"), nullptr));
    // The records are now remover, added, visited from the newest back.
    EXPECT_EQ(journal, (std::vector<std::string>{"added", "remover"}));
}

TEST_F(DNTreeTest, MessageWithTreeParameters)
{
    class Receiver : public CXMessageTarget {
    public:
        CXResultCode Message(const CXMessage& message) override
        {
            name = message.GetMessage().GetCString();
            // The parameters are read like any container's children.
            auto& params = const_cast<CXMessageDNValueParam&>(static_cast<const CXMessageDNValueParam&>(message));
            column = params.GetByKey(DNRawData("column-id"))->GetValue()->AsInt(-1);
            flag = params.GetByKey(DNRawData("icon-flag"))->GetValue()->AsBool(false);
            // A parameter that was not sent leads to the NULL value, which answers the default, so
            // no separate test for its presence is needed.
            missing = params.GetByKey(DNRawData("missing"))->GetValue()->AsInt(-1);
            return CXResultCode::OK;
        }
        std::string name;
        // The starting values differ from the expected 3, true and -1, so a field that was not
        // filled would be noticed.
        int column = 0;
        bool flag = false;
        int missing = 0;
    } receiver;

    Recorder sender;
    // The message is on the stack and counts references too. Handles on it must be gone before it
    // leaves its scope, which the last check of this test confirms.
    CXMessageDNValueParam message(CXString("UIColumnView-icon-click"), &sender);
    message.SetByKey(DNRawData("column-id"), DNRawData::FromInt(3));
    message.SetByKey(DNRawData("icon-flag"), DNRawData::FromBool(true));
    // Called directly, without a pipe: the test is about reading the parameters, not about
    // delivery.
    EXPECT_EQ(receiver.Message(message), CXResultCode::OK);
    EXPECT_EQ(receiver.name, "UIColumnView-icon-click");
    EXPECT_EQ(receiver.column, 3);
    EXPECT_TRUE(receiver.flag);
    EXPECT_EQ(receiver.missing, -1);
    EXPECT_EQ(message.GetSource(), static_cast<CXMessageTarget*>(&sender));
    EXPECT_EQ(message.Count(), 2u);
    // Every lookup's iterator is gone again: only the message's own count is left.
    EXPECT_EQ(message.GetReferenceCount(), 1);
}
