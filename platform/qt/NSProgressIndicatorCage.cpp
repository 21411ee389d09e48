/*
 * Backs one indicator with one of two Qt widgets, a progress bar or a ring of spokes painted here.
 * The setters for range, value and busy state store their argument and let ApplyToBar work out the
 * whole bar anew, so their order does not matter. Starting and stopping reaches only the ring,
 * whose timer runs while it is both animating and visible. The style chosen in Create decides
 * which widget type the later casts assume, so a style check comes before each of them.
 */
#include "platform/qt/NSProgressIndicatorCage.h"

#include "platform/qt/CageApplication.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QProgressBar>

#include <algorithm>
#include <cmath>

namespace {

// The bar shows this many steps over its range.
constexpr int kBarSteps = 1000;
constexpr int kSpokes = 12;
// Qt ends a pooled thread after 30 s without work; a preparation older than this is done again.
constexpr int64_t kBusyPreparationMilliseconds = 20000;

class SpinnerWidget : public QWidget {
public:
    explicit SpinnerWidget(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        // Integer division gives 83 ms a step, so twelve steps make one turn in 996 ms.
        m_timer.setInterval(1000 / kSpokes);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this]() { Turn(); });
    }

    void SetAnimating(bool animating)
    {
        m_animating = animating;
        UpdateTimer();
    }

    int Turn()
    {
        m_lead = (m_lead + 1) % kSpokes;
        update();
        return m_lead;
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        // Qt has set the visible state before it sends this event, so UpdateTimer sees the new
        // answer and an animating ring starts to turn here.
        UpdateTimer();
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        UpdateTimer();
    }

    void paintEvent(QPaintEvent*) override
    {
        if (!m_animating)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The smaller side rules, so the ring stays round and fits in a frame that is not square.
        // With a side of 20 the spokes run from 4.4 to 8.4 from the centre, with a pen 2 wide.
        double side = std::min(width(), height());
        painter.translate(width() / 2.0, height() / 2.0);
        QPen pen(palette().color(QPalette::WindowText));
        pen.setWidthF(std::max(1.5, side / 10.0));
        pen.setCapStyle(Qt::RoundCap);
        // Adding kSpokes before the remainder keeps the age from going negative: with the lead at
        // 2, spoke 5 has age (2 - 5 + 12) % 12 = 9.
        for (int i = 0; i < kSpokes; ++i) {
            // The leading spoke is darkest; the others fade behind it.
            int age = (m_lead - i + kSpokes) % kSpokes;
            QColor color = pen.color();
            color.setAlphaF(1.0f - static_cast<float>(age) / kSpokes * 0.85f);
            pen.setColor(color);
            painter.setPen(pen);
            // Each spoke turns from the centred, unrotated state; without the save and restore the
            // angles would add up.
            painter.save();
            painter.rotate(360.0 * i / kSpokes);
            painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
            painter.restore();
        }
    }

private:
    void UpdateTimer()
    {
        if (m_animating && isVisible())
            m_timer.start();
        else
            m_timer.stop();
    }

    QTimer m_timer;
    bool m_animating = false;
    int m_lead = 0;
};

using BarWidget = CageWidget<QProgressBar>;
using SpinnerViewWidget = CageWidget<SpinnerWidget>;

} // namespace

NSProgressIndicatorCage::NSProgressIndicatorCage(CageViewPrivate* priv, Style style) : CageView(priv), m_style(style) {}

NSProgressIndicatorCage* NSProgressIndicatorCage::Create(const CageFrame& frame, Style style)
{
    NSProgressIndicatorCage* indicator;
    if (style == kStyleSpinning) {
        auto* widget = new SpinnerViewWidget(CageViewCreationParentWidget());
        indicator = new NSProgressIndicatorCage(new CageViewPrivate(widget, widget), kStyleSpinning);
    } else {
        auto* widget = new BarWidget(CageViewCreationParentWidget());
        widget->setTextVisible(false);
        indicator = new NSProgressIndicatorCage(new CageViewPrivate(widget, widget), kStyleBar);
        indicator->ApplyToBar();
    }
    indicator->SetFrame(frame);
    return indicator;
}

NSProgressIndicatorCage::~NSProgressIndicatorCage() = default;

void NSProgressIndicatorCage::ApplyToBar()
{
    if (m_style != kStyleBar)
        return;
    auto* bar = static_cast<BarWidget*>(CageViewGetWidget(this));
    if (m_indeterminate) {
        // Qt's busy bar: an empty range.
        bar->setRange(0, 0);
        bar->setValue(0);
        return;
    }
    bar->setRange(0, kBarSteps);
    double span = m_maximum - m_minimum;
    // An empty or reversed range counts as no progress, which also avoids a division by zero. With
    // 0 to 100 and a value of 37.5 the fraction is 0.375 and the bar stands at 375 of 1000; a
    // value of 150 is held at 1000.
    double fraction = span > 0 ? (m_value - m_minimum) / span : 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    bar->setValue(static_cast<int>(std::lround(fraction * kBarSteps)));
}

void NSProgressIndicatorCage::SetIndeterminate(bool indeterminate)
{
    m_indeterminate = indeterminate;
    ApplyToBar();
}

void NSProgressIndicatorCage::SetMinValue(double value)
{
    m_minimum = value;
    ApplyToBar();
}

void NSProgressIndicatorCage::SetMaxValue(double value)
{
    m_maximum = value;
    ApplyToBar();
}

void NSProgressIndicatorCage::SetDoubleValue(double value)
{
    // Kept as given, even outside the range: only the drawn fraction is clamped, so a later change
    // of the range can still make use of it.
    m_value = value;
    ApplyToBar();
}

void NSProgressIndicatorCage::StartAnimation()
{
    m_animating = true;
    if (m_style == kStyleSpinning)
        static_cast<SpinnerViewWidget*>(CageViewGetWidget(this))->SetAnimating(true);
}

void NSProgressIndicatorCage::StopAnimation()
{
    m_animating = false;
    if (m_style == kStyleSpinning)
        static_cast<SpinnerViewWidget*>(CageViewGetWidget(this))->SetAnimating(false);
}

void NSProgressIndicatorCage::PrepareBusyPainting(int32_t width, int32_t height)
{
    // Monotonic milliseconds of the last painting; -1 before the first.
    static int64_t s_preparedAt = -1;
    if (!CageApplication::Exists())
        return;
    const int64_t now = QDeadlineTimer::current().deadline();
    // One time stamp serves all sizes: a call with another width or height within the 20 seconds
    // returns here too.
    if (s_preparedAt >= 0 && now - s_preparedAt < kBusyPreparationMilliseconds)
        return;
    s_preparedAt = now;
    // A bar of the kind Create makes, never shown: the style's animation for it ends with it.
    QProgressBar bar;
    bar.setTextVisible(false);
    bar.resize(std::max(width, 1), std::max(height, 1));
    bar.setRange(0, 0);
    QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bar.render(&image);
}

double NSProgressIndicatorCage::GetShownFractionForTesting() const
{
    if (m_style != kStyleBar)
        return 0;
    auto* bar = static_cast<BarWidget*>(CageViewGetWidget(this));
    // A busy bar has the range 0 to 0, which would divide by zero below.
    if (bar->maximum() <= bar->minimum())
        return 0;
    return static_cast<double>(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum());
}

int32_t NSProgressIndicatorCage::TurnForTesting()
{
    if (m_style != kStyleSpinning)
        return 0;
    return static_cast<SpinnerViewWidget*>(CageViewGetWidget(this))->Turn();
}
