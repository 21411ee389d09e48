#include "app/OrvanePrompt.h"

#include "concurrency/CXMessage.h"
#include "foundation/CXDebug.h"
#include "ui/UIElement.h"

namespace {

OrvanePrompt::Presenter s_presenterForTesting;

// Until the prompt sheet of the widgets library is linked in here, the notice goes to the debug
// output and stays unanswered, exactly as a sheet nobody answers.
void PresentWithoutSheet(const OrvanePromptRequest& request)
{
    CXDebugPrint("OrvanePrompt> %s", request.text.GetCString());
}

} // namespace

void OrvanePrompt::Show(const OrvanePromptRequest& request)
{
    if (s_presenterForTesting)
        s_presenterForTesting(request);
    else
        PresentWithoutSheet(request);
}

void OrvanePrompt::ShowMessage(UIElement* parent, const CXString& text, std::function<void(int)> completion)
{
    OrvanePromptRequest request;
    request.parent = parent;
    request.text = text;
    request.completion = std::move(completion);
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
