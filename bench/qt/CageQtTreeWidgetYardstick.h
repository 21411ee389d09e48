// A QTreeWidget reachable without a Qt header, for the benchmark that measures the tree view beside
// it: the same three-level tree of rows built in one batch, every container expanded and collapsed,
// every row selected, and one screen of rows rendered, with the calls a Qt program would make. The
// widget is shown and its items laid out before anything is timed, so that expanding and collapsing
// lay out the rows they show or hide, as ours does (a hidden tree only stores the flags). Not used by
// the framework itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CageQtTreeWidgetYardstick {
public:
    // A one-column tree widget without a header, width x height points, shown (offscreen in the
    // benchmarks). Needs the application object.
    CageQtTreeWidgetYardstick(int width, int height);
    ~CageQtTreeWidgetYardstick();
    CageQtTreeWidgetYardstick(const CageQtTreeWidgetYardstick&) = delete;
    CageQtTreeWidgetYardstick& operator=(const CageQtTreeWidgetYardstick&) = delete;

    // Builds tops x mids x leaves items named by the three lists (top, mid, leaf names by index)
    // in one batch: every item made under its parent, then the top items added at once. An older
    // tree is deleted first. Answers with the items laid out (the view's pending layout done).
    void Build(const std::vector<std::string>& topNames, const std::vector<std::string>& midNames,
               const std::vector<std::string>& leafNames);
    // Expands every item with children in display order (parents first).
    void ExpandAll();
    // Collapses every item with children in reverse display order (children first).
    void CollapseAll();
    void SelectAll();
    void ClearSelection();
    // Renders the widget into an image of its size.
    void RenderScreen();
    void Clear();

    int CountItems() const;
    int CountSelectedItems() const;
    // The rows the view has laid out (shown ones: the top items plus those under expanded items).
    int CountLaidOutRows() const;
    // Whether the last rendering painted anything other than the first pixel's colour.
    bool RenderedSomething() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
