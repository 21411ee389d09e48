// Custom-drawn controls: how long a window of 2,000 parent-drawn controls takes to redraw, and what it
// costs to turn platform mouse moves into tracking calls.
//
// The scene: one window, one native custom control of 1200 x 880 holding 2,000 parent-drawn cells (a
// grid of 50 x 40, each filling and framing its box). A frame is the invalidation (one cell, or all of
// them) and the repaint it causes, done at once as the window would on its next turn; the yardstick is
// the 16.7 ms of one frame at 60 Hz (frame time over budget: below 1 fits).
//
// Mouse moves: 100,000 synthetic moves (no button) sent to the native view of a custom control that
// tracks moves, beside the same moves sent to a bare QWidget that only counts them (Qt's own delivery,
// the floor); interleaved, time ours over the yardstick. A second figure sends moves to the host of the
// 2,000 cells, where each move also hit-tests the cells, and reports the cost per move.
#include "bench/BenchSupport.h"
#include "platform/qt/CageApplication.h"
#include "bench/qt/CageQtMouseMoveYardstick.h"
#include "bench/GuiBenchSupport.h"
#include "ui/CXUIWindow.h"
#include "ui/CageGraf.h"
#include "ui/UICustomControl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kColumns = 50;
constexpr int kRows = 40;
constexpr int kCellWidth = 24;
constexpr int kCellHeight = 22;
constexpr int kWidth = kColumns * kCellWidth;
constexpr int kHeight = kRows * kCellHeight;
constexpr double kFrameBudgetMs = 1000.0 / 60.0;
constexpr int kMoves = 100000;

class Cell : public UICustomControl {
public:
    void Draw(CageGraf* graf) override
    {
        Box2i box(0, 0, m_width, m_height);
        graf->PaintBox(box, CXColor(0.2f, 0.4f, 0.8f, 1.0f));
        graf->FrameBox(box, CXColor(0, 0, 0, 1));
    }
};

class Tracker : public UICustomControl {
public:
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override
    {
        ++m_moves;
        return UICustomControl::Track(point, modifiers, kind);
    }
    int64_t m_moves = 0;
};

struct Scene {
    Scene()
    {
        window = new CXUIWindow();
        // The window does not give itself the native implementation yet; its children need it.
        window->SetAppearanceImplementation(CXUIControl::GetNativeAppearanceImplementation(), nullptr);
        window->SetBounds(20, 40, 20 + kWidth, 40 + kHeight + 100, UIElement::kAlignNear, UIElement::kAlignNear);
        window->Init();
        host = new Tracker();
        host->SetBounds(0, 0, kWidth, kHeight, UIElement::kAlignNear, UIElement::kAlignNear);
        host->Init();
        window->AddChild(host);
        for (int i = 0; i < kColumns * kRows; ++i) {
            auto* cell = new Cell();
            int x = (i % kColumns) * kCellWidth, y = (i / kColumns) * kCellHeight;
            cell->SetBounds(x, y, x + kCellWidth, y + kCellHeight, UIElement::kAlignNear, UIElement::kAlignNear);
            host->AddChild(cell, nullptr);  // added first, then initialised: parent-drawn
            cell->Init();
            cells.push_back(cell);
        }
        lone = new Tracker();
        lone->SetBounds(0, kHeight, kWidth, kHeight + 100, UIElement::kAlignNear, UIElement::kAlignNear);
        lone->Init();
        window->AddChild(lone);
        host->SetDoesTrackMouseMovements(true);
        lone->SetDoesTrackMouseMovements(true);
        window->SetVisibility(true);
        CageApplication::ProcessEventsForTesting();
    }

    CXUIWindow* window = nullptr;
    Tracker* host = nullptr;
    Tracker* lone = nullptr;
    std::vector<Cell*> cells;
};

Scene* s_scene = nullptr;

// The window ends before the process does, as the program's windows do (the window list then is empty
// when it goes).
void EndScene()
{
    if (!s_scene)
        return;
    s_scene->window->Kill();
    CageApplication::ProcessEventsForTesting();
    delete s_scene;
    s_scene = nullptr;
}

Scene& TheScene()
{
    if (!s_scene) {
        bench::EnsureGuiApplication();
        s_scene = new Scene();
        std::atexit(EndScene);
    }
    return *s_scene;
}

// The invalidation part of each frame, in milliseconds.
std::vector<double> g_invalidationMs;

// One frame: the invalidation and the paint it causes. Below 0 when nothing was painted.
double Frame(Scene& scene, bool all, int index)
{
    NSViewCustomControl* view = scene.host->GetCustomView();
    (void)view->TakePaintedRectsForTesting();
    auto start = std::chrono::steady_clock::now();
    if (all) {
        for (Cell* cell : scene.cells)
            cell->Invalidate();
    } else {
        scene.cells[static_cast<size_t>(index) % scene.cells.size()]->Invalidate();
    }
    g_invalidationMs.push_back(bench::Seconds(start) * 1e3);
    view->DisplayIfNeeded();
    double seconds = bench::Seconds(start);
    return view->TakePaintedRectsForTesting().empty() ? -1 : seconds;
}

void Redraw(benchmark::State& state, bool all, int frames)
{
    Scene& scene = TheScene();
    std::vector<double> times;
    g_invalidationMs.clear();
    for (auto _ : state) {
        for (int i = 0; i < frames; ++i) {
            double t = Frame(scene, all, i * 37);
            if (t < 0) {
                state.SkipWithError("the invalidation painted nothing");
                return;
            }
            times.push_back(t * 1e3);
        }
        state.SetIterationTime(bench::SpreadOf(times).median / 1e3);
    }
    bench::Spread ms = bench::SpreadOf(times);
    bench::Spread invalidation = bench::SpreadOf(g_invalidationMs);
    state.counters["invalidation_ms_median"] = invalidation.median;
    state.counters["frame_ms_min"] = ms.min;
    state.counters["frame_ms_median"] = ms.median;
    state.counters["frame_ms_max"] = ms.max;
    state.counters["budget_ratio_median"] = ms.median / kFrameBudgetMs;
    printf("redraw of %d parent-drawn controls after %s invalidated, %d frames: frame min %.2f median %.2f max "
           "%.2f ms (of which invalidating %.2f); median over the 16.7 ms frame %.3f (below 1 fits)\n",
           kColumns * kRows, all ? "all were" : "one was", frames, ms.min, ms.median, ms.max, invalidation.median,
           ms.median / kFrameBudgetMs);
    fflush(stdout);
}

void BM_RedrawAfterOneInvalidated(benchmark::State& state) { Redraw(state, false, 300); }
void BM_RedrawAfterAllInvalidated(benchmark::State& state) { Redraw(state, true, 40); }

void BM_MouseMovesTranslated(benchmark::State& state)
{
    Scene& scene = TheScene();
    CageQtMouseMoveYardstick yardstick;
    auto ours = [&](std::string& error) {
        int64_t before = scene.lone->m_moves;
        auto start = std::chrono::steady_clock::now();
        CageQtMouseMoveYardstick::SendMoves(scene.lone->GetCustomView(), kMoves, kWidth, 100);
        double seconds = bench::Seconds(start);
        if (scene.lone->m_moves - before != kMoves) {
            error = "not every move reached the control";
            return -1.0;
        }
        return seconds;
    };
    auto bare = [&](std::string& error) {
        int64_t before = yardstick.GetBareWidgetMoves();
        auto start = std::chrono::steady_clock::now();
        yardstick.SendMovesToBareWidget(kMoves, kWidth, 100);
        double seconds = bench::Seconds(start);
        if (yardstick.GetBareWidgetMoves() - before != kMoves) {
            error = "not every move reached the bare widget";
            return -1.0;
        }
        return seconds;
    };
    std::vector<bench::PairFigures> figures = bench::InterleaveAll(
        state, "100,000 mouse moves translated", bench::Rounds(7), bench::RatioKind::Time, ours,
        {{"bare QWidget delivery", "qwidget", bare}});
    if (!figures.empty()) {
        double perSecond = kMoves / figures[0].ours.median;
        state.counters["moves_per_second"] = perSecond;
        printf("translated moves per second (median): %.0f\n", perSecond);
    }
}

void BM_MouseMovesOverTwoThousandCells(benchmark::State& state)
{
    Scene& scene = TheScene();
    constexpr int kCount = 20000;
    std::vector<double> perMove;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        CageQtMouseMoveYardstick::SendMoves(scene.host->GetCustomView(), kCount, kWidth, kHeight);
        double seconds = bench::Seconds(start);
        perMove.push_back(seconds / kCount * 1e6);
        state.SetIterationTime(seconds);
    }
    bench::Spread us = bench::SpreadOf(perMove);
    state.counters["us_per_move_median"] = us.median;
    printf("moves over the host of %d cells (each hit-testing them): %.2f us per move (min %.2f, max %.2f)\n",
           kColumns * kRows, us.median, us.min, us.max);
    fflush(stdout);
}

}  // namespace

BENCHMARK(BM_RedrawAfterOneInvalidated)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawAfterAllInvalidated)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MouseMovesTranslated)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MouseMovesOverTwoThousandCells)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
