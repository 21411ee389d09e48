#include "app/OrvaneEULASheet.h"

#include "app/OrvaneWindowPage.h"
#include "foundation/CXStringEdit.h"
#include "platform/qt/NSWindowCage.h"
#include "streams/CXStreamFile.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "ui/KolmApplicationShell.h"
#include "widgets/GTextData.h"
#include "widgets/UIPushButton.h"
#include "widgets/UIScrollBar.h"
#include "widgets/UIScrollFrame.h"
#include "widgets/UITextView.h"
#include "widgets/ntex.h"

namespace {

constexpr const char* kUnreadableKey = "$orvane_eula_unreadable";
constexpr const char* kFileNameKey = "$orvane_eula_filename";

// The localised text, or the fallback when the configuration has none.
CXString LocalisedOr(const char* key, const char* fallback)
{
    CXString text = CXLocalisedString(key);
    return text == key ? CXString(fallback) : text;
}
// The interface's own font, at the size of the wizard's other texts.
constexpr const char* kAgreementFontName = "System Font Regular";
constexpr uint16_t kAgreementFontSize = 13;
// The wizard's texts stand 24 points from the sides and 15 from the top of what holds them.
constexpr int32_t kTextSideMargin = 24;
constexpr int32_t kTextTopMargin = 15;

CXString UnreadableText(const CXFilePath& path)
{
    const CXString shownPath = CXShownName(path);
    CXString text = CXLocalisedString(kUnreadableKey, shownPath);
    // A configuration without the text still tells the user what happened.
    if (text == kUnreadableKey)
        text = CXString::Fromf("The licence agreement could not be read (%s).", shownPath.GetCString());
    return text;
}

} // namespace

bool OrvaneEULASheet::ReadAgreementText(const char* path, CXString& text)
{
    text = CXString();
    CXStreamFile file;
    if (!file.Open(path, CXStreamFile::OPEN_READ))
        return false;
    const unsigned long long size = file.GetSize();
    if (size == 0 || size > kMaximumTextSize)
        return false;
    CXStringEdit buffer;
    if (!buffer.Upsize(0, static_cast<unsigned long>(size) + 1))
        return false;
    const unsigned long long read = file.Read(buffer.GetBuffer(), size);
    file.Close();
    // A short read would show part of the licence as if it were all of it.
    if (read != size)
        return false;
    text = CXString(buffer.GetBuffer(), static_cast<unsigned long>(size));
    return true;
}

void OrvaneEULASheet::Init()
{
    UIWindowSheet::Init();
    SetBounds(50, 50, 550, 550, kAlignNear, kAlignNear);
    if (CXUIWindow* window = CXUIWindow::GetParentWindowForUIElement(GetParentElement()))
        CenterWindow(window);

    m_scrollFrame = new UIScrollFrame();
    m_scrollFrame->Init();
    AddChild(m_scrollFrame);
    m_scrollFrame->SetBounds(0, 0, 0, -50, kAlignStretch, kAlignStretch);
    m_scrollFrame->SetFrameWidth(Box2i(0, 0, 0, 1));

    m_scrollBar = new UIScrollBar(UIScrollBar::kStyleVertical);
    m_scrollBar->Init();
    m_scrollFrame->AddChild(m_scrollBar);

    m_textView = new UITextView();
    m_textView->Init();
    // The agreement is read, never written: read-only, so that Tab also moves on to the buttons.
    m_textView->SetIsEditable(false);
    // Below the bar, so that a bar lying over the content stays on top of it.
    m_scrollFrame->AddChild(m_textView, nullptr);
    // The text keeps the distance from the edges that the wizard's other texts keep.
    if (ntex* view = m_textView->GetView())
        view->SetMargins(Box2i(kTextSideMargin, kTextTopMargin, kTextSideMargin, kTextTopMargin));

    m_scrollBar->GetAxis().AddClient(m_textView->GetVerticalAxis());
    m_scrollFrame->SetView(m_textView, nullptr, m_scrollBar);

    m_agreeButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_agreeButton->Init();
    m_agreeButton->SetTitle(CXLocalisedString("$orvane_eula_agree"));
    AddChild(m_agreeButton);
    // Return agrees and Escape declines, as on every other sheet: the keyboard alone can answer.
    m_agreeButton->SetPushButtonMode(UIPushButton::kModeDefault);

    m_declineButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_declineButton->Init();
    m_declineButton->SetTitle(CXLocalisedString("$orvane_eula_decline"));
    AddChild(m_declineButton);
    m_declineButton->SetPushButtonMode(UIPushButton::kModeCancel);
    LoadAgreement();
}

void OrvaneEULASheet::NameForAccessibility(const CXString& text)
{
    // A screen reader reads the sheet as a dialog named by the agreement's heading, its first line, and
    // the agreement's text by the same heading.
    const char* bytes = text.GetCString();
    unsigned long start = 0;
    while (start < text.GetLength() && (bytes[start] == '\n' || bytes[start] == '\r' || bytes[start] == ' '))
        ++start;
    unsigned long end = start;
    while (end < text.GetLength() && bytes[end] != '\n' && bytes[end] != '\r')
        ++end;
    const CXString heading(bytes + start, end - start);
    m_textView->SetAccessibleName(heading);
    if (NSWindowCage* window = GetPlatformWindow()) {
        window->SetAccessibleRole(NSWindowCage::kAccessibleDialog);
        window->SetAccessibleName(heading);
    }
}

void OrvaneEULASheet::LoadAgreement()
{
    const CXString name = CXLocalisedString(kFileNameKey);
    CXString text;
    // A product without an agreement names no file: nothing to accept, nothing to stop at.
    m_unreadable = false;
    if (!name.IsEmpty() && name != kFileNameKey) {
        const CXFilePath path = GetDataFilePath(name.GetCString());
        m_unreadable = !ReadAgreementText(path.c_str(), text);
        if (m_unreadable)
            text = UnreadableText(path);
    }
    m_textView->SetText(text);
    NameForAccessibility(text);
    // Set in the interface's font rather than the text model's default face.
    ntex_style face;
    face.font = kAgreementFontName;
    face.size = kAgreementFontSize;
    m_textView->SetTextSelection(0, static_cast<int>(text.GetLength()));
    if (GTextData* model = m_textView->GetModel())
        model->SetStyle(&face, kStyleModeFont | kStyleModeSize);
    m_textView->SetTextSelection(0, 0);
    m_agreeButton->SetTitle(m_unreadable ? LocalisedOr("$orvane_retry", "Try Again")
                                         : CXLocalisedString("$orvane_eula_agree"));
    m_declineButton->SetTitle(m_unreadable ? LocalisedOr("$orvane_exit", "Quit")
                                           : CXLocalisedString("$orvane_eula_decline"));
    // From the sheet's right and bottom edges: Agree, then Decline left of it, each as wide as its title
    // needs and at least 90 points.
    UIPushButton::LayOutRow({{90, {m_agreeButton}}, {90, {m_declineButton}}}, -13, -37, -13, 11, kAlignFar);
}

void OrvaneEULASheet::VirtualSizeChanged() { UIElement::VirtualSizeChanged(); }

CXResultCode OrvaneEULASheet::Message(const CXMessage& message)
{
    if (message.GetMessage() == "click") {
        if (m_agreeButton && message.GetSource() == m_agreeButton) {
            if (!m_agreeButton->IsEnabled())
                return CXResultCode::WrongState;
            if (m_unreadable) {
                // Try Again: the file may be back or readable now.
                LoadAgreement();
                return CXResultCode::OK;
            }
            CXMessageTarget* parent = GetMessageParent();
            if (parent) {
                // The parent's way out begins now, before the sheet hands the keyboard back to it.
                CXMessage leaving("eula-agree-now", parent);
                (void)parent->Message(leaving);
                // The page under the sheet goes on: what the person types after Agree is meant for
                // the page that brings.
                OrvaneWindowPage::PostForPerson(dynamic_cast<UIElement*>(parent), "eula-agree");
            }
            (void)SendClose(); // a sheet that refuses to close stays; nothing else to do here
            return CXResultCode::OK;
        }
        if (m_declineButton && message.GetSource() == m_declineButton) {
            const bool quit = m_unreadable;
            (void)SendClose();
            // Without the agreement the installation cannot go on: Quit ends the program.
            if (quit)
                QuitCage();
            return CXResultCode::OK;
        }
    }
    return CXUIWindow::Message(message);
}
