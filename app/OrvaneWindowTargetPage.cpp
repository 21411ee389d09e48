#include "app/OrvaneWindowTargetPage.h"

#include "app/DidedMain.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneWindow.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "widgets/CXFileNav.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIPushButton.h"

namespace {

CXString PathText(const CXFilePath& path) { return CXFileSystem::GetNativeFilepathStringUTF8(path); }

} // namespace

void OrvaneWindowTargetPage::Init()
{
    UICustomControl::Init();
    const bool installing = m_window->m_bIsInstallation && !g_bIsUninstall;

    m_headingText = new UICageStaticText();
    m_headingText->Init();
    AddChild(m_headingText);
    m_headingText->SetWordWrapEnabled(true);
    if (g_bIsUninstall)
        m_headingText->SetText(CXLocalisedString("$orvane_target_will_delete_2"));
    else if (installing)
        m_headingText->SetText(CXLocalisedString("$orvane_target_will_install_2", m_window->m_installationFolderName));
    m_headingText->SetVisibility(true);

    m_targetField = new UIEditTextControl();
    m_targetField->Init();
    AddChild(m_targetField);
    m_targetField->SetVisibility(true);
    m_targetField->SetEditable(false);

    m_changeButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_changeButton->Init();
    AddChild(m_changeButton);
    m_changeButton->SetTitle(CXLocalisedString("$orvane_target_change_targets"));
    m_changeButton->SetVisibility(!g_bIsUninstall);

    m_nextButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_nextButton->Init();
    AddChild(m_nextButton);
    m_nextButton->SetTitle(CXLocalisedString("$orvane_target_next"));
    m_nextButton->SetPushButtonMode(UIPushButton::kModeDefault);
    m_nextButton->SetEnabled(static_cast<bool>(m_window->m_targetPath));
    m_nextButton->SetVisibility(true);

    UpdateTargetText();
    VirtualSizeChanged();
}

void OrvaneWindowTargetPage::VirtualSizeChanged()
{
    UIElement::VirtualSizeChanged();
    if (!m_nextButton)
        return;
    const int w = GetVirtualWidth();
    const int h = GetVirtualHeight();
    m_headingText->SetBounds(24, 15, w - 24, 84, kAlignNear, kAlignNear);
    m_targetField->SetBounds(24, 91, w - 24, 114, kAlignNear, kAlignNear);
    UIPushButton::LayOutRow({{100, {m_nextButton}}, {140, {m_changeButton}}}, w - 24, h - 44, h - 20, 20);
}

void OrvaneWindowTargetPage::UpdateTargetText()
{
    if (!m_targetField)
        return;
    CXFilePath target = m_window->m_targetPath;
    if (!target) {
        m_targetField->SetText(CXLocalisedString("$orvane_target_no_target"));
        return;
    }
    CXFilePath shown = target;
    CXFilePath lastElement = shown.StripRightElement();
    if (lastElement == m_window->m_installationFolderName)
        m_targetField->SetText(PathText(shown));
    else
        m_targetField->SetText(PathText(target));
}

CXResultCode OrvaneWindowTargetPage::ChangeTarget()
{
    const bool installing = m_window->m_bIsInstallation && !g_bIsUninstall;
    CXFileNavOpen chooser;
    chooser.m_allowsMultipleSelection = false;
    chooser.m_leaveAliasesUnresolved = false;
    // On this platform a product is a folder: installing picks the folder that receives it, patching
    // and uninstalling pick the product's own folder.
    chooser.m_canChooseFolders = true;
    chooser.m_canChooseFiles = false;
    if (installing)
        chooser.SetPrompt(CXLocalisedString("$orvane_target_select_2", m_window->m_installationFolderName));
    chooser.Exec();
    const CXFilePath chosen = chooser.GetFile();
    if (!chosen)
        return CXResultCode::Cancelled;
    if (!chosen.IsAbsolutePath()) {
        OrvanePrompt::ShowMessage(this, CXLocalisedString("$orvane_target_not_valid", PathText(chosen)));
        return CXResultCode::ParamErr;
    }

    CXFilePath target = chosen;
    if (installing) {
        target.AddPath(m_window->m_installationFolderName);
        if (CXFileSystem::Exists(target)) {
            OrvanePrompt::ShowMessage(this, CXLocalisedString("$orvane_target_in_use", PathText(target)));
            return CXResultCode::ParamErr;
        }
    } else if (!m_window->m_anchorFilePath ||
               !CXFileSystem::Exists(chosen.GetAddPath(m_window->m_anchorFilePath.c_str()))) {
        OrvanePrompt::ShowMessage(this, CXLocalisedString("$orvane_target_not_valid", PathText(chosen)));
        return CXResultCode::ParamErr;
    }

    (void)m_window->SetFilePath(target, true);
    UpdateTargetText();
    m_nextButton->SetEnabled(static_cast<bool>(m_window->m_targetPath));
    return CXResultCode::OK;
}

CXResultCode OrvaneWindowTargetPage::Message(const CXMessage& message)
{
    if (message.GetMessage() == "click") {
        if (m_nextButton && message.GetSource() == m_nextButton) {
            PostPageMessage(true);
            return CXResultCode::OK;
        }
        if (m_changeButton && message.GetSource() == m_changeButton)
            return ChangeTarget();
    }
    return UIElement::Message(message);
}
