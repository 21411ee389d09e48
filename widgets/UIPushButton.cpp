/*
 * Ties a push button control to its native button. Settings are kept in fields, and
 * CreateCarbonViewRef replays them into a new view and installs the links back: the click action,
 * the press filter and the draw callback. Title and image take a slower path: their setters mark
 * the view for redraw, and PrepareNativeDraw copies them in when it draws. SimulateClick posts a
 * message that comes back through Message, which performs the click. LayOutRow sizes buttons by
 * their titles, and SetTitle asks for a new layout when a title outgrows its button.
 */
#include "widgets/UIPushButton.h"

#include "concurrency/CXMessagePost.h"
#include "platform/qt/CageAccessible.h"
#include "foundation/CXTime.h"
#include "platform/qt/CageEvent.h"
#include "platform/qt/NSButtonCage.h"
#include "ui/CXMessageNativeEvent.h"

#include <algorithm>

namespace {

const CXString kSimulateClickStr("simulate-click");

} // namespace

UIPushButton::UIPushButton(PushButtonStyleEnum style) : m_style(style) {}

UIPushButton::~UIPushButton() = default;

NSButtonCage* UIPushButton::GetNativeButton() const { return static_cast<NSButtonCage*>(m_nativeNSView); }

// Gives a carriage return for default, the escape character for cancel and an empty string
// otherwise. SetPushButtonMode sends the empty string too, which takes away the key of an earlier
// mode.
CXString UIPushButton::KeyEquivalentForMode(uiPushButtonMode mode)
{
    switch (mode) {
    case kModeDefault:
        return CXString("\r");
    case kModeCancel:
        return CXString("\x1b");
    default:
        return CXString();
    }
}

CXResultCode UIPushButton::Message(const CXMessage& message)
{
    // The source has to be this button; the same name from another sender is passed on like any
    // other message.
    if (message.GetSource() == this && message.GetMessage() == kSimulateClickStr) {
        if (!IsEnabled() || !GetVisibility())
            return CXResultCode::WrongState;
        // Clicking runs the action and so "click", synchronously, and may end this button.
        if (NSButtonCage* button = GetNativeButton())
            button->PerformClick();
        // No member may be read once PerformClick has returned, so the answer is a constant.
        return CXResultCode::OK;
    }
    return UIElement::Message(message);
}

void UIPushButton::GetMinimumSize(int& width, int& height) const
{
    width = 32;
    height = 24;
}

void UIPushButton::GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const
{
    left = 8;
    top = 6;
    right = 8;
    bottom = 6;
}

void UIPushButton::SetTitle(const CXString& title)
{
    UIElement::SetTitle(title);
    if (NSButtonCage* button = GetNativeButton()) {
        button->MarkNeedsDisplay();
        // The title is drawn at the next paint; a screen reader reads it at once.
        CageAccessibleSetName(button, title);
    }
    // Only growth asks for a layout: a button 100 wide whose title needs 130 does, while a shorter
    // title keeps the width until the next layout. Without a view the fitting width is 0 and
    // nothing is asked.
    if (m_inRow && GetParent() && GetFittingWidth() > m_width)
        GetParent()->VirtualSizeChanged();
}

void UIPushButton::SetAccessibleDescription(const CXString& description)
{
    m_accessibleDescription = description;
    if (NSButtonCage* button = GetNativeButton())
        CageAccessibleSetDescription(button, description);
}

void UIPushButton::HoldReadersFocus(int64_t milliseconds)
{
    if (NSButtonCage* button = GetNativeButton())
        CageAccessibleHoldFocus(button, milliseconds);
}

bool UIPushButton::IsReadersFocusHeld() const
{
    NSButtonCage* button = GetNativeButton();
    return button && CageAccessibleIsFocusHeld(button);
}

int UIPushButton::GetFittingWidth() const
{
    NSButtonCage* button = GetNativeButton();
    // Measures the control's own title, since the native one lags until the next draw and is empty
    // while an image is shown.
    return button ? button->GetFittingWidth(GetTitle()) : 0;
}

void UIPushButton::LayOutRow(const std::vector<RowPlace>& places, int right, int top, int bottom, int gap,
                             BoundsAlignmentEnum alignment)
{
    // With right 376, gap 20 and two places of minimum 100 whose titles fit, the first place spans
    // 276 to 376; right then becomes 376 - 120 = 256 and the second spans 156 to 256. Null buttons
    // are skipped, but a place holding nothing else still takes its minimum width.
    for (const RowPlace& place : places) {
        int width = place.minimumWidth;
        for (UIPushButton* button : place.buttons)
            if (button)
                width = std::max(width, button->GetFittingWidth());
        for (UIPushButton* button : place.buttons) {
            if (!button)
                continue;
            button->m_inRow = true;
            button->SetBounds(right - width, top, right, bottom, alignment, alignment);
        }
        right -= width + gap;
    }
}

void UIPushButton::SetPushButtonMode(uiPushButtonMode mode)
{
    m_mode = mode;
    if (NSButtonCage* button = GetNativeButton())
        button->SetKeyEquivalent(KeyEquivalentForMode(mode));
}

void UIPushButton::SetAlsoCancels(bool also)
{
    m_alsoCancels = also;
    if (NSButtonCage* button = GetNativeButton())
        button->SetAlsoClickedByEscape(also);
}

void UIPushButton::SetButtonImage(CXAutoReference<CXImage> image)
{
    m_image = image;
    if (NSButtonCage* button = GetNativeButton())
        button->MarkNeedsDisplay();
}

void UIPushButton::SimulateClick()
{
    if (!IsEnabled() || !GetVisibility())
        return;
    // The message names this button as its source, which Message requires before it clicks.
    CXMessagePostTask::Get()->PostMessage(this, new CXMessage(kSimulateClickStr, this), CXMessagePost::Context(),
                                          CXTime::GetTimestamp());
}

void UIPushButton::PrepareNativeDraw()
{
    NSButtonCage* button = GetNativeButton();
    if (!button)
        return;
    // While an image is shown the native title stays empty: title and image are drawn together.
    CXString wanted = m_image ? CXString() : GetTitle();
    // This runs at every draw, so the native title is set only when it differs.
    if (!(button->GetTitle() == wanted))
        button->SetTitle(wanted);
    if (m_image)
        button->SetOverlayImage(m_image->GetNSImage(), GetTitle());
    else
        button->SetOverlayImage(nullptr, CXString());
}

void UIPushButton::CreateCarbonViewRef()
{
    NSButtonCage* button = NSButtonCage::Create(CageFrame(m_x, m_y, m_width, m_height));
    m_nativeNSView = button;
    button->SetTitle(CXString());
    // The native title gets its text only at the first draw; the accessible name is given now so
    // that it does not depend on one.
    CageAccessibleSetName(button, GetTitle());
    CageAccessibleSetDescription(button, m_accessibleDescription);
    button->SetAction(AddSelector(this, "click"));
    // The view asks through a safe pointer: it may outlive this control for a moment when the control
    // dies inside one of its callbacks.
    CXSafePointer<UIPushButton> self(this);
    button->SetPressFilter([self]() {
        UIPushButton* control = self.Get();
        if (!control)
            return false;
        CXMessageNativeEvent preclick("preclick", control, CageEvent::GetCurrentEvent());
        CXResultCode result = control->Message(preclick);
        // NotImplemented means that nobody objected, so the press goes ahead. The control is not
        // touched after Message, whose handlers may have ended it.
        return result == CXResultCode::OK || result == CXResultCode::NotImplemented;
    });
    button->SetWillDrawCallback([self]() {
        if (UIPushButton* control = self.Get())
            control->PrepareNativeDraw();
    });
    switch (m_style) {
    case kStyleHelp:
        button->SetBezelStyle(9);
        break;
    case kStyleSquare:
        button->SetBezelStyle(2);
        break;
    case kStyleBorderless:
        // Shares its bezel with the rounded style; only the border setting tells them apart.
        button->SetBezelStyle(1);
        button->SetBordered(false);
        break;
    default:
        button->SetBezelStyle(1);
        break;
    }
    // Mode and Escape setting may have been chosen before the view existed, so they are delivered
    // here.
    CXString key = KeyEquivalentForMode(m_mode);
    if (key.GetLength() > 0)
        button->SetKeyEquivalent(key);
    if (m_alsoCancels)
        button->SetAlsoClickedByEscape(true);
}
