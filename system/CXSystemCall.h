// CXSystemCall: the framework's calls into platform services that need more than a plain function
// call around them.
//
// CallWithAutoReleasePool runs a function inside a fresh autorelease pool that belongs to the
// calling thread; every framework thread body and every worker job runs inside one. It is defined
// here in the header because the thread library, which sits below this one, calls it. An empty
// function object raises std::bad_function_call (the one exception the framework lets through: it
// is a programming error of the caller).
#pragma once

#include "platform/posix/CXPlatformGlue.h"

#include <functional>

class CXSystemCall {
public:
    CXSystemCall() = delete;

    static void CallWithAutoReleasePool(const std::function<void()>& function)
    {
        CXScopedAutoreleasePool pool;
        function();
    }
};
