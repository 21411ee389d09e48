// The Qt side of one-line text entry, for the layer's own sources only: the line edit that asks its
// control's client before it handles the command keys itself. The text field and the combo box's
// editor are both one of these; they differ only in how they find their client and their view.
//
// Return, Tab, Shift-Tab (Backtab), the up and down arrows and Escape are asked of the client first; a
// command the client answers is consumed, any other goes on to Qt's own handling. Tab and Backtab are
// asked before Qt's focus chain sees them (in event()), Return before the line edit's own handling, so
// a single-line entry never reports the end of editing for a Return. Window activation changes reach
// the client too.
#pragma once

#include "platform/qt/NSTextFieldCage.h"

#include <QtWidgets/QLineEdit>

class CageCommandLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // The client asked about keys; null when the entry serves no living control.
    virtual NSTextFieldCageClient* CommandClient() const = 0;
    // A multiline entry takes Return and an unanswered Tab as text, unless it is secure: a password
    // holds no line break or tab, so there Return goes to the entry's own handling unasked and an
    // unanswered Tab to the focus chain.
    virtual bool CommandMultiline() const { return false; }
    virtual bool CommandSecure() const { return false; }
    // Whether the view behind the entry still lives (a client's handler may end it).
    virtual bool CommandViewAlive() const = 0;

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The command mapping; true when the key is consumed.
    bool RunCommand(QKeyEvent* event);
};
