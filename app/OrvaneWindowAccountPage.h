// OrvaneWindowAccountPage: page 2 of the wizard (skipped with a built-in patch). It asks for the
// account's user name and password and sends them, with the locale code and the application's bundle
// identifier, to the web service's stream check on a worker. On the main thread the reply's streams
// fill the window's record with the account, the offered streams and the chosen one (the stream saved
// for the target when offered, else "default-stream" when offered, else the smallest id in byte
// order), and the page moves on. Every failure is told in a sheet and leaves the page ready with the
// record untouched; an account without streams is told "up to date" and the page stays.
//
// Checking: spinner shown, fields and Sign In disabled, Go Back turned into Cancel (Escape's), IsBusy
// true. The keyboard goes onto that Cancel at once, but a reader is told of it only once the look-up
// has run a while (OrvaneWindowPage::HoldCancelOfWork). The check never holds the page up: Cancel stops it and gives the page back as it was, closing
// the window detaches it (OrvaneWebCall); either way its reply is dropped.
//
// Main thread only. The password is sent in the address, as the service expects, and is never
// printed: failures are logged with the address for logs (no query).
#pragma once

#include "app/OrvaneWebCall.h"
#include "app/OrvaneWindowPage.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"

class UICageStaticText;
class UIEditTextControl;
class UIProgressSpinner;
class UIPushButton;

class OrvaneWindowAccountPage : public OrvaneWindowPage {
public:
    explicit OrvaneWindowAccountPage(OrvaneWindow* window) : OrvaneWindowPage(window) {}
    ~OrvaneWindowAccountPage() override = default;

    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void Kill() override;
    void StopWork() override;
    void VirtualSizeChanged() override;
    bool IsBusy() const override;

    // Interprets one reply of the stream check; the user name and password are those that were sent.
    void ProcessVelmarStreamCheckReply(const CXString& username, const CXString& password, const CXString& body,
                                       CXResultCode result, const CXString& cause = CXString());

    UICageStaticText* m_promptText = nullptr;
    UICageStaticText* m_usernameLabel = nullptr;
    UIEditTextControl* m_usernameField = nullptr;
    UIElement* GetTypingControl() const override;
    UICageStaticText* m_passwordLabel = nullptr;
    UIEditTextControl* m_passwordField = nullptr;
    UIProgressSpinner* m_spinner = nullptr;
    UIPushButton* m_nextButton = nullptr;
    UIPushButton* m_backButton = nullptr;

private:
    void StartStreamCheck();
    // Cancel while the check waits: the check is dropped and the page is as before it.
    void StopStreamCheck();
    void UpdateNextButton();
    void SetControlsEnabled(bool enabled);
    // A refused sign-in is told in a sheet; once it is dismissed the password field has the keyboard,
    // its text selected, so that what the user types next replaces it.
    void ShowSignInRefusal(const CXString& text);

    OrvaneWebCall m_call;
};
