// TextPromptSheet: the framework's general-purpose modal question: a sheet with a word-wrapped prompt,
// optional inputs (a text field, a password field, a multi-line text view, a pop-up of keyed choices)
// and up to three buttons. It lays itself out from the prompt's measured height and the button titles,
// never wider than the content of the window it is shown on.
// When a button is pressed (or Return is typed in a field) it hides, collects the visible inputs in
// the order text field, password field, text view, chosen key, sends the success command (first and
// third button) or the cancel command (second button) with them to its target, runs the completion
// function, and closes and deletes itself. Return presses the first button and Escape the second; a
// sheet that shows only the first button (a message) takes Escape as that button too. Static front ends build the usual kinds in one call.
//
// The target is held weakly: a target that died before the press gets nothing, yet the completion
// still runs and the sheet still closes. A target that is an element is also the sheet's parent, so
// the sheet shows on that element's window; without one it is a plain window of its own, in the middle
// of the screen, titled by its prompt's first line, whose close button gives the answer Escape gives.
// A sheet answers one press only and is never reused.
//
// Main thread only; the command and the completion run synchronously inside the press, before the
// sheet closes.
#pragma once

#include "concurrency/CXSafePointer.h"
#include "foundation/CXString.h"
#include "ui/UIWindowSheet.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class UICageStaticText;
class UIEditTextControl;
class UIPopupMenuButton;
class UIPushButton;
class UITextView;

class TextPromptSheet : public UIWindowSheet {
public:
    using Completion = std::function<void(int button, const std::vector<CXString>& inputs)>;
    using Choices = std::map<CXString, CXString>;

    explicit TextPromptSheet(CXMessageTarget* target);
    ~TextPromptSheet() override;

    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void Kill() override;
    void SetVisibility(bool visible) override;
    // Button 0 (first), 1 (second) or 2 (third) was pressed.
    virtual void OnButtonClick(int index);

    void SetPrompt(const CXString& text);
    // Shows the text field with the text (and hides the text view).
    void SetText(const CXString& text);
    // Shows the password field with the text.
    void SetTextB(const CXString& text);
    // Shows the multi-line text view with the text (Return inserts a line only with Shift).
    void SetTextView(const CXString& text);
    void SetChoices(const Choices& choices, const CXString& preselectedKey);
    // What a screen reader is told the sheet is: an alert or a dialog named by its prompt, with its
    // inputs labelled by the prompt. Showing the sheet does it.
    void DescribeForAccessibility();
    CXString GetText() const;
    // A button with an empty title is hidden.
    void SetOkayButtonTitle(const CXString& title);
    void SetCancelButtonTitle(const CXString& title);
    void SetThirdButtonTitle(const CXString& title);
    void SetSuccessCommandMessage(const CXString& name) { m_successCommand = name; }
    void SetCancelCommandMessage(const CXString& name) { m_cancelCommand = name; }
    void ResizeWindowForVisibleElements();

    // --- Front ends: each shows the sheet and answers it (the caller may then set the completion) ---
    static TextPromptSheet* ShowMessage(UIElement* element, const CXString& text);
    static TextPromptSheet* RequestConfirmation(CXMessageTarget* target, const CXString& text, const CXString& command);
    static TextPromptSheet* ShowOption(CXMessageTarget* target, const CXString& text, const CXString& command,
                                       const CXString& firstTitle, const CXString& secondTitle);
    static TextPromptSheet* RequestText(CXMessageTarget* target, const CXString& text, const CXString& command,
                                        const CXString& initialText, const CXString& firstTitle,
                                        const CXString& secondTitle);
    static TextPromptSheet* RequestTextView(CXMessageTarget* target, const CXString& text, const CXString& command,
                                            const CXString& viewText, const CXString& firstTitle,
                                            const CXString& secondTitle);
    static TextPromptSheet* RequestLogin(CXMessageTarget* target, const CXString& text, const CXString& command);
    static TextPromptSheet* ShowChoice(CXMessageTarget* target, const CXString& text, const Choices& choices,
                                       const CXString& preselectedKey, const CXString& command);

    Completion m_completion;

    // --- For tests and owners that look inside ---
    UICageStaticText* GetPromptControl() const { return m_prompt; }
    UIEditTextControl* GetTextField() const { return m_textField; }
    UIEditTextControl* GetPasswordField() const { return m_passwordField; }
    UIPopupMenuButton* GetChoicePopUp() const { return m_choicePopUp; }
    UITextView* GetTextViewControl() const { return m_textView; }
    UIPushButton* GetButton(int index) const;
    int GetClickedButton() const { return m_clickedButton; }
    CXMessageTarget* GetTarget() const { return m_target.Get(); }

private:
    void LayOut(bool firstPass);
    // The button Escape presses: the second one while shown, else the first.
    int GetEscapeButton() const;
    // The widest the sheet may be: its carrier window's content width, and never more than the width
    // a long prompt widens it to.
    int GetWidestWidth() const;
    void SetButtonTitle(UIPushButton* button, const CXString& title);

    CXSafePointer<CXMessageTarget> m_target;
    CXString m_successCommand;
    CXString m_cancelCommand;
    Choices m_choices;
    UICageStaticText* m_prompt = nullptr;
    UIEditTextControl* m_textField = nullptr;
    UIEditTextControl* m_passwordField = nullptr;
    UIPopupMenuButton* m_choicePopUp = nullptr;
    UITextView* m_textView = nullptr;
    UIPushButton* m_firstButton = nullptr;
    UIPushButton* m_secondButton = nullptr;
    UIPushButton* m_thirdButton = nullptr;
    int32_t m_clickedButton = -1;
};
