// cx_safe_cast<T>: a checked downcast of a pointer. It casts dynamically; when the object is not a
// T it reports the failure (a break, and a line naming both pointer types) and answers null, so the
// caller goes on with its fallback instead of using a wrongly typed pointer. Where the plain static
// cast is possible too, the two results are compared, which catches a hierarchy that the static cast
// would walk wrongly.
//
// A null pointer casts to null without a report.
#pragma once

#include "foundation/CXDebug.h"

#include <typeinfo>

template <typename T, typename S>
T* cx_safe_cast(S* object)
{
    if (!object)
        return nullptr;
    T* result = dynamic_cast<T*>(object);
    if (!result) {
        CXDebugBreak("cx_safe_cast<> failed");
        CXDebugPrint("cx_safe_cast> cast from '%s' to '%s' failed", typeid(S*).name(), typeid(T*).name());
        return nullptr;
    }
    if constexpr (requires { static_cast<T*>(object); }) {
        if (static_cast<T*>(object) != result)
            CXDebugBreak("cx_safe_cast> static cast from '%s' to '%s' failed", typeid(S*).name(), typeid(T*).name());
    }
    return result;
}
