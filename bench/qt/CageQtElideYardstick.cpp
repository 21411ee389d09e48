/*
 * Decodes a batch of UTF-8 strings to QString once in SetTexts, so that each later ElideRight call
 * spends its time in QFontMetrics::elidedText, with metrics built from the font at construction.
 */
#include "bench/qt/CageQtElideYardstick.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>

struct CageQtElideYardstick::Impl {
    QFont font;
    QFontMetrics metrics;
    std::vector<QString> texts;
    explicit Impl(const QFont& f) : font(f), metrics(f) {}
};

namespace {

QFont MakeFont(const char* family, int pixelSize)
{
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

CageQtElideYardstick::CageQtElideYardstick(const char* family, int pixelSize)
    : m_impl(std::make_unique<Impl>(MakeFont(family, pixelSize)))
{
}

CageQtElideYardstick::~CageQtElideYardstick() = default;

void CageQtElideYardstick::SetTexts(const std::vector<std::string>& utf8Texts)
{
    m_impl->texts.clear();
    m_impl->texts.reserve(utf8Texts.size());
    for (const std::string& text : utf8Texts)
        m_impl->texts.push_back(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

long CageQtElideYardstick::ElideRight(size_t index, int width) const
{
    if (index >= m_impl->texts.size())
        return 0;
    // A text that fits comes back whole and answers its full length; a cut one counts its ellipsis
    // too, so the length also shows whether anything was removed.
    return static_cast<long>(m_impl->metrics.elidedText(m_impl->texts[index], Qt::ElideRight, width).size());
}
