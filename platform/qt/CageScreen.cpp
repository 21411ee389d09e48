/*
 * Answers screen queries from a process-wide test list while one is set, else from Qt's screens,
 * read afresh on each call.
 */
#include "platform/qt/CageScreen.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <memory>

namespace {

std::unique_ptr<std::vector<CageScreen>>& TestScreens()
{
    // Never deleted, so the holder stays valid during static destruction.
    static auto* s_screens = new std::unique_ptr<std::vector<CageScreen>>();
    return *s_screens;
}

// Built from width and height because QRect::right() is left + width - 1, one short of an
// exclusive edge.
Box2i BoxOfRect(const QRect& r) { return Box2i::FromPositionSize(r.x(), r.y(), r.width(), r.height()); }

} // namespace

std::vector<CageScreen> CageScreen::GetScreens()
{
    // Tests the pointer, not the contents: an empty test list still counts as set, and
    // GetScreenIndexForPoint then answers -1.
    if (TestScreens())
        return *TestScreens();
    std::vector<CageScreen> screens;
    // The cast also gives null for a plain QCoreApplication, which has no screens.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.push_back({BoxOfRect(primary->geometry()), BoxOfRect(primary->availableGeometry())});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            screens.push_back({BoxOfRect(screen->geometry()), BoxOfRect(screen->availableGeometry())});
    return screens;
}

int CageScreen::GetScreenIndexForPoint(const Vector2i& point)
{
    std::vector<CageScreen> screens = GetScreens();
    if (screens.empty())
        return -1;
    for (size_t i = 0; i < screens.size(); ++i)
        if (screens[i].frame.Contains(point))
            return static_cast<int>(i);
    return 0;
}

void CageScreen::SetScreensForTesting(const std::vector<CageScreen>& screens)
{
    TestScreens() = std::make_unique<std::vector<CageScreen>>(screens);
}

void CageScreen::ResetScreensForTesting() { TestScreens().reset(); }
