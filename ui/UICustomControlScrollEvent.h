// UICustomControlScrollEvent: one scroll of the wheel or the trackpad as a custom-drawn control receives
// it: where the mouse was (in the control's content coordinates), whether the device gives precise
// (pixel) deltas, and the delta three ways: whole points, points with fractions, and lines of 16 points.
//
// Precise devices deliver fractions of a point per event. The process-wide remainders
// (AccumulateScrollDeltas) carry those fractions from one event to the next, per element and per kind
// (lines or whole points), so that slow scrolling still moves content, one whole unit at a time. At
// most 16 remainders are kept: when a new element and kind arrives with 16 kept, the one entered
// earliest is dropped however recently it was used, and its next scroll starts again from zero. A
// control that dies must clear its remainders (ClearAccumulatedScrollDeltas): the records only hold the
// element's address, and a new element at the same address would otherwise inherit them.
//
// The record itself is a plain value for one delivery. The remainders are guarded by a spin lock, so a
// control may be destroyed (and clear them) on any thread.
#pragma once

#include "foundation/Vector2.h"

#include <cstdint>

class UIElement;

struct UICustomControlScrollEvent {
    static constexpr int32_t kDefaultLineHeightPoints = 16;

    // The kinds of remainder an element may keep.
    static constexpr unsigned char kAccumulateLines = 0;
    static constexpr unsigned char kAccumulateWholePoints = 1;
    static constexpr uint32_t kMaxAccumulatedRecords = 16;

    Vector2i point;
    bool precise = false;
    Vector2i wholePoints;
    Vector2f points;
    Vector2i lines;

    // A precise vertical delta: whole points are (d + 0.5) truncated toward zero, lines those whole
    // points divided by 16 (truncated toward zero).
    void SetScrollPoints(float delta);
    // The same per axis.
    void SetScrollPoints(const Vector2f& delta);
    // A vertical delta in lines from a device without precise deltas; one line is 16 points.
    void SetScrollLines(int lineCount);

    // Adds delta to the element's remainder of the kind and hands out the whole part (truncated toward
    // zero), keeping the fraction for the next call.
    static void AccumulateScrollDeltas(UIElement* element, unsigned char kind, const Vector2f& delta, Vector2i& whole);
    // Forgets every remainder of the element (both kinds); the others keep their order.
    static void ClearAccumulatedScrollDeltas(UIElement* element);

    // How many remainders are kept now.
    static uint32_t CountAccumulatedScrollDeltasForTesting();
};
