#include "platform/qt/CageCommandLineEdit_qt.h"

#include <QtGui/QKeyEvent>

namespace {

bool IsTabKey(const QKeyEvent* event) { return event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab; }

bool IsActivationEvent(const QEvent* event)
{
    return event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate;
}

} // namespace

bool CageCommandEntry::NoteWindowActivation(QEvent* event)
{
    if (NSTextFieldCageClient* client = CommandClient())
        client->TextFieldWindowActivated(event->type() == QEvent::WindowActivate);
    return CommandViewAlive();
}

bool CageCommandLineEdit::event(QEvent* event)
{
    if (IsActivationEvent(event) && !NoteWindowActivation(event))
        return true;
    if (event->type() == QEvent::KeyPress && IsTabKey(static_cast<QKeyEvent*>(event))) {
        if (RunCommand(static_cast<QKeyEvent*>(event)))
            return true;
        // Unanswered: the focus chain (or, multiline and not secure, the tab itself) as the platform would.
    }
    return QLineEdit::event(event);
}

void CageCommandLineEdit::keyPressEvent(QKeyEvent* event)
{
    // Tab and Backtab were asked for in event() already.
    if (!IsTabKey(event) && RunCommand(event))
        return;
    QLineEdit::keyPressEvent(event);
}

bool CageCommandPlainTextEdit::event(QEvent* event)
{
    if (IsActivationEvent(event) && !NoteWindowActivation(event))
        return true;
    if (event->type() == QEvent::KeyPress && IsTabKey(static_cast<QKeyEvent*>(event))) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (RunCommand(key))
            return true;
        // An unanswered Tab was typed as text above; an unanswered Shift-Tab leaves for the previous
        // view. QPlainTextEdit keeps both keys for itself while it is editable, so the focus chain is
        // asked here directly.
        if (key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier) != 0) {
            if (CommandViewAlive())
                (void)QWidget::focusNextPrevChild(false); // nowhere to go leaves the focus where it is
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void CageCommandPlainTextEdit::keyPressEvent(QKeyEvent* event)
{
    // Tab and Backtab were asked for in event() already.
    if (!IsTabKey(event) && RunCommand(event))
        return;
    QPlainTextEdit::keyPressEvent(event);
}

bool CageCommandEntry::RunCommand(QKeyEvent* event)
{
    NSTextFieldCageClient* client = CommandClient();
    if (!client)
        return false;
    bool multiline = CommandMultiline();
    bool secure = CommandSecure();
    bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (multiline && secure)
            return false;
        if (multiline) {
            CommandInsertText(QStringLiteral("\n"));
            return true;
        }
        // A single-line entry consumes Return whatever the answer.
        (void)client->TextFieldDoCommand(NSTextFieldCageClient::kInsertNewline);
        return true;
    case Qt::Key_Tab:
        if (shift)
            return client->TextFieldDoCommand(NSTextFieldCageClient::kInsertBacktab);
        if (client->TextFieldDoCommand(NSTextFieldCageClient::kInsertTab))
            return true;
        if (multiline && !secure && CommandViewAlive()) {
            CommandInsertText(QStringLiteral("\t"));
            return true;
        }
        return false;
    case Qt::Key_Backtab:
        return client->TextFieldDoCommand(NSTextFieldCageClient::kInsertBacktab);
    case Qt::Key_Up:
        return client->TextFieldDoCommand(NSTextFieldCageClient::kMoveUp);
    case Qt::Key_Down:
        return client->TextFieldDoCommand(NSTextFieldCageClient::kMoveDown);
    case Qt::Key_Escape:
        return client->TextFieldDoCommand(NSTextFieldCageClient::kCancelOperation);
    default:
        return false;
    }
}
