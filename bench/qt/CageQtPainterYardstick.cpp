/*
 * Replays a workload of boxes, lines and texts into an offscreen QImage with plain QPainter calls.
 * SetWorkload converts the texts and must come before the first Draw, which reads everything else
 * straight from the caller's workload. Pixel then reads back what the last Draw left.
 */
#include "bench/qt/CageQtPainterYardstick.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

struct CageQtPainterYardstick::Impl {
    QImage image;
    QFont font;
    const CagePaintWorkload* workload = nullptr;
    std::vector<QString> texts;
};

namespace {

QColor ToQColor(const CXColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

} // namespace

CageQtPainterYardstick::CageQtPainterYardstick(int width, int height, const char* family, int pixelSize)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->image = QImage(width, height, QImage::Format_RGB32);
    m_impl->font = QFont(QString::fromUtf8(family));
    m_impl->font.setPixelSize(pixelSize);
}

CageQtPainterYardstick::~CageQtPainterYardstick() = default;

void CageQtPainterYardstick::SetWorkload(const CagePaintWorkload& workload)
{
    // Just the address is kept, so the workload must outlive every Draw that uses it.
    m_impl->workload = &workload;
    m_impl->texts.clear();
    for (const CagePaintWorkload::Text& text : workload.texts)
        m_impl->texts.push_back(QString::fromUtf8(text.utf8.data(), static_cast<qsizetype>(text.utf8.size())));
}

void CageQtPainterYardstick::Draw(bool withTexts)
{
    Impl& d = *m_impl;
    d.image.fill(Qt::white);
    QPainter painter(&d.image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const CagePaintWorkload::Box& box : d.workload->boxes)
        painter.fillRect(QRectF(box.box.left, box.box.top, box.box.Width(), box.box.Height()), ToQColor(box.color));
    for (const CagePaintWorkload::Line& line : d.workload->lines) {
        // The flat cap ends a line exactly at its end points; a square one would lengthen it by
        // half a pixel at both ends.
        painter.setPen(QPen(ToQColor(line.color), 1, Qt::SolidLine, Qt::FlatCap));
        // Whole coordinates are pixel corners. A vertical line at x = 3 is centred on 3.5 and
        // fills column 3 exactly; centred on 3.0 it would be smeared by antialiasing over columns
        // 2 and 3.
        painter.drawLine(QPointF(line.from.x + 0.5, line.from.y + 0.5), QPointF(line.to.x + 0.5, line.to.y + 0.5));
    }
    if (withTexts) {
        painter.setFont(d.font);
        for (size_t i = 0; i < d.texts.size(); ++i) {
            // Texts are paired by index with the converted strings, so the workload's list must
            // not change after SetWorkload.
            const CagePaintWorkload::Text& text = d.workload->texts[i];
            painter.setPen(ToQColor(text.color));
            painter.drawText(QPointF(text.x, text.y), d.texts[i]);
        }
    }
}

uint32_t CageQtPainterYardstick::Pixel(int x, int y) const
{
    // Masks off the alpha byte, which QImage reports as 255 for this format.
    return static_cast<uint32_t>(m_impl->image.pixel(x, y)) & 0xFFFFFF;
}
