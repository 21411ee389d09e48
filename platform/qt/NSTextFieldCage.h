// NSTextFieldCage and NSSecureTextFieldCage: the platform's text entry as a view, plain or for
// passwords (the typed text is not shown), with its own field editor.
//
// Forms. A field is one line until it is made multiline: then it wraps its text at its width, takes
// as many lines as the text needs and scrolls vertically once they are taller than the field. The
// field changes form in place (the widget behind it is replaced, keeping its place, text, selection
// and focus), so the undo history starts again with the switch. A secure field stays one line. The
// multi-line form holds every line break as a line feed (a CR LF pair or a lone CR becomes one).
//
// Key commands. Before the field handles Return, Tab, Shift-Tab (Backtab), the up and down arrows and
// Escape itself, it asks its client (DoCommand); a command the client answers is consumed, any other
// goes on to the platform's own handling (an unanswered Tab moves the focus to the next view). Tab is
// asked before Qt's focus chain sees it, and Return before the field's own handling, so the field never
// reports the end of editing for a Return. A key that is a window shortcut (a default button's Return)
// is the shortcut's, as the platform's key equivalents come first.
//
// Notices. The client hears of each change the user makes (typing, pasting, cutting, undoing) through
// TextDidChange; text set by the program (SetStringValue) is not a user edit and is not reported. The
// field is the object that commits its pending edit when a custom-drawn control is clicked
// (CageCommitChanges); it passes that on to its client.
//
// The edit operations act on the field only while it is being edited (it is its window's first
// responder), as the platform's field editor does; otherwise they do nothing.
//
// Selections and lengths are in UTF-16 units, as the platform's field editor counts them. Main thread
// only.
#pragma once

#include "foundation/CXString.h"
#include "platform/qt/CageCommitChanges.h"
#include "platform/qt/CageView.h"

#include <cstdint>

// What a text field asks and tells the control it serves.
class NSTextFieldCageClient {
public:
    enum Command : int32_t {
        kInsertNewline,
        kInsertTab,
        kInsertBacktab,
        kMoveUp,
        kMoveDown,
        kCancelOperation,
    };
    // True: the command was handled and is consumed.
    virtual bool TextFieldDoCommand(Command command) = 0;
    virtual void TextFieldTextDidChange() = 0;
    virtual void TextFieldCommitChanges() = 0;
    // The field's window became active (true) or stopped being active (false).
    virtual void TextFieldWindowActivated(bool active) = 0;

protected:
    ~NSTextFieldCageClient() = default;
};

class NSTextFieldCage : public CageView, public CageCommitChanges {
public:
    static NSTextFieldCage* Create(const CageFrame& frame);
    ~NSTextFieldCage() override;

    // Null cuts the link: callbacks then do nothing.
    void SetClient(NSTextFieldCageClient* client);
    NSTextFieldCageClient* GetClient() const { return m_client; }
    bool IsSecure() const { return m_secure; }

    CXString GetStringValue() const;
    void SetStringValue(const CXString& text);
    // A multiline field wraps and grows to several lines, and takes Return and an unanswered Tab
    // typed into it as text; a secure one stays one line and takes neither (Return goes to the
    // field's own handling unasked, an unanswered Tab to the focus chain).
    void SetMultiline(bool multiline);
    bool IsMultiline() const { return m_multiline; }
    void SetEditable(bool editable);
    bool IsEditable() const;
    // A field neither editable nor selectable takes no focus.
    void SetSelectable(bool selectable);
    bool IsSelectable() const { return m_selectable; }

    // --- The field editor (while the field is being edited) ---
    bool IsBeingEdited() const;
    // The text's length in UTF-16 units.
    int32_t GetEditorLength() const;
    void SetSelectedRange(int32_t location, int32_t length);
    void GetSelectedRange(int32_t& location, int32_t& length) const;
    void SelectAll();
    void Copy();
    void Cut();
    void Delete();
    void Undo();
    void Redo();
    bool CanUndo() const;
    bool CanRedo() const;
    // Replaces the selection with the text, as typing would (an edit the client hears of).
    void InsertText(const CXString& text);

    // --- CageCommitChanges ---
    void CageCommitPendingChanges() override;

    bool RespondsToSetEnabled() const override { return true; }
    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    bool RespondsToSetFont() const override { return true; }

    // Keys a test can play.
    enum TestKey : int32_t { kTestKeyText, kTestKeyReturn, kTestKeyTab, kTestKeyBacktab, kTestKeyUp, kTestKeyDown,
                             kTestKeyEscape };
    // Plays a key press through the field's event handling (kTestKeyText types the text). Answers
    // whether the field accepted the event.
    bool TypeKeyForTesting(TestKey key, const CXString& text);
    // Plays the window activation change that Qt sends to every widget of a window.
    void PlayWindowActivationForTesting(bool active);
    // Whether the field shows its text on several lines (its multi-line form).
    bool ShowsSeveralLinesForTesting() const;
    // The lines the text is laid out on at the field's present width (1 for a one-line field).
    int32_t GetLineCountForTesting() const;
    // How far the text can scroll vertically, in lines; 0 while it fits into the field.
    int32_t GetVerticalScrollRangeForTesting() const;

protected:
    NSTextFieldCage(CageViewPrivate* priv, bool secure);

private:
    friend class CageTextFieldWidgetAccess;
    // Puts a widget of the other form behind the field in place of the present one.
    void ReplaceEntry(bool multiLine);
    NSTextFieldCageClient* m_client = nullptr;
    bool m_secure;
    bool m_multiline = false;
    bool m_selectable = true;
};

// The password field: the text is shown as bullets and cannot be copied out.
class NSSecureTextFieldCage : public NSTextFieldCage {
public:
    static NSSecureTextFieldCage* Create(const CageFrame& frame);

private:
    explicit NSSecureTextFieldCage(CageViewPrivate* priv);
};
