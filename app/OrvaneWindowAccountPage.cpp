#include "app/OrvaneWindowAccountPage.h"

#include "app/DidedMain.h"
#include "app/OrvanePrompt.h"
#include "app/OrvaneWebService.h"
#include "app/OrvaneWindow.h"
#include "concurrency/CXSafePointer.h"
#include "concurrency/CXWorkerHost.h"
#include "foundation/CXDebug.h"
#include "system/CXLocalisedString.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIProgressSpinner.h"
#include "widgets/UIPushButton.h"

#include <cstdint>

namespace {

UICageStaticText* MakeText(UIElement* page, const char* key, bool wrap)
{
    auto* text = new UICageStaticText();
    text->Init();
    page->AddChild(text);
    text->SetText(CXLocalisedString(key));
    if (wrap)
        text->SetWordWrapEnabled(true);
    text->SetVisibility(true);
    return text;
}

UIEditTextControl* MakeField(UIElement* page, const CXString& text, bool password)
{
    auto* field = new UIEditTextControl();
    if (password)
        field->SetPasswordField(true);
    field->Init();
    page->AddChild(field);
    field->SetText(text);
    field->SetVisibility(true);
    return field;
}

} // namespace

void OrvaneWindowAccountPage::Init()
{
    UICustomControl::Init();
    const OrvaneData& record = m_window->m_patchData;
    m_promptText = MakeText(this, "$orvane_account_prompt", true);
    m_usernameLabel = MakeText(this, "$orvane_account_username", false);
    m_usernameField = MakeField(this, record.m_username, false);
    m_passwordLabel = MakeText(this, "$orvane_account_password", false);
    m_passwordField = MakeField(this, record.m_password, true);
    // The labels beside the fields name them.
    NativeUIElement::SetAccessibleLabel(m_usernameField, m_usernameLabel);
    NativeUIElement::SetAccessibleLabel(m_passwordField, m_passwordLabel);

    m_spinner = new UIProgressSpinner();
    m_spinner->Init();
    AddChild(m_spinner);
    m_spinner->SetVisibility(false);

    m_nextButton = AddPushButton(CXLocalisedString("$orvane_account_next"), true);
    m_backButton = AddPushButton(CXLocalisedString("$orvane_account_back"), false);
    UpdateNextButton();
    VirtualSizeChanged();

    // The focus goes to the user name once the page is in place (the window gives it there as the page
    // opens, GetTypingControl), and again at the next idle pass; not from the password field, which the
    // user may have clicked into before that pass on a busy machine (the rest of the password would then
    // go into the user name, in plain sight), nor again onto the user name, which would select what the
    // person has typed into it so far and have their next key replace it.
    CXWorkerHost::GetSingleton()->EnqueueTaskOnMainThread(this, [this] {
        if (m_usernameField && !m_usernameField->HasKeyboardFocus() &&
            !(m_passwordField && m_passwordField->HasKeyboardFocus()))
            m_usernameField->SetKeyboardFocus();
    });
}

UIElement* OrvaneWindowAccountPage::GetTypingControl() const
{
    return m_usernameField && m_usernameField->IsEnabled() ? m_usernameField : nullptr;
}

void OrvaneWindowAccountPage::StopWork()
{
    // The stream check is detached, not waited for: its reply is dropped. Only the focus job, which
    // runs here at once, is waited on.
    m_call.Cancel();
    CXWorkerHost::GetSingleton()->WaitOnTasks(this);
}

void OrvaneWindowAccountPage::Kill()
{
    StopWork();
    UIElement::Kill();
}

void OrvaneWindowAccountPage::VirtualSizeChanged()
{
    UIElement::VirtualSizeChanged();
    if (!m_backButton)
        return;
    const int w = GetVirtualWidth();
    m_promptText->SetBounds(24, 15, w - 24, 61, kAlignNear, kAlignNear);
    m_usernameLabel->SetBounds(24, 68, 124, 91, kAlignNear, kAlignNear);
    m_usernameField->SetBounds(124, 68, w - 24, 91, kAlignNear, kAlignNear);
    m_passwordLabel->SetBounds(24, 98, 124, 121, kAlignNear, kAlignNear);
    m_passwordField->SetBounds(124, 98, w - 24, 121, kAlignNear, kAlignNear);
    const int x = (w - 32) / 2;
    m_spinner->SetBounds(x, 144, x + 32, 176, kAlignNear, kAlignNear);
    LayOutButtonRow({m_nextButton}, {m_backButton});
}

bool OrvaneWindowAccountPage::IsBusy() const { return m_spinner && m_spinner->GetVisibility(); }

void OrvaneWindowAccountPage::UpdateNextButton()
{
    m_nextButton->SetEnabled(!m_usernameField->GetText().IsEmpty() && !m_passwordField->GetText().IsEmpty());
}

void OrvaneWindowAccountPage::SetControlsEnabled(bool enabled)
{
    // While the check waits, the way back is its Cancel (and Escape's): a service that stalls never
    // holds the page. It is Cancel before the keyboard comes onto it from the controls disabled below.
    m_backButton->SetTitle(CXLocalisedString(enabled ? "$orvane_account_back" : "$orvane_cancel"));
    m_backButton->SetPushButtonMode(enabled ? UIPushButton::kModePlain : UIPushButton::kModeCancel);
    m_nextButton->SetEnabled(enabled);
    m_usernameField->SetEnabled(enabled);
    m_passwordField->SetEnabled(enabled);
}

void OrvaneWindowAccountPage::StopStreamCheck()
{
    m_call.Cancel(); // its reply, should it still come, is dropped
    m_spinner->SetVisibility(false);
    SetControlsEnabled(true);
    UpdateNextButton();
    m_window->WorkEnded();
    m_usernameField->SetKeyboardFocus();
}

void OrvaneWindowAccountPage::ShowSignInRefusal(const CXString& text)
{
    // The sheet may outlive the page (the user closes the window meanwhile).
    CXSafePointer<UIElement> page(this);
    OrvanePrompt::ShowMessage(this, text, [page](int) {
        auto* self = dynamic_cast<OrvaneWindowAccountPage*>(page.Get());
        if (self && self->m_passwordField && self->m_passwordField->IsEnabled())
            self->m_passwordField->SetTextSelection(0, static_cast<int>(self->m_passwordField->GetText().GetLength()));
    });
}

CXResultCode OrvaneWindowAccountPage::Message(const CXMessage& message)
{
    const CXString& name = message.GetMessage();
    if (name == "click" && m_backButton && message.GetSource() == m_backButton) {
        if (IsBusy())
            StopStreamCheck();
        else
            PostPageMessage(false, OrvaneShownBy::kPerson);
        return CXResultCode::OK;
    }
    if (name == "UIEditTextControl::text-changed" && m_nextButton && !IsBusy())
        UpdateNextButton();
    if (name == "click" && m_nextButton && message.GetSource() == m_nextButton) {
        // A press that slipped past the disabled button starts no second check.
        if (!IsBusy())
            StartStreamCheck();
        return CXResultCode::OK;
    }
    return UIElement::Message(message);
}

void OrvaneWindowAccountPage::StartStreamCheck()
{
    const CXString username = m_usernameField->GetText();
    const CXString password = m_passwordField->GetText();
    m_spinner->SetVisibility(true);
    // The keyboard, on a field or Sign In, goes to the way back as they are disabled, now the look-up's
    // Cancel: a look-up answered within moments would have it said as the next page comes.
    if (!m_backButton->HasKeyboardFocus())
        HoldCancelOfWork(m_backButton);
    SetControlsEnabled(false);

    const CXString address = OrvaneWebService::MakeStreamCheckAddress(
        OrvaneWebService::GetConfiguredHost(), username, password, g_localeCode, m_window->m_applicationBundleId);
    m_call.Start(this, [this, username, password, address](OrvaneWebCall::Control& control) {
        CXString body;
        CXString cause;
        const CXResultCode result = OrvaneWebService::Fetch(address, body, control, &cause);
        // Runs on the main thread, and only while this page lives.
        return OrvaneWebCall::HandBack([this, username, password, body, result, cause] {
            ProcessVelmarStreamCheckReply(username, password, body, result, cause);
        });
    });
}

void OrvaneWindowAccountPage::ProcessVelmarStreamCheckReply(const CXString& username, const CXString& password,
                                                            const CXString& body, CXResultCode result,
                                                            const CXString& cause)
{
    m_call.Cancel();
    OrvaneWebService::StreamCheckReply reply;
    if (result.IsOK())
        reply = OrvaneWebService::ReadStreamCheckReply(body);
    // Signed in, the page goes by itself at once and its controls stay as they are: one renamed now
    // (Cancel back to the way back) is read by a reader only once it is gone, as a button without a
    // name. Every other answer leaves the person on the page, which is given back.
    const bool signedIn = result.IsOK() && reply.outcome == OrvaneWebService::StreamCheckReply::kStreams &&
                          !reply.streams.empty();
    if (!signedIn)
        SetControlsEnabled(true);
    else if (m_backButton->IsReadersFocusHeld())
        m_backButton->HoldReadersFocus(INT64_MAX); // untold until the next page takes the keyboard
    m_spinner->SetVisibility(false);
    m_window->WorkEnded();

    if (!result.IsOK()) {
        // The host and path only: the query holds the password.
        CXDebugPrint("OrvaneWindowAccountPage> stream check at 'https://%s%s' failed (%d): %s",
                     OrvaneWebService::GetConfiguredHost().GetCString(), OrvaneWebService::kStreamCheckPath,
                     static_cast<int>(result.GetCode()), cause.GetCString());
        // A service that could not be reached, that failed or that ran out of time: the same
        // question may well be answered on a second try. What happened is said after it.
        OrvanePrompt::ShowFailureWithTryAgain(
            this, OrvaneWebService::WithCause(CXLocalisedString("$orvane_account_failed"), cause), [this] {
            if (!IsBusy())
                StartStreamCheck();
        });
        return;
    }

    if (reply.outcome == OrvaneWebService::StreamCheckReply::kError) {
        CXString text;
        if (reply.error == "login_details_not_received")
            text = CXLocalisedString("$orvane_account_missing");
        else if (reply.error == "invalid-divovera-details")
            text = CXLocalisedString("$orvane_account_incorrect");
        else if (reply.error == "no-patch-streams" || reply.error == "no-products-owned")
            text = CXLocalisedString("$orvane_account_products");
        else
            text = CXLocalisedString("$orvane_account_error", reply.error);
        ShowSignInRefusal(text);
        return;
    }
    if (reply.outcome != OrvaneWebService::StreamCheckReply::kStreams) {
        ShowSignInRefusal(CXLocalisedString("$orvane_account_malformed"));
        return;
    }
    if (reply.streams.empty()) {
        OrvanePrompt::ShowMessage(nullptr, CXLocalisedString("$orvane_account_uptodate"));
        return;
    }

    OrvaneData& record = m_window->m_patchData;
    CXString chosen = reply.streams.begin()->first;
    if (reply.streams.count(reply.defaultStream))
        chosen = reply.defaultStream;
    if (reply.streams.count(record.m_streamId))
        chosen = record.m_streamId;

    record.m_username = username;
    record.m_password = password;
    record.m_streams = std::move(reply.streams);
    record.m_streamId = chosen;
    record.m_streamName = record.m_streams[chosen];
    // The reply brings the stream page by itself: a key pressed before it showed stays off it.
    PostPageMessage(true, OrvaneShownBy::kItself);
}
