/*
 * Frames a content view with a box painted in one of three ways: by Qt's own group box, as a
 * sunken line, or as a stroked rectangle. The setters for type, border and title store their value
 * and call Apply, which copies the state to the widget and schedules a repaint. Painting works
 * from those copies, so a field changed without Apply would not show. The mouse handling is
 * separate: the box ignores the events it gets, and Qt passes them on to the parent widget.
 */
#include "platform/qt/NSViewUIDivider.h"

#include "platform/qt/CageFont.h"
#include "platform/qt/CageView_qt.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionFrame>

#include <algorithm>
#include <cmath>

namespace {

// The group box draws itself for the primary type; the other types are drawn here.
class DividerBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

    int32_t m_type = NSViewUIDivider::kBoxPrimary;
    double m_borderWidth = 1;
    double m_cornerRadius = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (m_type == NSViewUIDivider::kBoxPrimary) {
            QGroupBox::paintEvent(event);
            return;
        }
        QPainter painter(this);
        if (m_type == NSViewUIDivider::kBoxSeparator) {
            QStyleOptionFrame option;
            option.initFrom(this);
            // The direction follows the current shape at each paint: 200 by 5 gives a horizontal
            // line, 5 by 200 a vertical one, and a square counts as horizontal.
            option.frameShape = width() >= height() ? QFrame::HLine : QFrame::VLine;
            option.state |= QStyle::State_Sunken;
            option.lineWidth = 1;
            style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, this);
            return;
        }
        // Zero must leave before the pen is made: Qt draws a pen of width 0 as a one-pixel line,
        // not as nothing.
        if (m_borderWidth <= 0)
            return;
        QPen pen(palette().color(QPalette::Mid));
        pen.setWidthF(m_borderWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen straddles its path, so the path moves in by half the width to keep the whole
        // stroke inside the widget. With border 4 in a 100 by 50 box the rectangle is (2, 2, 96,
        // 46), and the stroke reaches exactly to the edges.
        double inset = m_borderWidth / 2;
        QRectF rect(inset, inset, width() - m_borderWidth, height() - m_borderWidth);
        if (m_cornerRadius > 0) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.drawRoundedRect(rect, m_cornerRadius, m_cornerRadius);
        } else {
            painter.drawRect(rect);
        }
    }
    // Presses on the box itself go on to the view beneath.
    void mousePressEvent(QMouseEvent* event) override { event->ignore(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->ignore(); }
    void mouseMoveEvent(QMouseEvent* event) override { event->ignore(); }
};

using DividerWidget = CageWidget<DividerBox>;

} // namespace

NSViewUIDivider::NSViewUIDivider(CageViewPrivate* priv) : CageView(priv) {}

NSViewUIDivider* NSViewUIDivider::Create(const CageFrame& frame)
{
    auto* widget = new DividerWidget(CageViewCreationParentWidget());
    widget->setFlat(false);
    auto* box = new NSViewUIDivider(new CageViewPrivate(widget, widget));
    box->SetFrame(frame);
    box->Apply();
    return box;
}

NSViewUIDivider::~NSViewUIDivider() = default;

void NSViewUIDivider::Apply()
{
    // The cast relies on Create having made the widget as a DividerWidget.
    auto* widget = static_cast<DividerWidget*>(CageViewGetWidget(this));
    widget->m_type = m_boxType;
    widget->m_borderWidth = m_borderWidth;
    widget->m_cornerRadius = m_cornerRadius;
    bool showTitle = m_boxType == kBoxPrimary && m_titlePosition != kNoTitle;
    // Only the widget's title is emptied; m_title keeps the text, so going back to a primary box
    // shows it again.
    widget->setTitle(showTitle ? QString::fromUtf8(m_title.GetCString()) : QString());
    widget->update();
}

void NSViewUIDivider::SetBoxType(BoxType type)
{
    m_boxType = type;
    Apply();
}

void NSViewUIDivider::SetTitlePosition(int32_t position)
{
    m_titlePosition = position;
    Apply();
}

void NSViewUIDivider::SetBorderWidth(double width)
{
    // Negative widths become 0, which the custom type paints as no border.
    m_borderWidth = std::max(0.0, width);
    Apply();
}

void NSViewUIDivider::SetCornerRadius(double radius)
{
    m_cornerRadius = std::max(0.0, radius);
    Apply();
}

void NSViewUIDivider::SetTitle(const CXString& title)
{
    m_title = title;
    Apply();
}

void NSViewUIDivider::SetTitleFont(const CageFont* font)
{
    // The box's own font is the title's; the content view has a font of its own.
    CageView::SetFont(font);
}

void NSViewUIDivider::SetContentView(CageView* view)
{
    if (m_contentView == view)
        return;
    // A view that has since moved to another superview is left alone, its mouse attribute
    // included.
    if (m_contentView && m_contentView->GetSuperview() == this) {
        CageViewGetWidget(m_contentView)->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        m_contentView->RemoveFromSuperview();
    }
    m_contentView = view;
    if (!view)
        return;
    // The divider never takes the mouse, and native children placed in the box beside the content view
    // must get their presses: Qt's hit test looks through the content view.
    CageViewGetWidget(view)->setAttribute(Qt::WA_TransparentForMouseEvents);
    AddSubview(view, kBelow, nullptr);
}

bool NSViewUIDivider::MouseDownCanMoveWindow() const
{
    if (!m_hintSource)
        return true;
    int32_t hint = m_hintSource();
    return hint == 3 || hint == 4;
}

bool NSViewUIDivider::IsContentLookedThroughForTesting() const
{
    return m_contentView && CageViewGetWidget(m_contentView)->testAttribute(Qt::WA_TransparentForMouseEvents);
}

CXString NSViewUIDivider::GetShownTitleForTesting() const
{
    // Read from the widget, not from m_title, so that a hidden title comes back empty.
    auto* widget = static_cast<DividerWidget*>(CageViewGetWidget(this));
    return CXString(widget->title().toUtf8().constData());
}
