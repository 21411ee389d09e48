// CXGestureRecognizer: turns the tracking events of a custom-drawn control into clicks and double
// clicks. A control owns one, sets the callbacks and forwards each Track call to RecognizerTrack.
//
// A release within 500 ms of its press and less than 9 points (by intMagnitudeEstimate) away from it
// is a click. Without a double-click callback the click is delivered at once. With one, the click is
// held back: the recogniser joins the current thread's task host and delivers it from Idle once 500 ms
// have passed since the release, early when the pointer moves 9 points or more away, and never when a
// repeated-click press comes first (that press calls the double-click callback instead).
//
// Time is read from the input clock (CageClock), which is monotonic and replaceable in tests. The
// recogniser leaves its task host before it calls a callback, so a callback may destroy it. Main
// thread only: it joins the task host of the thread that feeds it.
#pragma once

#include "concurrency/CXTask.h"
#include "foundation/CXTime.h"
#include "foundation/Vector2.h"
#include "platform/qt/KeyboardModifiers.h"
#include "platform/qt/UICCTrackingEventKind.h"

#include <functional>

class CXGestureRecognizer : private CXTask {
public:
    static constexpr CXTimestamp kClickMilliseconds = 500;       // press to release, and the double-click wait
    static constexpr unsigned int kClickDistance = 9;             // a move this far cancels a click

    CXGestureRecognizer();
    ~CXGestureRecognizer() override;

    // Set by the owner; an empty callback is not called.
    std::function<void()> m_clickCallback;
    std::function<void()> m_doubleClickCallback;

    // Feeds one tracking event; the modifiers are not used.
    void RecognizerTrack(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind);
    // Forgets the press and any pending click.
    void RecognizerCancel();
    // Forgets a pending click (and its press); nothing when no click is pending.
    void RecognizerCancelDelayed();

    // Whether a click waits for a possible double click (for tests and owners that draw it).
    bool IsClickPending() const { return m_pendingTime != kNoTime; }

private:
    // No press or no pending click. A time of 0 is a real reading of a monotonic clock.
    static constexpr CXTimestamp kNoTime = INT64_MIN;

    void Idle() override;
    void Reset();
    void LeaveHost();
    bool IsFar(Vector2i point) const;
    static void Call(const std::function<void()>& callback);

    Vector2i m_pressPosition;
    CXTimestamp m_pressTime = kNoTime;
    CXTimestamp m_pendingTime = kNoTime;
};
