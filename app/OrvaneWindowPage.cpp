#include "app/OrvaneWindowPage.h"

#include "concurrency/CXMessagePost.h"
#include "foundation/CXTime.h"
#include "platform/qt/NSButtonCage.h"
#include "platform/qt/NSWindowCage.h"
#include "system/CXLocalisedString.h"
#include "ui/NativeUIElement.h"
#include "ui/CXUIWindow.h"
#include "widgets/UICageStaticText.h"
#include "widgets/UIEditTextControl.h"
#include "widgets/UIPushButton.h"

#include <algorithm>
#include <initializer_list>

namespace {

constexpr int kRowMinimumWidth = 100;
constexpr int kRowGap = 20;
constexpr int kRowMargin = 24;   // from the page's right edge
constexpr int kRowTop = 44;      // from the page's bottom edge
constexpr int kRowBottom = 20;

// Every title the way on shows on some page or in some state of the wizard.
constexpr std::initializer_list<const char*> kWayOnKeys = {
    "$orvane_welcome_next",  "$orvane_target_next",       "$orvane_target_remove", "$orvane_account_next",
    "$orvane_stream_next",   "$orvane_stream_done",       "$orvane_check_install", "$orvane_check_apply_patch",
    "$orvane_install",       "$orvane_waiting",           "$orvane_cancel",        "$orvane_exit",
    "$orvane_retry"};
// ... and the way back.
constexpr std::initializer_list<const char*> kWayBackKeys = {"$orvane_account_back", "$orvane_stream_back",
                                                             "$orvane_check_back",   "$orvane_back",
                                                             "$orvane_cancel"};

int WidestTitle(const UIPushButton& measurer, std::initializer_list<const char*> keys)
{
    int width = kRowMinimumWidth;
    const NSButtonCage* button = measurer.GetNativeButton();
    if (!button)
        return width;
    for (const char* key : keys) {
        // A text the product does not have is never shown as such: the page shows its fallback,
        // which the button's own title brings into the row.
        const CXString title = CXLocalisedString(key);
        if (title != key)
            width = std::max(width, static_cast<int>(button->GetFittingWidth(title)));
    }
    return width;
}

} // namespace

void OrvaneWindowPage::SetCancelHeardAfterForTesting(int64_t milliseconds)
{
    s_cancelHeardAfterMs = milliseconds;
}

void OrvaneWindowPage::HoldCancelOfWork(UIPushButton* cancel)
{
    if (cancel)
        cancel->HoldReadersFocus(s_cancelHeardAfterMs);
}

void OrvaneWindowPage::PostPageMessage(bool forward, OrvaneShownBy by)
{
    if (by == OrvaneShownBy::kPerson) {
        PostForPerson(this, forward ? "next-page" : "prev-page");
        return;
    }
    CXMessagePostTask::Get()->PostMessage(this, new CXMessage(forward ? "next-page-by-itself" : "prev-page-by-itself", this),
                                          CXMessagePost::Context(), CXTime::GetTimestamp());
}

void OrvaneWindowPage::PostForPerson(UIElement* target, const char* name)
{
    if (!target)
        return;
    const uint64_t serial = CXMessagePostTask::Get()->PostMessage(target, new CXMessage(name, target),
                                                                  CXMessagePost::Context(), CXTime::GetTimestamp());
    CXUIWindow* window = dynamic_cast<CXUIWindow*>(target);
    if (!window)
        window = CXUIWindow::GetParentWindowForUIElement(target);
    if (NSWindowCage* platform = window ? window->GetPlatformWindow() : nullptr)
        // Delivered with what was queued before it; nothing when it went already (delivered at its
        // tick, or dropped with its page).
        platform->NoteContentAsked([serial] { (void)CXMessagePostTask::Get()->DeliverThrough(serial); });
}

UIPushButton* OrvaneWindowPage::AddPushButton(const CXString& title, bool isDefault)
{
    auto* button = new UIPushButton(UIPushButton::kStyleRounded);
    button->Init();
    AddChild(button);
    button->SetTitle(title);
    if (isDefault)
        button->SetPushButtonMode(UIPushButton::kModeDefault);
    button->SetVisibility(true);
    return button;
}

int OrvaneWindowPage::GetWayOnWidth(const UIPushButton& measurer) { return WidestTitle(measurer, kWayOnKeys); }

int OrvaneWindowPage::GetWayBackWidth(const UIPushButton& measurer) { return WidestTitle(measurer, kWayBackKeys); }

void OrvaneWindowPage::LayOutButtonRow(const std::vector<UIPushButton*>& wayOn, const std::vector<UIPushButton*>& wayBack,
                                       const std::vector<UIPushButton::RowPlace>& own)
{
    std::vector<UIPushButton::RowPlace> places;
    if (!wayOn.empty() && wayOn.front())
        places.push_back({GetWayOnWidth(*wayOn.front()), wayOn});
    if (!wayBack.empty() && wayBack.front())
        places.push_back({GetWayBackWidth(*wayBack.front()), wayBack});
    places.insert(places.end(), own.begin(), own.end());
    const int w = GetVirtualWidth();
    const int h = GetVirtualHeight();
    UIPushButton::LayOutRow(places, w - kRowMargin, h - kRowTop, h - kRowBottom, kRowGap);
}

bool OrvaneWindowPage::DescribeAccessible(CageAccessibleDescription& description) const
{
    description.role = CageAccessibleRole::kPane;
    // A reader names the page it comes onto by this: all the page says, top down, its heading (the
    // topmost text) first. A text that a control says itself is left to the control, or a reader would
    // hear it twice: a field's label, which names the field (but for the heading, which names the page
    // too), and a button's description, heard after its name, whatever its place (a page whose text
    // changed around a focus that moves to a fresh control tells it so; a reader names no panel that
    // the focus was inside already, and one that comes onto the page hears it there too). A text a
    // reader finds inside the page's name is not read again on its own.
    // A field the person does not type into (the folder the work goes to) is what the page shows: it is
    // said with the page, where it stands, so that a reader hears it as the page opens and not only once
    // Tab reaches it.
    struct Said {
        const UIElement* element;
        CXString text;
        bool shown; // a field's text, said whatever its label is
    };
    std::vector<Said> texts;
    std::vector<CXString> toldByButtons;
    for (UIElement* child = GetFirstChild(); child; child = child->GetNextSibling()) {
        if (auto* button = dynamic_cast<UIPushButton*>(child); button && button->GetVisibility())
            toldByButtons.push_back(button->GetAccessibleDescription());
        if (!child->GetVisibility())
            continue;
        if (auto* text = dynamic_cast<UICageStaticText*>(child); text && !text->GetText().IsEmpty())
            texts.push_back({text, text->GetText(), false});
        if (auto* field = dynamic_cast<UIEditTextControl*>(child); field && !field->IsEditable() && !field->IsPasswordField())
            if (const CXString shown = field->GetText(); !shown.IsEmpty())
                texts.push_back({field, shown, true});
    }
    std::stable_sort(texts.begin(), texts.end(), [](const Said& a, const Said& b) {
        const Box2i boxA = a.element->GetBox(), boxB = b.element->GetBox();
        return boxA.top != boxB.top ? boxA.top < boxB.top : boxA.left < boxB.left;
    });
    for (size_t i = 0; i < texts.size(); ++i) {
        const CXString& said = texts[i].text;
        if (!texts[i].shown && ((i > 0 && NativeUIElement::IsAccessibleLabel(texts[i].element)) ||
                                std::find(toldByButtons.begin(), toldByButtons.end(), said) != toldByButtons.end()))
            continue;
        description.name = description.name.IsEmpty() ? said : description.name + CXString("\n") + said;
    }
    description.description = description.name;
    return true;
}

void OrvaneWindowPage::NotifyHierarchyVisibilityChanged(bool visible)
{
    UICustomControl::NotifyHierarchyVisibilityChanged(visible);
    if (visible)
        NotifyAccessibleTextChanged();
}

CXString OrvaneWindowPage::DescribeStop() const { return CXString(); }
