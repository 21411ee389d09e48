// What a benchmark that draws in its own process shares: its application object.
#pragma once

#include "bench/BenchSupport.h"
#include "platform/qt/CageTestApplication.h"

namespace bench {

// Makes the process's application object once (as the tests do) with its home, XDG folders and
// runtime folder in the benchmark's scratch folder; false when it cannot be made.
inline bool EnsureGuiApplication()
{
    static const bool s_placesKept = [] {
        KeepOwnPlacesInScratch();
        return true;
    }();
    (void)s_placesKept;
    return CageEnsureGuiApplicationForTesting();
}

} // namespace bench
