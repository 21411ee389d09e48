#include "app/OrvaneWindowCheckPatchPage.h"

#include "app/DidedMain.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneWebService.h"
#include "app/OrvaneWindow.h"
#include "concurrency/CXWorkerHost.h"
#include "foundation/CXDebug.h"
#include "streams/CXStreamFile.h"
#include "system/CXFileSystem.h"
#include "system/CXLocalisedString.h"
#include "system/CXShownName.h"
#include "system/CXMessageDigest.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIProgressSpinner.h"
#include "widgets/UIPushButton.h"

#include <sys/stat.h>

void OrvaneWindowCheckPatchPage::Init()
{
    UICustomControl::Init();
    const bool installing = m_window->m_bIsInstallation;
    m_statusText = new UICageStaticText();
    m_statusText->Init();
    AddChild(m_statusText);
    m_statusText->SetText(CXLocalisedString(installing ? "$orvane_check_servers" : "$orvane_check_patches"));
    m_statusText->SetWordWrapEnabled(true);
    m_statusText->SetVisibility(true);

    m_spinner = new UIProgressSpinner();
    m_spinner->Init();
    AddChild(m_spinner);
    m_spinner->SetVisibility(true);

    m_nextButton =
        AddPushButton(CXLocalisedString(installing ? "$orvane_check_install" : "$orvane_check_apply_patch"), true);
    m_nextButton->SetEnabled(false);
    m_backButton = AddPushButton(CXLocalisedString("$orvane_check_back"), false);
    VirtualSizeChanged();
    StartLookup();
}

void OrvaneWindowCheckPatchPage::StopWork()
{
    // The lookup is detached, not waited for: its result is dropped with the page.
    m_call.Cancel();
    CXWorkerHost::GetSingleton()->WaitOnTasks(this);
}

void OrvaneWindowCheckPatchPage::Kill()
{
    StopWork();
    UIElement::Kill();
}

void OrvaneWindowCheckPatchPage::VirtualSizeChanged()
{
    UIElement::VirtualSizeChanged();
    if (!m_backButton)
        return;
    const int w = GetVirtualWidth();
    m_statusText->SetBounds(24, 15, w - 24, 130, kAlignNear, kAlignNear);
    const int x = (w - 32) / 2;
    m_spinner->SetBounds(x, 153, x + 32, 185, kAlignNear, kAlignNear);
    LayOutButtonRow({m_nextButton}, {m_backButton});
}

bool OrvaneWindowCheckPatchPage::IsBusy() const { return m_spinner && m_spinner->GetVisibility(); }

CXResultCode OrvaneWindowCheckPatchPage::Message(const CXMessage& message)
{
    if (message.GetMessage() == "click") {
        if (m_backButton && message.GetSource() == m_backButton) {
            PostPageMessage(false, OrvaneShownBy::kPerson);
            return CXResultCode::OK;
        }
        if (m_nextButton && message.GetSource() == m_nextButton) {
            PostPageMessage(true, OrvaneShownBy::kPerson);
            return CXResultCode::OK;
        }
    }
    return UIElement::Message(message);
}

void OrvaneWindowCheckPatchPage::StartLookup()
{
    m_stopLine = CXString(); // looked up again
    // Everything the worker needs is copied here; the work never touches the page or the window.
    const bool installing = m_window->m_bIsInstallation;
    const bool builtIn = m_window->m_bHasBuiltInPatch;
    const CXString installationId = m_window->m_installationId;
    const CXString anchorChecksum = m_window->m_patchAnchorChecksum;
    CXFilePath anchorPath = m_window->m_targetPath;
    anchorPath.AddPath(m_window->m_anchorFilePath);
    const OrvaneData& record = m_window->m_patchData;
    const CXString host = OrvaneWebService::GetConfiguredHost();
    const CXString username = record.m_username;
    const CXString password = record.m_password;
    const CXString streamId = record.m_streamId;
    const CXString locale = g_localeCode;

    m_call.Start(this, [=, this](OrvaneWebCall::Control& control) -> OrvaneWebCall::HandBack {
        CXString build = installationId;
        if (!installing) {
            CXStreamFile anchor;
            // A folder opens but reads nothing: it is no anchor file.
            struct stat st;
            if (stat(anchorPath, &st) == 0 && !S_ISREG(st.st_mode))
                return [this, anchorPath] { ReportInvalidPatchTarget(anchorPath, CXResultCode::ParamErr); };
            if (!anchor.Open(anchorPath, CXStreamFile::OPEN_READ) || !anchor.IsOpen()) {
                CXResultCode result = anchor.GetLastResult();
                const int error = anchor.GetLastError();
                return [this, anchorPath, result, error] { ReportInvalidPatchTarget(anchorPath, result, error); };
            }
            build = CXMessageDigest::CreateHexMD5(&anchor, anchor.GetSize());
            anchor.Close();
        }
        if (builtIn) {
            // Case-sensitive: the digest is lower-case, and an unset checksum never matches.
            if (installing || (!build.IsEmpty() && build == anchorChecksum))
                return [this] { ReportOfflinePatchReady(); };
            return [this] { ReportOfflinePatchNotApplicable(); };
        }
        CXString body;
        CXString cause;
        const CXResultCode result = OrvaneWebService::Fetch(
            OrvaneWebService::MakePatchLookupAddress(host, username, password, streamId, build, locale), body, control,
            &cause);
        return [this, body, result, cause] { ProcessGetStreamFileReply(body, result, cause); };
    });
}

void OrvaneWindowCheckPatchPage::EndLookup(bool patchReady, OrvaneShownBy by)
{
    m_call.Cancel();
    m_window->WorkEnded(by);
    m_backButton->SetEnabled(true);
    m_nextButton->SetEnabled(patchReady);
    m_spinner->SetVisibility(false);
}

void OrvaneWindowCheckPatchPage::ReportOfflinePatchReady()
{
    // A description that names a key of the product's texts reads in the user's language; any other
    // text is shown as it stands.
    m_statusText->SetText(CXLocalisedString(m_window->m_patchOfflineDescription));
    EndLookup(true, OrvaneShownBy::kWayOnReady);
    // The way on was disabled while the page opened: it takes the focus now that it can be used, and
    // a Return typed for it after the person's Continue reaches it.
    m_window->FocusMainControlWithText(this, m_statusText->GetText(), OrvaneShownBy::kWayOnReady);
}

void OrvaneWindowCheckPatchPage::ReportInvalidPatchTarget(const CXFilePath& anchorPath, CXResultCode result, int error)
{
    EndLookup(false);
    CXDebugPrint("OrvaneWindowCheckPatchPage> '%s' cannot be read (result %d, errno %d)", anchorPath.c_str(),
                 static_cast<int>(result.GetCode()), error);
    ShowLookupFailure(CXLocalisedString("$orvane_check_invalid_target_1", CXShownName(anchorPath),
                                        CXLocalisedCauseText(result, error)));
    m_statusText->SetText(CXLocalisedString("$orvane_check_invalid_target_3"));
}

void OrvaneWindowCheckPatchPage::ReportOfflinePatchNotApplicable()
{
    EndLookup(false);
    ShowLookupFailure(CXLocalisedString("$orvane_check_invalid_target_2"));
    m_statusText->SetText(CXLocalisedString("$orvane_check_invalid_target_3"));
}

void OrvaneWindowCheckPatchPage::ProcessGetStreamFileReply(const CXString& body, CXResultCode result,
                                                           const CXString& cause)
{
    const OrvaneWebService::PatchLookupReply reply =
        result.IsOK() ? OrvaneWebService::ReadPatchLookupReply(body) : OrvaneWebService::PatchLookupReply();
    // The addresses go to the patch task as they stand: only ones it can fetch are taken.
    const bool ready = result.IsOK() && reply.outcome == OrvaneWebService::PatchLookupReply::kPatch &&
                       OrvaneWebService::IsUsablePatchAddress(reply.controlAddress) &&
                       OrvaneWebService::IsUsablePatchAddress(reply.dataAddress);
    // Only a patch found leaves the page as it opened with its way on usable; every other end changes
    // what a key typed before it would do.
    EndLookup(false, ready ? OrvaneShownBy::kWayOnReady : OrvaneShownBy::kItself);
    if (!result.IsOK()) {
        // The host and path only: the query holds the password.
        CXDebugPrint("OrvaneWindowCheckPatchPage> patch lookup at 'https://%s%s' failed (%d): %s",
                     OrvaneWebService::GetConfiguredHost().GetCString(), OrvaneWebService::kPatchLookupPath,
                     static_cast<int>(result.GetCode()), cause.GetCString());
        const CXString failure = OrvaneWebService::WithCause(
            CXLocalisedStringOr("$orvane_check_request_failed", "Failed to access patch server. Please check your "
                                                                "internet connection or try again later."),
            cause);
        m_stopLine = OrvaneWindow::MakeFailedLine(failure);
        OrvanePrompt::ShowFailureWithTryAgain(this, failure, [this] {
            if (IsBusy())
                return;
            m_statusText->SetText(CXLocalisedString(m_window->m_bIsInstallation ? "$orvane_check_servers"
                                                                                  : "$orvane_check_patches"));
            m_spinner->SetVisibility(true);
            StartLookup();
        });
        return;
    }
    switch (reply.outcome) {
    case OrvaneWebService::PatchLookupReply::kNoPatch: {
        // Nothing to do: the road is done, and what it chose is kept now.
        m_window->SetNothingToDo();
        const CXString notSaved = m_window->KeepRecord();
        const CXString noPatch = CXLocalisedString("$orvane_check_no_patch");
        m_statusText->SetText(notSaved.IsEmpty() ? noPatch : noPatch + "\n\n" + OrvaneWindow::DescribeRecordNotSaved(notSaved));
        // No sheet says it: the page does, and a way back of its own takes the keyboard from the one
        // that had it, described by the page's text (a reader says nothing of a focus told again on
        // the control it is on).
        UIPushButton* left = m_backButton;
        m_backButton = AddPushButton(CXLocalisedString("$orvane_check_back"), false);
        VirtualSizeChanged();
        m_window->FocusMainControlWithText(this, m_statusText->GetText(), OrvaneShownBy::kItself, left);
        return;
    }
    case OrvaneWebService::PatchLookupReply::kError:
        ShowLookupFailure(CXLocalisedString("$orvane_check_error", reply.error));
        return;
    case OrvaneWebService::PatchLookupReply::kMalformed:
        break;
    case OrvaneWebService::PatchLookupReply::kPatch:
        if (ready) {
            m_window->m_patchData.m_patchControlURI = reply.controlAddress;
            m_window->m_patchData.m_patchDataURI = reply.dataAddress;
            m_statusText->SetText(reply.description);
            m_nextButton->SetEnabled(true);
            m_window->FocusMainControlWithText(this, m_statusText->GetText(), OrvaneShownBy::kWayOnReady);
            return;
        }
        break;
    }
    ShowLookupFailure(CXLocalisedString("$orvane_check_malformed"));
}

void OrvaneWindowCheckPatchPage::ShowLookupFailure(const CXString& text)
{
    m_stopLine = OrvaneWindow::MakeFailedLine(text);
    OrvanePrompt::ShowMessage(this, text);
}
