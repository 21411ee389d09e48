// The element tree beside a tree of QWidgets laid out by QLayout, which is what a Qt programmer would
// build: 10,000 elements in a tree six levels deep (fan-out 7, filled breadth first), built, laid out
// once by giving the root a new size, and ended, against the same shape of plain QWidgets with a
// vertical box layout in every widget that has children, built, laid out (every layout activated,
// parents first) and deleted. Both sides are checked: every element and widget exists, and the last
// one made has its laid-out width.
//
// A second pair runs the same shape as native controls (each element with its own platform view, a
// widget) beside the same QWidget tree: the cost of the native bridge on top of Qt's own widgets.
//
// Each run delivers the events its widgets posted (polish and layout requests) after the layout and
// again after the end, as the event loop would between building a window and closing it (both sides;
// the plain element tree posts none). Left undelivered, they make every widget deletion scan Qt's whole
// queue of posted events. Sides are interleaved round by round; the ratio is speed, ours over the yardstick (above 1 is
// faster). Memory per element and per QWidget is the heap growth while one tree stands, divided by its
// size (glibc's mallinfo2), printed beside the timings.
#include "bench/BenchSupport.h"
#include "bench/qt/CageQtWidgetTreeYardstick.h"
#include "bench/GuiBenchSupport.h"
#include "platform/qt/CageView.h"
#include "ui/CXUIControl.h"
#include "ui/UIElement.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kElements = 10000;
constexpr int kFanOut = 7;
constexpr int kDepth = 6;
constexpr int kWidth = 1200;
constexpr int kHeight = 900;
// Children are stretched across their parent inside a 2-pixel margin, as the box layout places them.
constexpr int kMargin = 2;

class PlainNativeControl : public CXUIControl {
public:
    void CreateCarbonViewRef() override { m_nativeNSView = CageView::Create(CageFrame(m_x, m_y, m_width, m_height)); }
};

// Builds the tree breadth first; native controls are initialised as they join (their views go into
// their parents' views), plain elements likewise.
template <typename Element>
UIElement* BuildOurs(std::vector<UIElement*>& all)
{
    all.clear();
    all.reserve(kElements);
    std::vector<int> levels;
    auto* root = new Element();
    root->SetBounds(0, 0, 800, 600, UIElement::kAlignNear, UIElement::kAlignNear);
    root->Init();
    all.push_back(root);
    levels.push_back(0);
    for (size_t parent = 0; static_cast<int>(all.size()) < kElements; ++parent) {
        if (parent >= all.size() || levels[parent] + 1 >= kDepth)
            break;
        for (int i = 0; i < kFanOut && static_cast<int>(all.size()) < kElements; ++i) {
            auto* child = new Element();
            int top = kMargin + i * 4;
            child->SetBounds(kMargin, top, -kMargin, top + 3, UIElement::kAlignStretch, UIElement::kAlignNear);
            all[parent]->AddChild(child, nullptr);
            child->Init();
            all.push_back(child);
            levels.push_back(levels[parent] + 1);
        }
    }
    return root;
}

// The width the last element must have after the root is laid out at kWidth: each level takes the
// margin off both sides.
int ExpectedLastWidth(int depthOfLast) { return kWidth - 2 * kMargin * depthOfLast; }

template <typename Element>
double RunOurs(std::string& error)
{
    std::vector<UIElement*> all;
    auto start = std::chrono::steady_clock::now();
    UIElement* root = BuildOurs<Element>(all);
    root->SetBounds(0, 0, kWidth, kHeight, UIElement::kAlignNear, UIElement::kAlignNear);
    int lastWidth = all.back()->GetWidth();
    size_t made = all.size();
    // Both sides pay for the events their widgets posted, delivered as the event loop would between
    // building a window and closing it.
    CageQtWidgetTreeYardstick::ProcessPostedEvents();
    root->Kill();
    CageQtWidgetTreeYardstick::ProcessPostedEvents();
    double seconds = bench::Seconds(start);
    if (made != static_cast<size_t>(kElements) || lastWidth != ExpectedLastWidth(kDepth - 1)) {
        error = "element tree: wrong shape or layout (width " + std::to_string(lastWidth) + ")";
        return -1;
    }
    return seconds;
}

double RunQt(CageQtWidgetTreeYardstick& yardstick, std::string& error)
{
    auto start = std::chrono::steady_clock::now();
    yardstick.Build(kElements, kFanOut, kDepth);
    yardstick.LayOut(kWidth, kHeight);
    int widgets = yardstick.CountWidgets();
    int lastWidth = yardstick.GetLastWidth();
    CageQtWidgetTreeYardstick::ProcessPostedEvents();
    yardstick.Destroy();
    CageQtWidgetTreeYardstick::ProcessPostedEvents();
    double seconds = bench::Seconds(start);
    if (widgets != kElements || lastWidth <= 0) {
        error = "QWidget tree: wrong shape or layout";
        return -1;
    }
    return seconds;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Heap bytes per element while one tree stands.
template <typename Element>
double BytesPerElement()
{
    std::vector<UIElement*> all;
    size_t before = HeapInUse();
    UIElement* root = BuildOurs<Element>(all);
    root->SetBounds(0, 0, kWidth, kHeight, UIElement::kAlignNear, UIElement::kAlignNear);
    size_t after = HeapInUse();
    // The vector of pointers is the benchmark's, not the tree's.
    double bytes = static_cast<double>(after - before - all.capacity() * sizeof(UIElement*)) / kElements;
    root->Kill();
    return bytes;
}

double BytesPerQWidget(CageQtWidgetTreeYardstick& yardstick)
{
    yardstick.Build(1, kFanOut, kDepth); // settles the yardstick's own vector and Qt's first-use caches
    yardstick.Destroy();
    size_t before = HeapInUse();
    yardstick.Build(kElements, kFanOut, kDepth);
    yardstick.LayOut(kWidth, kHeight);
    size_t after = HeapInUse();
    double bytes = static_cast<double>(after - before - kElements * sizeof(void*)) / kElements;
    yardstick.Destroy();
    return bytes;
}

template <typename Element>
void RunPair(benchmark::State& state, const char* label)
{
    if (!bench::EnsureGuiApplication()) {
        state.SkipWithError("no application object");
        return;
    }
    CageQtWidgetTreeYardstick yardstick;
    // One warm-up of each side: first-use caches (styles, fonts, the allocator's pools) are not the
    // tree's cost.
    std::string error;
    RunOurs<Element>(error);
    RunQt(yardstick, error);
    double perElement = BytesPerElement<Element>();
    double perWidget = BytesPerQWidget(yardstick);
    state.counters["bytes_per_element"] = perElement;
    state.counters["bytes_per_qwidget"] = perWidget;
    printf("%s: heap per element %.0f bytes, per QWidget (with its share of the layouts) %.0f bytes; "
           "sizeof(UIElement) %zu\n",
           label, perElement, perWidget, sizeof(UIElement));
    bench::Interleave(
        state, label, bench::Rounds(15), bench::RatioKind::Speed, [](std::string& e) { return RunOurs<Element>(e); },
        "QWidget+QLayout", [&yardstick](std::string& e) { return RunQt(yardstick, e); });
}

void BM_ElementTree_OursVsQWidget(benchmark::State& state)
{
    RunPair<UIElement>(state, "element tree (10,000, depth 6)");
}

void BM_NativeControlTree_OursVsQWidget(benchmark::State& state)
{
    RunPair<PlainNativeControl>(state, "native-control tree (10,000 views, depth 6)");
}

} // namespace

BENCHMARK(BM_ElementTree_OursVsQWidget)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeControlTree_OursVsQWidget)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
