/*
 * Counts nested captures and lets only the outermost pair touch the cursor: the first capture
 * hides and parks it, the last release shows it again. Platforms other than xcb just count and
 * tell the observer.
 */
#include "platform/qt/CageMouseCapture.h"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

namespace {

int32_t s_depth = 0;
// Whether this capture hid the cursor (and so its release must show it again).
bool s_hidden = false;

std::function<void(bool)>& Observer()
{
    static std::function<void(bool)> observer;
    return observer;
}

bool CanMoveThePointer()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace

void CageMouseCapture::Capture()
{
    ++s_depth;
    // Told before the early return, so nested captures are reported too.
    if (Observer())
        Observer()(true);
    if (s_depth != 1 || !CanMoveThePointer())
        return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    s_hidden = true;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen, screen->geometry().topLeft());
}

void CageMouseCapture::Release()
{
    // A release without a capture is ignored, unreported, and the depth never goes negative.
    if (s_depth == 0)
        return;
    --s_depth;
    if (Observer())
        Observer()(false);
    if (s_depth == 0 && s_hidden) {
        QGuiApplication::restoreOverrideCursor();
        s_hidden = false;
    }
}

int32_t CageMouseCapture::GetCaptureDepth() { return s_depth; }

void CageMouseCapture::SetObserverForTesting(std::function<void(bool)> observer) { Observer() = std::move(observer); }
