// OrvanePrompt: the wizard's questions and notices to the user, as sheets on a window or page.
//
// A request names its parent element (the sheet's carrier), its text, its button titles (the first is
// the default button, unless the request makes the second one the default: a question whose first
// answer destroys work keeps Return and Escape for the answer that goes on, and the first answer
// needs a click or Tab and Space), and what an answer does: the first button sends firstCommand to the parent
// and any other button (or Escape) sends cancelCommand, when they are set; then the completion
// function, when set, gets the button index. An empty button list means one "OK" button.
//
// The presenter behind Show is a seam: tests install one that records the requests and answers them
// with Answer. The program's own presenter shows a TextPromptSheet: an option sheet for two buttons,
// else a message sheet; a sheet without a parent is a plain window. The default answer sits at the
// right end of the sheet's row, the other one beside it.
//
// A request with a key can be withdrawn while it is shown, when what it asks about has gone by (a
// question whether to stop work that has ended meanwhile): it goes as if its second answer had been
// chosen, so its cancel command and completion still run once.
//
// Main thread only. Texts are shown as they are; callers localise them first.
#pragma once

#include "foundation/CXString.h"

#include <functional>
#include <vector>

class UIElement;

struct OrvanePromptRequest {
    UIElement* parent = nullptr;
    CXString text;
    std::vector<CXString> buttons;
    CXString firstCommand;
    CXString cancelCommand;
    std::function<void(int button)> completion;
    // The second button takes Return (as well as Escape); the first takes no key.
    bool secondIsDefault = false;
    // Names a request that Withdraw may take back while it is shown; empty for one that stays.
    CXString key;
    // Set by Show for a request with a key: which showing Answer ends.
    int serial = 0;
};

class OrvanePrompt {
public:
    using Presenter = std::function<void(const OrvanePromptRequest& request)>;

    // Shows the request through the presenter.
    static void Show(const OrvanePromptRequest& request);
    // A notice with one button; completion (may be empty) runs when it is dismissed.
    static void ShowMessage(UIElement* parent, const CXString& text, std::function<void(int)> completion = {});
    // A failure with two buttons: Try Again (the localised "$orvane_retry") runs tryAgain, Cancel
    // ("$orvane_cancel") only dismisses the notice.
    static void ShowFailureWithTryAgain(UIElement* parent, const CXString& text, std::function<void()> tryAgain);
    // Carries out the answer "button" of a shown request (its commands, then its completion). The
    // parent must still be alive: a sheet dies with its carrier, so a live sheet's parent is.
    static void Answer(const OrvanePromptRequest& request, int button);
    // Whether a request with the key is shown on the parent and not yet answered.
    static bool IsShown(const UIElement* parent, const CXString& key);
    // Takes back the shown request with the key on the parent, answering it with its second button;
    // nothing when none is shown.
    static void Withdraw(const UIElement* parent, const CXString& key);

    // Test seam: an empty function restores the program's presenter.
    static void SetPresenterForTesting(Presenter presenter);
};
