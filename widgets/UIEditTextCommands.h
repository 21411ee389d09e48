// The editing behaviour that the framework's one-line text entries share (the text field, the combo
// box and the search field): how they answer "update-command-status" for the edit commands, how the
// command keys become messages, and how pasted text loses its line breaks. Main thread only.
#pragma once

#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "foundation/CXStringEdit.h"
#include "platform/qt/NSTextFieldCage.h"

class UIElement;

// OK (enable) or WrongState (disable) for "edit-select-all" (there is text), "edit-copy", "edit-cut",
// "edit-clear" (the selection is not empty), "edit-paste" (always), "edit-undo" and "edit-redo";
// NotImplemented for every other command, which the caller passes on.
CXResultCode UIEditTextCommandStatus(const CXString& command, bool hasText, bool hasSelection, bool canUndo,
                                     bool canRedo);

// Sends the message of a command key, named prefix + "enter", "tab", "backtab", "up-arrow-key",
// "down-arrow-key" or "escape-key", to the control's own Message with the control as source. Answers
// whether the key is consumed: Return always; the others when some receiver answered something other
// than NotImplemented. An unanswered backtab is sent once more as tab (unless the control died).
bool UIEditTextSendKeyCommand(UIElement* control, const char* prefix, NSTextFieldCageClient::Command command);

// Removes every CR and LF byte.
void UIEditTextStripLineBreaks(CXStringEdit& text);

// The clipboard's "TEXT" (the first item that has it); false when there is none.
bool UIEditTextReadClipboardText(CXStringEdit& text);
