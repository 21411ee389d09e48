#include "app/OrvanePrompt.h"

#include "concurrency/CXMessage.h"
#include "concurrency/CXSafePointer.h"
#include "foundation/CXDebug.h"
#include "platform/qt/NSWindowCage.h"
#include "system/CXLocalisedString.h"
#include "ui/CXUIWindow.h"
#include "ui/UIElement.h"
#include "widgets/TextPromptSheet.h"
#include "widgets/UIPushButton.h"

#include <algorithm>

namespace {

OrvanePrompt::Presenter s_presenterForTesting;

// The shown requests that may be withdrawn, with their sheet (none under a test presenter).
struct Withdrawable {
    OrvanePromptRequest request;
    // Gone with the parent: a later element at the same address is another one.
    CXSafePointer<UIElement> parent;
    CXSafePointer<UIElement> sheet;
    bool hasSheet = false;
};
std::vector<Withdrawable> s_withdrawable;
int s_lastSerial = 0;

// Drops the showings whose parent or sheet has gone: there is nothing left to withdraw.
void ForgetTheDead()
{
    s_withdrawable.erase(std::remove_if(s_withdrawable.begin(), s_withdrawable.end(),
                                        [](const Withdrawable& shown) {
                                            return !shown.parent.Get() || (shown.hasSheet && !shown.sheet.Get());
                                        }),
                         s_withdrawable.end());
}

std::vector<Withdrawable>::iterator FindShown(const UIElement* parent, const CXString& key)
{
    ForgetTheDead();
    return std::find_if(s_withdrawable.begin(), s_withdrawable.end(), [&](const Withdrawable& shown) {
        return shown.request.parent == parent && shown.request.key == key;
    });
}

// Takes the showing out of the list; false when it was not there (answered already).
bool Forget(int serial)
{
    const auto found = std::find_if(s_withdrawable.begin(), s_withdrawable.end(),
                                    [serial](const Withdrawable& shown) { return shown.request.serial == serial; });
    if (serial == 0 || found == s_withdrawable.end())
        return false;
    s_withdrawable.erase(found);
    return true;
}

// Set while a request is withdrawn: its sheet then answers for the program, not for the person.
bool s_withdrawing = false;

// The person answered a sheet on the parent's window: the keys typed after that answer reach what the
// window shows now, although the sheet going counts as content that came by itself.
void NoteAnsweredByPerson(UIElement* parent)
{
    CXUIWindow* window = dynamic_cast<CXUIWindow*>(parent);
    if (!window && parent)
        window = CXUIWindow::GetParentWindowForUIElement(parent);
    if (NSWindowCage* platform = window ? window->GetPlatformWindow() : nullptr)
        platform->NoteContentReplaced(NSWindowCage::ContentCause::kPersonsAction);
}

TextPromptSheet* PresentAsSheet(const OrvanePromptRequest& request)
{
    TextPromptSheet* sheet = nullptr;
    // The sheet's first button sits at the right end, where the default belongs: a request whose
    // second answer is the default shows that answer there, and its first one beside it, with the
    // commands and the answer's index turned round to match.
    const bool swapped = request.buttons.size() >= 2 && request.secondIsDefault;
    if (request.buttons.size() >= 2) {
        const size_t right = swapped ? 1 : 0;
        sheet = TextPromptSheet::ShowOption(request.parent, request.text,
                                            swapped ? request.cancelCommand : request.firstCommand,
                                            request.buttons[right], request.buttons[1 - right]);
        if (sheet)
            sheet->SetCancelCommandMessage(swapped ? request.firstCommand : request.cancelCommand);
        if (sheet && swapped) {
            // The destroying answer takes no key: Return and Escape both give the default.
            sheet->GetButton(1)->SetPushButtonMode(UIPushButton::kModePlain);
            sheet->GetButton(0)->SetAlsoCancels(true);
        }
    } else {
        sheet = TextPromptSheet::ShowMessage(request.parent, request.text);
        if (sheet && !request.buttons.empty())
            sheet->SetOkayButtonTitle(request.buttons[0]);
        if (sheet && !request.firstCommand.IsEmpty())
            sheet->SetSuccessCommandMessage(request.firstCommand);
    }
    if (!sheet) {
        CXDebugPrint("OrvanePrompt> no sheet for '%s'", request.text.GetCString());
        return nullptr;
    }
    // The sheet opens with the keyboard on its default answer, the focus drawn, as a page does: Tab
    // and Shift-Tab go on from there, and Return goes where the ring is.
    if (UIPushButton* answer = sheet->GetButton(0)) {
        answer->SetKeyboardFocus();
        if (NSWindowCage* window = sheet->GetPlatformWindow())
            window->ShowKeyboardFocus();
    }
    {
        std::function<void(int)> completion = request.completion;
        const int serial = request.serial;
        CXSafePointer<UIElement> parent(request.parent);
        sheet->m_completion = [completion, serial, swapped, parent](int button, const std::vector<CXString>&) {
            (void)Forget(serial); // a withdrawn request is out of the list already
            if (!s_withdrawing)
                NoteAnsweredByPerson(parent.Get());
            if (completion)
                completion(swapped && button <= 1 ? 1 - button : button);
        };
    }
    return sheet;
}

// The localised text, or the fallback when the configuration has none.
CXString LocalisedOr(const char* key, const char* fallback)
{
    CXString text = CXLocalisedString(key);
    return text == key ? CXString(fallback) : text;
}

} // namespace

void OrvanePrompt::Show(const OrvanePromptRequest& given)
{
    OrvanePromptRequest request = given;
    if (!request.key.IsEmpty()) {
        request.serial = ++s_lastSerial;
        s_withdrawable.push_back({request, CXSafePointer<UIElement>(request.parent), CXSafePointer<UIElement>(), false});
    }
    if (s_presenterForTesting) {
        s_presenterForTesting(request);
        return;
    }
    TextPromptSheet* sheet = PresentAsSheet(request);
    for (Withdrawable& shown : s_withdrawable)
        if (request.serial != 0 && shown.request.serial == request.serial) {
            shown.sheet = CXSafePointer<UIElement>(sheet);
            shown.hasSheet = true;
        }
    if (!sheet)
        (void)Forget(request.serial); // nothing is shown to withdraw
}

bool OrvanePrompt::IsShown(const UIElement* parent, const CXString& key)
{
    return FindShown(parent, key) != s_withdrawable.end();
}

void OrvanePrompt::Withdraw(const UIElement* parent, const CXString& key)
{
    const auto found = FindShown(parent, key);
    if (found == s_withdrawable.end())
        return;
    const OrvanePromptRequest request = found->request;
    CXSafePointer<UIElement> sheet = found->sheet;
    s_withdrawable.erase(found);
    // The sheet answers itself (its cancel command, its completion) and closes; a sheet that died
    // with its carrier has nothing left to say.
    if (auto* shown = dynamic_cast<TextPromptSheet*>(sheet.Get())) {
        s_withdrawing = true;
        shown->OnButtonClick(request.buttons.size() >= 2 && !request.secondIsDefault ? 1 : 0);
        s_withdrawing = false;
    }
    else if (s_presenterForTesting)
        Answer(request, 1);
}

void OrvanePrompt::ShowMessage(UIElement* parent, const CXString& text, std::function<void(int)> completion)
{
    OrvanePromptRequest request;
    request.parent = parent;
    request.text = text;
    request.completion = std::move(completion);
    Show(request);
}

void OrvanePrompt::ShowFailureWithTryAgain(UIElement* parent, const CXString& text, std::function<void()> tryAgain)
{
    OrvanePromptRequest request;
    request.parent = parent;
    request.text = text;
    request.buttons = {LocalisedOr("$orvane_retry", "Try Again"), LocalisedOr("$orvane_cancel", "Cancel")};
    request.completion = [tryAgain = std::move(tryAgain)](int button) {
        if (button == 0 && tryAgain)
            tryAgain();
    };
    Show(request);
}

void OrvanePrompt::Answer(const OrvanePromptRequest& request, int button)
{
    (void)Forget(request.serial); // one not in the list was withdrawn or has no key
    const CXString& command = button == 0 ? request.firstCommand : request.cancelCommand;
    if (!command.IsEmpty() && request.parent) {
        CXMessage message(command, request.parent);
        // The parent reports its own refusals; the sheet has nothing to add.
        (void)request.parent->Message(message);
    }
    if (request.completion)
        request.completion(button);
}

void OrvanePrompt::SetPresenterForTesting(Presenter presenter)
{
    s_presenterForTesting = std::move(presenter);
    s_withdrawable.clear(); // what the last presenter showed is no test's any more
}
