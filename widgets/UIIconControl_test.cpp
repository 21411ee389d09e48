// The icon control: pictures from files, bitmaps and images, the placeholder, and its posted press,
// drag and click messages.
#include "widgets/UIIconControl.h"

#include "concurrency/CXMainTickForTesting.h"
#include "concurrency/CXSafePointer.h"
#include "patch/OrvaneTaskTestSupport.h"
#include "platform/qt/CageTestApplication.h"
#include "ui/CXBitmap.h"
#include "ui/CXMessageNativeEvent.h"
#include "ui/CageGraf.h"
#include "ui/UIBitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One recorded drawing call. DrawPattern is given no colour, so its entry holds a default one that
// says nothing about the drawing.
struct Drawn {
    std::string kind;
    Box2i box;
    CXColor color;
};

// Keeps the calls in order. Tests of a shown picture look at the last entry, since the base
// class's Draw runs before the picture is drawn.
class RecordingGraf : public CageGraf {
public:
    void PaintBox(const Box2i& box, const CXColor& color) override { m_ops.push_back({"box", box, color}); }
    void DrawBitmap(UIBitmap&, const Box2i& box, const CXColor& color) override { m_ops.push_back({"bitmap", box, color}); }
    void DrawImage(const CXAutoReference<CXImage>&, const Box2i& box, const CXColor& color) override
    {
        m_ops.push_back({"image", box, color});
    }
    void DrawPattern(const CXAutoReference<CXImage>&, const Box2i& box) override { m_ops.push_back({"pattern", box, CXColor()}); }
    void PushClipRegion(const CageRegion&, const Vector2i&) override {}
    void PopClipRegion() override {}

    std::vector<Drawn> m_ops;
};

// Records the messages that bubble up from the icon.
class Parent : public UIElement {
public:
    // Writes a native event as "name anchor>mouse", for example "click 10,10>5,5", with both
    // points in the coordinates of the element that the message names. Any other message is
    // journalled by its name alone.
    CXResultCode Message(const CXMessage& message) override
    {
        std::string entry = message.GetMessage().GetCString();
        if (const auto* native = dynamic_cast<const CXMessageNativeEvent*>(&message)) {
            const Vector2i anchor = native->GetAnchorPositionInUIElement(native->GetUIElement());
            const Vector2i mouse = native->GetMousePositionInUIElement(native->GetUIElement());
            entry += " " + std::to_string(anchor.x) + "," + std::to_string(anchor.y) + ">" + std::to_string(mouse.x) +
                     "," + std::to_string(mouse.y);
        }
        m_journal.push_back(entry);
        return CXResultCode::OK;
    }
    std::vector<std::string> m_journal;
};

// Counts redraw requests through the virtual Invalidate, so a test can tell a change that redraws
// from one that does nothing. The call still goes on to the control.
class CountingIcon : public UIIconControl {
public:
    void Invalidate() override
    {
        ++m_invalidations;
        UIIconControl::Invalidate();
    }
    int m_invalidations = 0;
};

const CXColor kPlaceholder(0.8f, 0.4f, 0.4f, 1.0f);

class IconTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CageEnsureGuiApplicationForTesting());
        CXMainTickForTesting::EnsureStarted();
        m_parent = new Parent();
        m_icon = new CountingIcon();
        m_icon->SetBounds(0, 0, 40, 30, UIElement::kAlignNear, UIElement::kAlignNear);
        m_parent->AddChild(m_icon);
        m_parent->SetSize(100, 100);
        // A 2 x 2 raw picture: 16-bit big-endian width and height, then four bytes a pixel.
        std::string raw("\x00\x02\x00\x02", 4);
        // 2 x 2 pixels at four bytes each make 16.
        raw += std::string(16, '\x7f');
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "good.raw", raw));
        // The same bytes under another extension: the content would load as "raw", so a failure
        // here comes from the extension and not from the data.
        ASSERT_TRUE(OrvaneTestWriteFile(m_folder / "good.png", raw));
    }
    void TearDown() override
    {
        // Killing the parent is enough for an icon that is still its child. The tick then clears
        // what the test left posted, before the next test starts.
        m_parent->Kill();
        CXMainTickForTesting::Tick();
    }
    std::vector<Drawn> Draw()
    {
        RecordingGraf graf;
        m_icon->Draw(&graf);
        return graf.m_ops;
    }
    void Track(int x, int y, UICCTrackingEventKind kind) { m_icon->Track(Vector2i(x, y), KeyboardModifiers(), kind); }
    // Takes the journal away after one tick, so each call reports only what has arrived since the
    // last one.
    std::vector<std::string> Delivered()
    {
        CXMainTickForTesting::Tick();
        std::vector<std::string> journal;
        journal.swap(m_parent->m_journal);
        return journal;
    }

    OrvaneTestFolder m_folder;
    Parent* m_parent = nullptr;
    CountingIcon* m_icon = nullptr;
};

TEST_F(IconTest, ABadFileDrawsThePlaceholderOverTheWholeBox)
{
    // Two ways to fail: the first file cannot be opened, the second opens but is not decoded.
    for (const char* name : {"missing.bmp", "good.png"}) {
        m_icon->SetIcon(CXFilePath((m_folder / name).c_str()));
        const std::vector<Drawn> ops = Draw();
        // Exactly one call, because the base class's Draw is skipped when there is no picture.
        ASSERT_EQ(ops.size(), 1u) << name;
        EXPECT_EQ(ops[0].kind, "box");
        EXPECT_EQ(ops[0].box, Box2i(0, 0, 40, 30));
        EXPECT_EQ(ops[0].color, kPlaceholder);
        EXPECT_EQ(m_icon->GetIconBitmap(), nullptr);
    }
}

TEST_F(IconTest, ALoadedFileDrawsScaledAndIsReplacedByTheNextLoad)
{
    m_icon->SetIcon(CXFilePath((m_folder / "good.raw").c_str()));
    ASSERT_NE(m_icon->GetIconBitmap(), nullptr);
    EXPECT_TRUE(m_icon->OwnsIconBitmap());
    unsigned width, height;
    m_icon->GetSize(width, height);
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, 2u);
    std::vector<Drawn> ops = Draw();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back().kind, "bitmap");
    EXPECT_EQ(ops.back().box, Box2i(0, 0, 40, 30));

    // The safe pointer reads null once its bitmap is destroyed, which shows that the control held
    // the last reference and gave it up on the second load.
    CXSafePointer<UIBitmap> first(m_icon->GetIconBitmap());
    m_icon->SetIcon(CXFilePath((m_folder / "good.raw").c_str()));
    EXPECT_EQ(first.Get(), nullptr) << "the first owned bitmap is gone";
    CXSafePointer<UIBitmap> second(m_icon->GetIconBitmap());
    // A null bitmap from the caller also releases the owned one, and the control falls back to the
    // placeholder.
    m_icon->SetIconBitmap(nullptr);
    EXPECT_EQ(second.Get(), nullptr);
    EXPECT_EQ(Draw()[0].color, kPlaceholder);
}

TEST_F(IconTest, ACallersBitmapStaysTheCallers)
{
    auto* bitmap = new UIBitmap();
    CXSafePointer<UIBitmap> watched(bitmap);
    m_icon->SetIconBitmap(bitmap);
    EXPECT_FALSE(m_icon->OwnsIconBitmap());
    m_icon->SetIcon(CXFilePath("/nonexistent.bmp"));
    // The load fails, yet the caller's bitmap survives: the control drops its pointer without
    // touching the reference. The test still holds that reference and gives it up itself below.
    EXPECT_EQ(watched.Get(), bitmap);
    bitmap->RemoveReference();
}

TEST_F(IconTest, ImagesTileOrScaleByTheRenderMode)
{
    CXBitmap source;
    source.SetMode(1);
    ASSERT_EQ(source.Create(3, 2), CXResultCode::OK);
    CXAutoReference<CXImage> image = CXImage::FromCXBitmap(source);
    ASSERT_TRUE(image);
    m_icon->SetIconImage(image);
    EXPECT_EQ(m_icon->GetIconImage(), image);
    EXPECT_EQ(Draw().back().kind, "image");
    // Compared with a starting count because SetUp and SetIconImage have already caused redraws of
    // their own.
    const int before = m_icon->m_invalidations;
    m_icon->SetRenderMode(UIIconControl::kRenderModeTiled);
    EXPECT_EQ(m_icon->m_invalidations, before + 1);
    m_icon->SetRenderMode(UIIconControl::kRenderModeTiled);
    EXPECT_EQ(m_icon->m_invalidations, before + 1) << "the same mode redraws nothing";
    EXPECT_EQ(Draw().back().kind, "pattern");
    // The mode is still tiled here, so the "bitmap" entry below shows that the mode has no effect
    // on bitmaps.
    m_icon->SetIcon(CXFilePath((m_folder / "good.raw").c_str()));
    EXPECT_FALSE(m_icon->GetIconImage()) << "a bitmap replaces the image";
    EXPECT_EQ(Draw().back().kind, "bitmap") << "bitmaps scale in either mode";
}

// One drag, given as its offset from a press at 10,10, and whether it should be reported.
struct DragRow {
    const char* name;
    int dx;
    int dy;
    bool drags;
};

class IconDragTest : public IconTest, public ::testing::WithParamInterface<DragRow> {};

TEST_P(IconDragTest, DragsCountFromNinePointsByTheEstimate)
{
    Track(10, 10, kTrackPress);
    Track(10 + GetParam().dx, 10 + GetParam().dy, kTrackDrag);
    // The press is reported in every row, so a short drag leaves just this entry.
    std::vector<std::string> expected = {"UIIconControl::mousedown 10,10>10,10"};
    if (GetParam().drags)
        expected.push_back("UIIconControl::drag 10,10>" + std::to_string(10 + GetParam().dx) + "," +
                           std::to_string(10 + GetParam().dy));
    EXPECT_EQ(Delivered(), expected);
}

// The rows mark where the estimate passes 8. Straight moves change between 8 and 9 points, in
// either direction. Diagonals show that it is not the true length: 7,7 is about 9.9 points long
// and is not reported, while 8,6, which is 10 long, is.
INSTANTIATE_TEST_SUITE_P(Distances, IconDragTest,
                         ::testing::Values(DragRow{"NineAcross", 9, 0, true}, DragRow{"EightAcross", 8, 0, false},
                                           DragRow{"EightBySix", 8, 6, true}, DragRow{"EightByThree", 8, 3, false},
                                           DragRow{"SevenBySeven", 7, 7, false}, DragRow{"SixBySix", -6, -6, false},
                                           DragRow{"NineUp", 0, -9, true}),
                         [](const ::testing::TestParamInfo<DragRow>& info) { return std::string(info.param.name); });

TEST_F(IconTest, MessagesArriveAtTheNextTickAndEveryDragBeyondReports)
{
    Track(10, 10, kTrackPress);
    // 18 - 10 = 8 is not above the threshold, so this drag is missing from the expected list. The
    // next two, at 9 and 10 points, are each reported.
    Track(18, 10, kTrackDrag);
    Track(19, 10, kTrackDrag);
    Track(20, 10, kTrackDrag);
    EXPECT_TRUE(m_parent->m_journal.empty()) << "nothing during tracking";
    // Inside the box, so the click is sent although drags came first, and its anchor is still the
    // press point.
    Track(5, 5, kTrackRelease);
    EXPECT_EQ(Delivered(), std::vector<std::string>({"UIIconControl::mousedown 10,10>10,10",
                                                     "UIIconControl::drag 10,10>19,10",
                                                     "UIIconControl::drag 10,10>20,10", "click 10,10>5,5"}));
}

TEST_F(IconTest, AReleaseOutsideSendsNoClick)
{
    Track(10, 10, kTrackPress);
    // The box is 40 x 30, so x = 40 and y = -1 are the first points outside on their sides, and
    // 39,29 is the last one inside. The list then holds three presses, the repeated one included,
    // and a single click.
    Track(40, 10, kTrackRelease); // x = width
    Track(10, 10, kTrackPress);
    Track(10, -1, kTrackRelease);
    Track(10, 10, kTrackPressRepeated);
    Track(39, 29, kTrackRelease);
    EXPECT_EQ(Delivered(), std::vector<std::string>({"UIIconControl::mousedown 10,10>10,10",
                                                     "UIIconControl::mousedown 10,10>10,10",
                                                     "UIIconControl::mousedown 10,10>10,10", "click 10,10>39,29"}));
}

TEST_F(IconTest, AControlThatDiesBeforeTheTickSendsNothing)
{
    Track(10, 10, kTrackPress);
    Track(10, 10, kTrackRelease);
    // Both messages are already posted by now. They are addressed to the icon, so its death before
    // the tick has to keep them from reaching the parent.
    m_icon->Kill();
    m_icon = nullptr;
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(IconTest, TheWholeBoxTakesTheMouse)
{
    // 40 x 30 is the size given in SetUp, and no picture is set, so the region does not depend on
    // one.
    EXPECT_EQ(m_icon->GetControlRegion(UICustomControlBase::kRegionMouse).GetBounds(), Box2i(0, 0, 40, 30));
}

} // namespace
