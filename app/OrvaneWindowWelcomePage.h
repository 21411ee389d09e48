// OrvaneWindowWelcomePage: page 0 of the wizard, shown when installing (and when uninstalling, which
// forces that mode). It greets the user and goes on with its next button: straight to the next page
// when uninstalling, else through the licence agreement sheet, made anew at each click; the page goes
// on when the sheet tells it "eula-agree" and stays when the user declines. Told "eula-agree-now" (the
// sheet agreed to and about to close), it turns its next button off: the button does not take the
// keyboard back before the next page comes.
//
// Main thread only.
#pragma once

#include "app/OrvaneWindowPage.h"

class UICageStaticText;
class UIPushButton;

class OrvaneWindowWelcomePage : public OrvaneWindowPage {
public:
    explicit OrvaneWindowWelcomePage(OrvaneWindow* window) : OrvaneWindowPage(window) {}
    ~OrvaneWindowWelcomePage() override = default;

    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void VirtualSizeChanged() override;

    UICageStaticText* m_welcomeText = nullptr;
    UIPushButton* m_nextButton = nullptr;
};
