// NSComboTextFieldCage: the platform's editable combo box as a view: a one-line entry with a list of
// suggested values that the user can pick from. The text and the list live only here.
//
// The entry asks its client before it handles the command keys (Return, Tab, Shift-Tab, the arrows,
// Escape), exactly as the text field does (NSTextFieldCage); an unanswered up or down arrow moves
// through the list as the platform's combo box does. The client hears of each edit the user makes in
// the entry (TextFieldTextDidChange), of each value the user picks from the list
// (ComboSelectionDidChange, after the entry shows it), of window activation changes and of requests
// to commit a pending edit. Text set by the program is not reported. Editing operations:
// GetFieldEditor. Picking a list value never adds to the list.
//
// Main thread only; no Qt in this header.
#pragma once

#include "foundation/CXString.h"
#include "platform/qt/CageCommitChanges.h"
#include "platform/qt/CageFieldEditor.h"
#include "platform/qt/CageView.h"
#include "platform/qt/NSTextFieldCage.h"

#include <cstdint>

class NSComboTextFieldCageClient : public NSTextFieldCageClient {
public:
    // The user picked a value from the list.
    virtual void ComboSelectionDidChange() = 0;

protected:
    ~NSComboTextFieldCageClient() = default;
};

class NSComboTextFieldCage : public CageView, public CageCommitChanges {
public:
    static NSComboTextFieldCage* Create(const CageFrame& frame);
    ~NSComboTextFieldCage() override;

    // Null cuts the link: callbacks then do nothing.
    void SetClient(NSComboTextFieldCageClient* client) { m_client = client; }
    NSComboTextFieldCageClient* GetClient() const { return m_client; }

    CXString GetStringValue() const;
    void SetStringValue(const CXString& text);

    // --- The list ---
    void RemoveAllItems();
    void AddItem(const CXString& text);
    int32_t CountItems() const;
    CXString GetItem(int32_t index) const;

    CageFieldEditor GetFieldEditor() const { return CageFieldEditor(this); }

    // --- CageCommitChanges ---
    void CageCommitPendingChanges() override;

    bool RespondsToSetEnabled() const override { return true; }
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    bool RespondsToSetFont() const override { return true; }

    // Plays a key press through the entry's event handling (kTestKeyText types the text); answers
    // whether the entry or the combo box accepted it.
    bool TypeKeyForTesting(NSTextFieldCage::TestKey key, const CXString& text);
    void PlayWindowActivationForTesting(bool active);

private:
    explicit NSComboTextFieldCage(CageViewPrivate* priv);

    NSComboTextFieldCageClient* m_client = nullptr;
};
