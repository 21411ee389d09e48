#include "app/OrvaneWindow.h"

#include "app/DidedMain.h"
#include "app/OrvaneInstallationFolder.h"
#include "worker/OrvaneInstalledProduct.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneWindowPage.h"
#include "concurrency/CXSafePointer.h"
#include "patch/OrvaneInstallationOwnFiles.h"
#include "patch/OrvanePatchPathCheck.h"
#include "patch/OrvaneTargetFolder.h"
#include "worker/OrvaneRootRules.h"
#include "platform/posix/CXPlatformGlue.h"
#include "platform/qt/CageAccessible.h"
#include "platform/qt/NSWindowCage.h"
#include "system/CXDataFilePath.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "system/CXSystemCall.h"
#include "ui/KolmApplicationShell.h"
#include "widgets/UIIconControl.h"
#include "widgets/UIPushButton.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

bool s_bDidEscalateAndIsNowQuitting = false;
OrvaneWindow::PageFactory s_pageFactoryForTesting;

constexpr const char* kBackgroundFileName = "orvane-background.bmp";
constexpr const char* kIconFileName = "patch.bmp";
using OrvaneInstallationOwnFiles::kUninstallListName;

bool IsPageIndex(int32_t index) { return index >= 0 && index < OrvaneWindow::kPageCount; }

// Whether folder holds a finished installation of the product: our own entry names it and its record
// is saved. The record is the road's last write, so an entry without it is a road cut short after the
// entry, which the same road finishes. Root takes only its own entry, in a place no user can write, for
// one: a user's entry (or one found through a user's folder) names whatever the user wants it to.
bool IsFinishedInstallation(const CXString& bundleId, const CXFilePath& folder)
{
    const bool named = IsRunningAsRoot() ? OrvaneInstalledProduct::IsNamedByRootsEntry(bundleId, folder)
                                         : OrvaneInstalledProduct::FindByBundleId(bundleId) == folder;
    return named && OrvaneData::HasRecordForPatchFilepath(bundleId, folder);
}

// A page's text as part of one line: its paragraphs, and the lines under a heading ("Details:"), follow
// each other after one space. Any other control character stays, for TellTerminal to show escaped.
CXString AsOneLine(const CXString& text)
{
    const std::string_view page(text.GetCString(), text.GetLength());
    std::string line;
    line.reserve(page.size());
    for (size_t at = 0; at < page.size(); ++at) {
        if (page[at] != '\n') {
            line += page[at];
            continue;
        }
        while (at + 1 < page.size() && page[at + 1] == '\n')
            ++at;
        if (!line.empty() && at + 1 < page.size())
            line += ' ';
    }
    return CXString(line.data(), line.size());
}

} // namespace

OrvaneWindow::OrvaneWindow() : m_pageBox(77, 0, 550, 260) { SetResizable(false); }

OrvaneWindow::~OrvaneWindow() = default;

void OrvaneWindow::SetDidEscalateAndIsNowQuitting(bool quitting) { s_bDidEscalateAndIsNowQuitting = quitting; }

bool OrvaneWindow::GetDidEscalateAndIsNowQuitting() { return s_bDidEscalateAndIsNowQuitting; }

void OrvaneWindow::SetPageFactoryForTesting(PageFactory factory) { s_pageFactoryForTesting = std::move(factory); }


void OrvaneWindow::SetConfiguredTitle(const CXString& title)
{
    OrvaneWindowConfiguration::SetConfiguredTitle(title);
    SetTitle(title);
}

void OrvaneWindow::Init()
{
    CXUIWindow::Init();
    const bool ok = ReadBuiltInPatchConfiguration();

    if (g_guiDefaultTarget) {
        // A folder the user names for an installation that already holds other things receives the
        // product's own folder: the uninstall later removes the product's whole folder. Whether it may
        // take the installation the target page, or with "--start" the work, says.
        const CXFilePath given = GetTargetForGivenTarget(g_guiDefaultTarget);
        g_guiDefaultTarget = CXFilePath();
        // An uninstall of a folder that is gone finishes what a run cut short left of it, as the same
        // road without a target does.
        if (!(g_bIsUninstall && TakeUpWhatARemovalLeft(given)))
            InternalSetFilePath(given);
    }

    // Children are initialised before they are added: the window offers its children no view of its
    // own until then. Each child added later lies on top of the ones before it.
    const CXFilePath background = GetDataFilePath(kBackgroundFileName);
    if (CXFileSystem::Exists(background)) {
        m_backgroundIcon = new UIIconControl();
        m_backgroundIcon->SetBounds(0, 0, 0, 0, kAlignStretch, kAlignStretch);
        m_backgroundIcon->Init();
        AddChild(m_backgroundIcon);
        m_backgroundIcon->SetIcon(background);
    }
    m_patchIcon = new UIIconControl();
    m_patchIcon->SetBounds(13, 13, 77, 77, kAlignNear, kAlignNear);
    m_patchIcon->Init();
    AddChild(m_patchIcon);
    m_patchIcon->SetIcon(GetDataFilePath(kIconFileName));
    // The product's icon: a reader hears the product's name for it.
    m_patchIcon->SetTitle(m_installationFolderName);

    m_pageBox = Box2i(77, 0, 550, 260);
    SetBounds(50, 50, 600, 310, kAlignNear, kAlignNear);
    // A new window opens in the middle of its screen, where the user looks first.
    CenterOnScreen();

    if (!ok) {
        // A damaged configuration shows only the box that says so, as a window of its own: no wizard
        // window with the product's icon and no page stands beside it (its texts and its road are
        // lost with the configuration). The box is up before this window goes, so that the program
        // waits for it; answering it or closing it ends the program, as a failed road (1). The texts
        // are English unless they were read; the box names the damage.
        const CXString damage = DescribeDamage(GetConfigDamage());
        OrvanePrompt::ShowMessage(nullptr, damage, [damage](int) {
            EndRoad(1, damage);
            QuitCage();
        });
        (void)SendClose(); // no page, so no question: the window hides and kills itself
        return;
    }
    // A target given whose leftovers went here has its answer: no other folder is proposed.
    if (!m_targetPath && !m_removedFolder)
        SelectDefaultFilepath();
    ShowFirstPage();
}

void OrvaneWindow::ShowFirstPage()
{
    int32_t first = -1;
    if (g_guiShouldStartImmediately && m_targetPath && IsPageShown(kPatchPage))
        first = kPatchPage;
    if (first < 0) {
        // Nothing is left to remove: the target page says what went.
        first = m_bIsInstallation && !m_removedFolder ? kWelcomePage : kTargetPage;
        while (IsPageIndex(first) && !IsPageShown(first))
            ++first;
    }
    SetPageIndex(first);
}

bool OrvaneWindow::SetFilePath(const CXFilePath& path, bool)
{
    InternalSetFilePath(path);
    return true;
}

void OrvaneWindow::InternalSetFilePath(const CXFilePath& path)
{
    if (path == m_targetPath)
        return;
    m_targetPath = path;
    LoadPatchDataForCurrentFilepath();
}

void OrvaneWindow::SavePatchDataForCurrentFilepath()
{
    if (m_targetPath)
        // A settings file that cannot be written keeps its old record; nothing to tell the user.
        (void)m_patchData.SaveDataForPatchFilepath(m_applicationBundleId, m_targetPath);
}

void OrvaneWindow::LoadPatchDataForCurrentFilepath()
{
    m_patchData.LoadDataForPatchFilepath(m_applicationBundleId, m_targetPath);
    m_bTargetHadRecord = !(m_patchData == OrvaneData());
    // Only the built-in addresses are wanted here; a damaged configuration is reported by Init.
    (void)ReadBuiltInPatchConfiguration();
}

void OrvaneWindow::SelectDefaultFilepath()
{
    if (g_bIsUninstall) {
        if (TakeUpWhatARemovalLeft(CXFilePath()))
            return;
        // Only a product that is really installed here may be proposed for removal: its folder must
        // hold the anchor file and the list of what to remove, or be one whose removal began.
        CXFilePath product = OrvaneInstalledProduct::FindByBundleId(m_applicationBundleId);
        if (product && product.IsAbsolutePath() && m_anchorFilePath &&
            ((CXFileSystem::Exists(product.GetAddPath(m_anchorFilePath.c_str())) &&
              CXFileSystem::Exists(product.GetAddPath(kUninstallListName))) ||
             OrvaneRootRules::IsPartlyRemoved(product, true))) // our entry names it
            InternalSetFilePath(product);
        return;
    }
    if (m_bIsInstallation) {
        CXFilePath target = OrvaneInstalledProduct::GetDefaultInstallationFolder();
        target.AddPath(m_installationFolderName);
        // The same rule as a folder the user picks: never propose installing over something there,
        // but finish what a run cut short left.
        if (CanTakeInstallation(target))
            InternalSetFilePath(target);
        return;
    }
    if (!m_applicationBundleId.IsEmpty()) {
        CXFilePath product = OrvaneInstalledProduct::FindByBundleId(m_applicationBundleId);
        if (product)
            InternalSetFilePath(product);
    }
}

bool OrvaneWindow::TakeUpWhatARemovalLeft(const CXFilePath& given)
{
    CXFilePath folder = given;
    folder.RemoveTrailingSlash();
    // Only a folder that is not there at all, named in its plain form (a ".." could name it gone where
    // the record's key, folded, names one that is there): whatever stands at its name is the target
    // page's and the work's to judge, and loses nothing here.
    struct stat st;
    if (folder && (!OrvaneRootRules::IsPlainAbsolutePath(folder.c_str()) || lstat(folder.c_str(), &st) == 0 ||
                   errno != ENOENT))
        return false;
    // Our own entry that names the folder, and its record: they go now, and the target page says so.
    CXFilePath gone;
    CXFilePath applications;
    int64_t owner = -1;
    if (OrvaneInstalledProduct::FindLeftoverEntry(m_applicationBundleId, gone, applications, owner) &&
        (!folder || gone == folder) && RemoveWhatTheFolderLeft(m_applicationBundleId, gone, applications, owner)) {
        m_removedFolder = gone;
        m_bRemovedEntry = true;
        m_bNothingToDo = true;
        return true;
    }
    // The administrator's entry is left: Remove hands it to the privileged worker, and the record
    // goes once the worker has removed the entry.
    if (OrvaneInstalledProduct::FindRootsLeftoverEntry(m_applicationBundleId, gone) && (!folder || gone == folder)) {
        m_rootsLeftoverFolder = gone;
        InternalSetFilePath(gone);
        return true;
    }
    // No entry names it any more (the worker took root's away, or the entry went before the run was
    // cut short): the record of the folder named is all that is left. An entry of the product's own
    // that names it keeps the record with it, as on the road that finds the folder by that entry.
    if (folder && !(OrvaneInstalledProduct::FindByBundleId(m_applicationBundleId) == folder) &&
        OrvaneData::HasRecordForPatchFilepath(m_applicationBundleId, folder) &&
        OrvaneData::RemoveDataForPatchFilepath(m_applicationBundleId, folder)) {
        m_removedFolder = folder;
        m_bRemovedEntry = false;
        m_bNothingToDo = true;
        return true;
    }
    return false;
}

bool OrvaneWindow::CanTakeInstallation(const CXFilePath& folder) const
{
    return DescribeInstallationRefusal(folder).IsEmpty();
}

CXString OrvaneWindow::DescribeInstallationRefusal(const CXFilePath& folder) const
{
    const CXString inUse = CXLocalisedString("$orvane_target_in_use", CXShownName(folder));
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        const int error = errno;
        return error == ENOENT ? CXString() : OrvaneInstallationFolder::DescribeLookFailure(folder, error);
    }
    if (!S_ISDIR(st.st_mode))
        return inUse;
    int error = 0;
    const CXString foreign = OrvaneInstallationFolder::FindForeignEntry(
        folder, OrvaneInstallationFolder::ReadOperations(m_patchData.m_patchControlURI), &error);
    if (error != 0)
        return OrvaneInstallationFolder::DescribeLookFailure(folder, error);
    if (!foreign.IsEmpty() || IsFinishedInstallation(m_applicationBundleId, folder))
        return inUse;
    return CXString();
}

CXString OrvaneWindow::SettleInstallationTarget(const CXFilePath& given, CXFilePath& target) const
{
    target = GetInstallationTargetFor(given);
    return DescribeInstallationRefusal(target);
}

bool OrvaneWindow::IsPageShown(int32_t index) const
{
    if (!HasPageKind(index))
        return false;
    switch (index) {
    case kWelcomePage:
        return m_bIsInstallation;
    case kTargetPage:
        return true;
    case kAccountPage:
    case kStreamPage:
        return !m_bHasBuiltInPatch;
    case kCheckPatchPage:
        return !g_bIsUninstall && !g_bShouldSetPatchStreamOnly;
    case kPatchPage:
        return !g_bShouldSetPatchStreamOnly;
    default:
        return false;
    }
}

void OrvaneWindow::SetPageIndex(int32_t index, OrvaneShownBy by)
{
    if (index == m_pageIndex)
        return;
    // Past the last page the road is done (the stream road's Done): what it chose is kept now, while
    // its page can still say that it could not be, in a sheet whose dismissal closes the window.
    if (index >= kPageCount && m_currentPage && !m_bNothingToDo) {
        m_bNothingToDo = true;
        const CXString notSaved = KeepRecord();
        if (!notSaved.IsEmpty()) {
            CXSafePointer<UIElement> window(this); // the sheet may outlive the window
            const CXString text = CXLocalisedStringOr("$orvane_record_not_saved_stream",
                                                      "The release stream chosen for '$1' could not be saved: $2.",
                                                      CXShownName(m_targetPath), notSaved);
            OrvanePrompt::ShowMessage(m_currentPage, text, [window](int) {
                if (auto* self = dynamic_cast<OrvaneWindow*>(window.Get()))
                    (void)self->SendClose(); // its page is not busy: it closes without a question
            });
            return;
        }
    }
    // A closing question about the page that goes goes with it; the new page notes below how it came.
    OrvanePrompt::Withdraw(this, kCloseQuestionKey);
    // The page that goes stops its work now; it is hidden once the new page has the keyboard and stays
    // until the next change, so that a reader told of the new focus can still ask the control it was on
    // (a reader that finds that one gone tells only the new control, not the page around it).
    if (m_leftPage) {
        OrvaneWindowPage* page = m_leftPage;
        m_leftPage = nullptr;
        page->Kill();
    }
    OrvaneWindowPage* left = m_currentPage;
    m_currentPage = nullptr;
    if (left)
        left->StopWork();
    auto leave = [this, left] {
        if (!left)
            return;
        left->SetVisibility(false);
        m_leftPage = left;
    };
    m_pageIndex = index;
    OrvaneWindowPage* page = IsPageIndex(index) ? (s_pageFactoryForTesting ? s_pageFactoryForTesting(index, this)
                                                                           : CreatePage(index, this))
                                                : nullptr;
    if (!page) {
        // Past the last page the road is done (the stream road's Done); before the first it was left.
        if (index >= kPageCount)
            m_bNothingToDo = true;
        leave();
        // Past either end (or a page this program does not have): the wizard is over. Without a page
        // there is no question, so the window hides and kills itself.
        (void)SendClose();
        return;
    }
    m_currentPage = page;
    page->SetCompositingHint(UICustomControlBase::kCompositingHintTransparent);
    page->SetBounds(m_pageBox.left, m_pageBox.top, m_pageBox.right, m_pageBox.bottom, kAlignNear, kAlignNear);
    page->Init();
    AddChild(page);
    page->SetVisibility(true);
    FocusMainControl(page, by);
    leave();
}

namespace {

NSWindowCage::ContentCause ContentCauseOf(OrvaneShownBy by)
{
    switch (by) {
    case OrvaneShownBy::kPerson: return NSWindowCage::ContentCause::kPersonsAction;
    case OrvaneShownBy::kItself: return NSWindowCage::ContentCause::kByItself;
    case OrvaneShownBy::kWayOnReady: return NSWindowCage::ContentCause::kWayOnReady;
    }
    return NSWindowCage::ContentCause::kByItself;
}

} // namespace

UIElement* OrvaneWindow::PickMainControl(UIElement* page, const UIElement* replaced)
{
    auto usable = [page, replaced](auto wanted) -> UIPushButton* {
        for (UIElement* child = page->GetFirstChild(); child; child = child->GetNextSibling()) {
            auto* button = dynamic_cast<UIPushButton*>(child);
            if (button && button != replaced && button->GetVisibility() && button->IsEnabled() && wanted(*button))
                return button;
        }
        return nullptr;
    };
    auto ofMode = [](int32_t mode) { return [mode](const UIPushButton& button) { return button.GetPushButtonMode() == mode; }; };
    auto* windowPage = dynamic_cast<OrvaneWindowPage*>(page);
    UIElement* focused = windowPage ? windowPage->GetTypingControl() : nullptr;
    if (!focused)
        focused = usable(ofMode(UIPushButton::kModeDefault));
    if (!focused)
        focused = usable(ofMode(UIPushButton::kModeCancel));
    if (!focused)
        focused = usable([](const UIPushButton&) { return true; });
    return focused;
}

void OrvaneWindow::FocusMainControl(UIElement* page, OrvaneShownBy by, const UIElement* replaced)
{
    // The page's default button, where Return goes; a page without one (the work running) its Cancel,
    // where Escape goes; a page whose way on cannot be taken yet (a folder that cannot take the
    // product, a product that is up to date, a lookup still running) the first button it can use, in
    // the page's order (another folder, the way back), so that Tab, Space and a reader always start
    // from a control that is there. A page the person types into first (the account page's user name)
    // has the keyboard there at once: keys typed ahead go into it, none onto the default button. It goes
    // there directly, not by way of a button: a reader is told of the field as the first control of the
    // page, with the page's text, and of no button it would pass on its way (which would make the field
    // a neighbour, heard without the page). The focus is drawn, so that the user sees where Space and
    // Return go.
    UIElement* before = GetKeyboardFocus();
    UIElement* focused = PickMainControl(page, replaced);
    if (focused)
        focused->SetKeyboardFocus();
    NSWindowCage* window = GetPlatformWindow();
    if (!window)
        return;
    // A page that opened, or whose way on changed, by itself takes no key pressed before the person saw
    // it; one the person's action opened takes what they type after it.
    window->NoteContentReplaced(ContentCauseOf(by));
    window->ShowKeyboardFocus();
    // The page changed around the control the keyboard stays on: the focus did not move, so no new
    // focus tells a reader. The page's text and the control are told again, as when a page opens (a
    // reader that ignores a focus told again on the object it is on needs a fresh control:
    // FocusMainControlWithText).
    if (focused && focused == before) {
        if (auto* control = dynamic_cast<UICustomControl*>(page))
            control->NotifyAccessibleTextChanged();
        CageAccessibleNotifyDescriptionChanged(window);
    }
}

void OrvaneWindow::FocusMainControlWithText(UIElement* page, const CXString& text, OrvaneShownBy by,
                                            UIElement* replaced)
{
    if (auto* button = dynamic_cast<UIPushButton*>(PickMainControl(page, replaced)))
        button->SetAccessibleDescription(text);
    FocusMainControl(page, by, replaced);
    if (replaced)
        replaced->SetVisibility(false);
}

void OrvaneWindow::ChangePageIndex(int32_t delta, OrvaneShownBy by)
{
    int32_t p = m_pageIndex + delta;
    while (IsPageIndex(p) && !IsPageShown(p))
        p += delta;
    SetPageIndex(p, by);
}

void OrvaneWindow::WorkEnded(OrvaneShownBy by)
{
    OrvanePrompt::Withdraw(this, kCloseQuestionKey);
    // The page changes by itself now (a look-up or a sign-in answered, the work over): a key pressed
    // before, for the page as it was or for the question, does not reach it; unless all that changes
    // is that the way on the keys were typed for can be taken (a question withdrawn still counts).
    if (NSWindowCage* window = GetPlatformWindow())
        window->NoteContentReplaced(ContentCauseOf(by));
}

void OrvaneWindow::NoteShownByPerson()
{
    if (NSWindowCage* window = GetPlatformWindow())
        window->NoteContentReplaced(NSWindowCage::ContentCause::kPersonsAction);
}

void OrvaneWindow::AskBeforeClosing()
{
    // One question at a time: a second Escape or Ctrl+W while it is shown asks nothing new.
    if (OrvanePrompt::IsShown(this, kCloseQuestionKey))
        return;
    OrvanePromptRequest request;
    request.parent = this;
    // The question names what would stop: the work on the product on the patch page, otherwise only a
    // request to the publisher's service (signing in, looking for the patch), which has changed nothing.
    if (m_pageIndex != kPatchPage) {
        request.text = CXLocalisedStringOr("$orvane_close_question_request",
                                           "Stop and quit? Nothing has been changed yet.");
        request.buttons = {CXLocalisedStringOr("$orvane_close_quit", "Quit"),
                           CXLocalisedStringOr("$orvane_close_continue_request", "Keep Waiting")};
    } else if (g_bIsUninstall) {
        request.text = CXLocalisedStringOr("$orvane_close_question_uninstall", "Stop removing the product?");
        request.buttons = {CXLocalisedStringOr("$orvane_close_quit", "Quit"),
                           CXLocalisedStringOr("$orvane_close_continue_uninstall", "Continue Removing")};
    } else if (m_bIsInstallation) {
        request.text = CXLocalisedStringOr("$orvane_close_question_install",
                                           "Cancel the installation and remove what it installed?");
        request.buttons = {CXLocalisedStringOr("$orvane_close_quit", "Quit"),
                           CXLocalisedStringOr("$orvane_close_continue_install", "Continue Installing")};
    } else {
        request.text = CXLocalisedStringOr("$orvane_close_question", "Cancel patch attempt and revert changes?");
        request.buttons = {CXLocalisedStringOr("$orvane_close_quit", "Quit"),
                           CXLocalisedStringOr("$orvane_close_continue", "Continue Patching")};
    }
    request.firstCommand = "ForceClose";
    request.cancelCommand = "Cancel-Close";
    request.key = kCloseQuestionKey;
    // Going on is the safe answer: Return and Escape give it, Quit takes a click.
    request.secondIsDefault = true;
    OrvanePrompt::Show(request);
    // Asked by the person (the close button, Ctrl+W, Ctrl+Q, Escape, the busy page's Cancel): a key
    // typed after that reaches the question.
    NoteShownByPerson();
}

CXResultCode OrvaneWindow::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    if (name == "Close") {
        if (m_currentPage && m_currentPage->IsBusy() && !s_bDidEscalateAndIsNowQuitting) {
            AskBeforeClosing();
            return CXResultCode::Cancelled;
        }
    } else if (name == "Cancel-Close") {
        CancelQuitCage();
        return CXResultCode::OK;
    } else if (m_leftPage && message.IsFromChildOf(m_leftPage)) {
        // A page that went says nothing more: what it posted before it went is dropped with it.
        return CXResultCode::OK;
    } else if (name == "next-page" || name == "next-page-by-itself") {
        ChangePageIndex(+1, name == "next-page" ? OrvaneShownBy::kPerson : OrvaneShownBy::kItself);
        return CXResultCode::OK;
    } else if (name == "prev-page" || name == "prev-page-by-itself") {
        if (m_pageIndex > 0) {
            ChangePageIndex(-1, name == "prev-page" ? OrvaneShownBy::kPerson : OrvaneShownBy::kItself);
            return CXResultCode::OK;
        }
    }
    return CXUIWindow::Message(message);
}

void OrvaneWindow::Kill()
{
    // The record of a target stays only while there is something there, and a road writes it only
    // when it did its work (the patch or installation done, the stream chosen, nothing left to do):
    // a road refused, cancelled or left on its first page writes nothing. A successful uninstall
    // takes the record away and any other uninstall leaves it as it was (the folder may be gone);
    // an installation that did not happen leaves none for a folder that had none. An instance that
    // handed its work to another one leaves the record to that one.
    const bool handedOver = GetDidEscalateAndIsNowQuitting();
    if (!m_targetPath || handedOver) {
        // nothing of this instance's to keep
    } else if (g_bIsUninstall) {
        if (m_bTaskSucceeded)
            (void)OrvaneData::RemoveDataForPatchFilepath(m_applicationBundleId, m_targetPath); // a left record is harmless
    } else if (m_bIsInstallation && !m_bTaskSucceeded && !m_bTargetHadRecord) {
        (void)OrvaneData::RemoveDataForPatchFilepath(m_applicationBundleId, m_targetPath);
    } else if (m_bTaskSucceeded || m_bNothingToDo) {
        // Saved already where the road's work was done, unless it changed since; a failure now, with no
        // page left to say it, is said on standard error and in the exit code.
        (void)KeepRecord();
    }
    // The note of a folder this installation was to make goes when the folder is not there (never
    // made, or taken away by the work's rollback); a folder this window made for work that failed goes
    // with it while it is empty, as the rollback takes a folder the work made. A folder the road's
    // worker made and left is noted now, for the same road again. Work that was done took the note
    // away already (ApplyRegistryEdits).
    if (m_targetPath && m_notedInstallation == m_targetPath && !handedOver && !m_bTaskSucceeded) {
        struct stat st;
        if (lstat(m_targetPath.c_str(), &st) != 0 && errno == ENOENT)
            OrvaneInstallationFolder::ForgetInstallation(m_applicationBundleId, m_targetPath);
        else if (m_bMadeTarget)
            (void)OrvaneInstallationFolder::TakeBackTarget(m_applicationBundleId, m_targetPath); // one in use stays
        else if (!OrvaneInstallationFolder::WasMadeByAnInstallation(m_applicationBundleId, m_targetPath))
            (void)OrvaneInstallationFolder::NoteTargetMade(m_applicationBundleId, m_targetPath); // else the user's
    }
    if (m_patchIcon) {
        m_patchIcon->Kill();
        m_patchIcon = nullptr;
    }
    if (m_backgroundIcon) {
        m_backgroundIcon->Kill();
        m_backgroundIcon = nullptr;
    }
    const CXFilePath target = m_targetPath;
    const CXFilePath anchor = m_anchorFilePath;
    const bool succeeded = m_bTaskSucceeded;
    // A failure the relaunch said (it quits as one that handed its work on) is no road handed on.
    const bool failed = !succeeded && !m_failedLine.IsEmpty();
    const int exitCode = m_bNotAllKept || failed ? 1 : GetExitCodeForRoad(succeeded, m_bNothingToDo, handedOver);
    // Why, in the words the window last showed: the page's refusal or failure, the relaunch's, or
    // else that it was closed before the work was done. What could not be kept was said already.
    CXString endLine;
    if (exitCode != 0 && !m_bNotAllKept) {
        if (failed)
            endLine = m_failedLine;
        else if (m_currentPage)
            endLine = m_currentPage->DescribeStop();
        if (endLine.IsEmpty())
            endLine = MakeClosedEarlyLine(m_bIsInstallation);
    }

    m_currentPage = nullptr; // killed with the other children below
    m_leftPage = nullptr;
    CXUIWindow::Kill(); // deletes this window: nothing of it is touched below

    if (!CXUIWindow::GetFrontWindow(false)) {
        EndRoad(exitCode, endLine);
        QuitCage();
        // Only a product that the work just put in place is opened, as the invoking user even when
        // this instance is root.
        // Only where it can start (the rule the done page offers it by). A start that fails all the
        // same, or one the command line asked for where nothing can start, is said on the standard
        // error and in the exit code: the window that offered it is gone.
        if (g_bShouldLaunchTargetOnExit && succeeded && target && CXFileSystem::Exists(target)) {
            CXString why;
            if (CanStartProduct(target, anchor, &why)) {
                const CXResultCode started = LaunchProduct(target, anchor);
                if (started.IsFailure())
                    why = CXLocalisedResultText(started);
            } else if (!g_bLaunchAskedOnCommandLine) {
                why = CXString(); // not offered, not asked for: nothing failed
            }
            if (!why.IsEmpty()) {
                const CXString line = CXLocalisedStringOr("$orvane_launch_failed_line",
                                                          "the product in '$1' could not be started: $2", CXShownName(target), why);
                // The road did its work, so its code is 0 unless something it should leave was not
                // kept, which was said already: this failure is said beside it.
                if (g_didedProcessExitCode != 0)
                    TellTerminal(line);
                EndRoad(1, line);
            }
        }
    }
}

int OrvaneWindow::GetExitCodeForRoad(bool succeeded, bool nothingToDo, bool handedOver)
{
    return succeeded || nothingToDo || handedOver ? 0 : 1;
}

void OrvaneWindow::EndRoad(int code, const CXString& line)
{
    // A code set before (a refused command line, a failure said already) stays, and so does its line.
    if (g_didedProcessExitCode != 0 || code == 0)
        return;
    g_didedProcessExitCode = code;
    if (!line.IsEmpty())
        TellTerminal(line);
}

CXString OrvaneWindow::MakeRefusedLine(const CXString& refusal)
{
    return CXLocalisedStringOr("$orvane_work_refused_line", "the work was refused: $1", AsOneLine(refusal));
}

CXString OrvaneWindow::MakeFailedLine(const CXString& failure)
{
    return CXLocalisedStringOr("$orvane_work_failed_line", "the work failed: $1", AsOneLine(failure));
}

CXString OrvaneWindow::MakeClosedEarlyLine(bool installation)
{
    if (g_bIsUninstall)
        return CXLocalisedStringOr("$orvane_closed_early_uninstall_line",
                                   "the window was closed before the removal was done");
    if (g_bShouldSetPatchStreamOnly)
        return CXLocalisedStringOr("$orvane_closed_early_setstream_line",
                                   "the window was closed before the release stream was saved");
    if (installation)
        return CXLocalisedStringOr("$orvane_closed_early_install_line",
                                   "the window was closed before the installation was done");
    return CXLocalisedStringOr("$orvane_closed_early_patch_line", "the window was closed before the update was done");
}

void OrvaneWindow::NoteInstallationBegins() { m_notedInstallation = m_targetPath; }

void OrvaneWindow::MakeNotedTarget()
{
    if (m_notedInstallation == m_targetPath)
        m_bMadeTarget = OrvaneInstallationFolder::MakeTarget(m_applicationBundleId, m_targetPath);
}

void OrvaneWindow::NoteRegistrationPlace()
{
    m_registrationTarget = m_targetPath;
    if (!OrvaneInstalledProduct::GetRegistrationPlace(m_targetPath, m_registrationFolder, m_registrationOwner))
        m_registrationFolder = CXFilePath();
}

CXString OrvaneWindow::ApplyRegistryEdits()
{
    if (g_bIsUninstall) {
        CXFilePath applications = m_registrationFolder;
        int64_t owner = m_registrationOwner;
        if (!(m_registrationTarget == m_targetPath) &&
            !OrvaneInstalledProduct::GetRegistrationPlace(m_targetPath, applications, owner))
            applications = CXFilePath();
        // No entry is the usual case.
        (void)RemoveWhatTheFolderLeft(m_applicationBundleId, m_targetPath, applications, owner);
    } else if (m_bIsInstallation && !g_bShouldSetPatchStreamOnly) {
        // The folder holds the product now, which is what keeps it the installation's own: the note of
        // a road that made it (this one, or one cut short before) goes.
        if (m_notedInstallation == m_targetPath ||
            OrvaneInstallationFolder::WasMadeByAnInstallation(m_applicationBundleId, m_targetPath))
            OrvaneInstallationFolder::ForgetInstallation(m_applicationBundleId, m_targetPath);
        // A product that cannot be registered is still installed; the next run asks for its folder. The
        // done page and the exit code say so, and so does a line for a terminal.
        CXString failure;
        if (!OrvaneInstalledProduct::Register(m_applicationBundleId, m_installationFolderName, m_targetPath,
                                              m_anchorFilePath, &failure)) {
            if (failure.IsEmpty())
                failure = CXLocalisedStringOr("$orvane_entry_not_written_unknown", "it could not be written");
            m_bNotAllKept = true;
            TellTerminal(CXLocalisedStringOr("$orvane_entry_not_written_line",
                                             "the product is installed but not registered in the menu: $1", failure));
            return failure;
        }
    }
    return CXString();
}

CXString OrvaneWindow::KeepRecord()
{
    if (!m_targetPath || g_bIsUninstall || GetDidEscalateAndIsNowQuitting())
        return CXString();
    if (m_bRecordKept && m_keptTarget == m_targetPath && m_keptRecord == m_patchData)
        return CXString();
    m_bRecordKept = true;
    m_keptTarget = m_targetPath;
    m_keptRecord = m_patchData;
    CXString failure;
    if (m_patchData.SaveDataForPatchFilepath(m_applicationBundleId, m_targetPath, &failure))
        return CXString();
    m_bNotAllKept = true;
    if (failure.IsEmpty())
        failure = CXLocalisedResultText(CXResultCode::InternalFailure); // every refusal names its reason
    TellTerminal(CXLocalisedStringOr("$orvane_record_not_saved_line", "the settings for '$1' could not be saved: $2",
                                     CXShownName(m_targetPath), failure));
    return failure;
}

CXString OrvaneWindow::DescribeRecordNotSaved(const CXString& why)
{
    return CXLocalisedStringOr("$orvane_record_not_saved", "Its settings could not be saved: $1.", why);
}

CXString OrvaneWindow::SayActingForNobody()
{
    const CXString why = CXSystemCall::WhyRootActsForNobody();
    if (why.IsEmpty())
        return CXString();
    const CXString sentence = CXLocalisedStringOr(
        "$orvane_done_for_nobody",
        "This copy ran as the administrator for nobody: it used the administrator's own settings, not yours, and "
        "starts nothing for you. $1",
        why);
    if (!m_bActingForNobodySaid) {
        m_bActingForNobodySaid = true;
        TellTerminal(sentence);
    }
    return sentence;
}

void OrvaneWindow::TellTerminal(const CXString& line)
{
    fprintf(stderr, "%s: %s\n", GetProgramName(), EscapeForTerminal(std::string(line.GetCString(), line.GetLength())).c_str());
    fflush(stderr);
}

bool OrvaneWindow::RemoveWhatTheFolderLeft(const CXString& bundleId, const CXFilePath& folder,
                                           const CXFilePath& applications, int64_t owner)
{
    // A record that cannot be removed is harmless; one left behind a removed entry would never be
    // found again.
    (void)OrvaneData::RemoveDataForPatchFilepath(bundleId, folder);
    return applications && OrvaneInstalledProduct::Unregister(bundleId, folder, applications, owner);
}

CXFilePath OrvaneWindow::GetProductProgram(const CXFilePath& target, const CXFilePath& anchor)
{
    // The product's program is its anchor file when that is a program inside the product's folder (the
    // patch engine's own check: no link or ".." leads out of it).
    CXString reason;
    if (!target || !anchor || CheckPatchPathInsideTarget(target, anchor, reason).IsFailure())
        return CXFilePath();
    const CXFilePath program = target.GetAddPath(anchor.c_str());
    struct stat st;
    if (stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
        return program;
    return CXFilePath();
}

bool OrvaneWindow::CanStartProduct(const CXFilePath& target, const CXFilePath& anchor, CXString* why)
{
    return CXSystemCall::CanStartDesktopPrograms(GetProductProgram(target, anchor), why);
}

CXResultCode OrvaneWindow::LaunchProduct(const CXFilePath& target, const CXFilePath& anchor)
{
    // Any other product is opened by the desktop's own opener.
    if (const CXFilePath program = GetProductProgram(target, anchor))
        return CXSystemCall::LaunchApplication(program);
    return CXSystemCall::LaunchURL(target.AsFileURIString().GetCString());
}
