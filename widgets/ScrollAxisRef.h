// ScrollAxisRef and Scrollable: one scrolling dimension shared by several parties (the view that shows
// the content, the scroll bar that shows and moves the position, the frame that lays them out).
//
// Each party embeds one ScrollAxisRef and is its client. The references of the parties that share an
// axis form a ring; there is no axis object of its own: whichever reference is asked to change the axis
// walks the ring and updates every member, so after every operation here all members hold the same
// minimum, maximum, page, position and infinite-scroll flag.
//
// The range is the merge of what the clients suggest, starting from zero: minimum <= 0 <= maximum and
// page >= 0 always hold after a recalculation. Unless infinite scroll is on, the position is kept inside
// the range. Clients hear of a changed range or position synchronously, in ring order, and only when
// their own member's value really changed; they may call back into the axis from those calls.
//
// A reference leaves its ring when it is destroyed, telling nobody of its own departure. Main thread
// only; nothing is locked.
#pragma once

class ScrollAxisRef;

// The owner of a ScrollAxisRef.
class Scrollable {
public:
    virtual ~Scrollable() = default;
    // Writes the range the client needs for the reference and answers true; false makes no suggestion
    // (whatever was written is ignored). The values come pre-filled with the merge of the clients asked
    // before, so a value left untouched keeps the merge as it is.
    virtual bool SuggestScrollRange(const ScrollAxisRef& axis, double& minimum, double& maximum, double& page);
    // The range stored in the client's reference changed.
    virtual void ScrollRangeChanged(const ScrollAxisRef& axis);
    // The position stored in the client's reference changed.
    virtual void ScrollChanged(const ScrollAxisRef& axis);
};

class ScrollAxisRef {
public:
    // Alone in its own ring, all numbers 0, infinite scroll off.
    explicit ScrollAxisRef(Scrollable* client);
    // Leaves the ring as RemoveFromAxis does, without telling its own client.
    ~ScrollAxisRef();
    ScrollAxisRef(const ScrollAxisRef&) = delete;
    ScrollAxisRef& operator=(const ScrollAxisRef&) = delete;

    // Splices other's whole ring in right after this reference and recalculates. Nothing when other is
    // this reference or already in this ring.
    void AddClient(ScrollAxisRef& other);
    // Leaves the ring: the rest of the ring is recalculated, then this reference alone.
    void RemoveFromAxis();
    // Merges the suggestions of every client of the ring and publishes range and a clamped position.
    void RecalcScrollRange();
    // Moves every member to the position, clamped to the range unless infinite scroll is on.
    void SetScroll(double position);
    void RelScroll(double delta);
    void SetHasInfiniteScroll(bool infinite);

    bool IsAlone() const { return m_next == this; }
    bool IsInRingOf(const ScrollAxisRef& other) const;

    ScrollAxisRef* m_next;
    ScrollAxisRef* m_previous;
    Scrollable* m_client;
    double m_maximum = 0;
    double m_minimum = 0;
    double m_page = 0;
    double m_position = 0;
    bool m_infiniteScroll = false;

private:
    // Stores the range in the member, telling its client when it changed.
    static void PublishRange(ScrollAxisRef* member, double minimum, double maximum, double page);
};
