#include "ui/CXGestureRecognizer.h"

#include "foundation/CXNumeric.h"
#include "platform/qt/CageClock.h"

CXGestureRecognizer::CXGestureRecognizer() : CXTask("CXGestureRecognizer") {}

CXGestureRecognizer::~CXGestureRecognizer()
{
    // The callbacks go with the members; the task's destructor then leaves any host.
}

void CXGestureRecognizer::Reset()
{
    m_pressTime = kNoTime;
    m_pendingTime = kNoTime;
}

void CXGestureRecognizer::LeaveHost()
{
    if (CXTaskHost* host = GetTaskHost())
        host->RemoveTask(this);
}

void CXGestureRecognizer::Call(const std::function<void()>& callback)
{
    // Called through a copy: the callback may destroy this recogniser, and with it the member.
    if (callback) {
        std::function<void()> copy = callback;
        copy();
    }
}

bool CXGestureRecognizer::IsFar(Vector2i point) const
{
    return intMagnitudeEstimate(point.x - m_pressPosition.x, point.y - m_pressPosition.y) >= kClickDistance;
}

void CXGestureRecognizer::RecognizerTrack(Vector2i point, const KeyboardModifiers&, UICCTrackingEventKind kind)
{
    CXTimestamp now = CageClock::GetMilliseconds();
    switch (kind) {
    case kTrackPress:
    case kTrackPressRepeated:
        LeaveHost();  // a pending click is dropped
        m_pressPosition = point;
        m_pendingTime = kNoTime;
        m_pressTime = now;
        if (kind == kTrackPressRepeated) {
            m_pressTime = kNoTime;  // its release makes no click
            Call(m_doubleClickCallback);
        }
        break;
    case kTrackRelease:
        m_pendingTime = now;
        if (m_pressTime == kNoTime || IsFar(point) || now > m_pressTime + kClickMilliseconds) {
            Reset();
            break;
        }
        if (m_doubleClickCallback) {
            // A second release of the same press finds the recogniser in its host already.
            if (!GetTaskHost())
                CXTaskHost::GetCurrentThreadTaskHost()->AddTask(this);
            break;
        }
        Reset();
        Call(m_clickCallback);
        break;
    case kTrackCancel:
        Reset();
        LeaveHost();
        break;
    case kTrackMove:
        if (m_pendingTime == kNoTime || !IsFar(point))
            break;
        Reset();
        LeaveHost();
        Call(m_clickCallback);  // the pending click, delivered early
        break;
    case kTrackDrag:
    case kTrackHeld:
    default:
        break;
    }
}

void CXGestureRecognizer::RecognizerCancel()
{
    Reset();
    LeaveHost();
}

void CXGestureRecognizer::RecognizerCancelDelayed()
{
    if (m_pendingTime == kNoTime)
        return;
    Reset();
    LeaveHost();
}

void CXGestureRecognizer::Idle()
{
    if (m_pendingTime == kNoTime) {
        // A far second release forgot the click but left us here: nothing is left to deliver.
        LeaveHost();
        return;
    }
    if (CageClock::GetMilliseconds() <= m_pendingTime + kClickMilliseconds)
        return;
    Reset();
    LeaveHost();
    Call(m_clickCallback);
}
