// OrvaneWindowPage: the base of the wizard's pages. A page is a custom-drawn control that fills the
// window's page box, owns its controls as child elements and reads what it needs from its window
// (m_window, a plain pointer: the window owns the page, never the reverse).
//
// Pages never change the page themselves: PostPageMessage queues "next-page" or "prev-page" to the
// page itself for the next tick; it climbs unhandled from the page to the window, which steps. Since
// the page is the target, a message still queued when the page dies is dropped with it. A change the
// person asked for comes sooner when a key they typed after asking arrives first (PostForPerson).
//
// IsBusy tells the window whether closing would interrupt work under way; the base answers false.
//
// Every page lays its buttons out with LayOutButtonRow, in one row at the bottom right: the way on
// (Continue, Install, Sign In, Cancel, Quit...) at the right, the way back (Go Back, Try Again) left
// of it, a page's own buttons (another folder, another stream) left of those. The way on and the
// way back are as wide on every page, as wide as the widest title that place shows anywhere in the
// wizard (and at least 100 points), so that a button stays where it was from one page to the next
// and when its title changes. Main thread only.
#pragma once

#include "foundation/CXString.h"
#include "ui/UICustomControl.h"
#include "widgets/UIPushButton.h"

#include <cstdint>
#include <vector>

class OrvaneWindow;

// Who changed what the window shows: the person's own key press or click (a button of the page, a sheet
// the person answered or asked for), or the program by itself (a reply that arrived, work that ended,
// a question withdrawn). Keys the person types after their own action reach what it opened; what came
// by itself takes no key pressed before it showed, or just after (NSWindowCage::NoteContentReplaced).
// kWayOnReady: the program by itself made the page's way on usable (its default, disabled while a check
// ran) and changed nothing else a key would do: the keys typed after the action that opened the page
// were typed for that way on and reach it.
enum class OrvaneShownBy { kPerson, kItself, kWayOnReady };

class OrvaneWindowPage : public UICustomControl {
public:
    explicit OrvaneWindowPage(OrvaneWindow* window) : m_window(window) {}
    ~OrvaneWindowPage() override = default;

    virtual bool IsBusy() const { return false; }
    // The control that takes the keyboard as the page opens, before its default button: a field the
    // person types into first (the account page's user name), so that what they type ahead goes into
    // it. Null: the default button has it.
    virtual UIElement* GetTypingControl() const { return nullptr; }
    // Why the road cannot go on from this page as it stands, in a line for the terminal made from the
    // refusal or failure the page shows (OrvaneWindow::MakeRefusedLine, MakeFailedLine); empty when it
    // shows none. The window says it when it closes on this page and the road ends with 1.
    virtual CXString DescribeStop() const;
    // Ends what the page has running (a request, the work's task): nothing of it answers any more. The
    // window calls it as the page goes, before the page is hidden and killed later (Kill calls it too).
    virtual void StopWork() {}

    // To a screen reader a page is a panel named by its first text, the one that tells what the page
    // is for; it is announced again when the page shows.
    bool DescribeAccessible(CageAccessibleDescription& description) const override;
    void NotifyHierarchyVisibilityChanged(bool visible) override;

    // Posts "next-page" (true) or "prev-page" (false) from the page to itself, due now: the page the
    // person's action asked for. A page change the page makes by itself (a reply that arrived) posts
    // "next-page-by-itself" or "prev-page-by-itself".
    void PostPageMessage(bool forward, OrvaneShownBy by);
    // Posts the message to the target, due now, as the person's action asked for it: what the person
    // types before the queue's tick is meant for what the message brings, so a key that arrives first
    // brings it (NSWindowCage::NoteContentAsked) and then reaches it. Every road by which the person's
    // action asks for another page (a page's buttons, the agreement accepted) posts through here.
    static void PostForPerson(UIElement* target, const char* name);

    // A visible rounded push button with the title, added to the page; the default button of the page
    // when asked (Return presses it).
    UIPushButton* AddPushButton(const CXString& title, bool isDefault);

    // The page's row of buttons (see above), in the page's width and height; a place may hold several
    // buttons of which one shows at a time, and a page without a way back leaves it empty (its own
    // buttons then come next to the way on).
    void LayOutButtonRow(const std::vector<UIPushButton*>& wayOn, const std::vector<UIPushButton*>& wayBack,
                         const std::vector<UIPushButton::RowPlace>& own = {});
    // The width of the way on and of the way back on every page: the widest title of the place, as
    // the button measures it.
    static int GetWayOnWidth(const UIPushButton& measurer);
    static int GetWayBackWidth(const UIPushButton& measurer);

    // How long a Cancel that the page's own work made appear (the work page's, the sign-in's while its
    // look-up waits) keeps the keyboard before a reader is told of it: long enough for work of moments
    // to be over, so that it is heard as its end alone.
    static constexpr int64_t kCancelHeardAfterMs = 1000;
    // Test seam: that time (kCancelHeardAfterMs restores it; more than an int holds: never).
    static void SetCancelHeardAfterForTesting(int64_t milliseconds);

    OrvaneWindow* m_window;

protected:
    // cancel, which the page's work made appear, is about to take the keyboard: its keys act on it at
    // once, but a reader is told of it only once it has kept the keyboard for kCancelHeardAfterMs. A
    // reader reads a control it is told of, and the page around it, over many questions while the work
    // goes on: work that ends meanwhile is heard half at work, half over, its Cancel said when gone.
    static void HoldCancelOfWork(UIPushButton* cancel);

private:
    static inline int64_t s_cancelHeardAfterMs = kCancelHeardAfterMs;
};
