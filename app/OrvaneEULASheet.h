// OrvaneEULASheet: the licence agreement shown as a sheet on the wizard window before an installation
// goes on. It reads the agreement text whole from the data-folder file that the localised
// "$orvane_eula_filename" names and shows it as UTF-8 in a scrolling text view, with Agree and Decline.
//
// Agree sends "eula-agree-now" to the sheet's parent element (the welcome page) at once, before the
// sheet closes and hands the keyboard back (the parent's way out has begun: a control of it that is to
// go takes no focus back), posts "eula-agree" to it for the next tick and closes the sheet; Decline
// only closes it. The posted message is dropped when the page has died by
// then. Agree is the default button (Return) and Decline the cancel button (Escape); the text is
// read-only, so Tab leaves it for the buttons.
//
// A product without an agreement (no "$orvane_eula_filename" text, or an empty one) shows an empty
// text that Agree accepts. A named agreement that cannot be shown whole (the file is missing, cannot
// be read or read whole, is empty or absurdly large) is never offered for acceptance: the sheet shows
// an error in place of the text, and its two buttons become Try Again (read the file again) and Quit
// (close the sheet and quit the program).
//
// Main thread only. The file is read synchronously in Init.
#pragma once

#include "foundation/CXString.h"
#include "ui/UIWindowSheet.h"

class UIPushButton;
class UIScrollBar;
class UIScrollFrame;
class UITextView;

class OrvaneEULASheet : public UIWindowSheet {
public:
    // The largest agreement text read: anything larger is not a licence text.
    static constexpr unsigned long long kMaximumTextSize = 16ull << 20;

    explicit OrvaneEULASheet(UIElement* parent) : UIWindowSheet(parent) {}
    ~OrvaneEULASheet() override = default;

    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void VirtualSizeChanged() override;

    // The agreement file read whole into text: false (text empty) when it cannot be.
    static bool ReadAgreementText(const char* path, CXString& text);
    // Reads the agreement (again) into the text view and titles the buttons for what it found.
    void LoadAgreement();
    // Tells a screen reader the sheet is a dialog named by the agreement's first line.
    void NameForAccessibility(const CXString& text);

    UIScrollFrame* m_scrollFrame = nullptr;
    UIScrollBar* m_scrollBar = nullptr;
    UITextView* m_textView = nullptr;
    UIPushButton* m_agreeButton = nullptr;
    UIPushButton* m_declineButton = nullptr;
    // The named agreement could not be read: the buttons are Try Again and Quit.
    bool m_unreadable = false;
};
