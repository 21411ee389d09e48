#include "system/CXSystemCall.h"

#include <gtest/gtest.h>

#include <functional>

TEST(CXSystemCallTest, CallWithAutoReleasePoolRunsTheFunctionOnce)
{
    int calls = 0;
    CXSystemCall::CallWithAutoReleasePool([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(CXSystemCallTest, EmptyFunctionRaisesBadFunctionCall)
{
    EXPECT_THROW(CXSystemCall::CallWithAutoReleasePool(std::function<void()>()), std::bad_function_call);
}
