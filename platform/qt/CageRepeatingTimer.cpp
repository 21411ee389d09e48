#include "platform/qt/CageRepeatingTimer.h"

#include <QtCore/QTimer>

namespace {

// Shared with the connection, so that a callback that deletes the timer leaves something valid to
// unwind through.
struct TimerState {
    std::function<void()> callback;
    int32_t callbackDepth = 0;
};

} // namespace

struct CageRepeatingTimer::Impl {
    QTimer* timer = nullptr;
    std::shared_ptr<TimerState> state;
};

CageRepeatingTimer::CageRepeatingTimer(int32_t intervalMilliseconds, std::function<void()> callback)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->state = std::make_shared<TimerState>();
    m_impl->state->callback = std::move(callback);
    m_impl->timer = new QTimer();
    m_impl->timer->setTimerType(Qt::PreciseTimer);
    m_impl->timer->setInterval(intervalMilliseconds);
    m_impl->timer->setSingleShot(false);
    std::shared_ptr<TimerState> state = m_impl->state;
    QObject::connect(m_impl->timer, &QTimer::timeout, [state] {
        // Copies: the callback may delete the timer, and with it the function being run.
        std::shared_ptr<TimerState> keep = state;
        std::function<void()> callback = keep->callback;
        if (!callback)
            return;
        ++keep->callbackDepth;
        callback();
        --keep->callbackDepth;
    });
}

CageRepeatingTimer::~CageRepeatingTimer()
{
    m_impl->state->callback = nullptr;
    m_impl->timer->stop();
    // Deleted from inside its own timeout: Qt is still emitting from it, so it goes later.
    if (m_impl->state->callbackDepth > 0)
        m_impl->timer->deleteLater();
    else
        delete m_impl->timer;
}

void CageRepeatingTimer::Start() { m_impl->timer->start(); }
void CageRepeatingTimer::Invalidate() { m_impl->timer->stop(); }
bool CageRepeatingTimer::IsActive() const { return m_impl->timer->isActive(); }
int32_t CageRepeatingTimer::GetInterval() const { return m_impl->timer->interval(); }
bool CageRepeatingTimer::IsPrecise() const { return m_impl->timer->timerType() == Qt::PreciseTimer; }
