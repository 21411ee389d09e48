// UIEditTextControl: the framework's native text field (an NSTextFieldCage, or an NSSecureTextFieldCage
// for passwords).
//
// Text. The control keeps its own copy of the text, which lags behind typing: GetText, CommitTextEdits
// and SetText take the field's text over. Text set by the program is validated first: more glyphs than
// the length limit (32,767 unless changed), or bytes the input mode refuses, and the text is dropped
// silently; the same text again changes nothing. Typing by the user is not limited.
//
// Messages, each a plain message with the control as source, through its own Message (handlers, then
// the parents): "UIEditTextControl::text-opened" when the field takes the focus,
// "UIEditTextControl::text-changed" on each edit by the user (never for text set by the program),
// "UIEditTextControl::text-closed" when editing ends, and from CommitTextEdits only when the field's
// text differed from the control's. Keys: Return in a single-line field sends "...::enter" and is
// consumed whatever the answer; Tab sends "...::tab", Shift-Tab "...::backtab" (and "...::tab" when
// nobody answers that), the arrows "...::up-arrow-key" and "...::down-arrow-key", Escape
// "...::escape-key"; such a key is consumed only when some receiver answers something other than
// NotImplemented, else the platform performs it (an unanswered Tab moves the focus on).
//
// Edit commands ("edit-select-all", "edit-copy", "edit-cut", "edit-paste", "edit-clear", "edit-undo",
// "edit-redo") act on the field while it is being edited and answer OK; "update-command-status" for
// them answers OK (enable) or WrongState (disable). A paste into a single-line field drops CR and LF.
// A password field never gives its text out through copy or cut.
//
// Switching between plain and password fields rebuilds the native view, which then starts empty.
// Main thread only.
#pragma once

#include "platform/qt/NSTextFieldCage.h"
#include "ui/CXUIControl.h"
#include "widgets/CageTextEditInterface.h"

#include "foundation/CXStringEdit.h"

class UIEditTextControl : public CXUIControl, public CageTextEditInterface, private NSTextFieldCageClient {
public:
    enum InputMode : int32_t {
        kInputFree = 0,
        kInputDecimal = 1,
        kInputInteger = 2,
        kInputMoney = 3,
    };

    explicit UIEditTextControl(InputMode inputMode = kInputFree);
    ~UIEditTextControl() override;

    // --- Element and control operations ---
    CXResultCode Message(const CXMessage& message) override;
    void GetMinimumSize(int& width, int& height) const override;
    void GetMinimumSpacing(int& left, int& top, int& right, int& bottom) const override;
    void SetKeyboardFocus() override;
    bool HasKeyboardFocus() const override;
    void UpdateBounds() override;
    void NotifyHierarchyVisibilityChanged(bool visible) override;
    void GainedFocus() override;
    void LostFocus() override;
    void SetTextStyle(const CXTextStyle& style) override;
    void CreateCarbonViewRef() override;
    void DestroyCarbonViewRef() override;

    // --- Text ---
    void SetText(const CXString& text) override;
    CXString GetText() override;
    void SetTextSelection(int start, int end) override;
    void GetTextSelection(int& start, int& end) override;
    // On deactivation while the field has the focus, takes over a pending edit.
    virtual void Activated(bool active);

    void SetMultiline(bool multiline);
    void SetPasswordField(bool secure);
    void SetEditable(bool editable);
    void SetSelectable(bool selectable);
    // Capped at 4,294,967,295 glyphs.
    void SetTextLengthLimit(unsigned long limit);
    bool ValidateText(const CXStringEdit& text) const;
    void FilterText(CXStringEdit& text) const;
    void CommitTextEdits();
    void SetTextIfNoUncommittedEdits(const CXString& text);

    bool IsMultiline() const { return m_multiline; }
    bool IsPasswordField() const { return m_secure; }
    InputMode GetInputMode() const { return m_inputMode; }
    uint64_t GetTextLengthLimit() const { return m_lengthLimit; }
    bool IsEditable() const { return m_editable; }
    bool IsSelectable() const { return m_selectable; }
    NSTextFieldCage* GetNativeField() const;

private:
    // --- NSTextFieldCageClient ---
    bool TextFieldDoCommand(Command command) override;
    void TextFieldTextDidChange() override;
    void TextFieldCommitChanges() override;
    void TextFieldWindowActivated(bool active) override;

    // Sends a plain message named name with this control as source; true when it was answered.
    bool Send(const char* name);
    void Paste();
    CXResultCode UpdateCommandStatus(const CXString& command);

    bool m_multiline = false;
    bool m_secure = false;
    InputMode m_inputMode;
    CXString m_text;
    uint64_t m_lengthLimit = 32767;
    bool m_editable = true;
    bool m_selectable = true;
};
