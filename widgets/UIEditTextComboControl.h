// UIEditTextComboControl: the framework's editable combo box (an NSComboTextFieldCage): a one-line text
// entry with a list of suggested values. It keeps no copy of its text: the view is the only store.
//
// Text set by the program is dropped when it has more glyphs than the length limit (32,767 at most) or
// equals the current text; set while the entry is being edited, it ends up selected. A paste drops
// every CR and LF.
//
// Messages, each a plain message with the control as source through its own Message (handlers, then
// the parents): "UIEditTextComboControl::text-opened" when the entry takes the focus,
// "UIEditTextComboControl::text-closed" when it loses it and on window deactivation while focused,
// "UIEditTextControl::text-closed" on every request to commit pending edits, and
// "UITextView::text-changed" on each edit by the user and, posted for the next tick, when the user
// picks a value from the list. Keys as in the text field, with the prefix "UIEditTextComboControl::":
// "enter" (Return, always consumed), "tab", "backtab" (followed by "tab" when unanswered),
// "up-arrow-key", "down-arrow-key", "escape-key"; a key nobody answers goes on to the platform.
//
// Edit commands and "update-command-status" as the text field's: copy, cut and clear are enabled only
// while the entry is being edited with a non-empty selection. Main thread only.
#pragma once

#include "foundation/CXStringEdit.h"
#include "platform/qt/NSComboTextFieldCage.h"
#include "ui/CXUIControl.h"

#include <cstdint>

class UIEditTextComboControl : public CXUIControl, private NSComboTextFieldCageClient {
public:
    static constexpr uint64_t kMaximumTextLength = 32767;

    UIEditTextComboControl();
    ~UIEditTextComboControl() override;

    // --- Element and control operations ---
    CXResultCode Message(const CXMessage& message) override;
    void SetKeyboardFocus() override;
    void UpdateBounds() override;
    void NotifyHierarchyVisibilityChanged(bool visible) override;
    void GainedFocus() override;
    void LostFocus() override;
    void SetTextStyle(const CXTextStyle& style) override;
    void CreateCarbonViewRef() override;
    void DestroyCarbonViewRef() override;

    // --- Text ---
    virtual void SetText(const CXString& text);
    virtual void Activated(bool active);
    CXString GetText() const;
    bool ValidateText(const CXStringEdit& text) const;
    // Capped at 32,767.
    void SetTextLengthLimit(unsigned long limit);
    uint64_t GetTextLengthLimit() const { return m_lengthLimit; }
    // Focuses the entry and selects [start, end) in UTF-16 units.
    void SetTextSelection(int start, int end);
    // 0 and 0 while the entry is not being edited.
    void GetTextSelection(int& start, int& end) const;
    void FilterText(CXStringEdit& text) const;

    // --- The list ---
    void ClearList();
    void AddListItem(const CXString& text);

    NSComboTextFieldCage* GetNativeCombo() const;

private:
    // --- NSComboTextFieldCageClient ---
    bool TextFieldDoCommand(Command command) override;
    void TextFieldTextDidChange() override;
    void TextFieldCommitChanges() override;
    void TextFieldWindowActivated(bool active) override;
    void ComboSelectionDidChange() override;

    void Send(const char* name);
    void Paste();

    uint64_t m_lengthLimit = kMaximumTextLength;
};
