// OrvaneWindowStreamPage: page 3 of the wizard (skipped with a built-in patch). It names the release
// stream chosen for the target and lets the user pick another among the streams the account page
// stored in the window's record. A confirmed choice that is one of those streams becomes the record's
// stream (id and name) and the text follows at once; anything else changes nothing. Nothing is saved
// here. In a "setstream" run this is the last page: going on ends the wizard.
//
// Main thread only.
#pragma once

#include "app/OrvaneWindowPage.h"

class TextPromptSheet;
class UICageStaticText;
class UIPushButton;

class OrvaneWindowStreamPage : public OrvaneWindowPage {
public:
    explicit OrvaneWindowStreamPage(OrvaneWindow* window) : OrvaneWindowPage(window) {}
    ~OrvaneWindowStreamPage() override = default;

    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void VirtualSizeChanged() override;

    // The choice sheet over the record's streams, the current one preselected.
    TextPromptSheet* OpenStreamChoice();

    UICageStaticText* m_promptText = nullptr;
    UICageStaticText* m_streamNameText = nullptr;
    UIPushButton* m_nextButton = nullptr;
    UIPushButton* m_backButton = nullptr;
    UIPushButton* m_changeButton = nullptr;

private:
    void UpdateStreamName();
};
