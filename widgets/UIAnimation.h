// UIAnimation: named numeric values for interface effects (positions, fades) that move smoothly from
// one setting to the next over time. A timed Set starts a transition; the animation then joins its
// task host and, once per idle pass, advances every value by the time that has passed and calls the
// application function, so the owner can read the values (Get) and redraw. When every value has
// settled, it leaves the host: an animation at rest costs nothing.
//
// A name never set, or one that settled at 0, is absent and reads 0. A new transition of a name starts
// from wherever the running one is and blends towards the new target while the old one keeps moving
// underneath until it ends.
//
// Time comes from CageClock's monotonic millisecond clock (a wall clock set back would run the values
// backwards); tests replace it. Runs on the thread of its task host (the main thread for interface
// use) and takes no locks; Set, Get and the application function run there too. The application
// function is called only when one is set.
#pragma once

#include "concurrency/CXTask.h"
#include "foundation/CXString.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class UIAnimation : public CXTask {
public:
    enum TransitionTypeEnum : int32_t {
        kTransitionLinear = 0,
        kTransitionCurved = 1,
    };

    // A value of the map, or a part of a transition. Update advances it by dt seconds and answers its
    // current value and whether it has settled; slot is the owner that holds it, so that a finished
    // transition can put its target in its own place (which destroys it).
    class Value {
    public:
        virtual ~Value() = default;
        virtual void Update(std::unique_ptr<Value>& slot, double dt, double& current, bool& settled) = 0;
        // The current value without advancing.
        virtual double Peek() const = 0;
    };

    UIAnimation();
    ~UIAnimation() override;

    void SetTaskHost(CXTaskHost* host) { m_host = host; }
    void SetApplicationFunction(std::function<void()> function) { m_applicationFunction = std::move(function); }

    // 0 for an absent name.
    double Get(const CXString& name) const;
    bool HasValue(const CXString& name) const { return m_values.count(name) != 0; }
    // Immediate: 0 removes the name; the application function runs when the value changes. Running
    // transitions of other names go on, and the task neither joins nor leaves its host.
    void Set(const CXString& name, double value);
    // A transition over the seconds (0 or less: the immediate Set). The first advance calls the
    // application function, not this.
    void Set(const CXString& name, double target, TransitionTypeEnum type, double seconds);

    void Idle() override;

    static double LinearInterpolationFunction(double t);
    static double CurvedInterpolationFunction(double t);

private:
    CXTaskHost* m_host;
    std::function<void()> m_applicationFunction;
    std::map<CXString, std::unique_ptr<Value>> m_values;
    int64_t m_lastTime = 0;
};

class UIAnimationValueConstant : public UIAnimation::Value {
public:
    explicit UIAnimationValueConstant(double value) : m_value(value) {}
    void Update(std::unique_ptr<Value>& slot, double dt, double& current, bool& settled) override;
    double Peek() const override { return m_value; }

private:
    double m_value;
};

class UIAnimationValueInterpolation : public UIAnimation::Value {
public:
    UIAnimationValueInterpolation(std::unique_ptr<Value> from, std::unique_ptr<Value> to, double duration,
                                  double (*easing)(double));
    void Update(std::unique_ptr<Value>& slot, double dt, double& current, bool& settled) override;
    double Peek() const override;

private:
    std::unique_ptr<Value> m_from;
    std::unique_ptr<Value> m_to;
    double m_duration;
    double m_elapsed = 0.0;
    double (*m_easing)(double);
};
