/*
 * Joins a Qt scroll bar to a value from 0 to 1 and paints the overlay look over it. Program values
 * go through ApplyToSlider into the slider's integers; user moves come back through valueChanged
 * and HandleScroll to the client, and m_applying keeps the two directions apart. The overlay look
 * moves on in two places: CustomDrawUpdater, at the start of each paint, compares the value and
 * knob length with those last drawn and sets opacity and fade, while RunTimers takes the fade and
 * widening steps that are due and asks for the next paint. A hidden widget passes on changes of
 * the application's style.
 */
#include "platform/qt/NSScrollerCage.h"

#include "platform/qt/CageClock.h"
#include "platform/qt/CageView_qt.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>
#include <QtWidgets/QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The slider's integer range that stands for the value's 0 to 1.
constexpr int kSliderRange = 100000;
// Times are in milliseconds. An undisturbed knob is gone 1000 + 10 * 25 = 1250 ms after its last
// change, and widening takes 5 * 20 = 100 ms.
constexpr int64_t kFadeDelay = 1000;
constexpr int64_t kFadeStepInterval = 25;
constexpr int32_t kFadeStepCount = 10;
constexpr int64_t kWidthStepInterval = 20;
constexpr int32_t kWidthStepCount = 5;
// The widened knob: this thick across the bar, and growing by up to this much toward the near edge.
constexpr int kWideKnob = 12;
constexpr int kWidenBy = 4;

} // namespace

// Stands outside the unnamed namespaces because the header names this class as a friend; inside
// one it would be a different class without access to the scroller's private state.
class NSScrollerCageWidget : public CageWidget<QScrollBar> {
public:
    NSScrollerCageWidget(Qt::Orientation orientation, QWidget* parent) : CageWidget<QScrollBar>(orientation, parent)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        // The tick only polls. RunTimers counts steps by the clock, so a late tick delays steps
        // but does not lose them.
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this]() {
            if (NSScrollerCage* cage = Cage())
                cage->RunTimers();
        });
    }

    // Can be null when the widget has no view, so callers test the answer before they use it.
    NSScrollerCage* Cage() const { return static_cast<NSScrollerCage*>(m_owner); }

    // The knob's rectangle as the look draws it.
    QRect KnobRect()
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        QRect rect = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        NSScrollerCage* cage = Cage();
        if (!cage || !cage->IsLinked() || !cage->m_mouseOverAppearance)
            return rect;
        // Worked across the bar: x and width for a vertical bar, y and height for a horizontal one.
        const bool horizontal = orientation() == Qt::Horizontal;
        int across = horizontal ? rect.y() : rect.x();
        int thickness = horizontal ? rect.height() : rect.width();
        const int along = horizontal ? rect.x() : rect.y();
        const int length = horizontal ? rect.width() : rect.height();
        if (thickness <= 0 && length <= 0)
            return rect;
        // Cuts a thick knob down while keeping its far edge in place, then grows it the other way.
        // A vertical knob at x 0, 15 thick, becomes x 3, 12 thick; at an effective width of 0.6
        // the growth is 2 (2.4 cut to an integer), giving x 1 and 14 thick, with the far edge
        // still at 15.
        if (thickness > kWideKnob) {
            across += thickness - kWideKnob;
            thickness = kWideKnob;
        }
        const int grow = static_cast<int>(cage->m_effectiveWidth * kWidenBy);
        across -= grow;
        thickness += grow;
        return horizontal ? QRect(along, across, length, thickness) : QRect(across, along, thickness, length);
    }

    QTimer m_timer;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        NSScrollerCage* cage = Cage();
        if (!cage) {
            QScrollBar::paintEvent(event);
            return;
        }
        // Has to come before anything below reads the opacity or the look, since it decides both
        // for this very paint.
        cage->CustomDrawUpdater();
        if (cage->m_standardRenderingOnly) {
            QScrollBar::paintEvent(event);
            return;
        }
        QPainter painter(this);
        if (cage->m_mouseOverAppearance) {
            // The slot shows only in the widened look, at the knob's opacity.
            QStyleOptionSlider option;
            initStyleOption(&option);
            // Only the groove is asked for, so that the style does not paint its own knob under
            // the one drawn below.
            option.subControls = QStyle::SC_ScrollBarGroove;
            painter.save();
            painter.setOpacity(std::clamp(cage->m_alpha, 0.0f, 1.0f));
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
            painter.restore();
        }
        if (cage->m_alpha <= 0 || cage->m_proportion >= 1.0)
            return;
        painter.save();
        painter.setOpacity(std::clamp(cage->m_alpha, 0.0f, 1.0f));
        painter.setRenderHint(QPainter::Antialiasing);
        QRect knob = KnobRect();
        // A slim rounded knob inside its rectangle, as overlay scroll bars look.
        const bool horizontal = orientation() == Qt::Horizontal;
        // Insets the knob by 2 on each side across the bar and by 1 at each end. A vertical knob
        // 12 thick is drawn 8 wide, and the radius of 4 makes its ends half circles.
        QRectF shape = QRectF(knob).adjusted(horizontal ? 1 : 2, horizontal ? 2 : 1, horizontal ? -1 : -2, horizontal ? -2 : -1);
        QColor color = palette().color(QPalette::WindowText);
        // Multiplies with the painter's opacity: a knob faded to 0.6 is painted at 0.3.
        color.setAlphaF(0.5f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const qreal radius = std::min(shape.width(), shape.height()) / 2.0;
        painter.drawRoundedRect(shape, radius, radius);
        painter.restore();
    }

    void enterEvent(QEnterEvent* event) override
    {
        QScrollBar::enterEvent(event);
        // The tracking area is active only in the key window.
        if (NSScrollerCage* cage = Cage(); cage && cage->m_trackingArea && isActiveWindow())
            cage->HandleMouseEntered();
    }

    void leaveEvent(QEvent* event) override
    {
        QScrollBar::leaveEvent(event);
        // Unlike entering, leaving does not ask for an active window; otherwise a window that lost
        // activation under the mouse would leave m_mouseOver set.
        if (NSScrollerCage* cage = Cage(); cage && cage->m_trackingArea)
            cage->MouseExited();
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QScrollBar::resizeEvent(event);
        // The platform renews a view's tracking areas whenever its geometry changes.
        if (NSScrollerCage* cage = Cage(); cage && isVisible())
            cage->UpdateTrackingAreas();
    }

    void showEvent(QShowEvent* event) override
    {
        QScrollBar::showEvent(event);
        if (NSScrollerCage* cage = Cage())
            cage->UpdateTrackingAreas();
    }
};

namespace {

NSScrollerCageWidget* Bar(const CageView* view) { return static_cast<NSScrollerCageWidget*>(CageViewGetWidget(view)); }

// The style used while a test asks for other answers than the application style's.
class ScrollerTestStyle : public QProxyStyle {
public:
    // A negative overlay or width leaves that question to the base style, which the proxy takes
    // over and deletes.
    ScrollerTestStyle(QStyle* base, int overlay, int width) : QProxyStyle(base), m_overlay(overlay), m_width(width) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* answer) const override
    {
        if (hint == QStyle::SH_ScrollBar_Transient && m_overlay >= 0)
            return m_overlay;
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == QStyle::PM_ScrollBarExtent && m_width >= 0)
            return m_width;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    int m_overlay;
    int m_width;
};

// Watches the application's style: a hidden, polished widget, which Qt tells of every style change.
class StyleWatcher : public QWidget {
public:
    StyleWatcher() { ensurePolished(); }

    std::map<const void*, std::function<void()>> m_observers;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::StyleChange) {
            // An observer may add or remove observers: run over a copy, skipping those removed.
            auto observers = m_observers;
            for (auto& [key, observer] : observers)
                if (m_observers.count(key))
                    observer();
        }
        return QWidget::event(event);
    }
};

// Exists only while at least one observer is registered: the first one added creates it and
// removing the last deletes it.
StyleWatcher* s_styleWatcher = nullptr;
QString s_originalStyleName;

QStyle* ApplicationStyle() { return qApp ? QApplication::style() : nullptr; }

} // namespace

NSScrollerCage::NSScrollerCage(CageViewPrivate* priv, NSScrollerCageClient* client) : CageView(priv), m_client(client) {}

NSScrollerCage* NSScrollerCage::Create(const CageFrame& frame, NSScrollerCageClient* client)
{
    // The orientation follows the frame's proportions, as the platform decides it.
    const Qt::Orientation orientation = frame.width > frame.height ? Qt::Horizontal : Qt::Vertical;
    // A square frame gives a vertical bar, since only a width greater than the height counts as
    // horizontal.
    auto* widget = new NSScrollerCageWidget(orientation, CageViewCreationParentWidget());
    auto* scroller = new NSScrollerCage(new CageViewPrivate(widget, widget), client);
    // The scroller is reached through the widget's access part, which outlives the view when the view
    // dies inside its own callback.
    QObject::connect(widget, &QAbstractSlider::valueChanged, widget, [widget](int value) {
        CageNativeCallbackScope scope(widget);
        if (auto* owner = static_cast<NSScrollerCage*>(widget->m_owner))
            owner->HandleScroll(value);
    });
    scroller->ApplyToSlider();
    scroller->SetFrame(frame);
    return scroller;
}

NSScrollerCage::~NSScrollerCage()
{
    RemoveTrackingAreas();
    CancelFade();
    m_widthTimer = false;
    // The timer belongs to the widget, not to this object, so clearing the flags above would not
    // stop it.
    if (NSScrollerCageWidget* bar = Bar(this))
        bar->m_timer.stop();
}

void NSScrollerCage::UnlinkFromCage()
{
    // The client goes first because TakesClicks reads it; the call below then makes the bar let
    // the mouse through.
    m_client = nullptr;
    ApplyMouseTransparency();
}

bool NSScrollerCage::IsHorizontal() const { return Bar(this)->orientation() == Qt::Horizontal; }

void NSScrollerCage::ApplyToSlider()
{
    NSScrollerCageWidget* bar = Bar(this);
    // The slider calls emit valueChanged at once. Without this flag HandleScroll would report the
    // program's own values to the client and replace m_value with the slider's rounded one.
    m_applying = true;
    if (m_proportion >= 1.0) {
        // A full slot has no room to scroll, and the page formula below would divide by zero. The
        // slider drops to 0 here but m_value keeps its position for when the proportion shrinks
        // again.
        bar->setRange(0, 0);
        bar->setPageStep(1);
    } else {
        // Qt's knob is page / (range + page) of the slot: the page that gives the proportion.
        const double page = m_proportion / (1.0 - m_proportion) * kSliderRange;
        // A proportion of 0.2 gives a page of 0.2 / 0.8 * 100000 = 25000, and 25000 / 125000 is
        // 0.2 again. The range must be set before the value, because Qt clamps a value to the
        // range it has.
        bar->setRange(0, kSliderRange);
        // The cap of 100000000 keeps the page within an int: a proportion of 0.99999 would ask for
        // almost ten thousand million.
        bar->setPageStep(static_cast<int>(std::min(page, static_cast<double>(kSliderRange) * 1000)));
        bar->setSingleStep(std::max(1, kSliderRange / 100));
        bar->setValue(static_cast<int>(std::lround(m_value * kSliderRange)));
    }
    m_applying = false;
}

void NSScrollerCage::SetDoubleValue(double value)
{
    // NaN is caught by itself because clamp lets it through. It would also differ from every value
    // last drawn, so the knob could never fade.
    m_value = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
    ApplyToSlider();
}

void NSScrollerCage::SetKnobProportion(double proportion)
{
    m_proportion = std::isnan(proportion) ? 1.0 : std::clamp(proportion, 0.0, 1.0);
    ApplyToSlider();
}

void NSScrollerCage::HandleScroll(int sliderValue)
{
    if (m_applying)
        return;
    m_value = static_cast<double>(sliderValue) / kSliderRange;
    // The value is stored first so that the client can read it from its callback. The call comes
    // last, and no member is touched after it.
    if (m_client)
        m_client->ScrollerDidScroll();
}

void NSScrollerCage::SetNeedsRedraw() { SetNeedsDisplay(true); }

void NSScrollerCage::SetScrollBarOverlaysContent(bool overlays)
{
    if (m_standardRenderingOnly == !overlays)
        return;
    m_standardRenderingOnly = !overlays;
    // Only the widened look is dropped at once; opacity and timers are put right by
    // CustomDrawUpdater at the next draw.
    if (!overlays)
        m_mouseOverAppearance = false;
    SetNeedsRedraw();
}

void NSScrollerCage::UpdateThumbVisibility()
{
    if (m_value != m_prevDoubleValue || m_proportion != m_prevKnobProportion || m_mouseOver)
        SetNeedsRedraw();
}

void NSScrollerCage::CancelFade()
{
    m_fadeDueAt = -1;
    m_fadeTimer = false;
    m_fadeSteps = 0;
}

// Chooses between three cases at each draw: the standard look, which holds the knob opaque without
// timers; nothing new, which leaves a running fade alone or tidies up after a finished one; and a
// change or a hovering mouse, which shows the knob fully and schedules the fade afresh.
void NSScrollerCage::CustomDrawUpdater()
{
    if (m_standardRenderingOnly) {
        m_prevDoubleValue = m_value;
        m_prevKnobProportion = m_proportion;
        m_alpha = 1.0f;
        CancelFade();
        ApplyMouseTransparency();
        UpdateTimer();
        return;
    }
    if (m_value == m_prevDoubleValue && m_proportion == m_prevKnobProportion && !m_mouseOver) {
        if (m_alpha > 0)
            return; // a fade may be running
        // The fade has ended: the bar is gone until something changes.
        m_alpha = 0;
        m_mouseOverAppearance = false;
        // Back to zero, so that the next hover widens the knob from the start.
        m_effectiveWidth = 0;
        CancelFade();
        m_widthTimer = false;
        RemoveTrackingAreas();
        ApplyMouseTransparency();
        UpdateTimer();
        return;
    }
    // Tested before the opacity is raised below, as this is the only sign that the bar had faded
    // and stopped tracking.
    if (m_alpha <= 0)
        UpdateTrackingAreas(); // the bar reappears and tracks the mouse again
    m_prevDoubleValue = m_value;
    m_prevKnobProportion = m_proportion;
    // Also what keeps a hovered knob visible: the fade does begin after a second, but its first
    // step asks for a draw, which arrives here and restores full opacity before painting.
    m_alpha = 1.0f;
    CancelFade();
    // Each change moves the deadline: draws at 0 and 600 ms start the fade at 1600 ms, not at
    // 1000.
    m_fadeDueAt = CageClock::GetMilliseconds() + kFadeDelay;
    ApplyMouseTransparency();
    UpdateTimer();
}

void NSScrollerCage::BeginFadingOut()
{
    if (m_fadeTimer)
        return;
    m_fadeTimer = true;
    m_fadeStartedAt = CageClock::GetMilliseconds();
    m_fadeSteps = 0;
    UpdateTimer();
}

void NSScrollerCage::PerformFadeStep()
{
    // Counted in whole steps, so the tenth step reaches exactly 0.
    ++m_fadeSteps;
    // Worked out from the step count rather than by repeated subtraction, which would gather
    // rounding errors: after four steps it is (10 - 4) / 10 = 0.6.
    m_alpha = static_cast<float>(kFadeStepCount - std::min(m_fadeSteps, kFadeStepCount)) / kFadeStepCount;
    // The tenth step lets clicks through at once, without waiting for the next draw.
    ApplyMouseTransparency();
    SetNeedsRedraw();
}

void NSScrollerCage::PerformWidthStep()
{
    ++m_widthSteps;
    m_effectiveWidth = static_cast<float>(m_widthSteps) / kWidthStepCount;
    if (m_widthSteps >= kWidthStepCount) {
        m_effectiveWidth = 1;
        m_widthTimer = false;
    }
    SetNeedsRedraw();
}

void NSScrollerCage::HandleMouseEntered()
{
    // Noted in the standard look too, although only the overlay look acts on it.
    m_mouseOver = true;
    if (m_standardRenderingOnly)
        return;
    m_mouseOverAppearance = true;
    SetNeedsRedraw();
    if (!m_widthTimer) {
        m_widthTimer = true;
        m_widthStartedAt = CageClock::GetMilliseconds();
        // Steps already taken are credited by moving the start back: three steps would put it 60
        // ms into the past, so that the fourth falls due 20 ms from now.
        m_widthSteps = static_cast<int32_t>(std::lround(m_effectiveWidth * kWidthStepCount));
        m_widthStartedAt -= m_widthSteps * kWidthStepInterval;
        // At full width, 1 * 5 = 5 steps, there is nothing left to widen.
        if (m_widthSteps >= kWidthStepCount)
            m_widthTimer = false;
        UpdateTimer();
    }
}

void NSScrollerCage::MouseExited()
{
    // The widened look stays until the bar fades.
    m_mouseOver = false;
    // The draw this asks for finds nothing new and does not renew the deadline, so the fade
    // scheduled by the last hovering draw goes ahead.
    SetNeedsRedraw();
}

void NSScrollerCage::UpdateTrackingAreas()
{
    // Clears the hover first, then finds it again from the pointer's position. A bar that appears
    // or moves under a resting mouse is thus treated as entered without waiting for an enter
    // event.
    RemoveTrackingAreas();
    m_trackingArea = true;
    NSScrollerCageWidget* bar = Bar(this);
    if (bar->isVisible() && bar->isActiveWindow() && bar->rect().contains(bar->mapFromGlobal(QCursor::pos())))
        HandleMouseEntered();
}

void NSScrollerCage::RemoveTrackingAreas()
{
    m_trackingArea = false;
    m_mouseOver = false;
}

void NSScrollerCage::RunTimers()
{
    const int64_t now = CageClock::GetMilliseconds();
    if (m_fadeDueAt >= 0 && now >= m_fadeDueAt) {
        // Cleared before the fade begins, so one deadline starts one fade.
        m_fadeDueAt = -1;
        BeginFadingOut();
    }
    if (m_fadeTimer) {
        // The fade timer runs until a draw finds the knob gone.
        const int64_t due = (now - m_fadeStartedAt) / kFadeStepInterval;
        // Catches up after a late tick: 80 ms into the fade, 80 / 25 = 3 steps are due, and those
        // not yet taken run now. A fade begun just above has none due.
        while (m_fadeTimer && m_fadeSteps < due && m_fadeSteps < kFadeStepCount)
            PerformFadeStep();
    }
    if (m_widthTimer) {
        const int64_t due = (now - m_widthStartedAt) / kWidthStepInterval;
        // Needs no upper bound of its own, since PerformWidthStep clears m_widthTimer at the fifth
        // step.
        while (m_widthTimer && m_widthSteps < due)
            PerformWidthStep();
    }
    UpdateTimer();
}

void NSScrollerCage::UpdateTimer()
{
    NSScrollerCageWidget* bar = Bar(this);
    // After its tenth step a fade stays flagged until a draw ends it, but there is nothing left to
    // count, so polling stops. The timer is started only when idle because a restart would begin
    // its interval again.
    const bool needed = m_fadeDueAt >= 0 || (m_fadeTimer && m_fadeSteps < kFadeStepCount) || m_widthTimer;
    if (needed && !bar->m_timer.isActive())
        bar->m_timer.start();
    else if (!needed && bar->m_timer.isActive())
        bar->m_timer.stop();
}

void NSScrollerCage::ApplyMouseTransparency()
{
    // Qt keeps the answer as a widget attribute, so this has to run after every change of m_alpha
    // or m_client.
    Bar(this)->setAttribute(Qt::WA_TransparentForMouseEvents, !TakesClicks());
}

bool NSScrollerCage::TakesClicks() const { return m_client && m_alpha > 0; }

CageFrame NSScrollerCage::GetKnobRect() const
{
    // Reads the widening as it stands and does not advance the look, unlike a draw.
    QRect rect = Bar(this)->KnobRect();
    return CageFrame(rect.x(), rect.y(), rect.width(), rect.height());
}

// --- The style -------------------------------------------------------------------------------------

int32_t NSScrollerCage::PreferredScrollerStyle()
{
    QStyle* style = ApplicationStyle();
    return style && style->styleHint(QStyle::SH_ScrollBar_Transient) ? 1 : 0;
}

int32_t NSScrollerCage::ScrollerWidth()
{
    QStyle* style = ApplicationStyle();
    // The 15 is used only while there is no application to ask.
    return style ? style->pixelMetric(QStyle::PM_ScrollBarExtent) : 15;
}

void NSScrollerCage::AddStyleChangeObserver(const void* key, std::function<void()> observer)
{
    if (!qApp)
        return;
    if (!s_styleWatcher)
        s_styleWatcher = new StyleWatcher();
    s_styleWatcher->m_observers[key] = std::move(observer);
}

void NSScrollerCage::RemoveStyleChangeObserver(const void* key)
{
    if (!s_styleWatcher)
        return;
    s_styleWatcher->m_observers.erase(key);
    if (s_styleWatcher->m_observers.empty()) {
        delete s_styleWatcher;
        s_styleWatcher = nullptr;
    }
}

bool NSScrollerCage::HasStyleChangeObserver(const void* key) { return s_styleWatcher && s_styleWatcher->m_observers.count(key); }

// --- Tests -----------------------------------------------------------------------------------------

void NSScrollerCage::PaintForTesting()
{
    NSScrollerCageWidget* bar = Bar(this);
    QImage target(bar->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
    // Rendering runs paintEvent, so this advances the overlay state just as a draw on screen does.
    bar->render(&target);
}

void NSScrollerCage::RunTimersForTesting() { RunTimers(); }

void NSScrollerCage::MouseEnteredForTesting()
{
    // Keeps the tracking rule but leaves out the active-window test of enterEvent.
    if (m_trackingArea)
        HandleMouseEntered();
}

void NSScrollerCage::MouseExitedForTesting()
{
    if (m_trackingArea)
        MouseExited();
}

void NSScrollerCage::DragKnobToEndForTesting()
{
    // Goes through valueChanged with m_applying off, so the client hears of it. A slider already
    // at its maximum changes nothing and tells nobody.
    Bar(this)->triggerAction(QAbstractSlider::SliderToMaximum);
}

void NSScrollerCage::SetApplicationStyleForTesting(int32_t overlay, int32_t width)
{
    if (!qApp)
        return;
    // Taken only once, before a test style is installed. Later calls build on this name, so
    // proxies do not pile up on each other.
    if (s_originalStyleName.isEmpty())
        s_originalStyleName = QApplication::style()->name();
    if (overlay < 0 && width < 0) {
        QApplication::setStyle(QStyleFactory::create(s_originalStyleName));
        return;
    }
    QApplication::setStyle(new ScrollerTestStyle(QStyleFactory::create(s_originalStyleName), overlay, width));
}
