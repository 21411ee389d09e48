/*
 * Joins a text model and its view to the control system. Mouse, key and draw calls go to the view,
 * while edit commands, drops and indenting work on the model through its current selection.
 * Scrolling passes both ways: a moved axis pushes its position into the view through
 * ScrollChanged, and the view's "ntex-scroll-changed" message makes the axes read the position
 * back. Init makes the view and must come first; until then the calls that need it return early or
 * fall back to the base class. Changes of the model return through TextChangedEventHandler, which
 * sends the notices.
 */
#include "widgets/UITextView.h"

#include "concurrency/CXGenericEventContext.h"
#include "concurrency/CXMessage.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXUnicode.h"
#include "ui/CXMenu.h"
#include "ui/CageGraf.h"
#include "ui/KolmSoupDrag.h"
#include "ui/UICCDragMessage.h"
#include "ui/UICustomControlScrollEvent.h"
#include "widgets/GTextData.h"
#include "widgets/ntex.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const CXColor kBookmarkColor(0.6f, 0.6f, 1.0f, 1.0f);
constexpr unsigned kCaretOff = ntex::kNoCaretUnfocused;
constexpr unsigned kReadOnlyFlags = ntex::kReadOnly | ntex::kNoCaret;

const CXString& TextFlavor()
{
    static const CXString s_text("TEXT");
    return s_text;
}

long WholePixels(double position)
{
    // The cast cuts the fraction: 12.9 becomes 12. The view's position and the distance that
    // Scroll counts as used both go through here, so they agree on the pixel.
    return static_cast<long>(position);
}

} // namespace

UITextView::UITextView() : CXTask("UITextView"), m_horizontalAxis(this), m_verticalAxis(this)
{
    m_bookmarks.SetBlockSize(128);
    SetAsTabStop(true);
    SetDoesWantActivatedMessage(true);
}

UITextView::~UITextView()
{
    // The task host and the event context were both given this control's pointer in Init, so the
    // control leaves them before its view and model go.
    if (CXTaskHost* host = GetTaskHost())
        host->RemoveTask(this);
    if (m_view) {
        CXGetApplicationEventContext()->RemoveFromContext(this);
        delete m_view;
        m_view = nullptr;
    }
    // A model the control made itself is nobody else's: it goes with the control.
    if (m_ownsModel)
        delete m_model;
    m_model = nullptr;
}

// --- Set-up and end ----------------------------------------------------------------------------------

void UITextView::Init()
{
    Init(nullptr);
}

void UITextView::Init(GTextData* model)
{
    // A second call would overwrite the pointers to the first view and model, so it is refused
    // before anything changes.
    if (m_view) {
        CXDebugBreak("UITextView::Init> already initialised");
        return;
    }
    m_ownsModel = model == nullptr;
    m_model = model ? model : new GTextData();
    m_view = new ntex(Box2i(0, 0, m_width, m_height));
    // SetFlags takes the flags to set, then the flags to clear. The caret starts hidden and
    // appears with GainedFocus.
    m_view->SetFlags(kCaretOff, 0);
    m_view->SetTextData(m_model);
    // A parent-drawn control never gets a context of its own, yet its view must reach it to redraw;
    // a native one is bound again when its context is made.
    m_view->SetOwner(this);
    // The context keeps a bare pointer to this control. Kill and the destructor both take it out
    // again.
    CXGetApplicationEventContext()->InstallEventInContext(m_model->GetGenericEvent(0), this, &TextChangedEventHandler,
                                                          nullptr);
    CXTaskHost::GetCurrentThreadTaskHost()->AddTask(this);
    SetAsDragAndDropTarget({TextFlavor()});
    UICustomControl::Init();
}

void UITextView::Kill()
{
    // Ends the idle calls and the change notices; the view and the model are left for the
    // destructor.
    if (CXTaskHost* host = GetTaskHost())
        host->RemoveTask(this);
    CXGetApplicationEventContext()->RemoveFromContext(this);
    UICustomControl::Kill();
}

void UITextView::ConstructContext()
{
    if (m_view)
        m_view->SetOwner(this);
    TakeViewScrollIntoAxes();
}

void UITextView::DestructContext()
{
    // The view outlives the context here, so it must not go on drawing through this owner;
    // ConstructContext binds it again.
    if (m_view)
        m_view->SetOwner(nullptr);
}

void UITextView::UpdateScrollbars()
{
    TakeViewScrollIntoAxes();
}

void UITextView::TakeViewScrollIntoAxes()
{
    if (!m_view)
        return;
    // Ranges come before positions, so that each new position is set against the text's present
    // extent and not an earlier one.
    m_horizontalAxis.RecalcScrollRange();
    m_verticalAxis.RecalcScrollRange();
    long x, y;
    m_view->GetScroll(&x, &y);
    m_horizontalAxis.SetScroll(static_cast<double>(x));
    m_verticalAxis.SetScroll(static_cast<double>(y));
}

// --- Text and state ----------------------------------------------------------------------------------

void UITextView::SetText(const CXString& text)
{
    if (!m_model)
        return;
    if (m_multiLine) {
        m_model->SetText(text.GetCString(), static_cast<unsigned>(text.GetLength()), nullptr);
        return;
    }
    // One line: every run of line ends becomes one ';'.
    CXStringEdit folded;
    const char* bytes = text.GetCString();
    const unsigned long length = text.GetLength();
    // The folded copy is never longer: room for all of it up front, or nothing changes.
    if (!folded.Upsize(0, length + 1))
        return;
    for (unsigned long i = 0; i < length;) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            while (i < length && (bytes[i] == '\r' || bytes[i] == '\n'))
                ++i;
            // Written once per run, also at the ends of the text: "a\r\n\nb\n" becomes "a;b;".
            folded.Add(';');
            continue;
        }
        folded.Add(bytes[i++]);
    }
    m_model->SetText(folded.GetBuffer(), static_cast<unsigned>(folded.GetLength()), nullptr);
}

CXString UITextView::GetText() const
{
    if (!m_model)
        return CXString();
    return m_model->GetTextRangeAsString(0, m_model->GetTextLength());
}

void UITextView::SetTextSelection(int start, int end)
{
    if (m_model)
        m_model->SetSelection(start, end, false);
}

void UITextView::GetTextSelection(int& start, int& end) const
{
    start = end = 0;
    if (!m_model)
        return;
    start = static_cast<int>(m_model->sel_start);
    end = static_cast<int>(m_model->sel_end);
}

namespace {

// How many UTF-16 units the first bytes of a UTF-8 text make: one per character, two for a character
// beyond the basic plane.
int32_t Utf16Offset(const CXString& text, int byteOffset)
{
    const char* bytes = text.GetCString();
    // Limits the offset to the text: a negative one counts as 0, one past the end as the full
    // length.
    const int length = static_cast<int>(std::min<unsigned long>(text.GetLength(), static_cast<unsigned long>(std::max(byteOffset, 0))));
    int32_t units = 0;
    for (int i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Bytes of the form 10xxxxxx continue a character that its first byte has already counted.
        // With one character each of 1, 2 and 4 bytes, offset 3 gives 2 units and offset 7 gives
        // 4. An offset inside a character counts all of it, so offset 4 also gives 4.
        if ((b & 0xC0) == 0x80)
            continue;
        // A first byte of the form 11110xxx opens a four-byte character, which UTF-16 writes as a
        // surrogate pair.
        units += (b & 0xF8) == 0xF0 ? 2 : 1;
    }
    return units;
}

} // namespace

bool UITextView::DescribeAccessible(CageAccessibleDescription& description) const
{
    description.role = CageAccessibleRole::kText;
    description.name = m_accessibleName;
    description.text = GetText();
    description.editable = GetIsEditable();
    int start = 0, end = 0;
    GetTextSelection(start, end);
    // The model counts in bytes and the description in UTF-16 units. Both ends are converted
    // against the text copied above, so they fit what the reader gets.
    description.selectionStart = Utf16Offset(description.text, start);
    description.selectionEnd = Utf16Offset(description.text, end);
    // The caret is reported at the selection's end, whichever way the selection was made.
    description.caret = description.selectionEnd;
    return true;
}

void UITextView::SetAccessibleName(const CXString& name)
{
    // An unchanged name returns early, so that setting it again does not notify the reader.
    if (name == m_accessibleName)
        return;
    m_accessibleName = name;
    NotifyAccessibleTextChanged();
}

void UITextView::SetIsEditable(bool editable)
{
    if (!m_view)
        return;
    if (editable)
        m_view->SetFlags(0, kReadOnlyFlags);
    else
        m_view->SetFlags(kReadOnlyFlags, 0);
}

bool UITextView::GetIsEditable() const
{
    return m_view && !(m_view->GetFlags() & ntex::kReadOnly);
}

bool UITextView::IsReadOnly() const
{
    // False without a view, as GetIsEditable is too: before Init neither is the opposite of the
    // other.
    return m_view && (m_view->GetFlags() & ntex::kReadOnly);
}

void UITextView::SetIsMultiline(bool multiline)
{
    m_multiLine = multiline;
    // Wrapping, vertical scrolling and margins live in the model and the view, so they are set
    // only once Init has made them. GetIsMultiline reads the model's flag, while SetText and Text
    // go by m_multiLine.
    if (!m_model || !m_view)
        return;
    if (multiline) {
        m_model->ClearFlags(GTextData::kNoWrap);
        m_view->SetFlags(0, ntex::kNoVerticalScroll);
        m_view->SetMargins(Box2i(4, 0, 4, 0));
    } else {
        m_model->SetFlags(GTextData::kNoWrap);
        m_view->SetFlags(ntex::kNoVerticalScroll, 0);
        m_view->SetMargins(Box2i(1, 1, 1, 1));
    }
}

bool UITextView::GetIsMultiline() const
{
    return m_model && !(m_model->GetFlags() & GTextData::kNoWrap);
}

Vector2i UITextView::GetTextSize() const
{
    if (!m_model)
        return Vector2i(0, 0);
    const int32_t width = m_model->layout_width;
    m_model->FlushRecalculate();
    return Vector2i(width, m_model->total_height);
}

// --- Events ------------------------------------------------------------------------------------------

void UITextView::Draw(CageGraf* graf)
{
    if (!m_view)
        return;
    // Limits the update to the part of the control that lies within the clip.
    const Box2i box = graf->GetClip(Box2i(0, 0, m_width, m_height));
    m_view->Update(graf, box);
}

bool UITextView::Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind)
{
    if (!m_view)
        return false;
    switch (kind) {
    case kTrackPress:
    case kTrackPressRepeated:
        m_view->ClickBegin(point, modifiers);
        break;
    // Both kinds carry on the click that ClickBegin started.
    case kTrackDrag:
    case kTrackHeld:
        m_view->ClickHold(point);
        break;
    // Other kinds do nothing in the view but still count as handled.
    default:
        break;
    }
    return true;
}

bool UITextView::Text(unsigned short* text, unsigned int byteLength, const KeyboardModifiers& modifiers)
{
    if (!m_view || !text)
        return false;
    bool handled = false;
    // The length comes in bytes and the text in 16-bit units; an odd last byte is dropped.
    const unsigned long units = byteLength / 2;
    unsigned long i = 0;
    while (i < units) {
        unsigned int glyph;
        unsigned long length;
        // Stops at input that cannot be decoded. The test for a zero length also keeps the loop
        // from standing still.
        if (!GetUTF16Glyph(text + i, units - i, glyph, length) || length == 0)
            break;
        i += length;
        if (glyph == ntex::kKeyTab) {
            // Tab inserts itself only where the user can write; a read-only text leaves it to the
            // window, which moves the focus on.
            if (m_multiLine && GetIsEditable())
                handled = m_view->Key(glyph, modifiers) || handled;
            continue;
        }
        if (glyph == ntex::kKeyReturn) {
            if (!m_multiLine) {
                // In single-line mode Return becomes a notice and does not reach the view, so no
                // line end is typed into the text.
                SendToSelf("UITextView::text-enter");
                handled = true;
                continue;
            }
            // A plain Return is skipped without being marked as handled, so the caller can tell
            // that the control did not use it.
            if (m_shiftReturnOnly && !(modifiers.value & KeyboardModifiers::kShift))
                continue;
        }
        // Key stands on the left so that it runs for each glyph; with handled first, the glyphs
        // after the first accepted one would be skipped.
        handled = m_view->Key(glyph, modifiers) || handled;
    }
    return handled;
}

void UITextView::Idle()
{
    if (m_view)
        m_view->Idle();
}

void UITextView::Activated(bool active)
{
    if (!m_view)
        return;
    // The caret needs both activation and focus. Losing activation hides it although the focus
    // stays, and coming back shows it only if the focus is still here.
    if (!active)
        m_view->SetFlags(kCaretOff, 0);
    else if (HasKeyboardFocus())
        m_view->SetFlags(0, kCaretOff);
}

void UITextView::GainedFocus()
{
    if (!m_view)
        return;
    m_view->SetFlags(0, kCaretOff);
    SendToSelf("UITextView::text-open");
}

void UITextView::LostFocus()
{
    if (!m_view)
        return;
    // The notice goes out before the caret is hidden, so receivers run while the view is still in
    // its focused state.
    SendToSelf("UITextView::text-closed");
    m_view->SetFlags(kCaretOff, 0);
    InternalLostFocus();
}

bool UITextView::ContextualMenuClick(Vector2i, Vector2i screenPoint)
{
    // The second string of each item is the command name that Message looks up in its table. A
    // renamed command has to change here, in that table and in UpdateCommandStatus.
    CXMenu menu(this);
    (void)menu.AddMenuItem(CXString("Cut"), CXString("edit-cut"), 0);
    (void)menu.AddMenuItem(CXString("Copy"), CXString("edit-copy"), 0);
    (void)menu.AddMenuItem(CXString("Paste"), CXString("edit-paste"), 0);
    (void)menu.AddMenuItem(CXString("Clear"), CXString("edit-clear"), 0);
    (void)menu.AddMenuItem(CXString("Select All"), CXString("edit-select-all"), 0);
    menu.SetHierarchical();
    // Returns once the menu has closed; a choice has reached this control by then.
    (void)menu.TrackAsContextualMenu(screenPoint, nullptr);
    return true;
}

void UITextView::VirtualSizeChanged()
{
    UICustomControl::VirtualSizeChanged();
    if (m_view)
        m_view->SetView(Box2i(0, 0, m_width, m_height));
}

// --- Scroll client and wheel -------------------------------------------------------------------------

bool UITextView::SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page)
{
    if (!m_view)
        return false;
    Box2i bounds;
    // The axis is recognised by its address, so it must be this control's own member; an equal
    // copy would get false and leave the three values untouched.
    if (&axis == &m_horizontalAxis) {
        m_view->GetBounds(bounds);
        minimum = bounds.left;
        maximum = bounds.right;
        // The page is the part that shows at once, here the control's width.
        page = m_width;
        return true;
    }
    if (&axis == &m_verticalAxis) {
        m_view->GetBounds(bounds);
        minimum = bounds.top;
        maximum = bounds.bottom;
        page = m_height;
        return true;
    }
    return false;
}

void UITextView::ScrollChanged(const ScrollAxisRef&)
{
    // The view takes both positions together, so both are sent whichever axis moved.
    if (m_view)
        m_view->SetScroll(WholePixels(m_horizontalAxis.m_position), WholePixels(m_verticalAxis.m_position));
}

void UITextView::Scroll(const UICustomControlScrollEvent& event)
{
    if (!m_view) {
        UICustomControl::Scroll(event);
        return;
    }
    const float dx = event.points.x;
    const float dy = event.points.y;
    // Kept from before the move, to measure below how far the text really went.
    const long oldX = WholePixels(m_horizontalAxis.m_position);
    const long oldY = WholePixels(m_verticalAxis.m_position);
    const unsigned flags = m_view->GetFlags();
    // A positive distance lowers the position. An axis that the view has switched off is left
    // alone, so its whole distance remains for the parent.
    if (!(flags & ntex::kNoVerticalScroll) && dy != 0)
        m_verticalAxis.SetScroll(m_verticalAxis.m_position - dy);
    if (!(flags & ntex::kNoHorizontalScroll) && dx != 0)
        m_horizontalAxis.SetScroll(m_horizontalAxis.m_position - dx);
    const long newX = WholePixels(m_horizontalAxis.m_position);
    const long newY = WholePixels(m_verticalAxis.m_position);
    // What the text could not use goes on to the parent (a scrolling frame around the control).
    const float restX = dx - static_cast<float>(oldX - newX);
    // For example, at position 30 with dy 50, an axis that stops at 0 has used 30 - 0, and 50 - 30
    // = 20 goes on.
    const float restY = dy - static_cast<float>(oldY - newY);
    if (restX == 0 && restY == 0)
        return;
    UICustomControlScrollEvent rest = event;
    // If neither position changed by a whole pixel, the event travels on with its points as they
    // came.
    if (oldX != newX || oldY != newY)
        rest.SetScrollPoints(Vector2f(restX, restY));
    // Calls UIElement's version directly, passing over UICustomControl's, which is used here only
    // when there is no view.
    UIElement::Scroll(rest);
}

// --- Messages ----------------------------------------------------------------------------------------

void UITextView::SendToSelf(const char* name)
{
    // Starts at this control's own Message, which has no case for these notices and hands them to
    // the base class.
    CXMessage message{CXString(name), this};
    // A notice: whether anyone up the chain handled it does not matter here.
    (void)Message(message);
}

CXResultCode UITextView::Message(const CXMessage& message)
{
    // Names are tried in order: the view's scroll notice, drags, edit commands, then command
    // status. What none of them answers goes to the base class, as does everything before Init.
    const CXString& name = message.GetMessage();
    if (!m_view || !m_model)
        return UICustomControl::Message(message);
    const bool readOnly = IsReadOnly();
    auto refused = [&](bool refuse) { return refuse && readOnly; };

    if (name == "ntex-scroll-changed") {
        TakeViewScrollIntoAxes();
        return CXResultCode::OK;
    }
    if (name == UICCDragMessage::kDragEnter || name == UICCDragMessage::kDragWithin ||
        name == UICCDragMessage::kDragReceive) {
        // A read-only control refuses a drag from its entry on, not just the drop.
        if (refused(true))
            return CXResultCode::AccessDenied;
        const auto* drag = dynamic_cast<const UICCDragMessage*>(&message);
        KolmSoupDrag* soup = drag ? drag->GetSoup() : nullptr;
        if (name == UICCDragMessage::kDragEnter) {
            // Entry is accepted if at least one item offers text; the others need not.
            if (!soup)
                return CXResultCode::NotImplemented;
            const uint32_t count = soup->CountItems();
            for (uint32_t i = 0; i < count; ++i)
                if (soup->GetItemFlavorExists(i, TextFlavor()))
                    return CXResultCode::OK;
            return CXResultCode::NotImplemented;
        }
        if (name == UICCDragMessage::kDragWithin) {
            if (drag) {
                long offset;
                // Moves an empty selection along under the pointer. The drop itself looks up no
                // position: it inserts at the selection that the last of these messages left.
                m_view->locate_char(drag->GetPoint(), &offset);
                m_model->SetSelection(offset, offset, true);
            }
            return CXResultCode::OK;
        }
        if (soup) {
            const uint32_t count = soup->CountItems();
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t size = soup->GetItemFlavorSize(i, TextFlavor());
                std::vector<char> bytes(size);
                // A failed read empties the buffer, so bytes that were not properly filled cannot
                // get into the text.
                if (size > 0 && !soup->GetItemFlavorData(i, TextFlavor(), bytes.data(), size).IsOK())
                    bytes.clear();
                m_model->Insert(bytes.data(), static_cast<long>(bytes.size()), false);
            }
        }
        return CXResultCode::OK;
    }
    // The edit commands: whether a read-only view refuses it, and what it does.
    struct EditCommand {
        // The functions capture nothing and get the control as a parameter, so one static table
        // serves every instance.
        const char* name;
        bool changesText;
        void (*run)(UITextView& view);
    };
    static const EditCommand kEditCommands[] = {
        // The one-level undo alternates: either command undoes the last change or the last undo.
        {"edit-undo", true, [](UITextView& view) { view.m_model->Undo(); }},
        {"edit-redo", true, [](UITextView& view) { view.m_model->Undo(); }},
        {"edit-cut", true,
         [](UITextView& view) {
             // Copy must come first, because inserting nothing over the selection deletes it.
             view.m_model->Copy();
             view.m_model->Insert(nullptr, 0, false);
         }},
        {"edit-copy", false, [](UITextView& view) { view.m_model->Copy(); }},
        {"edit-paste", true, [](UITextView& view) { view.m_model->Paste(); }},
        {"edit-clear", true, [](UITextView& view) { view.m_model->Insert(nullptr, 0, false); }},
        {"edit-select-all", false,
         [](UITextView& view) { view.m_model->SetSelection(0, view.m_model->GetTextLength(), false); }},
        {"edit-shift-left", true, [](UITextView& view) { view.IndentLeft(); }},
        {"edit-shift-right", true, [](UITextView& view) { view.IndentRight(); }},
    };
    for (const EditCommand& command : kEditCommands) {
        if (name == command.name) {
            // Checked before the command runs, so a refused command leaves the text alone, while
            // copying and selecting stay possible in a read-only control.
            if (refused(command.changesText))
                return CXResultCode::AccessDenied;
            command.run(*this);
            return CXResultCode::OK;
        }
    }
    if (name == "update-command-status") {
        // A message of this name that carries no string yields null here, and so goes on to the
        // base class like an unknown command.
        const auto* status = dynamic_cast<const CXMessageStringParam*>(&message);
        const CXResultCode answer = status ? UpdateCommandStatus(status->GetStringParam(0))
                                           : CXResultCode(CXResultCode::NotImplemented);
        if (answer != CXResultCode::NotImplemented)
            return answer;
    }
    return UICustomControl::Message(message);
}

CXResultCode UITextView::UpdateCommandStatus(const CXString& command)
{
    // Equal ends mean a bare caret, with nothing to cut or copy. The model is used without a
    // check, because Message has already tested it.
    const bool selection = m_model->sel_start < m_model->sel_end;
    auto enable = [](bool on) { return CXResultCode(on ? CXResultCode::OK : CXResultCode::WrongState); };
    if (command == "edit-undo")
        return enable(m_model->CanUndo());
    if (command == "edit-redo")
        return CXResultCode::WrongState;
    if (command == "edit-cut")
        return enable(!IsReadOnly() && selection);
    if (command == "edit-copy" || command == "edit-clear")
        return enable(selection);
    if (command == "edit-paste")
        return enable(m_model->CanPaste());
    if (command == "edit-select-all")
        return CXResultCode::OK;
    if (command == "edit-shift-left" || command == "edit-shift-right")
        return enable(!IsReadOnly());
    return CXResultCode::NotImplemented;
}

int UITextView::TextChangedEventHandler(void* context, void*)
{
    // The context is the pointer that Init registered, so the handler must be removed before the
    // control is destroyed.
    auto* control = static_cast<UITextView*>(context);
    control->SendToSelf("UITextView::text-changed");
    if (control->m_model) {
        const bool modified = (control->m_model->GetFlags() & GTextData::kModified) != 0;
        // Reports the flag only when it differs from the last report: the first edit of an
        // unmodified text sends "Changed", further edits do not.
        if (modified != control->m_modifiedShown) {
            // Stored before sending, so that a receiver who brings the handler round again does
            // not cause the same report twice.
            control->m_modifiedShown = modified;
            control->SendToSelf("Changed");
        }
    }
    return kCXEventResponseKeep;
}

// --- Indenting and bookmarks -------------------------------------------------------------------------

void UITextView::SelectedLines(bool leftRule, long* first, long* last) const
{
    m_model->OffsetToLine(static_cast<long>(m_model->sel_start), first);
    const long end = static_cast<long>(m_model->sel_end) - (leftRule ? 1 : 0);
    // Holds a bare caret on its own line: with both ends at 3, the rule alone would step back to
    // 2, in the line before.
    m_model->OffsetToLine(std::max(end, static_cast<long>(m_model->sel_start)), last);
    *last = std::max(*last, *first);
}

void UITextView::SelectWholeLines(long first, long last)
{
    long start, unused, end;
    // Offsets are looked up only now, after the edits, since the bytes added or removed have moved
    // them.
    m_model->LineToOffset(first, &start, &unused);
    m_model->LineToOffset(last, &unused, &end);
    // The text's last line has no line end to stop before: its end is the text's end.
    if (last + 1 >= m_model->nline())
        end = m_model->GetTextLength();
    m_model->SetSelection(start, end, false);
}

void UITextView::IndentRight()
{
    if (!m_model)
        return;
    long first, last;
    SelectedLines(false, &first, &last);
    for (long line = first; line <= last; ++line) {
        long start, end;
        m_model->LineToOffset(line, &start, &end);
        // An empty selection makes the insert add the tab without replacing anything.
        m_model->SetSelection(start, start, false);
        m_model->Insert("\t", 1, false);
    }
    SelectWholeLines(first, last);
}

void UITextView::IndentLeft()
{
    if (!m_model)
        return;
    long first, last;
    SelectedLines(true, &first, &last);
    for (long line = first; line <= last; ++line) {
        long start, end;
        m_model->LineToOffset(line, &start, &end);
        // Fetched again on every turn, since the removal in the turn before has changed the text
        // and its length.
        const char* bytes = m_model->GetTextBytes();
        const long length = m_model->GetTextLength();
        long count = 0;
        // Takes off one step: a single tab, or up to two spaces, so three leading spaces leave
        // one. The tests against the length cover an empty last line, whose start is the text's
        // end.
        if (start < length && bytes[start] == '\t')
            count = 1;
        else if (start < length && bytes[start] == ' ')
            count = (start + 1 < length && bytes[start + 1] == ' ') ? 2 : 1;
        // A line with nothing to take off gets no edit at all.
        if (count == 0)
            continue;
        m_model->SetSelection(start, start + count, false);
        m_model->Insert(nullptr, 0, false);
    }
    SelectWholeLines(first, last);
}

void UITextView::ToggleBookmark()
{
    if (!m_model)
        return;
    long line;
    m_model->OffsetToLine(static_cast<long>(m_model->sel_start), &line);
    for (unsigned long i = 0; i < m_bookmarks.GetCount(); ++i) {
        if (m_bookmarks[i] == line) {
            // Returns straight after the removal, so the loop does not go on over shifted entries.
            // One match is enough, because a line is added only when the search has not found it.
            m_bookmarks.Remove(i);
            // The end of the range is exclusive: line to line + 1 is one line.
            m_model->ClearLineBackground(static_cast<uint32_t>(line), static_cast<uint32_t>(line + 1));
            return;
        }
    }
    m_bookmarks.Append(line);
    m_model->SetLineBackgroundColor(static_cast<uint32_t>(line), static_cast<uint32_t>(line + 1), kBookmarkColor);
}

void UITextView::GoToNextBookmark()
{
    if (!m_model)
        return;
    long line;
    m_model->OffsetToLine(static_cast<long>(m_model->sel_start), &line);
    long best = -1;
    for (int64_t mark : m_bookmarks)
        if (mark > line && (best < 0 || mark < best))
            best = static_cast<long>(mark);
    // No mark further down: the caret stays where it is and the search does not start again from
    // the top.
    if (best < 0)
        return;
    long start, end;
    m_model->LineToOffset(best, &start, &end);
    m_model->SetSelection(start, start, true);
    if (m_view)
        m_view->AutoScroll();
}

void UITextView::GoToPreviousBookmark()
{
    if (!m_model)
        return;
    long line;
    m_model->OffsetToLine(static_cast<long>(m_model->sel_start), &line);
    long best = -1;
    for (int64_t mark : m_bookmarks)
        if (mark < line && mark > best)
            best = static_cast<long>(mark);
    if (best < 0)
        return;
    long start, end;
    m_model->LineToOffset(best, &start, &end);
    // Puts an empty selection at the start of the marked line before the view is asked to scroll.
    m_model->SetSelection(start, start, true);
    if (m_view)
        m_view->AutoScroll();
}
