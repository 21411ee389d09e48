#include "widgets/UIPushButton.h"

#include "platform/qt/CXPlatformImage.h"
#include "platform/qt/CageContext.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/NSButtonCage.h"
#include "ui/CXMessageNativeEvent.h"
#include "widgets/NativeWidgetTestFixture.h"

#include <vector>

namespace {

using UIPushButtonTest = NativeWidgetTest;

TEST_F(UIPushButtonTest, PreclickAnswersDecideWhetherAPressClicks)
{
    UIPushButton* button = Add(new UIPushButton());
    struct Row {
        const char* name;
        int32_t answer;
        bool clicks;
    };
    const Row rows[] = {
        {"not handled", CXResultCode::NotImplemented, true},
        {"ok", CXResultCode::OK, true},
        {"wrong state", CXResultCode::WrongState, false},
        {"cancelled", CXResultCode::Cancelled, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_journal.clear();
        m_answers["preclick"] = row.answer;
        button->GetNativeButton()->ClickWithMouseForTesting();
        EXPECT_EQ(Count("preclick"), 1);
        EXPECT_EQ(Count("click"), row.clicks ? 1 : 0);
        EXPECT_FALSE(button->GetNativeButton()->GetPrivate() == nullptr);
    }
}

TEST_F(UIPushButtonTest, PreclickCarriesThePress)
{
    UIPushButton* button = Add(new UIPushButton());
    bool carried = false;
    m_parent->AddMessageHandler([&](const CXMessage& message) {
        if (message.GetMessage() == "preclick") {
            auto* native = dynamic_cast<const CXMessageNativeEvent*>(&message);
            carried = native && native->GetSource() == button && native->GetNSEvent() &&
                      native->GetNSEvent()->GetKind() == CageEvent::kMouseDown;
        }
        return CXResultCode(CXResultCode::NotImplemented);
    });
    button->GetNativeButton()->ClickWithMouseForTesting();
    EXPECT_TRUE(carried);
    EXPECT_EQ(Count("click"), 1);
}

TEST_F(UIPushButtonTest, AnImageEmptiesTheNativeTitle)
{
    UIPushButton* button = Add(new UIPushButton(), 10, 10, 110, 60);
    button->SetTitle("Install");
    std::vector<uint32_t> pixels(16 * 16, 0xFF0000FFu);
    CXAutoReference<CXImage> image = CXImage::FromNewPlatformImage(
        CXPlatformImage::CreateFromPixels(pixels.data(), 16, 16, 16 * 4, CagePixelLayout::kRGBA));
    ASSERT_TRUE(image);
    button->SetButtonImage(image);
    button->GetNativeButton()->PaintForTesting();
    EXPECT_EQ(button->GetNativeButton()->GetTitle(), CXString());
    button->SetButtonImage(CXAutoReference<CXImage>());
    button->GetNativeButton()->PaintForTesting();
    EXPECT_EQ(button->GetNativeButton()->GetTitle(), CXString("Install"));
}

TEST_F(UIPushButtonTest, SimulateClickArrivesAtTheNextTick)
{
    UIPushButton* button = Add(new UIPushButton());
    button->SimulateClick();
    EXPECT_EQ(Count("click"), 0);
    CXMainTickForTesting::Tick();
    EXPECT_EQ(Count("click"), 1);
    // "simulate-click" is handled by the button itself and never bubbles.
    EXPECT_EQ(Count("simulate-click"), 0);

    // Disabled between post and delivery: no click.
    button->SimulateClick();
    button->SetEnabled(false);
    CXMainTickForTesting::Tick();
    EXPECT_EQ(Count("click"), 1);
    EXPECT_EQ(button->Message(CXMessage("simulate-click", button)), CXResultCode::WrongState);

    // Hidden or disabled buttons post nothing at all.
    button->SetEnabled(true);
    button->SetVisibility(false);
    button->SimulateClick();
    button->SetVisibility(true);
    CXMainTickForTesting::Tick();
    EXPECT_EQ(Count("click"), 1);

    // From another source the message is an ordinary one and bubbles.
    EXPECT_EQ(button->Message(CXMessage("simulate-click", m_parent)), CXResultCode::NotImplemented);
    EXPECT_EQ(Count("simulate-click"), 1);
}

TEST_F(UIPushButtonTest, AButtonEndedByItsOwnClickGoesQuietly)
{
    UIPushButton* button = Add(new UIPushButton());
    m_parent->AddMessageHandler([](const CXMessage& message) {
        if (message.GetMessage() == "click")
            static_cast<UIElement*>(message.GetSource())->Kill();
        return CXResultCode(CXResultCode::NotImplemented);
    });
    button->SimulateClick();
    CXMainTickForTesting::Tick();
    EXPECT_EQ(m_parent->CountChildren(), 0u);
}

TEST_F(UIPushButtonTest, KeyEquivalentsFollowTheMode)
{
    auto* before = new UIPushButton();
    before->SetPushButtonMode(UIPushButton::kModeDefault);  // set before the view exists
    Add(before);
    NSButtonCage* native = before->GetNativeButton();
    EXPECT_TRUE(native->TypeKeyEquivalentForTesting("\r"));
    EXPECT_EQ(Count("click"), 1);
    EXPECT_FALSE(native->TypeKeyEquivalentForTesting("\x1b"));

    before->SetPushButtonMode(UIPushButton::kModeCancel);
    EXPECT_FALSE(native->TypeKeyEquivalentForTesting("\r"));
    EXPECT_TRUE(native->TypeKeyEquivalentForTesting("\x1b"));
    EXPECT_EQ(Count("click"), 2);

    before->SetPushButtonMode(UIPushButton::kModePlain);
    EXPECT_EQ(native->GetKeyEquivalent(), CXString());
    EXPECT_FALSE(native->TypeKeyEquivalentForTesting("\x1b"));

    // A disabled default button does not click from its key.
    before->SetPushButtonMode(UIPushButton::kModeDefault);
    before->SetEnabled(false);
    EXPECT_TRUE(native->TypeKeyEquivalentForTesting("\r"));
    EXPECT_EQ(Count("click"), 2);
}

TEST_F(UIPushButtonTest, TitleReachesTheNativeButtonAtItsNextDraw)
{
    UIPushButton* button = Add(new UIPushButton());
    button->SetTitle("Next");
    EXPECT_EQ(button->GetNativeButton()->GetTitle(), CXString());
    button->GetNativeButton()->PaintForTesting();
    EXPECT_EQ(button->GetNativeButton()->GetTitle(), CXString("Next"));
}

TEST_F(UIPushButtonTest, StylesChooseTheBezel)
{
    UIPushButton* help = Add(new UIPushButton(UIPushButton::kStyleHelp));
    UIPushButton* square = Add(new UIPushButton(UIPushButton::kStyleSquare));
    UIPushButton* borderless = Add(new UIPushButton(UIPushButton::kStyleBorderless));
    UIPushButton* plain = Add(new UIPushButton(UIPushButton::kStyleRounded));
    EXPECT_EQ(help->GetNativeButton()->GetBezelStyle(), 9);
    EXPECT_EQ(square->GetNativeButton()->GetBezelStyle(), 2);
    EXPECT_EQ(borderless->GetNativeButton()->GetBezelStyle(), 1);
    EXPECT_FALSE(borderless->GetNativeButton()->IsBordered());
    EXPECT_EQ(plain->GetNativeButton()->GetBezelStyle(), 1);
    EXPECT_TRUE(plain->GetNativeButton()->IsBordered());
    int width = 0, height = 0;
    plain->GetMinimumSize(width, height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 24);
}

TEST(NSButtonCageOverlay, ImageAndTitleStackCentred)
{
    // Image above the title with 4 points between them, the block centred vertically.
    NSButtonCage::OverlayLayout both = NSButtonCage::ComputeOverlayLayout(100, 50, 40, 14, 16, 16);
    EXPECT_EQ(both.image, CageFrame(42, 8, 16, 16));  // top = trunc((50 - 34) / 2)
    EXPECT_EQ(both.title, CageFrame(30, 28, 40, 14));
    // An image alone: no gap.
    NSButtonCage::OverlayLayout alone = NSButtonCage::ComputeOverlayLayout(100, 50, 0, 0, 16, 16);
    EXPECT_EQ(alone.image, CageFrame(42, 17, 16, 16));
    // Odd sizes truncate the top toward zero and floor the left edges.
    NSButtonCage::OverlayLayout odd = NSButtonCage::ComputeOverlayLayout(33, 21, 10.5, 13, 7, 3);
    EXPECT_EQ(odd.image.y, 0);  // trunc((21 - 20) / 2)
    EXPECT_EQ(odd.image.x, 13);  // floor(16.5 - 3.5)
    EXPECT_EQ(odd.title.x, 11);  // floor(16.5 - 5.25)
}

} // namespace
