// The tree view beside QTreeWidget, which is what a Qt programmer would use for the same list: a
// three-level tree of 100,010 rows (10 top rows, 100 under each, 99 leaves under each of those).
//  - Insert: every row inserted in display order inside one LockUpdates/UnlockUpdates pair, against
//    every QTreeWidgetItem made under its parent and the top items added at once.
//  - Open and close: from the closed top rows, every container opened in display order (its children
//    inserted by DiscloseRow from the model) and then every one closed in reverse display order,
//    against setExpanded(true) on every item with children in display order and setExpanded(false) in
//    reverse on a shown QTreeWidget whose items are laid out, so that each expansion lays out the rows
//    it shows and each collapse takes them out, as ours does (QTreeWidget keeps the collapsed items
//    themselves). Both sides are checked for the rows laid out when all are open and when all are
//    closed.
//  - Select all: every row of the expanded tree selected (SetAllSelected) against selectAll().
//  - Draw: one 400 x 600 screen of the selected, expanded tree drawn through CageGraf into an
//    offscreen buffer, against QTreeWidget::render into an image of the same size.
// Sides are interleaved round by round; the ratio is speed, ours over the yardstick (above 1 is
// faster). Memory per row is the heap growth while the built tree stands, divided by the row count
// (glibc's mallinfo2), printed beside the timings.
#include "bench/BenchSupport.h"
#include "platform/qt/CageContext.h"
#include "bench/qt/CageQtTreeWidgetYardstick.h"
#include "bench/GuiBenchSupport.h"
#include "platform/qt/GWBuffer.h"
#include "ui/CageGraf.h"
#include "widgets/UITreeView.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTops = 10;
constexpr int kMids = 100;
constexpr int kLeaves = 99;
constexpr int kRows = kTops + kTops * kMids + kTops * kMids * kLeaves;
constexpr int kWidth = 400;
constexpr int kHeight = 600;

struct Names {
    std::vector<std::string> tops, mids, leaves;
    std::vector<CXString> topRows, midRows, leafRows;
    Names()
    {
        for (int i = 0; i < kTops; ++i)
            tops.push_back("Folder " + std::to_string(i));
        for (int i = 0; i < kMids; ++i)
            mids.push_back("Group " + std::to_string(i));
        for (int i = 0; i < kLeaves; ++i)
            leaves.push_back("Item " + std::to_string(i));
        for (const std::string& s : tops)
            topRows.emplace_back(s.c_str());
        for (const std::string& s : mids)
            midRows.emplace_back(s.c_str());
        for (const std::string& s : leaves)
            leafRows.emplace_back(s.c_str());
    }
};

const Names& GetNames()
{
    static const Names s_names;
    return s_names;
}

// The model side: a container's children come from the name lists when it opens.
class BenchTree : public UITreeView {
public:
    void DiscloseRow(int row) override
    {
        const Names& names = GetNames();
        const unsigned level = GetRowLevel(static_cast<unsigned long>(row));
        const std::vector<CXString>& children = level == 0 ? names.midRows : names.leafRows;
        unsigned long at = static_cast<unsigned long>(row) + 1;
        for (const CXString& name : children)
            InsertRow(at++, level + 1, name, nullptr, level == 0);
    }
};

double Seconds(std::chrono::steady_clock::time_point start) { return bench::Seconds(start); }

// Our tree view, its rows, and an offscreen buffer to draw into.
class Ours {
public:
    Ours()
    {
        m_tree = new BenchTree();
        m_tree->SetBounds(0, 0, kWidth, kHeight, UIElement::kAlignNear, UIElement::kAlignNear);
        m_buffer.CreateBuffer(Box2i(0, 0, kWidth, kHeight));
    }
    ~Ours() { m_tree->Kill(); }

    void InsertAll()
    {
        const Names& names = GetNames();
        m_tree->LockUpdates();
        for (const CXString& top : names.topRows) {
            m_tree->InsertRow(m_tree->CountRows(), 0, top, nullptr, true);
            for (const CXString& mid : names.midRows) {
                m_tree->InsertRow(m_tree->CountRows(), 1, mid, nullptr, true);
                for (const CXString& leaf : names.leafRows)
                    m_tree->InsertRow(m_tree->CountRows(), 2, leaf, nullptr, false);
            }
        }
        m_tree->UnlockUpdates();
    }
    void InsertTops()
    {
        for (const CXString& top : GetNames().topRows)
            m_tree->InsertRow(m_tree->CountRows(), 0, top, nullptr, true);
    }
    void OpenAll()
    {
        for (unsigned long row = 0; row < m_tree->CountRows(); ++row)
            if (m_tree->IsRowContainer(row) && !m_tree->GetRowOpen(row))
                m_tree->SetRowOpen(row, true);
    }
    void CloseAll()
    {
        for (unsigned long row = m_tree->CountRows(); row > 0;) {
            --row;
            if (m_tree->GetRowOpen(row))
                m_tree->SetRowOpen(row, false);
        }
    }
    void Draw()
    {
        CageContext* context = CageContext::CreateForBitmapContext(m_buffer.GetCGContextRef());
        context->ConcatCTM(CageAffine::Make(1, 0, 0, -1, 0, kHeight));
        {
            CageGraf graf(context, true, 0);
            m_tree->Draw(&graf);
        }
        context->RemoveReference();
    }
    BenchTree* m_tree;
    GWBuffer m_buffer;
};

size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

bool Ready(benchmark::State& state)
{
    if (!bench::EnsureGuiApplication()) {
        state.SkipWithError("no application object");
        return false;
    }
    return true;
}

void BM_TreeView_InsertBatch(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const Names& names = GetNames();
    Ours ours;
    CageQtTreeWidgetYardstick qt(kWidth, kHeight);
    // Memory per row while one tree stands.
    size_t before = HeapInUse();
    ours.InsertAll();
    const double oursBytes = static_cast<double>(HeapInUse() - before) / kRows;
    ours.m_tree->Clear();
    before = HeapInUse();
    qt.Build(names.tops, names.mids, names.leaves);
    const double qtBytes = static_cast<double>(HeapInUse() - before) / kRows;
    qt.Clear();
    printf("memory per row: ours %.1f bytes, QTreeWidget %.1f bytes\n", oursBytes, qtBytes);
    state.counters["ours_bytes_per_row"] = oursBytes;
    state.counters["qt_bytes_per_row"] = qtBytes;

    bench::Interleave(
        state, "insert 100,010 rows in one batch", bench::Rounds(5), bench::RatioKind::Speed,
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            ours.InsertAll();
            const double seconds = Seconds(start);
            if (ours.m_tree->CountRows() != kRows) {
                error = "ours: wrong row count";
                return -1.0;
            }
            ours.m_tree->Clear();
            return seconds;
        },
        "QTreeWidget",
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            qt.Build(names.tops, names.mids, names.leaves);
            const double seconds = Seconds(start);
            if (qt.CountItems() != kRows) {
                error = "QTreeWidget: wrong item count";
                return -1.0;
            }
            qt.Clear();
            return seconds;
        });
}
BENCHMARK(BM_TreeView_InsertBatch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TreeView_OpenAndCloseEveryContainer(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const Names& names = GetNames();
    Ours ours;
    ours.InsertTops();
    CageQtTreeWidgetYardstick qt(kWidth, kHeight);
    qt.Build(names.tops, names.mids, names.leaves);
    bench::Interleave(
        state, "open and close every container", bench::Rounds(5), bench::RatioKind::Speed,
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            ours.OpenAll();
            const unsigned long opened = ours.m_tree->CountRows();
            ours.CloseAll();
            const double seconds = Seconds(start);
            if (opened != static_cast<unsigned long>(kRows) || ours.m_tree->CountRows() != kTops) {
                error = "ours: wrong row counts";
                return -1.0;
            }
            return seconds;
        },
        "QTreeWidget",
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            qt.ExpandAll();
            const int opened = qt.CountLaidOutRows();
            qt.CollapseAll();
            const double seconds = Seconds(start);
            if (opened != kRows || qt.CountLaidOutRows() != kTops) {
                error = "QTreeWidget: wrong row counts (" + std::to_string(opened) + " open, " +
                        std::to_string(qt.CountLaidOutRows()) + " closed)";
                return -1.0;
            }
            return seconds;
        });
}
BENCHMARK(BM_TreeView_OpenAndCloseEveryContainer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TreeView_SelectAll(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const Names& names = GetNames();
    Ours ours;
    ours.InsertAll();
    CageQtTreeWidgetYardstick qt(kWidth, kHeight);
    qt.Build(names.tops, names.mids, names.leaves);
    qt.ExpandAll();
    bench::Interleave(
        state, "select all 100,010 rows", bench::Rounds(5), bench::RatioKind::Speed,
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            ours.m_tree->SetAllSelected(true);
            const double seconds = Seconds(start);
            if (ours.m_tree->CountSelectedRows() != static_cast<unsigned long>(kRows)) {
                error = "ours: not every row selected";
                return -1.0;
            }
            ours.m_tree->SetAllSelected(false);
            return seconds;
        },
        "QTreeWidget",
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            qt.SelectAll();
            const double seconds = Seconds(start);
            if (qt.CountSelectedItems() != kRows) {
                error = "QTreeWidget: not every item selected";
                return -1.0;
            }
            qt.ClearSelection();
            return seconds;
        });
}
BENCHMARK(BM_TreeView_SelectAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TreeView_DrawOneScreen(benchmark::State& state)
{
    if (!Ready(state))
        return;
    const Names& names = GetNames();
    Ours ours;
    ours.InsertAll();
    ours.m_tree->SetAllSelected(true);
    CageQtTreeWidgetYardstick qt(kWidth, kHeight);
    qt.Build(names.tops, names.mids, names.leaves);
    qt.ExpandAll();
    qt.SelectAll();
    constexpr int kScreens = 20;
    bench::Interleave(
        state, "draw one screen (x20)", bench::Rounds(5), bench::RatioKind::Speed,
        [&](std::string&) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kScreens; ++i)
                ours.Draw();
            return Seconds(start);
        },
        "QTreeWidget",
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kScreens; ++i)
                qt.RenderScreen();
            const double seconds = Seconds(start);
            if (!qt.RenderedSomething()) {
                error = "QTreeWidget: nothing rendered";
                return -1.0;
            }
            return seconds;
        });
}
BENCHMARK(BM_TreeView_DrawOneScreen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
