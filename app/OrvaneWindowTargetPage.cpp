#include "app/OrvaneWindowTargetPage.h"

#include "app/DidedMain.h"
#include "app/OrvaneInstallationFolder.h"
#include "worker/OrvaneInstalledProduct.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneWindow.h"
#include "patch/OrvaneInstallationOwnFiles.h"
#include "patch/OrvaneTargetFolder.h"
#include "worker/OrvaneRootRules.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "widgets/CXFileNav.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIPushButton.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

using OrvaneInstallationOwnFiles::kUninstallListName;

CXString PathText(const CXFilePath& path) { return CXFileSystem::GetNativeFilepathStringUTF8(path); }

// error: 0 for a folder, ENOENT where nothing (or something else) is there, else why stat failed.
bool IsFolder(const CXFilePath& path, int& error)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    error = S_ISDIR(st.st_mode) ? 0 : ENOENT;
    return error == 0;
}

} // namespace

void OrvaneWindowTargetPage::Init()
{
    UICustomControl::Init();
    const bool installing = m_window->m_bIsInstallation && !g_bIsUninstall;

    m_headingText = new UICageStaticText();
    m_headingText->Init();
    AddChild(m_headingText);
    m_headingText->SetWordWrapEnabled(true);
    // The uninstall removes the product's whole folder: the page names both, and its button says what it
    // starts.
    if (g_bIsUninstall)
        m_headingText->SetText(CXLocalisedStringOr("$orvane_target_will_delete_folder",
                                                   "$1 will be removed, together with the folder below and everything "
                                                   "in it.",
                                                   m_window->m_installationFolderName));
    else if (g_bShouldSetPatchStreamOnly) // the stream road changes nothing in the folder
        m_headingText->SetText(CXLocalisedStringOr("$orvane_target_will_setstream",
                                                   "The release stream of the product in the folder below will be "
                                                   "reviewed; the product itself stays as it is."));
    else if (!installing) // an installation's names the folder the field shows (UpdateTargetText)
        m_headingText->SetText(
            CXLocalisedStringOr("$orvane_target_will_patch", "The product in the folder below will be brought up to date."));
    m_headingText->SetVisibility(true);

    m_targetField = new UIEditTextControl();
    m_targetField->Init();
    AddChild(m_targetField);
    m_targetField->SetVisibility(true);
    m_targetField->SetEditable(false);
    // The folder is shown, not typed (the chooser changes it), but it is where the work goes: Tab stops
    // at the field, so that a reader hears the folder (and a person may select and copy it). The page
    // still opens on its default button.
    m_targetField->SetSelectable(true);
    // The heading above the field says what the folder is.
    NativeUIElement::SetAccessibleLabel(m_targetField, m_headingText);

    m_problemText = new UICageStaticText();
    m_problemText->Init();
    AddChild(m_problemText);
    m_problemText->SetWordWrapEnabled(true);
    m_problemText->SetVisibility(true);

    m_changeButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_changeButton->Init();
    AddChild(m_changeButton);
    m_changeButton->SetTitle(CXLocalisedString("$orvane_target_change_targets"));
    m_changeButton->SetVisibility(!g_bIsUninstall);

    m_nextButton = new UIPushButton(UIPushButton::kStyleRounded);
    m_nextButton->Init();
    AddChild(m_nextButton);
    m_nextButton->SetTitle(g_bIsUninstall ? CXLocalisedStringOr("$orvane_target_remove", "Remove")
                                          : CXLocalisedString("$orvane_target_next"));
    // Removing is never the default: on the uninstall page Return and Escape give Cancel, and Remove
    // acts only when chosen (a click, or Tab and Space).
    m_nextButton->SetPushButtonMode(g_bIsUninstall ? UIPushButton::kModePlain : UIPushButton::kModeDefault);
    m_nextButton->SetVisibility(true);
    if (g_bIsUninstall) {
        m_cancelButton = new UIPushButton(UIPushButton::kStyleRounded);
        m_cancelButton->Init();
        AddChild(m_cancelButton);
        m_cancelButton->SetTitle(CXLocalisedStringOr("$orvane_cancel", "Cancel"));
        m_cancelButton->SetPushButtonMode(UIPushButton::kModeDefault);
        m_cancelButton->SetAlsoCancels(true);
        m_cancelButton->SetVisibility(true);
    }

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
    m_problemText->SetBounds(24, 122, w - 24, h - 52, kAlignNear, kAlignNear);
    // The default takes the right end of the row: on the uninstall page that is Cancel, with Remove
    // beside it, never the default.
    if (m_cancelButton)
        LayOutButtonRow({m_cancelButton}, {m_nextButton}, {{140, {m_changeButton}}});
    else
        LayOutButtonRow({m_nextButton}, {}, {{140, {m_changeButton}}});
}

CXString OrvaneWindowTargetPage::GetTargetProblem(const CXFilePath& target) const
{
    const bool installing = m_window->m_bIsInstallation && !g_bIsUninstall;
    const CXString shown = CXShownName(target);
    if (!target.IsAbsolutePath())
        return CXLocalisedStringOr("$orvane_target_not_absolute", "$1 cannot be used: it is not an absolute path.", shown);
    if (installing) {
        // The folder that receives it may still be made by the work, or finished when a run cut short
        // left it; only a name taken otherwise is refused.
        return m_window->DescribeInstallationRefusal(target);
    }
    // Only the administrator's menu entry of a product that went is left: the worker removes it.
    if (g_bIsUninstall && target == m_window->m_rootsLeftoverFolder && !CXFileSystem::Exists(target))
        return CXString();
    int error = 0;
    if (!IsFolder(target, error)) {
        // A failure to look is said with its cause, not taken for a folder that is not there.
        if (error != ENOENT)
            return OrvaneInstallationFolder::DescribeLookFailure(target, error);
        if (CXFileSystem::Exists(target))
            return CXLocalisedStringOr("$orvane_target_not_folder", "$1 cannot be used: it is not a folder.", shown);
        return CXLocalisedStringOr("$orvane_target_not_found", "$1 cannot be used: the folder does not exist.", shown);
    }
    if (!m_window->m_anchorFilePath)
        return CXLocalisedStringOr("$orvane_target_no_anchor",
                                   "$1 cannot be used: the configuration names no file that marks the product.", shown);
    // A removal that was cut short is finished, whatever of the product's files is gone already.
    if (g_bIsUninstall &&
        OrvaneRootRules::IsPartlyRemoved(target, OrvaneInstalledProduct::FindByBundleId(m_window->m_applicationBundleId) == target))
        return CXString();
    // Which file is missing: the product's own program, or (to uninstall) its list of what to remove;
    // and which folder to choose instead when the product lies inside this one.
    const char* required[] = {m_window->m_anchorFilePath.c_str(), g_bIsUninstall ? kUninstallListName : nullptr};
    for (const char* name : required)
        if (name && !CXFileSystem::Exists(target.GetAddPath(name)))
            return OrvaneInstalledProduct::WithProductInside(
                CXLocalisedStringOr("$orvane_target_missing_file", "$1 cannot be used: it does not hold $2.", shown,
                                    CXString(name)),
                target, m_window->m_installationFolderName, m_window->m_anchorFilePath);
    return CXString();
}

CXFilePath OrvaneWindowTargetPage::GetShownFolder() const
{
    CXFilePath target = m_window->m_targetPath;
    const bool installing = m_window->m_bIsInstallation && !g_bIsUninstall;
    if (!target) {
        if (!installing)
            return CXFilePath();
        return OrvaneInstalledProduct::GetDefaultInstallationFolder();
    }
    // The product's own folder when patching or removing it; the folder that holds it when installing.
    if (!installing)
        return target;
    CXFilePath shown = target;
    CXFilePath lastElement = shown.StripRightElement();
    return lastElement == m_window->m_installationFolderName ? shown : target;
}

void OrvaneWindowTargetPage::UpdateTargetText()
{
    if (!m_targetField)
        return;
    const CXFilePath target = m_window->m_targetPath;
    const bool installing = m_window->m_bIsInstallation && !g_bIsUninstall;
    CXString problem;
    // What the heading says is where the work goes: a new folder inside the one shown, or the one shown.
    if (installing)
        m_headingText->SetText(target && GetShownFolder() == target
                                   ? CXLocalisedStringOr("$orvane_target_will_install_here",
                                                         "The product will be installed in the folder below.")
                                   : CXLocalisedString("$orvane_target_will_install_2", m_window->m_installationFolderName));
    if (!target && m_window->m_removedFolder) {
        m_headingText->SetText(m_window->m_bRemovedEntry
                                   ? CXLocalisedStringOr("$orvane_target_removed_before",
                                                         "$1 had been removed from the folder below already; its menu "
                                                         "entry and saved settings are now removed as well.",
                                                         m_window->m_installationFolderName)
                                   : CXLocalisedStringOr("$orvane_target_removed_before_record",
                                                         "$1 had been removed from the folder below already; its saved "
                                                         "settings are now removed as well.",
                                                         m_window->m_installationFolderName));
        m_targetField->SetText(PathText(m_window->m_removedFolder));
        ShowProblem(CXString());
        m_nextButton->SetEnabled(false);
        return;
    }
    if (!target) {
        m_targetField->SetText(CXLocalisedString("$orvane_target_no_target"));
        // The window proposes no folder to install into when its default one is taken: say so.
        if (installing) {
            CXFilePath proposed = OrvaneInstalledProduct::GetDefaultInstallationFolder();
            proposed.AddPath(m_window->m_installationFolderName);
            problem = m_window->DescribeInstallationRefusal(proposed);
        }
        ShowProblem(problem);
        m_nextButton->SetEnabled(false);
        return;
    }
    m_targetField->SetText(PathText(GetShownFolder()));
    if (g_bIsUninstall && target == m_window->m_rootsLeftoverFolder)
        m_headingText->SetText(CXLocalisedStringOr("$orvane_target_removed_before_roots_entry",
                                                   "$1 had been removed from the folder below already; Remove takes "
                                                   "away its menu entry, which needs administrator rights, and its "
                                                   "saved settings.",
                                                   m_window->m_installationFolderName));
    // An installation folder that is already there (the window's own target, given at start) may
    // still take the installation when it holds nothing but the product's own files (one that an
    // interrupted run left); one holding anything else never does, as the uninstall removes it whole,
    // and neither does a finished installation: the rule of a folder chosen here
    // (DescribeInstallationRefusal).
    if (installing && CXFileSystem::Exists(target)) {
        const CXString refusal = m_window->DescribeInstallationRefusal(target);
        if (!refusal.IsEmpty()) {
            ShowProblem(refusal);
            m_nextButton->SetEnabled(false);
            return;
        }
        ShowProblem(CXLocalisedStringOr("$orvane_target_exists",
                                                   "$1 already exists: the installation goes on only where its files "
                                                   "are the product's own.",
                                                   CXShownName(target)));
        m_nextButton->SetEnabled(true);
        return;
    }
    problem = GetTargetProblem(target);
    ShowProblem(problem);
    m_nextButton->SetEnabled(problem.IsEmpty());
}

void OrvaneWindowTargetPage::ShowProblem(const CXString& problem)
{
    m_problemText->SetText(problem);
    m_nextButton->SetAccessibleDescription(problem);
    if (m_changeButton)
        m_changeButton->SetAccessibleDescription(problem);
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
    else
        chooser.SetPrompt(CXLocalisedStringOr("$orvane_target_select_product", "Choose the folder of the product."));
    chooser.SetTitle(CXLocalisedStringOr("$orvane_chooser_title", "Choose a Folder"));
    chooser.SetStartFolder(GetShownFolder());
    chooser.SetLabels(CXLocalisedStringOr("$orvane_chooser_choose", "Choose"), CXLocalisedStringOr("$orvane_cancel", "Cancel"),
                      CXLocalisedStringOr("$orvane_chooser_look_in", "Look in:"),
                      CXLocalisedStringOr("$orvane_chooser_folder", "Folder:"),
                      CXLocalisedStringOr("$orvane_chooser_type", "Files of type:"));
    chooser.SetColumnLabels({CXLocalisedStringOr("$orvane_chooser_column_name", "Name"),
                             CXLocalisedStringOr("$orvane_chooser_column_size", "Size"),
                             CXLocalisedStringOr("$orvane_chooser_column_type", "Type"),
                             CXLocalisedStringOr("$orvane_chooser_column_date", "Date Modified")});
    chooser.Exec();
    const CXFilePath chosen = chooser.GetFile();
    if (!chosen)
        return CXResultCode::Cancelled;
    if (!chosen.IsAbsolutePath()) {
        m_choiceRefusal = CXLocalisedStringOr("$orvane_target_not_absolute", "$1 cannot be used: it is not an absolute path.",
                                              CXShownName(chosen));
        OrvanePrompt::ShowMessage(this, m_choiceRefusal);
        return CXResultCode::ParamErr;
    }

    // Installing: the chosen folder is settled as a folder given with "--target" is, so that both
    // roads take the same folder and give the same answer.
    CXFilePath target = chosen;
    const CXString problem = installing ? m_window->SettleInstallationTarget(chosen, target) : GetTargetProblem(target);
    if (!problem.IsEmpty()) {
        m_choiceRefusal = problem;
        OrvanePrompt::ShowMessage(this, problem);
        return CXResultCode::ParamErr;
    }

    m_choiceRefusal = CXString();
    (void)m_window->SetFilePath(target, true);
    UpdateTargetText();
    // The folder is chosen: the keyboard goes on to the way on (Next), not back to the button that
    // opened the chooser, where Return would only open it again. The person chose it.
    m_window->FocusMainControl(this, OrvaneShownBy::kPerson);
    return CXResultCode::OK;
}

CXString OrvaneWindowTargetPage::DescribeStop() const
{
    // A usable target left behind is a road left, not refused.
    if (!m_nextButton || m_nextButton->IsEnabled())
        return CXString();
    const CXString refusal = m_choiceRefusal.IsEmpty() ? m_problemText->GetText() : m_choiceRefusal;
    return refusal.IsEmpty() ? CXString() : OrvaneWindow::MakeRefusedLine(refusal);
}

CXResultCode OrvaneWindowTargetPage::Message(const CXMessage& message)
{
    if (message.GetMessage() == "click") {
        if (m_nextButton && message.GetSource() == m_nextButton) {
            PostPageMessage(true, OrvaneShownBy::kPerson);
            return CXResultCode::OK;
        }
        if (m_changeButton && message.GetSource() == m_changeButton)
            return ChangeTarget();
        if (m_cancelButton && message.GetSource() == m_cancelButton) {
            // Nothing has been done: the wizard simply ends, as closing its window would.
            CXMessage close("Close", m_window);
            (void)m_window->Message(close); // a window that stays open has said why
            return CXResultCode::OK;
        }
    }
    return UIElement::Message(message);
}
