// The application shell.
//
// Start-up: a program made of the shell and one empty window (shell_startup_window), from its exec to
// its first painted frame, beside a minimal Qt Widgets program showing one window (qt_startup_window),
// both offscreen, in interleaved pairs. Each child prints the monotonic clock at its first paint; the
// time runs from just before the spawn. The target is at most 1.5 times the yardstick.
//
// The idle tick: one tick (Yield, every main-thread task once, the quit check) with 100 open windows
// and 1,000 idle tasks on the main thread's task host, reported against the 16.7 ms frame it must fit
// in.
//
// Run as root, the shell keeps its temporary files in root's own /tmp/kolm-0 whatever TMPDIR says: the
// benchmark lays folders of its scratch folder over root's places before it starts a program or makes
// its own application object (bench::KeepRootsPlacesInScratch).
#include "BenchSupport.h"

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXTask.h"
#include "bench/GuiBenchSupport.h"
#include "ui/CXUIWindow.h"
#include "ui/KolmApplicationShell.h"

#include <memory>

namespace {

void BM_StartupToFirstPaint(benchmark::State& state)
{
    bench::Interleave(
        state, "start-up to the first painted frame", bench::Rounds(20), bench::RatioKind::Time,
        [](std::string& error) { return bench::TimeToFirstPaint({KOLM_SHELL_STARTUP_PROGRAM}, error); },
        "minimal Qt Widgets program",
        [](std::string& error) { return bench::TimeToFirstPaint({KOLM_QT_STARTUP_PROGRAM}, error); });
}
BENCHMARK(BM_StartupToFirstPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

class IdleTask : public CXTask {
public:
    IdleTask() : CXTask("bench-idle") {}
    void Idle() override { benchmark::DoNotOptimize(++m_count); }
    uint64_t m_count = 0;
};

void BM_IdleTick(benchmark::State& state)
{
    // Offscreen unless the caller chose a platform: the benchmark needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Before the application object starts its threads.
    if (const std::string& why = bench::KeepRootsPlacesInScratch(); !why.empty()) {
        state.SkipWithError(("run as root, the benchmark keeps root's places in its scratch folder through a mount "
                             "namespace of its own, and cannot make one: " + why).c_str());
        return;
    }
    if (!bench::EnsureGuiApplication()) {
        state.SkipWithError("no application object");
        return;
    }
    CXMainTickForTesting::EnsureStarted();
    std::vector<CXUIWindow*> windows;
    for (int i = 0; i < 100; ++i) {
        auto* window = new CXUIWindow();
        window->SetBounds(10 + i, 40 + i, 310 + i, 240 + i, UIElement::kAlignNear, UIElement::kAlignNear);
        window->Init();
        window->SetVisibility(true);
        windows.push_back(window);
    }
    CXTaskHost* host = CXTaskHost::GetCurrentThreadTaskHost();
    std::vector<std::unique_ptr<IdleTask>> tasks;
    for (int i = 0; i < 1000; ++i) {
        tasks.push_back(std::make_unique<IdleTask>());
        host->AddTask(tasks.back().get());
    }
    KolmIdleTick(); // the new tasks join the list
    std::vector<double> ticks;
    for (auto _ : state) {
        const long long start = bench::MonotonicNanoseconds();
        KolmIdleTick();
        const double seconds = static_cast<double>(bench::MonotonicNanoseconds() - start) / 1e9;
        ticks.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    const bench::Spread spread = bench::SpreadOf(ticks);
    const double frame = 1.0 / 60.0;
    state.counters["tick_us_min"] = spread.min * 1e6;
    state.counters["tick_us_median"] = spread.median * 1e6;
    state.counters["tick_us_max"] = spread.max * 1e6;
    state.counters["frame_fraction_median"] = spread.median / frame;
    printf("idle tick, 100 windows and 1,000 tasks: min %.1f us, median %.1f us, max %.1f us; median %.4f%% of the "
           "16.7 ms frame\n",
           spread.min * 1e6, spread.median * 1e6, spread.max * 1e6, spread.median / frame * 100);
    fflush(stdout);
    for (auto& task : tasks)
        host->RemoveTask(task.get());
    for (CXUIWindow* window : windows)
        window->Kill();
}
BENCHMARK(BM_IdleTick)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
