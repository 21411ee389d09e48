#include "concurrency/KolmExtras.h"

#include "concurrency/CXMessagePost.h"
#include "concurrency/CXTask.h"
#include "concurrency/CXThread.h"
#include "foundation/CXDebugCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class Page : public CXMessageTarget {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        if (message.GetMessage() == "next-page")
            ++pages;
        return CXResultCode::OK;
    }
    int pages = 0;
};

// The framework's start and stop change process-wide state for good, so each run happens in a
// process of its own.
TEST(KolmExtrasTest, StartTickAndStopInOrder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int failures = 0;
            auto check = [&](bool ok) { failures += ok ? 0 : 1; };
            Kolm_InitExtras();
            check(CXThread::CXIsInitialised());
            check(CXThread::IsCurrentThreadMainThread());
            check(CXThread::Debug_IsInCooperativeModel());
            check(CXTaskHost::HasCurrentThreadTaskHost());

            // One tick as the application shell makes it, delivering a posted message.
            Page page;
            CXMessagePostTask::Get()->PostMessage(&page, new CXMessage(CXString("next-page"), &page), {},
                                                  CXTime::GetTimestamp());
            CXThread::Yield(0);
            CXTaskHost::GetCurrentThreadTaskHost()->IdleTasks();
            check(page.pages == 1);
            // Left queued: the stop destroys it with the task.
            CXMessagePostTask::Get()->PostMessage(&page, new CXMessage(CXString("next-page"), &page), {},
                                                  CXTime::GetTimestamp());

            CXDebugCapture capture;
            Kolm_KillExtras();
            // The posted-message task left the host before the host went: no report of tasks left.
            check(!capture.HasBreak("~CXTaskHost>"));
            check(!CXThread::CXIsInitialised());
            check(!CXTaskHost::HasCurrentThreadTaskHost());
            check(!CXThread::Debug_IsInCooperativeModel());
            std::exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
