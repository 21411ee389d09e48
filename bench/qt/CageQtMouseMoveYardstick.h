// Synthetic mouse moves for the custom-control benchmark, reachable without a Qt header: the same
// stream of move events (no button held) delivered to a view's widget, or to a bare QWidget that only
// counts them, which is the floor of Qt's own delivery. Not used by the framework itself.
#pragma once

#include <cstdint>
#include <memory>

class CageView;

class CageQtMouseMoveYardstick {
public:
    CageQtMouseMoveYardstick();
    ~CageQtMouseMoveYardstick();
    CageQtMouseMoveYardstick(const CageQtMouseMoveYardstick&) = delete;
    CageQtMouseMoveYardstick& operator=(const CageQtMouseMoveYardstick&) = delete;

    // Sends count moves to the view's widget, walking a grid of width x height points.
    static void SendMoves(CageView* view, int count, int width, int height);
    // The same moves to the bare widget (made on first use, with mouse tracking on).
    void SendMovesToBareWidget(int count, int width, int height);
    int64_t GetBareWidgetMoves() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
