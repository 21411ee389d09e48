#include "app/OrvanePrompt.h"

#include "concurrency/CXMessage.h"
#include "foundation/CXDebug.h"
#include "system/CXLocalisedString.h"
#include "ui/UIElement.h"
#include "widgets/TextPromptSheet.h"
#include "widgets/UIPushButton.h"

namespace {

OrvanePrompt::Presenter s_presenterForTesting;

void PresentAsSheet(const OrvanePromptRequest& request)
{
    TextPromptSheet* sheet = nullptr;
    if (request.buttons.size() >= 2) {
        sheet = TextPromptSheet::ShowOption(request.parent, request.text, request.firstCommand, request.buttons[0],
                                            request.buttons[1]);
        if (sheet)
            sheet->SetCancelCommandMessage(request.cancelCommand);
        if (sheet && request.secondIsDefault) {
            sheet->GetButton(0)->SetPushButtonMode(UIPushButton::kModePlain);
            sheet->GetButton(1)->SetPushButtonMode(UIPushButton::kModeDefault);
            sheet->GetButton(1)->SetAlsoCancels(true);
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
        return;
    }
    if (request.completion) {
        std::function<void(int)> completion = request.completion;
        sheet->m_completion = [completion](int button, const std::vector<CXString>&) { completion(button); };
    }
}

// The localised text, or the fallback when the configuration has none.
CXString LocalisedOr(const char* key, const char* fallback)
{
    CXString text = CXLocalisedString(key);
    return text == key ? CXString(fallback) : text;
}

} // namespace

void OrvanePrompt::Show(const OrvanePromptRequest& request)
{
    if (s_presenterForTesting)
        s_presenterForTesting(request);
    else
        PresentAsSheet(request);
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
    const CXString& command = button == 0 ? request.firstCommand : request.cancelCommand;
    if (!command.IsEmpty() && request.parent) {
        CXMessage message(command, request.parent);
        // The parent reports its own refusals; the sheet has nothing to add.
        (void)request.parent->Message(message);
    }
    if (request.completion)
        request.completion(button);
}

void OrvanePrompt::SetPresenterForTesting(Presenter presenter) { s_presenterForTesting = std::move(presenter); }
