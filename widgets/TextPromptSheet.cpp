#include "widgets/TextPromptSheet.h"

#include "concurrency/CXMessage.h"
#include "platform/qt/NSWindowCage.h"
#include "ui/CXMenu.h"
#include "ui/CXTextStyle.h"
#include "ui/CXUIWindow.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIPopupMenuButton.h"
#include "widgets/UIPushButton.h"
#include "widgets/UITextView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kSheetWidth = 450;
constexpr int kMargin = 24;
// A prompt taller than this may widen the sheet to kWideSheetWidth when that saves a third of it.
constexpr int kWideningThreshold = 100;
constexpr int kWideSheetWidth = 1000;
constexpr int kPromptCap = 700;
constexpr int kButtonGap = 11;
constexpr int kMinimumButtonWidth = 90;

} // namespace

TextPromptSheet::TextPromptSheet(CXMessageTarget* target)
    : UIWindowSheet(dynamic_cast<UIElement*>(target)), m_target(target)
{
    SetResizable(false);
    int left, top, right, bottom;
    GetRequestedBounds(left, top, right, bottom);
    SetBounds(left, top, left + kSheetWidth, top + m_height, kAlignNear, kAlignNear);
    if (GetParentElement())
        SetIsApplicationModal(true);
}

TextPromptSheet::~TextPromptSheet()
{
    m_completion = nullptr;
    m_target = nullptr;
}

UIPushButton* TextPromptSheet::GetButton(int index) const
{
    switch (index) {
    case 0:
        return m_firstButton;
    case 1:
        return m_secondButton;
    case 2:
        return m_thirdButton;
    default:
        return nullptr;
    }
}

// --- Life --------------------------------------------------------------------------------------------

void TextPromptSheet::Init()
{
    UIWindowSheet::Init();

    m_prompt = new UICageStaticText();
    m_prompt->SetText(CXString("<TextPromptSheet>"));
    m_prompt->SetWordWrapEnabled(true);
    m_prompt->Init();
    AddChild(m_prompt);

    m_textField = new UIEditTextControl();
    m_textField->SetVisibility(false);
    m_textField->Init();
    AddChild(m_textField);

    m_passwordField = new UIEditTextControl();
    m_passwordField->SetPasswordField(true);
    m_passwordField->SetVisibility(false);
    m_passwordField->Init();
    AddChild(m_passwordField);

    m_choicePopUp = new UIPopupMenuButton();
    m_choicePopUp->SetVisibility(false);
    m_choicePopUp->Init();
    AddChild(m_choicePopUp);

    m_textView = new UITextView();
    m_textView->SetVisibility(false);
    m_textView->Init();
    AddChild(m_textView);

    m_firstButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_firstButton->SetPushButtonMode(UIPushButton::kModeDefault);
    m_firstButton->SetTitle(CXString("OK"));
    m_firstButton->Init();
    AddChild(m_firstButton);

    m_secondButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_secondButton->SetPushButtonMode(UIPushButton::kModeCancel);
    m_secondButton->SetTitle(CXString("Cancel"));
    m_secondButton->Init();
    AddChild(m_secondButton);

    m_thirdButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_thirdButton->SetPushButtonMode(UIPushButton::kModePlain);
    m_thirdButton->SetVisibility(false);
    m_thirdButton->Init();
    AddChild(m_thirdButton);
}

void TextPromptSheet::Kill()
{
    UIElement* children[] = {m_prompt, m_textField, m_passwordField, m_choicePopUp,
                             m_textView, m_firstButton, m_secondButton, m_thirdButton};
    m_prompt = nullptr;
    m_textField = m_passwordField = nullptr;
    m_choicePopUp = nullptr;
    m_textView = nullptr;
    m_firstButton = m_secondButton = m_thirdButton = nullptr;
    for (UIElement* child : children)
        if (child)
            child->Kill();
    UIWindowSheet::Kill();
}

void TextPromptSheet::SetVisibility(bool visible)
{
    if (!visible) {
        UIWindowSheet::SetVisibility(false);
        return;
    }
    ResizeWindowForVisibleElements();
    DescribeForAccessibility();
    if (!GetParentElement()) {
        // A window of its own: named by what it asks, as a reader hears it, and in the middle of the
        // screen, where the user looks first.
        if (NSWindowCage* window = GetPlatformWindow())
            SetTitle(window->GetAccessibleName());
        CenterOnScreen();
    }
    UIWindowSheet::SetVisibility(true);
    // The text field wins when both are shown; a choice alone has the keyboard, its chosen item shown.
    if (m_choicePopUp && m_choicePopUp->GetVisibility())
        m_choicePopUp->SetKeyboardFocus();
    if (m_textView && m_textView->GetVisibility())
        m_textView->SetKeyboardFocus();
    if (m_textField && m_textField->GetVisibility())
        m_textField->SetKeyboardFocus();
}

void TextPromptSheet::DescribeForAccessibility()
{
    // A sheet that only tells or asks is an alert, read whole; one with inputs is a dialog. Either is
    // named by its prompt's first line, and its inputs are labelled by the prompt.
    const bool hasInput = (m_textField && m_textField->GetVisibility()) ||
                          (m_passwordField && m_passwordField->GetVisibility()) ||
                          (m_textView && m_textView->GetVisibility()) || (m_choicePopUp && m_choicePopUp->GetVisibility());
    if (NSWindowCage* window = GetPlatformWindow()) {
        window->SetAccessibleRole(hasInput ? NSWindowCage::kAccessibleDialog : NSWindowCage::kAccessibleAlert);
        const CXString prompt = m_prompt ? m_prompt->GetText() : CXString();
        const char* bytes = prompt.GetCString();
        const char* end = static_cast<const char*>(memchr(bytes, '\n', prompt.GetLength()));
        window->SetAccessibleName(end ? CXString(bytes, static_cast<unsigned long>(end - bytes)) : prompt);
    }
    for (UIElement* input : std::initializer_list<UIElement*>{m_textField, m_passwordField, m_textView, m_choicePopUp})
        if (input)
            NativeUIElement::SetAccessibleLabel(input, m_prompt);
}

// --- Messages and the answer -------------------------------------------------------------------------

int TextPromptSheet::GetEscapeButton() const
{
    if (m_firstButton && m_firstButton->GetAlsoCancels())
        return 0;
    return m_secondButton && m_secondButton->GetVisibility() ? 1 : 0;
}

CXResultCode TextPromptSheet::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    CXMessageTarget* source = message.GetSource();
    // A prompt shown as a window of its own can be closed by its title bar: that is the answer Escape
    // gives, so that what asked hears an answer (its completion runs) however the prompt went. The
    // close after an answer is the prompt's own.
    if (name == "Close" && m_clickedButton == -1 && !GetParentElement() && m_firstButton) {
        OnButtonClick(GetEscapeButton());
        return CXResultCode::OK;
    }
    if (name == "UIEditTextControl::enter" || (name == "click" && source && source == m_firstButton)) {
        OnButtonClick(0);
        return CXResultCode::OK;
    }
    if (name == "click" && source && source == m_secondButton) {
        OnButtonClick(1);
        return CXResultCode::OK;
    }
    if (name == "click" && source && source == m_thirdButton) {
        OnButtonClick(2);
        return CXResultCode::OK;
    }
    return UIWindowSheet::Message(message);
}

void TextPromptSheet::OnButtonClick(int index)
{
    // One answer only: a second press queued before the sheet went (Return typed twice) finds it
    // answered.
    if (m_clickedButton != -1)
        return;
    std::vector<CXString> inputs;
    if (m_textField && m_textField->GetVisibility())
        inputs.push_back(m_textField->GetText());
    if (m_passwordField && m_passwordField->GetVisibility())
        inputs.push_back(m_passwordField->GetText());
    if (m_textView && m_textView->GetVisibility())
        inputs.push_back(m_textView->GetText());
    if (m_choicePopUp && m_choicePopUp->GetVisibility()) {
        const int selected = m_choicePopUp->GetSelectedItemIndex();
        CXString key;
        if (selected >= 0 && static_cast<size_t>(selected) < m_choices.size())
            key = std::next(m_choices.begin(), selected)->first;
        inputs.push_back(key);
    }
    SetVisibility(false);
    m_clickedButton = index;

    // The target's handler may end this sheet (it may close every window): what the rest needs is
    // taken out first, and the sheet is closed only while it still lives.
    CXSafePointer<TextPromptSheet> self(this);
    const Completion completion = m_completion;
    const CXString command = index == 1 ? m_cancelCommand : m_successCommand;
    if (CXMessageTarget* target = m_target.Get()) {
        if (!command.IsEmpty()) {
            CXMessageStringParam answer(command, this, inputs);
            // The target's answer does not change what the sheet does.
            (void)target->Message(answer);
        }
    }
    if (completion)
        completion(index, inputs);
    if (TextPromptSheet* sheet = self.Get())
        (void)sheet->SendClose(); // "Close" hides and kills the sheet; nothing to do with the answer
}

// --- Configuration -----------------------------------------------------------------------------------

void TextPromptSheet::SetPrompt(const CXString& text)
{
    if (m_prompt)
        m_prompt->SetText(text);
}

void TextPromptSheet::SetText(const CXString& text)
{
    if (!m_textField)
        return;
    m_textField->SetText(text);
    m_textField->SetVisibility(true);
    m_textView->SetVisibility(false);
    ResizeWindowForVisibleElements();
}

void TextPromptSheet::SetTextB(const CXString& text)
{
    if (!m_passwordField)
        return;
    m_passwordField->SetText(text);
    m_passwordField->SetVisibility(true);
    m_textView->SetVisibility(false);
    ResizeWindowForVisibleElements();
}

void TextPromptSheet::SetTextView(const CXString& text)
{
    if (!m_textView)
        return;
    m_textField->SetVisibility(false);
    m_passwordField->SetVisibility(false);
    m_textView->SetIsMultiline(true);
    m_textView->SetShiftReturnOnly(true);
    m_textView->SetText(text);
    m_textView->SetVisibility(true);
    ResizeWindowForVisibleElements();
}

void TextPromptSheet::SetChoices(const Choices& choices, const CXString& preselectedKey)
{
    if (!m_choicePopUp)
        return;
    if (&choices != &m_choices)
        m_choices = choices;
    CXMenu* menu = m_choicePopUp->GetMenu();
    menu->Clear();
    int matched = -1;
    for (const auto& [key, title] : m_choices) {
        const uint32_t item = menu->AddMenuItem(title, CXString(), 0);
        if (key == preselectedKey)
            matched = static_cast<int>(item);
    }
    m_choicePopUp->RefreshMenu();
    if (matched >= 0) {
        m_choicePopUp->SetSelectedMenuItemChecked(true);
        m_choicePopUp->SetSelectedItemIndex(matched);
    }
    m_choicePopUp->SetVisibility(true);
}

CXString TextPromptSheet::GetText() const
{
    if (m_textField && m_textField->GetVisibility())
        return m_textField->GetText();
    if (m_textView && m_textView->GetVisibility())
        return m_textView->GetText();
    return m_textField ? m_textField->GetText() : CXString();
}

void TextPromptSheet::SetButtonTitle(UIPushButton* button, const CXString& title)
{
    if (!button)
        return;
    button->SetTitle(title);
    button->SetVisibility(!title.IsEmpty());
    ResizeWindowForVisibleElements();
}

void TextPromptSheet::SetOkayButtonTitle(const CXString& title)
{
    SetButtonTitle(m_firstButton, title);
}

void TextPromptSheet::SetCancelButtonTitle(const CXString& title)
{
    SetButtonTitle(m_secondButton, title);
}

void TextPromptSheet::SetThirdButtonTitle(const CXString& title)
{
    SetButtonTitle(m_thirdButton, title);
}

// --- Layout ------------------------------------------------------------------------------------------

void TextPromptSheet::ResizeWindowForVisibleElements()
{
    if (!m_prompt)
        return;
    LayOut(true);
}

int TextPromptSheet::GetWidestWidth() const
{
    // A sheet lies inside its carrier's content, centred under the menu bar: wider, it would be cut
    // on both sides, its text's line starts and its buttons with it. A plain window has no such bound.
    UIElement* parent = GetParentElement();
    auto* carrier = dynamic_cast<CXUIWindow*>(parent);
    if (!carrier)
        carrier = CXUIWindow::GetParentWindowForUIElement(parent);
    if (!carrier || carrier->GetWidth() <= 0)
        return kWideSheetWidth;
    return std::min(kWideSheetWidth, static_cast<int>(carrier->GetWidth()));
}

void TextPromptSheet::LayOut(bool firstPass)
{
    CXTextStyle style;
    style.m_color = CXColor(0, 0, 0, 1);
    style.m_size = 12;
    style.m_fontName = CXString("System Font Regular");
    style.SetToTextStyle(m_prompt->GetTextStyle());
    const CXString prompt = m_prompt->GetText();

    const int widest = GetWidestWidth();
    int width = std::min(static_cast<int>(m_width), widest);
    int promptHeight = static_cast<int>(std::floor(style.GetTextHeight(prompt, width - 2 * kMargin))) + 7;
    if (firstPass && promptHeight > kWideningThreshold && widest > width) {
        const int wide = static_cast<int>(std::floor(style.GetTextHeight(prompt, widest - 2 * kMargin))) + 7;
        if (3 * wide < 2 * promptHeight) {
            promptHeight = wide;
            width = widest;
        }
    }
    promptHeight = std::min(promptHeight, kPromptCap);

    m_prompt->SetBounds(kMargin, 15, width - kMargin, promptHeight + 15, kAlignNear, kAlignNear);
    int y = promptHeight + 28;
    if (m_textField->GetVisibility()) {
        m_textField->SetBounds(kMargin, y, width - kMargin, y + 23, kAlignNear, kAlignNear);
        y += 30;
    }
    if (m_passwordField->GetVisibility()) {
        m_passwordField->SetBounds(kMargin, y, width - kMargin, y + 23, kAlignNear, kAlignNear);
        y += 30;
    }
    if (m_textView->GetVisibility()) {
        m_textView->SetBounds(kMargin, y, -kMargin, -51, kAlignStretch, kAlignStretch);
        y += 200;
    }
    if (m_choicePopUp->GetVisibility()) {
        m_choicePopUp->SetBounds(kMargin, y, width - kMargin, y + 22, kAlignNear, kAlignNear);
        y += 30;
    }
    // A sheet's place is its carrier's; a window of its own keeps where it stands.
    int left = 50, top = 50;
    if (!GetParentElement()) {
        int right, bottom;
        GetRequestedBounds(left, top, right, bottom);
    }
    SetBounds(left, top, left + width, top + y + 44, kAlignNear, kAlignNear);

    // A sheet with one button (a message) has no cancel button: Escape dismisses it through that one.
    m_firstButton->SetAlsoCancels(!m_secondButton->GetVisibility() && !m_thirdButton->GetVisibility());

    CXTextStyle buttonStyle;
    buttonStyle.m_fontName = CXString("Times New Roman");
    buttonStyle.m_size = 14;
    buttonStyle.m_bold = 1;
    int right = -kMargin;
    for (UIPushButton* button : {m_firstButton, m_secondButton, m_thirdButton}) {
        // The first button keeps its place even when hidden, so the others never slide under Return.
        if (button != m_firstButton && !button->GetVisibility())
            continue;
        // At least as wide as the button itself asks for its title in its own font (the bezel, and room
        // for the focus ring beside the text): a long title ("Erneut versuchen") is never cut.
        const int buttonWidth = std::max({static_cast<int>(buttonStyle.GetTextWidth(button->GetTitle())) + 30,
                                          button->GetFittingWidth(), kMinimumButtonWidth});
        button->SetBounds(right - buttonWidth, -44, right, -20, kAlignFar, kAlignFar);
        right -= buttonWidth + kButtonGap;
    }

    if (firstPass && width + right <= 10 && width < widest) {
        int left, top, r, bottom;
        GetRequestedBounds(left, top, r, bottom);
        SetBounds(left, top, left + std::min(kButtonGap - right, widest), top + m_height, kAlignNear, kAlignNear);
        LayOut(false);
    }
}

// --- Front ends --------------------------------------------------------------------------------------

namespace {

TextPromptSheet* MakeSheet(CXMessageTarget* target, const CXString& text)
{
    auto* sheet = new TextPromptSheet(target);
    sheet->Init();
    sheet->SetPrompt(text);
    return sheet;
}

TextPromptSheet* Show(TextPromptSheet* sheet)
{
    sheet->SetVisibility(true);
    return sheet;
}

} // namespace

TextPromptSheet* TextPromptSheet::ShowMessage(UIElement* element, const CXString& text)
{
    TextPromptSheet* sheet = MakeSheet(element, text);
    sheet->SetCancelButtonTitle(CXString());
    return Show(sheet);
}

TextPromptSheet* TextPromptSheet::RequestConfirmation(CXMessageTarget* target, const CXString& text,
                                                      const CXString& command)
{
    TextPromptSheet* sheet = MakeSheet(target, text);
    sheet->SetSuccessCommandMessage(command);
    return Show(sheet);
}

TextPromptSheet* TextPromptSheet::ShowOption(CXMessageTarget* target, const CXString& text, const CXString& command,
                                             const CXString& firstTitle, const CXString& secondTitle)
{
    TextPromptSheet* sheet = MakeSheet(target, text);
    sheet->SetOkayButtonTitle(firstTitle);
    sheet->SetCancelButtonTitle(secondTitle);
    sheet->SetSuccessCommandMessage(command);
    return Show(sheet);
}

TextPromptSheet* TextPromptSheet::RequestText(CXMessageTarget* target, const CXString& text, const CXString& command,
                                              const CXString& initialText, const CXString& firstTitle,
                                              const CXString& secondTitle)
{
    TextPromptSheet* sheet = MakeSheet(target, text);
    sheet->SetText(initialText);
    sheet->SetOkayButtonTitle(firstTitle);
    sheet->SetCancelButtonTitle(secondTitle);
    sheet->SetSuccessCommandMessage(command);
    return Show(sheet);
}

TextPromptSheet* TextPromptSheet::RequestTextView(CXMessageTarget* target, const CXString& text,
                                                  const CXString& command, const CXString& viewText,
                                                  const CXString& firstTitle, const CXString& secondTitle)
{
    TextPromptSheet* sheet = MakeSheet(target, text);
    sheet->SetTextView(viewText);
    sheet->SetOkayButtonTitle(firstTitle);
    sheet->SetCancelButtonTitle(secondTitle);
    sheet->SetSuccessCommandMessage(command);
    Show(sheet);
    sheet->SetResizable(true);
    return sheet;
}

TextPromptSheet* TextPromptSheet::RequestLogin(CXMessageTarget* target, const CXString& text, const CXString& command)
{
    TextPromptSheet* sheet = MakeSheet(target, text);
    sheet->SetText(CXString());
    sheet->SetTextB(CXString());
    sheet->SetSuccessCommandMessage(command);
    return Show(sheet);
}

TextPromptSheet* TextPromptSheet::ShowChoice(CXMessageTarget* target, const CXString& text, const Choices& choices,
                                             const CXString& preselectedKey, const CXString& command)
{
    TextPromptSheet* sheet = MakeSheet(target, text);
    sheet->SetChoices(choices, preselectedKey);
    sheet->SetSuccessCommandMessage(command);
    return Show(sheet);
}
