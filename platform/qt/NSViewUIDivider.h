// NSViewUIDivider: the platform box that frames a divider's custom-drawn content view: a titled group
// box (primary type), a line across its longer side (separator type), or a plain or invisible box
// (custom type, with a border of the given width and corner radius; width 0 draws nothing).
//
// The content view is a subview covering the box, looked through by the mouse, so native children
// placed in the box take their own presses; the box owns none of its subviews (their owners delete
// them). Settings are kept as sent, each on its own: changing the box type leaves the title position,
// border and title as they were, so a title hidden once (title position 0) stays hidden under a later
// type until the position is set again. The title shows only on a primary box whose title position is
// not 0.
//
// The box takes no mouse press of its own: presses on it go to the view beneath it (its parent widget).
// MouseDownCanMoveWindow is answered from the compositing hint that the control reports (no control, or
// hint 3 or 4: yes); the move itself is not performed on this platform. Main thread only.
#pragma once

#include "foundation/CXString.h"
#include "platform/qt/CageView.h"

#include <cstdint>
#include <functional>

class CageFont;

class NSViewUIDivider : public CageView {
public:
    enum BoxType : int32_t { kBoxPrimary = 0, kBoxSeparator = 2, kBoxCustom = 4 };
    // Title positions: 0 no title; anything else shows it at the top.
    enum TitlePosition : int32_t { kNoTitle = 0, kAtTop = 2 };

    static NSViewUIDivider* Create(const CageFrame& frame);
    ~NSViewUIDivider() override;

    void SetBoxType(BoxType type);
    void SetTitlePosition(int32_t position);
    void SetBorderWidth(double width);
    void SetCornerRadius(double radius);
    void SetTitle(const CXString& title);
    // The font (no reference kept) becomes the title's font; null keeps the current one.
    void SetTitleFont(const CageFont* font);
    // Makes the view the box's content (a subview); null leaves no content view.
    void SetContentView(CageView* view);
    CageView* GetContentView() const { return m_contentView; }

    // The compositing hint of the control the box belongs to; an empty function: no control.
    void SetCompositingHintSource(std::function<int32_t()> source) { m_hintSource = std::move(source); }
    bool MouseDownCanMoveWindow() const;

    BoxType GetBoxType() const { return m_boxType; }
    int32_t GetTitlePosition() const { return m_titlePosition; }
    double GetBorderWidth() const { return m_borderWidth; }
    double GetCornerRadius() const { return m_cornerRadius; }
    const CXString& GetTitle() const { return m_title; }
    // The title the platform widget shows now (empty when hidden).
    CXString GetShownTitleForTesting() const;
    // Whether presses look through the content view to what lies beside and beneath it.
    bool IsContentLookedThroughForTesting() const;

private:
    explicit NSViewUIDivider(CageViewPrivate* priv);
    void Apply();

    BoxType m_boxType = kBoxPrimary;
    int32_t m_titlePosition = kAtTop;
    double m_borderWidth = 1;
    double m_cornerRadius = 0;
    CXString m_title;
    CageView* m_contentView = nullptr;
    std::function<int32_t()> m_hintSource;
};
