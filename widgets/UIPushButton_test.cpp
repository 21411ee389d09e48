/*
 * Drives the push button through its native view with injected clicks, keys and paints, and counts
 * the messages the fixture's journal records. m_answers scripts the reply to a message, and posted
 * messages arrive only when a test runs a main-thread tick. Row layout is tested with a parent
 * that lays its buttons out again whenever VirtualSizeChanged is called, once for each label in a
 * list. The last test leaves the control aside and checks the arithmetic that places an image and
 * a title.
 */
#include "widgets/UIPushButton.h"

#include "platform/qt/CXPlatformImage.h"
#include "platform/qt/CageContext.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/NSButtonCage.h"
#include "ui/CXMessageNativeEvent.h"
#include "widgets/NativeWidgetTestFixture.h"

#include <algorithm>
#include <cctype>
#include <string>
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
        // Clearing the journal makes the counts below belong to this row's single press.
        m_journal.clear();
        m_answers["preclick"] = row.answer;
        button->GetNativeButton()->ClickWithMouseForTesting();
        // The question is asked once for each press, whether or not the answer lets it through.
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
            // A plain CXMessage of the same name would make this cast null and leave carried
            // false, so the message type is tested as well as its name.
            auto* native = dynamic_cast<const CXMessageNativeEvent*>(&message);
            carried = native && native->GetSource() == button && native->GetNSEvent() &&
                      native->GetNSEvent()->GetKind() == CageEvent::kMouseDown;
        }
        // NotImplemented lets the press go on, which the click counted below depends on.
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
    // Sixteen by sixteen pixels of four bytes each, hence the row length of 16 * 4 = 64 bytes
    // passed below.
    std::vector<uint32_t> pixels(16 * 16, 0xFF0000FFu);
    CXAutoReference<CXImage> image = CXImage::FromNewPlatformImage(
        CXPlatformImage::CreateFromPixels(pixels.data(), 16, 16, 16 * 4, CagePixelLayout::kRGBA));
    ASSERT_TRUE(image);
    button->SetButtonImage(image);
    // SetButtonImage only marks the view; the native title changes when the paint runs
    // PrepareNativeDraw.
    button->GetNativeButton()->PaintForTesting();
    EXPECT_EQ(button->GetNativeButton()->GetTitle(), CXString());
    button->SetButtonImage(CXAutoReference<CXImage>());
    // With the image gone, this paint finds the native title empty, sees that it differs from the
    // control's and puts it back.
    button->GetNativeButton()->PaintForTesting();
    EXPECT_EQ(button->GetNativeButton()->GetTitle(), CXString("Install"));
}

TEST_F(UIPushButtonTest, SimulateClickArrivesAtTheNextTick)
{
    UIPushButton* button = Add(new UIPushButton());
    button->SimulateClick();
    // The click is only posted so far, so the caller sees no effect before the tick.
    EXPECT_EQ(Count("click"), 0);
    CXMainTickForTesting::Tick();
    EXPECT_EQ(Count("click"), 1);
    // "simulate-click" is handled by the button itself and never bubbles.
    EXPECT_EQ(Count("simulate-click"), 0);

    // Disabled between post and delivery: no click.
    button->SimulateClick();
    // The message was posted while the button was enabled, so it is still delivered; the check in
    // Message stops the click.
    button->SetEnabled(false);
    CXMainTickForTesting::Tick();
    EXPECT_EQ(Count("click"), 1);
    // Called directly because a posted delivery does not hand its answer back to the test.
    EXPECT_EQ(button->Message(CXMessage("simulate-click", button)), CXResultCode::WrongState);

    // Hidden or disabled buttons post nothing at all.
    button->SetEnabled(true);
    button->SetVisibility(false);
    button->SimulateClick();
    // Shown again before the tick, so a posted message would have clicked. The unchanged count
    // proves that SimulateClick itself declined, not the check at delivery.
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
        // Ends the button while its own PerformClick is still on the call stack, which exercises
        // the rule that Message reads no member afterwards.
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
    // With no view yet, the mode is only stored; the key works below because CreateCarbonViewRef
    // replays it.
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
    // Plain mode sends an empty key, so the Escape of the cancel mode does not linger.
    EXPECT_EQ(native->GetKeyEquivalent(), CXString());
    EXPECT_FALSE(native->TypeKeyEquivalentForTesting("\x1b"));

    // A disabled default button does not click from its key.
    before->SetPushButtonMode(UIPushButton::kModeDefault);
    before->SetEnabled(false);
    // A disabled button still takes its key, hence true, but the click count stays at 2.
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
    // Both this style and the rounded one answer bezel 1, so the border is what distinguishes
    // them.
    EXPECT_FALSE(borderless->GetNativeButton()->IsBordered());
    EXPECT_EQ(plain->GetNativeButton()->GetBezelStyle(), 1);
    EXPECT_TRUE(plain->GetNativeButton()->IsBordered());
    int width = 0, height = 0;
    plain->GetMinimumSize(width, height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 24);
}

TEST_F(UIPushButtonTest, TheOnlyButtonOfAMessageAnswersEscapeToo)
{
    UIPushButton* ok = Add(new UIPushButton());
    ok->SetPushButtonMode(UIPushButton::kModeDefault);
    NSButtonCage* native = ok->GetNativeButton();
    EXPECT_FALSE(native->TypeKeyEquivalentForTesting("\x1b"));
    ok->SetAlsoCancels(true);
    EXPECT_TRUE(native->TypeKeyEquivalentForTesting("\x1b"));
    EXPECT_TRUE(native->TypeKeyEquivalentForTesting("\r"));
    // Two accepted keys give two clicks; the Escape refused before SetAlsoCancels added none.
    EXPECT_EQ(Count("click"), 2);
    ok->SetAlsoCancels(false);
    EXPECT_FALSE(native->TypeKeyEquivalentForTesting("\x1b"));
    // Turning the extra Escape off leaves the mode's own key alone, as the two are stored and sent
    // separately.
    EXPECT_TRUE(native->TypeKeyEquivalentForTesting("\r"));
    EXPECT_EQ(Count("click"), 3);
}

// A parent that lays its buttons out as one row from its right edge, as the wizard's pages do.
class ButtonRowParent : public TestPlainControl {
public:
    void VirtualSizeChanged() override
    {
        UIElement::VirtualSizeChanged();
        // Counted before the check for both buttons, so m_layouts counts calls, including those
        // that place nothing.
        ++m_layouts;
        // Waits until both slots are filled. At a width of 400 the row starts from 400 - 24 = 376,
        // the right edge the tests expect.
        if (m_right && m_left)
            UIPushButton::LayOutRow({{100, {m_right}}, {100, {m_left}}}, GetVirtualWidth() - 24, 236, 260, 20);
    }
    UIPushButton* m_right = nullptr;
    UIPushButton* m_left = nullptr;
    int m_layouts = 0;
};

// Labels of the demo's buttons in English and German, the long ones among them.
const char* const kButtonLabels[] = {
    "Continue", "Install", "Go Back", "Cancel", "Quit", "Try Again", "Other Folder...", "Agree", "Decline",
    "Weiter", "Installieren", "Zurück", "Abbrechen", "Beenden", "Erneut versuchen", "Anderer Ordner...",
    "Zustimmen", "Ablehnen", "Nicht konfiguriert", "Einen anderen Ordner wählen...",
};

class UIPushButtonRowTest : public NativeWidgetTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UIPushButtonRowTest, EveryButtonOfARowShowsItsWholeLabel)
{
    auto* row = new ButtonRowParent();
    row->SetBounds(0, 0, 400, 280, UIElement::kAlignNear, UIElement::kAlignNear);
    m_parent->AddChild(row);
    row->Init();
    for (UIPushButton** slot : {&row->m_right, &row->m_left}) {
        *slot = new UIPushButton();
        row->AddChild(*slot);
        (*slot)->Init();
    }
    // Both buttons have been through Init by now. Without a native view GetFittingWidth would be
    // 0, and a place would get only its minimum width.
    const CXString label(GetParam());
    // A title set before the first layout, and one that changes afterwards, on either place.
    row->m_right->SetTitle(label);
    row->m_left->SetTitle("OK");
    // A button that LayOutRow has not placed yet never asks for a layout itself, so the first one
    // is requested here.
    row->VirtualSizeChanged();
    // The left button now belongs to a row, so a label wider than it makes SetTitle call the
    // parent's VirtualSizeChanged; the test does not ask for the layout again.
    row->m_left->SetTitle(label);

    for (UIPushButton* button : {row->m_right, row->m_left}) {
        const int text = button->GetNativeButton()->GetTitleWidthForTesting(label);
        SCOPED_TRACE(std::string(GetParam()) + ", title width " + std::to_string(text));
        // Room for the text and six points either side (the bezel, and the focus ring four points in),
        // never below the minimum.
        EXPECT_GE(button->GetWidth(), text + 12);
        EXPECT_GE(button->GetWidth(), 100);
        // Each place holds one button and has a minimum of 100, so the width is exactly the larger
        // of the two, with nothing added.
        EXPECT_EQ(button->GetWidth(), std::max(100, button->GetFittingWidth()));
    }
    // The row still reads from the right edge, its places 20 points apart and never overlapping.
    EXPECT_EQ(row->m_right->GetBox().right, 376);
    // Holds however wide the right button became, since the second place starts from what the
    // first one left over.
    EXPECT_EQ(row->m_left->GetBox().right, row->m_right->GetBox().left - 20);
    EXPECT_EQ(row->m_left->GetBox().top, 236);
    EXPECT_EQ(row->m_left->GetBox().bottom, 260);
}

INSTANTIATE_TEST_SUITE_P(DemoLabels, UIPushButtonRowTest, ::testing::ValuesIn(kButtonLabels),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             // GoogleTest wants parameter names that are unique and free of spaces
                             // and punctuation. Other characters are dropped and the index is
                             // added: "Go Back", at index 2, becomes GoBack2. The cast to unsigned
                             // char is needed because isalnum is undefined for negative values,
                             // which the UTF-8 bytes of the umlauts can be.
                             for (const char* c = info.param; *c; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name + std::to_string(info.index);
                         });

TEST_F(UIPushButtonTest, ShortLabelsKeepTheMinimumWidthAndATitleThatFitsLaysNothingOut)
{
    auto* row = new ButtonRowParent();
    row->SetBounds(0, 0, 400, 280, UIElement::kAlignNear, UIElement::kAlignNear);
    m_parent->AddChild(row);
    row->Init();
    row->m_right = new UIPushButton();
    row->AddChild(row->m_right);
    row->m_right->Init();
    row->m_left = new UIPushButton();
    row->AddChild(row->m_left);
    row->m_left->Init();
    row->m_right->SetTitle("OK");
    row->m_left->SetTitle("Go");
    row->VirtualSizeChanged();
    // 376 - 100 = 276 is the left edge of the right button; 276 - 20 = 256 is where the left
    // button ends, and 256 - 100 = 156 is where it starts.
    EXPECT_EQ(row->m_right->GetBox(), Box2i(276, 236, 376, 260));
    EXPECT_EQ(row->m_left->GetBox(), Box2i(156, 236, 256, 260));
    const int layouts = row->m_layouts;
    // Still fits into 100 points, so SetTitle does not call the parent and the count stays.
    row->m_right->SetTitle("Yes");
    EXPECT_EQ(row->m_layouts, layouts);
}

TEST(NSButtonCageOverlay, ImageAndTitleStackCentred)
{
    // Image above the title with 4 points between them, the block centred vertically.
    NSButtonCage::OverlayLayout both = NSButtonCage::ComputeOverlayLayout(100, 50, 40, 14, 16, 16);
    EXPECT_EQ(both.image, CageFrame(42, 8, 16, 16));  // top = trunc((50 - 34) / 2)
    // The block is 16 + 4 + 14 = 34 high, so the title's top is 8 + 16 + 4 = 28. Each part is
    // centred on its own: 50 - 8 = 42 for the image, 50 - 20 = 30 for the title.
    EXPECT_EQ(both.title, CageFrame(30, 28, 40, 14));
    // An image alone: no gap.
    NSButtonCage::OverlayLayout alone = NSButtonCage::ComputeOverlayLayout(100, 50, 0, 0, 16, 16);
    // Without a title the image alone is centred: (50 - 16) / 2 = 17, where a counted gap would
    // give 15.
    EXPECT_EQ(alone.image, CageFrame(42, 17, 16, 16));
    // Odd sizes truncate the top toward zero and floor the left edges.
    NSButtonCage::OverlayLayout odd = NSButtonCage::ComputeOverlayLayout(33, 21, 10.5, 13, 7, 3);
    // The block is 3 + 4 + 13 = 20 high in 21, which leaves half a point above it.
    EXPECT_EQ(odd.image.y, 0);  // trunc((21 - 20) / 2)
    EXPECT_EQ(odd.image.x, 13);  // floor(16.5 - 3.5)
    EXPECT_EQ(odd.title.x, 11);  // floor(16.5 - 5.25)
}

} // namespace
