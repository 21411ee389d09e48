// The lock button: clicks ask the owner through a posted message, the state follows SetLocked only,
// and the picture of the state is stretched over the control.
#include "widgets/UILockButton.h"

#include "concurrency/CXMainTickForTesting.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "platform/qt/CageTestApplication.h"
#include "system/CXDataFilePath.h"
#include "ui/CageGraf.h"
#include "ui/UIBitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A bottom-up 24-bit BMP of the given size, every pixel grey.
std::string Bmp(int width, int height)
{
    // Rows are padded to a multiple of 4 bytes: 2 pixels take 6 and fill 8, 3 take 9 and fill 12.
    const int row = (width * 3 + 3) & ~3;
    const int pixels = row * height;
    std::string out;
    // BMP fields are little-endian, so bytes are written low first whatever the machine's own
    // order.
    auto u16 = [&out](int v) { out += char(v & 0xFF); out += char((v >> 8) & 0xFF); };
    auto u32 = [&u16](int v) { u16(v & 0xFFFF); u16((v >> 16) & 0xFFFF); };
    out += "BM";
    // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
    // pixels; the 2 by 2 file is 54 + 16 = 70 bytes long.
    u32(54 + pixels);
    u32(0);
    u32(54);
    u32(40);
    u32(width);
    u32(height);
    u16(1);
    u16(24);
    u32(0);
    u32(pixels);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    out += std::string(static_cast<size_t>(pixels), '\x80');
    return out;
}

// Records drawing calls as strings in call order, so that a test can compare them; nothing is
// painted.
class RecordingGraf : public CageGraf {
public:
    void PaintBox(const Box2i& box, const CXColor&) override { m_ops.push_back("box " + Text(box)); }
    void DrawBitmap(UIBitmap& bitmap, const Box2i& box, const CXColor& color) override
    {
        unsigned w = 0, h = 0;
        // The bitmap's own size tells the two pictures apart, as SetUp makes one 2x2 and the other
        // 3x1.
        bitmap.GetSize(w, h);
        EXPECT_EQ(color, CXColor(1.0f, 1.0f, 1.0f, 1.0f));
        m_ops.push_back("bitmap " + std::to_string(w) + "x" + std::to_string(h) + " " + Text(box));
    }
    static std::string Text(const Box2i& b)
    {
        return std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
               std::to_string(b.bottom);
    }
    std::vector<std::string> m_ops;
};

// Plays the owner: it journals what reaches it and answers OK without calling SetLocked, so a
// click that changed the state by itself would show up in the test.
class Parent : public UIElement {
public:
    CXResultCode Message(const CXMessage& message) override
    {
        m_journal.push_back(message.GetMessage().GetCString());
        EXPECT_EQ(message.GetSource(), m_expectedSource);
        return CXResultCode::OK;
    }
    std::vector<std::string> m_journal;
    CXMessageTarget* m_expectedSource = nullptr;
};

// Counts repaint requests instead of passing them to the base class.
class CountingLock : public UILockButton {
public:
    void Invalidate() override { ++m_invalidations; }
    int m_invalidations = 0;
};

class LockButtonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        ASSERT_EQ(mkdir((m_folder / "data").c_str(), 0700), 0);
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/locked-icon.bmp", Bmp(2, 2)));
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "data/unlocked-icon.bmp", Bmp(3, 1)));
        SetDataFileStartupDirectoryForTesting(m_folder.FilePath());
        // The bitmap cache outlives a test, so it is emptied once the new directory is set;
        // otherwise a button could get pictures loaded from an earlier folder.
        UIBitmap::UnloadUIBitmaps();
    }
    void TearDown() override
    {
        if (m_parent)
            m_parent->Kill();
        // Ticks after the Kill and before the directory is reset, so that work queued for the tick
        // runs out within this test.
        CXMainTickForTesting::Tick();
        SetDataFileStartupDirectoryForTesting(CXFilePath());
        UIBitmap::UnloadUIBitmaps();
    }
    CountingLock* Make()
    {
        m_parent = new Parent();
        auto* button = new CountingLock();
        button->SetBounds(0, 0, 40, 30, UIElement::kAlignNear, UIElement::kAlignNear);
        m_parent->AddChild(button);
        m_parent->m_expectedSource = button;
        return button;
    }
    std::vector<std::string> Delivered()
    {
        CXMainTickForTesting::Tick();
        std::vector<std::string> journal;
        // Swapping empties the parent's journal, so each call returns only what arrived since the
        // last one.
        journal.swap(m_parent->m_journal);
        return journal;
    }
    std::vector<std::string> Draw(UILockButton* button)
    {
        RecordingGraf graf;
        button->Draw(&graf);
        return graf.m_ops;
    }

    OrvaneTestFolder m_folder;
    Parent* m_parent = nullptr;
};

TEST_F(LockButtonTest, AReleaseInsidePostsOneToggleAndLeavesTheStateToTheOwner)
{
    CountingLock* button = Make();
    button->Track(Vector2i(5, 5), KeyboardModifiers(), kTrackPress);
    button->Track(Vector2i(6, 6), KeyboardModifiers(), kTrackDrag);
    // (39, 29) is the last point inside a control of 40 by 30.
    button->Track(Vector2i(39, 29), KeyboardModifiers(), kTrackRelease);
    EXPECT_TRUE(m_parent->m_journal.empty()) << "posted for the next tick, not sent during tracking";
    EXPECT_EQ(Delivered(), std::vector<std::string>{"UILockButton::toggle"});
    EXPECT_TRUE(button->IsLocked());
    EXPECT_EQ(button->m_invalidations, 0);
}

TEST_F(LockButtonTest, ReleasesOutsideAndOtherKindsPostNothing)
{
    CountingLock* button = Make();
    // Each point breaks exactly one of the four comparisons in Track; 40 and 30 are already
    // outside.
    const Vector2i outside[] = {Vector2i(40, 5), Vector2i(5, 30), Vector2i(-1, 5), Vector2i(5, -1)};
    for (const Vector2i& point : outside) {
        button->Track(Vector2i(5, 5), KeyboardModifiers(), kTrackPress);
        button->Track(point, KeyboardModifiers(), kTrackRelease);
    }
    for (UICCTrackingEventKind kind : {kTrackPress, kTrackPressRepeated, kTrackDrag, kTrackHeld, kTrackCancel, kTrackMove})
        button->Track(Vector2i(5, 5), KeyboardModifiers(), kind);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(LockButtonTest, SetLockedRedrawsOnlyOnAChangeAndPicksThePictureOfTheState)
{
    CountingLock* button = Make();
    // The base class draws first, so the picture is the last operation.
    EXPECT_EQ(Draw(button).back(), "bitmap 2x2 0,0,40,30") << "the locked picture, stretched to the control";
    button->SetLocked(true);
    EXPECT_EQ(button->m_invalidations, 0);
    button->SetLocked(false);
    EXPECT_EQ(button->m_invalidations, 1);
    EXPECT_FALSE(button->IsLocked());
    EXPECT_EQ(Draw(button).back(), "bitmap 3x1 0,0,40,30");
    button->SetLocked(false);
    EXPECT_EQ(button->m_invalidations, 1);
}

TEST_F(LockButtonTest, AMissingPictureDrawsOnlyTheBase)
{
    ASSERT_EQ(unlink((m_folder / "data/unlocked-icon.bmp").c_str()), 0);
    // Emptying the cache again must precede Make, since the button looks up its pictures when
    // constructed.
    UIBitmap::UnloadUIBitmaps();
    CountingLock* button = Make();
    button->SetLocked(false);
    // rfind with position 0 can match only at the start, so npos means that the operation is not a
    // bitmap.
    for (const std::string& op : Draw(button))
        EXPECT_EQ(op.rfind("bitmap", 0), std::string::npos) << op;
}

} // namespace
