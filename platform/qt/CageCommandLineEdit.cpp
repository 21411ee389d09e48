#include "platform/qt/CageCommandLineEdit_qt.h"

#include <QtGui/QKeyEvent>

bool CageCommandLineEdit::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        if (NSTextFieldCageClient* client = CommandClient())
            client->TextFieldWindowActivated(event->type() == QEvent::WindowActivate);
        if (!CommandViewAlive())
            return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            if (RunCommand(key))
                return true;
            // Unanswered: the focus chain (or, multiline and not secure, the tab itself) as the platform would.
        }
    }
    return QLineEdit::event(event);
}

void CageCommandLineEdit::keyPressEvent(QKeyEvent* event)
{
    // Tab and Backtab were asked for in event() already.
    bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (!tab && RunCommand(event))
        return;
    QLineEdit::keyPressEvent(event);
}

bool CageCommandLineEdit::RunCommand(QKeyEvent* event)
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
            insert(QStringLiteral("\n"));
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
            insert(QStringLiteral("\t"));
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
