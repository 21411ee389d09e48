// UITextView: the custom-drawn control that shows and edits a styled text model (GTextData) through
// one text view (ntex). It turns the control's mouse, key, scroll, focus, drag and draw calls into
// view and model calls, drives a horizontal and a vertical scroll axis as their client, blinks the
// caret from its idle task, answers the edit commands of menus and of its own contextual menu, and
// tells its parents about the text with named messages:
//   "UITextView::text-changed" after every change of the model (found by polling its change stamp in
//   the application's event context, so it arrives at the next tick), followed by "Changed" when the
//   model's modified flag differs from what was last reported; "UITextView::text-enter" for Return
//   in single-line mode; "UITextView::text-open" and "UITextView::text-closed" with the focus.
//
// Multi-line and editable unless told otherwise. Edit commands on a read-only control answer
// AccessDenied and change nothing.
//
// Ownership: the control owns its view. A model given to Init stays the caller's; a model that Init
// made itself is the control's and goes with it.
//
// Main thread only: input, drawing, the idle task and the change callback all run there.
#pragma once

#include "foundation/CXArray.h"
#include "foundation/CXString.h"
#include "concurrency/CXTask.h"
#include "ui/UICustomControl.h"
#include "widgets/ScrollAxisRef.h"

#include <cstdint>

class GTextData;
class ntex;

class UITextView : public UICustomControl, public Scrollable, public CXTask {
public:
    UITextView();
    ~UITextView() override;

    // --- Element and custom-control operations ---
    CXResultCode Message(const CXMessage& message) override;
    void Init() override;
    void Kill() override;
    void VirtualSizeChanged() override;
    void Scroll(const UICustomControlScrollEvent& event) override;
    void GainedFocus() override;
    void LostFocus() override;
    void Draw(CageGraf* graf) override;
    bool ContextualMenuClick(Vector2i point, Vector2i screenPoint) override;
    void ConstructContext() override;
    void DestructContext() override;

    // --- Its own operations ---
    // Uses the model (null: makes one of its own) and makes the view.
    virtual void Init(GTextData* model);
    bool Track(Vector2i point, const KeyboardModifiers& modifiers, UICCTrackingEventKind kind) override;
    bool Text(unsigned short* text, unsigned int byteLength, const KeyboardModifiers& modifiers) override;
    void Idle() override;
    void Activated(bool active) override;
    bool SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page) override;
    void ScrollChanged(const ScrollAxisRef& axis) override;

    // --- Text and state ---
    // In single-line mode every run of CR and LF bytes becomes one ';'.
    void SetText(const CXString& text);
    CXString GetText() const;
    void SetTextSelection(int start, int end);
    void GetTextSelection(int& start, int& end) const;
    // Text to a screen reader: the whole text, the caret and the selection (in UTF-16 units), editable
    // or read-only as the view is.
    bool DescribeAccessible(CageAccessibleDescription& description) const override;
    // What a reader calls the text: the heading it stands under, as a field is called by its label.
    void SetAccessibleName(const CXString& name);
    void SetIsEditable(bool editable);
    bool GetIsEditable() const;
    void SetIsMultiline(bool multiline);
    bool GetIsMultiline() const;
    // With Return inserting a line only while Shift is held (multi-line mode).
    void SetShiftReturnOnly(bool only) { m_shiftReturnOnly = only; }
    bool GetShiftReturnOnly() const { return m_shiftReturnOnly; }
    // The laid-out width and the total height of the text.
    Vector2i GetTextSize() const;
    // Both axes take the view's range and position again.
    void UpdateScrollbars();

    // --- Indenting and bookmarks ---
    void IndentRight();
    void IndentLeft();
    void ToggleBookmark();
    void GoToNextBookmark();
    void GoToPreviousBookmark();

    ntex* GetView() const { return m_view; }
    GTextData* GetModel() const { return m_model; }
    ScrollAxisRef& GetHorizontalAxis() { return m_horizontalAxis; }
    ScrollAxisRef& GetVerticalAxis() { return m_verticalAxis; }
    const CXArray<int64_t>& GetBookmarks() const { return m_bookmarks; }

    // The application event context's callback for the model's change event (context: the control).
    static int TextChangedEventHandler(void* context, void* data);

private:
    bool IsReadOnly() const;
    CXResultCode UpdateCommandStatus(const CXString& command);
    // The lines that the selection touches; the last one as IndentLeft counts it when leftRule.
    void SelectedLines(bool leftRule, long* first, long* last) const;
    void SelectWholeLines(long first, long last);
    void SendToSelf(const char* name);
    void TakeViewScrollIntoAxes();

    ScrollAxisRef m_horizontalAxis;
    ScrollAxisRef m_verticalAxis;
    ntex* m_view = nullptr;
    GTextData* m_model = nullptr;
    bool m_modifiedShown = false;
    CXArray<int64_t> m_bookmarks;
    bool m_multiLine = true;
    bool m_shiftReturnOnly = false;
    CXString m_accessibleName;
    // Set when Init made the model: the control then deletes it.
    bool m_ownsModel = false;
};
