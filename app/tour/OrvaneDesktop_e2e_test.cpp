// The desktop driver's pictures, of a window that paints itself all the time: each picture is one whole
// frame. A picture read while the display draws shows part of the old frame and part of the new one;
// on a page whose text changes, that is text drawn over text.
#include "app/tour/OrvaneDesktop.h"
#include "app/tour/OrvaneE2ETestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <string>

using namespace orvane_e2e;

namespace {

constexpr int kWindowMs = 20000;

// The colours of a PNG picture's pixels (packed 0xRRGGBB); empty when it cannot be read. A picture of
// one grey level comes back from pngtopnm as a grey map (P5), others as colour (P6).
std::set<unsigned> ColoursOfPicture(const std::string& png)
{
    std::set<unsigned> colours;
    FILE* pipe = popen(("pngtopnm '" + png + "'").c_str(), "r");
    if (!pipe)
        return colours;
    char magic[3] = {};
    int width = 0, height = 0, maximum = 0;
    if (fscanf(pipe, "%2s %d %d %d", magic, &width, &height, &maximum) == 4 && maximum == 255 &&
        fgetc(pipe) != EOF) {
        const bool grey = std::string(magic) == "P5";
        if (grey || std::string(magic) == "P6") {
            for (long i = 0; i < static_cast<long>(width) * height; ++i) {
                const int r = fgetc(pipe);
                const int g = grey ? r : fgetc(pipe);
                const int b = grey ? r : fgetc(pipe);
                if (b == EOF)
                    break;
                colours.insert(static_cast<unsigned>(r << 16 | g << 8 | b));
            }
        }
    }
    pclose(pipe);
    return colours;
}

class OrvaneDesktopPictures : public OrvaneDesktopTest {};

TEST_F(OrvaneDesktopPictures, AWindowThatPaintsAllTheTimeIsPicturedOneWholeFrameAtATime)
{
    const OrvaneDesktopApplicationFolder flicker{m_scratch, ORVANE_FLICKER_WINDOW_PATH, std::string()};
    ASSERT_TRUE(m_desktop->StartProgram(flicker, {}, m_home)) << m_desktop->Error();
    OrvaneDesktopWindow window;
    ASSERT_TRUE(m_desktop->WaitForWindow("flicker", kWindowMs, window)) << m_desktop->Error();
    int black = 0, white = 0;
    for (int n = 0; n < 40; ++n) {
        const std::string picture = m_scratch + "/look-" + std::to_string(n) + ".png";
        ASSERT_TRUE(m_desktop->Picture(&window, picture)) << m_desktop->Error();
        const std::set<unsigned> colours = ColoursOfPicture(picture);
        std::string named;
        for (unsigned colour : colours) {
            char text[16];
            snprintf(text, sizeof text, " %06x", colour);
            named += text;
        }
        ASSERT_EQ(colours.size(), 1u) << picture << " shows parts of two frames:" << named;
        (*colours.begin() == 0 ? black : white) += 1;
    }
    // The window went on painting between the pictures.
    EXPECT_GT(black, 0);
    EXPECT_GT(white, 0);
    (void)m_desktop->KillProgram(SIGKILL);
}

} // namespace
