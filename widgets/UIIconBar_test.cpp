// The icon bar: which icon a point hits, the dark overlay of the pressed icon while the pointer is on
// it, and the posted click that needs the press and the release on the same icon.
#include "widgets/UIIconBar.h"

#include "concurrency/CXMainTickForTesting.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/CageGraf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns each call into a word and the box's left edge, such as "red 26". The overlay and the
// placeholder both arrive through PaintBox and are told apart by colour alone, so these constants
// must match those in UIIconBar::Draw.
class RecordingGraf : public CageGraf {
public:
    void PaintBox(const Box2i& box, const CXColor& color) override
    {
        const bool overlay = color == CXColor(0.25f, 0.25f, 0.25f, 0.5f);
        const bool placeholder = color == CXColor(1.0f, 0.5f, 0.5f, 1.0f);
        m_ops.push_back(std::string(overlay ? "dark " : placeholder ? "red " : "other ") + std::to_string(box.left));
    }
    void DrawBitmap(UIBitmap&, const Box2i& box, const CXColor&) override
    {
        m_ops.push_back("bitmap " + std::to_string(box.left));
    }
    std::vector<std::string> m_ops;
};

// Stands in for the bar's owner: it journals the name of each message that reaches it and counts
// the focus requests that a press makes.
class Parent : public UIElement {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        m_journal.push_back(message.GetMessage().GetCString());
        return CXResultCode::OK;
    }
    void SetKeyboardFocus() override { ++m_focusRequests; }
    std::vector<std::string> m_journal;
    int m_focusRequests = 0;
};

class IconBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        // The explicit length 4 is needed because the literal contains zero bytes, and a plain C
        // string would end at the first one. The 16 * 16 * 4 = 1024 bytes after it are the pixels.
        std::string raw("\x00\x10\x00\x10", 4);
        raw += std::string(16 * 16 * 4, '\x7f');
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "icon.raw", raw));
        m_parent = new Parent();
        m_bar = new UIIconBar();
        m_bar->SetBounds(0, 0, 200, 20, UIElement::kAlignNear, UIElement::kAlignNear);
        m_parent->AddChild(m_bar);
        m_bar->AddIcon(m_folder.FilePath("icon.raw"), CXString("first"));
        // No such file is written, so the middle icon has no picture. The tests use it for the red
        // square at 20 + 6 = 26 and for a click without a picture.
        m_bar->AddIcon(m_folder.FilePath("missing.raw"), CXString("second"));
        m_bar->AddIcon(m_folder.FilePath("icon.raw"), CXString("third"));
    }
    void TearDown() override
    {
        // Only the parent is killed here; the bar was handed to it as a child. The tick afterwards
        // keeps messages left over from one test out of the next.
        m_parent->Kill();
        CXMainTickForTesting::Tick();
    }
    // The height is fixed at 10, as the bar looks at x alone.
    void Track(int x, UICCTrackingEventKind kind) { m_bar->Track(Vector2i(x, 10), KeyboardModifiers(), kind); }
    // Runs one tick to deliver what was posted, then empties the journal by the swap, so a second
    // call returns only newer messages.
    std::vector<std::string> Delivered()
    {
        CXMainTickForTesting::Tick();
        std::vector<std::string> journal;
        journal.swap(m_parent->m_journal);
        return journal;
    }
    std::vector<std::string> Draw()
    {
        RecordingGraf graf;
        m_bar->Draw(&graf);
        return graf.m_ops;
    }

    OrvaneTestFolder m_folder;
    Parent* m_parent = nullptr;
    UIIconBar* m_bar = nullptr;
};

struct HitRow {
    const char* name;
    int x;
    int index;
};

class IconBarHitTest : public IconBarTest, public ::testing::WithParamInterface<HitRow> {};

TEST_P(IconBarHitTest, OnlyXDecides)
{
    EXPECT_EQ(m_bar->GetIconIndexAt(GetParam().x), GetParam().index);
}

// The rows sit on both sides of each change, for three icons. At -16 the offset is -20 and is
// refused, while -15 gives -19, which truncates to 0. At 63 the result is 59 / 20 = 2, and at 64
// it is 60 / 20 = 3, which equals the icon count and becomes -1.
INSTANTIATE_TEST_SUITE_P(
    Positions, IconBarHitTest,
    ::testing::Values(HitRow{"FarLeft", -16, -1}, HitRow{"JustInsideTheTruncation", -15, 0}, HitRow{"LeftEdge", 0, 0},
                      HitRow{"BeforeTheFirstPicture", 2, 0}, HitRow{"OnTheFirst", 6, 0},
                      HitRow{"GapAfterTheFirst", 23, 0}, HitRow{"StartOfTheSecond", 24, 1},
                      HitRow{"OnTheSecond", 30, 1}, HitRow{"LastPointOfTheThird", 63, 2}, HitRow{"PastTheLast", 64, -1},
                      HitRow{"Further", 66, -1}),
    [](const ::testing::TestParamInfo<HitRow>& info) { return std::string(info.param.name); });

TEST_F(IconBarTest, ClickOnAnIconPostsItsNameAtTheNextTick)
{
    // (30 - 4) / 20 = 1, the icon whose file is missing.
    Track(30, kTrackPress);
    EXPECT_EQ(m_parent->m_focusRequests, 1) << "the parent takes the focus on a press";
    Track(30, kTrackRelease);
    // Checked before any tick: the release has posted the message but must not have delivered it.
    EXPECT_TRUE(m_parent->m_journal.empty());
    EXPECT_EQ(Delivered(), std::vector<std::string>{"second"}) << "a missing picture still posts its name";
    Track(66, kTrackPress);
    Track(66, kTrackRelease);
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(m_bar->GetPressedIcon(), -1);
}

TEST_F(IconBarTest, DraggingAwayAndBackPostsOnceAndAnotherIconPostsNothing)
{
    Track(10, kTrackPress);
    EXPECT_EQ(Draw(), (std::vector<std::string>{"bitmap 6", "dark 6", "red 26", "bitmap 46"}));
    Track(30, kTrackDrag);
    EXPECT_EQ(Draw(), (std::vector<std::string>{"bitmap 6", "red 26", "bitmap 46"})) << "the overlay follows the pointer";
    // 96 / 20 = 4 lies past the three icons, so the hovered index becomes -1 while the pressed one
    // stays 0. Coming back to 12 makes them equal again, and the overlay returns.
    Track(100, kTrackDrag);
    Track(12, kTrackDrag);
    EXPECT_EQ(Draw()[1], "dark 6");
    Track(12, kTrackRelease);
    EXPECT_EQ(Delivered(), std::vector<std::string>{"first"});

    Track(10, kTrackPress);
    Track(30, kTrackDrag);
    Track(30, kTrackRelease);
    EXPECT_TRUE(Delivered().empty());
    EXPECT_EQ(Draw().size(), 3u) << "no overlay at rest";
}

TEST_F(IconBarTest, CancelAndClearEndThePress)
{
    Track(10, kTrackPress);
    Track(10, kTrackCancel);
    // The cancel has already set the pressed index to -1, so this late release finds no press to
    // complete.
    Track(10, kTrackRelease);
    EXPECT_TRUE(Delivered().empty());

    Track(50, kTrackPress);
    m_bar->Clear();
    EXPECT_EQ(m_bar->GetPressedIcon(), 2) << "Clear leaves the press alone";
    Track(50, kTrackRelease);
    EXPECT_TRUE(Delivered().empty()) << "the icon is gone, so nothing is posted and nothing is read past the row";
}

TEST_F(IconBarTest, TheMouseRegionCoversTheIcons)
{
    // The right edge is 4 + 20 * 3 = 64, the first x that the hit test refuses, and the height is
    // the bar's own 20.
    EXPECT_EQ(m_bar->GetControlRegion(UICustomControlBase::kRegionMouse).GetBounds(), Box2i(4, 0, 64, 20));
    EXPECT_FALSE(m_bar->GetControlRegion(UICustomControlBase::kRegionSecond));
    m_bar->Clear();
    EXPECT_FALSE(m_bar->GetControlRegion(UICustomControlBase::kRegionMouse)) << "zero width when empty";
}

} // namespace
