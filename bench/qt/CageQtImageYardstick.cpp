/*
 * Holds one QImage that Load replaces from a file and the getters then read.
 */
#include "bench/qt/CageQtImageYardstick.h"

#include <QImage>
#include <QString>

struct CageQtImageYardstick::Impl {
    QImage image;
};

CageQtImageYardstick::CageQtImageYardstick() : m_impl(std::make_unique<Impl>()) {}
CageQtImageYardstick::~CageQtImageYardstick() = default;

bool CageQtImageYardstick::Load(const char* path, const char* format)
{
    // Lets go of the previous picture first, so that two are not held while the new one is
    // decoded.
    m_impl->image = QImage();
    return m_impl->image.load(QString::fromUtf8(path), format);
}

int CageQtImageYardstick::GetWidth() const { return m_impl->image.width(); }
int CageQtImageYardstick::GetHeight() const { return m_impl->image.height(); }
// The point must lie inside the loaded image.
uint32_t CageQtImageYardstick::GetPixel(int x, int y) const { return m_impl->image.pixel(x, y); }
