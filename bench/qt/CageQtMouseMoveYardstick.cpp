/*
 * Sends a repeatable stream of synthetic mouse moves through Qt's event delivery, either to a
 * view's own widget or to a lazily made widget whose handler just increments a counter.
 */
#include "bench/qt/CageQtMouseMoveYardstick.h"

#include "platform/qt/CageView_qt.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>

namespace {

class CountingWidget : public QWidget {
public:
    int64_t m_moves = 0;

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        ++m_moves;
        event->accept();
    }
};

void Send(QWidget* widget, int count, int width, int height)
{
    // Besides guarding the widget, this keeps a zero width or height out of the modulo and the
    // division below.
    if (!widget || width <= 0 || height <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        // Row by row, then over again: at 4 x 3, move 5 lands on (1, 1) and move 12 is back at (0,
        // 0).
        QPointF p(i % width, (i / width) % height);
        QMouseEvent move(QEvent::MouseMove, p, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent returns after the handler has run, so the event can live on the stack and no
        // moves are merged in a queue.
        QCoreApplication::sendEvent(widget, &move);
    }
}

}  // namespace

struct CageQtMouseMoveYardstick::Impl {
    std::unique_ptr<CountingWidget> widget;
};

CageQtMouseMoveYardstick::CageQtMouseMoveYardstick() : m_impl(std::make_unique<Impl>()) {}
CageQtMouseMoveYardstick::~CageQtMouseMoveYardstick() = default;

void CageQtMouseMoveYardstick::SendMoves(CageView* view, int count, int width, int height)
{
    Send(CageViewGetWidget(view), count, width, height);
}

void CageQtMouseMoveYardstick::SendMovesToBareWidget(int count, int width, int height)
{
    if (!m_impl->widget) {
        m_impl->widget = std::make_unique<CountingWidget>();
        // Without tracking, QApplication drops moves that have no button held, and the counter
        // would stay at 0.
        m_impl->widget->setMouseTracking(true);
        m_impl->widget->resize(width, height);
    }
    Send(m_impl->widget.get(), count, width, height);
}

int64_t CageQtMouseMoveYardstick::GetBareWidgetMoves() const { return m_impl->widget ? m_impl->widget->m_moves : 0; }
