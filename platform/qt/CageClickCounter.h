// CageClickCounter: counts clicks the way the platform's events report them, since Qt only tells a
// double click apart: a press is click 1, or one more than the previous press when it is of the same
// button, comes within the double-click interval of it and lies within the double-click distance of it
// (Manhattan length, on the screen). So a third quick press is click 3.
//
// Time is read from CageClock (tests drive it by hand); the interval and the distance are Qt's style
// hints (the desktop's settings), or 400 ms and 5 pixels without an application object. One count for
// the process, as the window system keeps one. Main thread only. No Qt in this header.
#pragma once

#include "foundation/Vector2.h"

#include <cstdint>

class CageClickCounter {
public:
    // The click count of a press of the button (0 left, 1 right, 2 middle) at the screen point.
    static int32_t CountPress(int32_t button, const Vector2i& screenPoint);
    // Forgets the previous press: the next one is click 1.
    static void Reset();

    static int32_t GetIntervalMilliseconds();
    static int32_t GetDistance();
};
