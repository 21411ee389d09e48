/*
 * Decides whether an edit command is available, turns key commands into named messages to a
 * control, and prepares clipboard text for entry. The functions keep no state between calls: the
 * caller passes in what it knows about text, selection and undo, and gets back an answer or an
 * edited string. Reading the clipboard and dropping line breaks are separate steps, so a
 * multi-line caller can do the first without the second.
 */
#include "widgets/UIEditTextCommands.h"

#include "concurrency/CXSafePointer.h"
#include "ui/KolmSoup.h"
#include "ui/UIElement.h"

#include <string>
#include <vector>

CXResultCode UIEditTextCommandStatus(const CXString& command, bool hasText, bool hasSelection, bool canUndo,
                                     bool canRedo)
{
    auto enable = [](bool on) { return on ? CXResultCode(CXResultCode::OK) : CXResultCode(CXResultCode::WrongState); };
    if (command == "edit-select-all")
        return enable(hasText);
    if (command == "edit-copy" || command == "edit-cut" || command == "edit-clear")
        return enable(hasSelection);
    if (command == "edit-paste")
        return CXResultCode::OK;
    if (command == "edit-undo")
        return enable(canUndo);
    if (command == "edit-redo")
        return enable(canRedo);
    return CXResultCode::NotImplemented;
}

namespace {

// Any answer but NotImplemented counts as handled, so a receiver that replies WrongState still
// consumes the key.
bool Send(UIElement* control, const char* prefix, const char* name)
{
    const std::string full = std::string(prefix) + name;
    return control->Message(CXMessage(CXString(full.c_str()), control)) != CXResultCode::NotImplemented;
}

} // namespace

bool UIEditTextSendKeyCommand(UIElement* control, const char* prefix, NSTextFieldCageClient::Command command)
{
    switch (command) {
    case NSTextFieldCageClient::kInsertNewline:
        // Only single-line entries ask; the entry consumes Return whatever the answer.
        (void)Send(control, prefix, "enter");
        return true;
    case NSTextFieldCageClient::kInsertTab:
        return Send(control, prefix, "tab");
    case NSTextFieldCageClient::kInsertBacktab: {
        // The control may die in the first handler; the safe pointer tells.
        CXSafePointer<UIElement> self(control);
        if (Send(control, prefix, "backtab"))
            return true;
        return self.Get() && Send(control, prefix, "tab");
    }
    case NSTextFieldCageClient::kMoveUp:
        return Send(control, prefix, "up-arrow-key");
    case NSTextFieldCageClient::kMoveDown:
        return Send(control, prefix, "down-arrow-key");
    case NSTextFieldCageClient::kCancelOperation:
        return Send(control, prefix, "escape-key");
    }
    return false;
}

// Collects the bytes to keep and writes them back only when some were dropped: "a\r\nb" is 4
// bytes, 2 are kept, and the text becomes "ab". Working by bytes keeps UTF-8 characters whole,
// since CR and LF do not occur inside a multi-byte sequence.
void UIEditTextStripLineBreaks(CXStringEdit& text)
{
    std::vector<char> kept;
    kept.reserve(text.GetLength());
    const char* bytes = text.GetCString();
    for (unsigned long i = 0; i < text.GetLength(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            kept.push_back(bytes[i]);
    }
    if (kept.size() != text.GetLength())
        text.Replace(0, text.GetLength(), CXStringArgument(kept.data(), kept.size()));
}

bool UIEditTextReadClipboardText(CXStringEdit& text)
{
    KolmSoupClipboard clipboard(false);
    uint32_t count = clipboard.CountItems();
    for (uint32_t item = 0; item < count; ++item) {
        if (!clipboard.GetItemFlavorExists(item, "TEXT"))
            continue;
        uint32_t size = clipboard.GetItemFlavorSize(item, "TEXT");
        std::vector<char> bytes(size);
        // A failed read moves on to the next item. The caller's text is replaced only after a
        // successful read, so it is unchanged when the result is false.
        if (clipboard.GetItemFlavorData(item, "TEXT", bytes.data(), size) != CXResultCode::OK)
            continue;
        text.Replace(0, text.GetLength(), CXStringArgument(bytes.data(), size));
        return true;
    }
    return false;
}
