// The wizard on screens that draw at a scale above 1, under a window manager (openbox): the window
// grows for the agreement, which is taller than the welcome page, and still lies inside the screen
// with its frame; the agreement lies inside the window, made shorter where the screen has no room
// for its whole height.
#include "app/tour/OrvaneDemoWizard.h"
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using namespace orvane_e2e;

namespace {

class OrvaneScaleE2E : public OrvaneDesktopTest {};

TEST_F(OrvaneScaleE2E, TheWindowGrownForTheAgreementStaysOnTheScreen)
{
    struct Case {
        const char* scale;
        int width, height;
    };
    // The driver's own 1280 x 800 screen leaves too little room at 1.5 and 2 for the window grown to
    // the agreement's full height: the agreement is made shorter there, inside its window.
    const Case cases[] = {{"1.5", 1920, 1080}, {"2", 2560, 1440}, {"1", 1280, 800}, {"1.5", 1280, 800}, {"2", 1280, 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("scale ") + c.scale + " on " + std::to_string(c.width) + " x " + std::to_string(c.height));
        ASSERT_TRUE(m_desktop->StartDisplay(c.width, c.height)) << m_desktop->Error();
        ASSERT_TRUE(m_desktop->StartWindowManager()) << m_desktop->Error();
        OrvaneDesktopApplicationFolder app;
        ASSERT_TRUE(m_desktop->MakeApplicationFolder(m_scratch, {}, app)) << m_desktop->Error();
        m_desktop->SetProgramScale(c.scale);
        ASSERT_TRUE(m_desktop->StartProgram(app, {"--target", m_target}, m_home)) << m_desktop->Error();
        OrvaneDesktopWindow window, sheet;
        ASSERT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, window)) << "no wizard window";
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->Key(window, "Return")) << m_desktop->Error(); // welcome: the agreement
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet)) << "no agreement sheet";
        ASSERT_TRUE(m_desktop->WaitUntilStill(kStillMs, kSettleMs));
        ASSERT_TRUE(m_desktop->WaitForWindow(kDemoWindowTitle, kWindowMs, window));
        EXPECT_GT(window.frameTop, 0) << "no frame from the window manager";
        EXPECT_GE(window.x - window.frameLeft, 0);
        EXPECT_GE(window.y - window.frameTop, 0) << "the title bar is above the screen";
        EXPECT_LE(window.x + window.width + window.frameRight, c.width);
        EXPECT_LE(window.y + window.height + window.frameBottom, c.height)
            << "the window's bottom lies below the screen's";
        ASSERT_TRUE(m_desktop->WaitForWindow(std::string(), kWindowMs, sheet));
        EXPECT_GE(sheet.y, window.y);
        EXPECT_LE(sheet.y + sheet.height, window.y + window.height) << "the agreement hangs below its window";
        EXPECT_LE(sheet.x + sheet.width, window.x + window.width);
        (void)m_desktop->KillProgram(SIGKILL);
    }
}

} // namespace
