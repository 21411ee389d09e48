// The Qt side of text entry, for the layer's own sources only: the entries that ask their control's
// client before they handle the command keys themselves. The one-line entry (CageCommandLineEdit) is
// behind the text field and the combo box's editor, which differ only in how they find their client and
// their view; the multi-line entry (CageCommandPlainTextEdit) is behind a multiline text field.
//
// Return, Tab, Shift-Tab (Backtab), the up and down arrows and Escape are asked of the client first; a
// command the client answers is consumed, any other goes on to Qt's own handling. Tab and Backtab are
// asked before Qt's focus chain sees them (in event()), Return before the entry's own handling, so
// a single-line entry never reports the end of editing for a Return. Window activation changes reach
// the client too.
#pragma once

#include "platform/qt/NSTextFieldCage.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

class QKeyEvent;

// The command mapping both entries share.
class CageCommandEntry {
public:
    CageCommandEntry() = default;
    CageCommandEntry(const CageCommandEntry&) = delete;
    CageCommandEntry& operator=(const CageCommandEntry&) = delete;

protected:
    ~CageCommandEntry() = default;

    // The client asked about keys; null when the entry serves no living control.
    virtual NSTextFieldCageClient* CommandClient() const = 0;
    // A multiline entry takes Return and an unanswered Tab as text, unless it is secure: a password
    // holds no line break or tab, so there Return goes to the entry's own handling unasked and an
    // unanswered Tab to the focus chain.
    virtual bool CommandMultiline() const { return false; }
    virtual bool CommandSecure() const { return false; }
    // Whether the view behind the entry still lives (a client's handler may end it).
    virtual bool CommandViewAlive() const = 0;
    // Puts text at the caret as typing would.
    virtual void CommandInsertText(const QString& text) = 0;

    // Tells the client of a window activation change; false when the view died of it.
    bool NoteWindowActivation(QEvent* event);
    // The command mapping; true when the key is consumed.
    bool RunCommand(QKeyEvent* event);
};

class CageCommandLineEdit : public QLineEdit, public CageCommandEntry {
public:
    using QLineEdit::QLineEdit;

protected:
    void CommandInsertText(const QString& text) override { insert(text); }

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The multi-line entry: it wraps at its width and scrolls when its text is taller than it is. It is
// never secure (a secure field stays a one-line entry). An unanswered Shift-Tab moves the focus back,
// as it does from a one-line entry.
class CageCommandPlainTextEdit : public QPlainTextEdit, public CageCommandEntry {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void CommandInsertText(const QString& text) override { insertPlainText(text); }

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
