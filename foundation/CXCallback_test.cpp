/*
 * Checks how CXCallback handles share and release a CXCallbackBase through its handle count, and
 * that an empty handle answers -1. The helper callback reports its deletions and last value
 * through pointers into the test body, so the results stay readable after the object is gone.
 */
#include "foundation/CXCallback.h"

#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

namespace {

class CountingCallback : public CXCallbackBase {
public:
    // Both targets must outlive the object, because the destructor still writes through m_deleted.
    CountingCallback(int* deleted, unsigned long* seen) : m_deleted(deleted), m_seen(seen) {}
    ~CountingCallback() override { ++*m_deleted; }
    int Exec(unsigned long value) override
    {
        *m_seen = value;
        return 7;
    }

private:
    int* m_deleted;
    unsigned long* m_seen;
};

TEST(CXCallback, EmptyHandleAnswersMinusOne)
{
    CXCallback empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(-1, empty(42ul));
    EXPECT_EQ(-1, empty(static_cast<void*>(nullptr)));
}

TEST(CXCallback, BaseExecAnswersMinusOne)
{
    CXCallback handle(new CXCallbackBase);
    EXPECT_EQ(-1, handle(1ul));
}

TEST(CXCallback, SharedObjectDiesWithTheLastHandle)
{
    int deleted = 0;
    unsigned long seen = 0;
    auto* callback = new CountingCallback(&deleted, &seen);
    EXPECT_EQ(0, callback->GetHandleCount());
    {
        CXCallback first(callback);
        {
            CXCallback second(first);
            EXPECT_EQ(2, callback->GetHandleCount());
            int local = 0;
            EXPECT_EQ(7, second(&local));
            // The pointer form of the call delivers the address itself as the unsigned long value.
            EXPECT_EQ(reinterpret_cast<unsigned long>(&local), seen);
        }
        EXPECT_EQ(0, deleted);
        EXPECT_EQ(7, first(5ul));
        EXPECT_EQ(5ul, seen);
    }
    EXPECT_EQ(1, deleted);
}

TEST(CXCallback, AssignmentCountsNewBeforeDroppingOld)
{
    int deletedA = 0, deletedB = 0;
    unsigned long seen = 0;
    CXCallback handle(new CountingCallback(&deletedA, &seen));
    // Self-assignment, both forms: the object must survive.
    handle = handle;
    // The count is 1 here, so dropping the old object before counting the new one would delete the
    // very object being assigned.
    handle = handle.Get();
    EXPECT_EQ(0, deletedA);
    EXPECT_EQ(1, handle.Get()->GetHandleCount());

    handle = new CountingCallback(&deletedB, &seen);
    EXPECT_EQ(1, deletedA);
    CXCallback other;
    other = handle;
    handle = nullptr;
    EXPECT_EQ(0, deletedB);
    // handle already let go, so other holds the last count and assigning an empty handle deletes
    // the object.
    other = CXCallback();
    EXPECT_EQ(1, deletedB);
}

TEST(CXCallback, UnmatchedDecIsReportedAndDeletesNothing)
{
    CXDebugCapture capture;
    CXCallbackBase callback;
    callback.Dec();
    EXPECT_TRUE(capture.HasBreak("CXCallbackBase::Dec>"));
}

} // namespace
