// CageMouseCapture: the captured mouse of the custom controls' low-level input: while captured the
// cursor is hidden and parked at the top-left corner of the primary screen.
//
// Best effort: on X11 the cursor is hidden (an application-wide blank cursor) and moved; Qt cannot
// detach the cursor from the mouse, so it is parked once and the mouse still moves it unseen. On
// Wayland and offscreen nothing happens at all (the compositor owns the pointer). Capture and Release
// nest like the platform's hide and show: each Release undoes one Capture.
//
// Main thread only. No Qt in this header.
#pragma once

#include <cstdint>
#include <functional>

class CageMouseCapture {
public:
    static void Capture();
    static void Release();

    // Captures minus releases so far.
    static int32_t GetCaptureDepth();
    // Told true for each capture and false for each release (tests); empty to remove.
    static void SetObserverForTesting(std::function<void(bool)> observer);
};
