#include "app/OrvaneWindowWelcomePage.h"

#include "app/DidedMain.h"
#include "app/OrvaneEULASheet.h"
#include "app/OrvaneWindow.h"
#include "system/CXLocalisedString.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIPushButton.h"

void OrvaneWindowWelcomePage::Init()
{
    UICustomControl::Init();

    m_welcomeText = new UICageStaticText();
    m_welcomeText->Init();
    AddChild(m_welcomeText);
    m_welcomeText->SetWordWrapEnabled(true);
    if (g_bIsUninstall)
        m_welcomeText->SetText(CXLocalisedString("$orvane_welcome_uninstall", m_window->m_installationFolderName));
    else
        m_welcomeText->SetText(
            CXLocalisedString("$orvane_welcome_install", m_window->m_windowTitle, m_window->m_installationFolderName));
    m_welcomeText->SetVisibility(true);

    m_nextButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_nextButton->Init();
    AddChild(m_nextButton);
    m_nextButton->SetTitle(CXLocalisedString("$orvane_welcome_next"));
    m_nextButton->SetPushButtonMode(UIPushButton::kModeDefault);
    m_nextButton->SetVisibility(true);

    VirtualSizeChanged();
}

void OrvaneWindowWelcomePage::VirtualSizeChanged()
{
    UIElement::VirtualSizeChanged();
    if (!m_nextButton)
        return;
    const int w = GetVirtualWidth();
    m_welcomeText->SetBounds(24, 15, w - 24, 130, kAlignNear, kAlignNear);
    LayOutButtonRow({m_nextButton}, {});
}

CXResultCode OrvaneWindowWelcomePage::Message(const CXMessage& message)
{
    if (message.GetMessage() == "click" && m_nextButton && message.GetSource() == m_nextButton) {
        if (g_bIsUninstall) {
            PostPageMessage(true, OrvaneShownBy::kPerson);
            return CXResultCode::OK;
        }
        auto* sheet = new OrvaneEULASheet(this);
        sheet->Init();
        sheet->SetVisibility(true);
        m_window->NoteShownByPerson(); // Continue opened it: keys typed after reach it
        return CXResultCode::OK;
    }
    // Agreed: the page goes once the window has the next one. Continue, which had the keyboard before
    // the agreement, does not take it back on the way out (a reader would hear it just before the next
    // page's control), nor can it open the agreement again meanwhile.
    if (message.GetMessage() == "eula-agree-now" && m_nextButton) {
        m_nextButton->SetEnabled(false);
        return CXResultCode::OK;
    }
    if (message.GetMessage() == "eula-agree") {
        PostPageMessage(true, OrvaneShownBy::kPerson);
        return CXResultCode::OK;
    }
    return UIElement::Message(message);
}
