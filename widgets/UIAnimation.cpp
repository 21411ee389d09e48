/*
 * Each name in the map owns a small tree: constants are the leaves, and a transition blends two
 * subtrees. Idle updates the root of each tree, which passes the time step down to its children. A
 * finished transition puts its target into the slot that held it, so trees shrink as time passes,
 * while a timed Set grows one by wrapping the current root. Get reads a tree through Peek without
 * moving time.
 */
#include "widgets/UIAnimation.h"

#include "platform/qt/CageClock.h"

#include <cmath>

// --- Values ------------------------------------------------------------------------------------------

void UIAnimationValueConstant::Update(std::unique_ptr<Value>&, double, double& current, bool& settled)
{
    current = m_value;
    settled = true;
}

UIAnimationValueInterpolation::UIAnimationValueInterpolation(std::unique_ptr<Value> from, std::unique_ptr<Value> to,
                                                             double duration, double (*easing)(double))
    : m_from(std::move(from)), m_to(std::move(to)), m_duration(duration), m_easing(easing)
{
}

void UIAnimationValueInterpolation::Update(std::unique_ptr<Value>& slot, double dt, double& current, bool& settled)
{
    m_elapsed += dt;
    // A late pass does not overshoot: the target is updated with a step of 0, and the time beyond
    // the duration is dropped.
    if (m_elapsed >= m_duration) {
        std::unique_ptr<Value> to = std::move(m_to);
        bool ignored = true;
        to->Update(to, 0.0, current, ignored);
        // Not settled yet, so the final value is applied on this pass; the constant settles next time.
        settled = false;
        // Destroys this interpolation (and its "from"): nothing of it is touched afterwards.
        slot = std::move(to);
        return;
    }
    double a = 0.0;
    double b = 0.0;
    bool ignored = true;
    // Each child gets its own member as slot, so a nested transition that ends is replaced inside
    // this one. The children's settled flags are ignored because this node stays unsettled until
    // its own time is up.
    m_from->Update(m_from, dt, a, ignored);
    m_to->Update(m_to, dt, b, ignored);
    const double f = static_cast<float>(m_easing(m_elapsed / m_duration));
    current = a + f * (b - a);
    settled = false;
}

double UIAnimationValueInterpolation::Peek() const
{
    const double a = m_from->Peek();
    const double b = m_to->Peek();
    const double f = static_cast<float>(m_easing(m_elapsed / m_duration));
    return a + f * (b - a);
}

// --- The animation -----------------------------------------------------------------------------------

double UIAnimation::LinearInterpolationFunction(double t) { return t; }

// Half a sine wave, shifted from -1..1 to 0..1, so it starts and ends slowly. At t = 0.25 the sine
// is about -0.7071, which gives about 0.1464.
double UIAnimation::CurvedInterpolationFunction(double t)
{
    // The constants are single precision; the arithmetic is double.
    const double pi = static_cast<float>(M_PI);
    const double halfPi = static_cast<float>(M_PI / 2.0);
    return (std::sin(t * pi - halfPi) + 1.0) * 0.5;
}

UIAnimation::UIAnimation() : CXTask("UIAnimation"), m_host(CXTaskHost::GetCurrentThreadTaskHost()) {}

UIAnimation::~UIAnimation()
{
    m_values.clear();
    m_applicationFunction = nullptr;
}

double UIAnimation::Get(const CXString& name) const
{
    auto found = m_values.find(name);
    return found == m_values.end() ? 0.0 : found->second->Peek();
}

void UIAnimation::Set(const CXString& name, double value)
{
    // Read before the map changes. For a running transition this is its blend at this moment, so
    // fixing a value at exactly where it stands calls nothing.
    const double old = Get(name);
    if (value != 0.0)
        m_values[name] = std::make_unique<UIAnimationValueConstant>(value);
    else
        m_values.erase(name);
    if (old != value && m_applicationFunction)
        m_applicationFunction();
}

void UIAnimation::Set(const CXString& name, double target, TransitionTypeEnum type, double seconds)
{
    // The negated test also sends NaN down the immediate path.
    if (!(seconds > 0.0)) {
        Set(name, target);
        return;
    }
    std::unique_ptr<Value>& slot = m_values[name];
    if (!slot)
        slot = std::make_unique<UIAnimationValueConstant>(0.0);
    slot = std::make_unique<UIAnimationValueInterpolation>(
        std::move(slot), std::make_unique<UIAnimationValueConstant>(target), seconds,
        type == kTransitionCurved ? &CurvedInterpolationFunction : &LinearInterpolationFunction);
    // The time mark is reset only on joining, or the time spent at rest would count as the first
    // step. A task already in a host keeps its mark, so transitions under way lose no time.
    if (!GetTaskHost()) {
        m_lastTime = CageClock::GetMilliseconds();
        if (m_host)
            m_host->AddTask(this);
    }
}

void UIAnimation::Idle()
{
    const int64_t now = CageClock::GetMilliseconds();
    if (now == m_lastTime)
        return;
    const double dt = static_cast<double>(now - m_lastTime) * 0.001;
    m_lastTime = now;
    if (m_values.empty()) {
        if (CXTaskHost* host = GetTaskHost())
            host->RemoveTask(this);
        return;
    }
    bool allSettled = true;
    for (auto entry = m_values.begin(); entry != m_values.end();) {
        double current = 0.0;
        bool settled = true;
        entry->second->Update(entry->second, dt, current, settled);
        if (!settled)
            allSettled = false;
        if (settled && current == 0.0)
            entry = m_values.erase(entry);
        else
            ++entry;
    }
    // The pass before this one already reported the final values, so there is nothing new to
    // apply.
    if (allSettled) {
        if (CXTaskHost* host = GetTaskHost())
            host->RemoveTask(this);
        return;
    }
    // Called after the loop, so a Set made by the function cannot invalidate the iterator.
    if (m_applicationFunction)
        m_applicationFunction();
}
