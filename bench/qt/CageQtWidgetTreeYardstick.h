// A tree of plain QWidgets laid out by box layouts, reachable without a Qt header, for the benchmark
// that measures the element tree beside it: what a Qt program would build for the same shape. Not used
// by the framework itself.
#pragma once

#include <cstdint>
#include <memory>

class CageQtWidgetTreeYardstick {
public:
    CageQtWidgetTreeYardstick();
    ~CageQtWidgetTreeYardstick();
    CageQtWidgetTreeYardstick(const CageQtWidgetTreeYardstick&) = delete;
    CageQtWidgetTreeYardstick& operator=(const CageQtWidgetTreeYardstick&) = delete;

    // Builds count widgets breadth first, each with up to fanOut children and no deeper than depth
    // levels; every widget that gets children gets a vertical box layout that holds them. Needs a
    // QApplication. An older tree is deleted first.
    void Build(int count, int fanOut, int depth);
    // Gives the root the size and redoes every layout, top down.
    void LayOut(int width, int height);
    // Deletes the whole tree.
    void Destroy();

    // Delivers what widgets posted for the event loop (polish and layout requests) and drops what
    // deleted widgets left, as returning to the event loop would: without it Qt's queue of posted events
    // only grows, and every later deletion scans all of it.
    static void ProcessPostedEvents();

    int CountWidgets() const;
    // The width of the last widget made (after LayOut: as its layout placed it).
    int GetLastWidth() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
