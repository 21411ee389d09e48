// CageScreen: the screens the windows are placed on, as the window code sees them: each screen's whole
// frame and its visible frame (the part that panels and docks leave free), in global screen
// coordinates with the origin at the top left and y growing downwards, as boxes (right and bottom
// exclusive).
//
// The list comes from Qt's screens, first the primary one. Tests replace it with a list of their own
// (SetScreensForTesting), so that placement can be checked on screen layouts the test machine does not
// have; offscreen, Qt has one screen. Without an application object the list is empty.
//
// Main thread only. No Qt in this header.
#pragma once

#include "foundation/Box2.h"
#include "foundation/Vector2.h"

#include <vector>

struct CageScreen {
    Box2i frame;
    Box2i visibleFrame;

    // The screens, primary first (or the test list while one is set).
    static std::vector<CageScreen> GetScreens();
    // The index of the screen that holds the point (the first whose frame contains it), else 0; -1 when
    // there is no screen at all.
    static int GetScreenIndexForPoint(const Vector2i& point);

    // Replaces the screen list process-wide until ResetScreensForTesting.
    static void SetScreensForTesting(const std::vector<CageScreen>& screens);
    static void ResetScreensForTesting();
};
