#include "widgets/ScrollAxisRef.h"

namespace {

// Count the ring operations that publish ranges (recalculations) and positions (recalculations and
// scrolls). A client that re-enters the axis from a callback publishes the whole ring itself; the outer
// operation then stops publishing what the inner one published, instead of writing its older values
// over the newer ones.
unsigned long s_rangePublications = 0;
unsigned long s_positionPublications = 0;

} // namespace

bool Scrollable::SuggestScrollRange(const ScrollAxisRef&, double&, double&, double&) { return false; }

void Scrollable::ScrollRangeChanged(const ScrollAxisRef&) {}

void Scrollable::ScrollChanged(const ScrollAxisRef&) {}

ScrollAxisRef::ScrollAxisRef(Scrollable* client) : m_next(this), m_previous(this), m_client(client) {}

ScrollAxisRef::~ScrollAxisRef()
{
    m_client = nullptr;
    RemoveFromAxis();
}

bool ScrollAxisRef::IsInRingOf(const ScrollAxisRef& other) const
{
    const ScrollAxisRef* member = this;
    do {
        if (member == &other)
            return true;
        member = member->m_next;
    } while (member != this);
    return false;
}

void ScrollAxisRef::AddClient(ScrollAxisRef& other)
{
    if (&other == this || IsInRingOf(other))
        return;
    // this, other, other's followers up to its former previous, then this's former next and the rest.
    ScrollAxisRef* oldNext = m_next;
    ScrollAxisRef* otherLast = other.m_previous;
    m_next = &other;
    other.m_previous = this;
    otherLast->m_next = oldNext;
    oldNext->m_previous = otherLast;
    RecalcScrollRange();
}

void ScrollAxisRef::RemoveFromAxis()
{
    if (IsAlone())
        return;
    ScrollAxisRef* formerNext = m_next;
    m_previous->m_next = m_next;
    m_next->m_previous = m_previous;
    m_next = this;
    m_previous = this;
    formerNext->RecalcScrollRange();
    RecalcScrollRange();
}

void ScrollAxisRef::PublishRange(ScrollAxisRef* member, double minimum, double maximum, double page)
{
    if (member->m_maximum == maximum && member->m_minimum == minimum && member->m_page == page)
        return;
    member->m_maximum = maximum;
    member->m_minimum = minimum;
    member->m_page = page;
    if (member->m_client)
        member->m_client->ScrollRangeChanged(*member);
}

void ScrollAxisRef::RecalcScrollRange()
{
    double minimum = 0;
    double maximum = 0;
    double page = 0;
    ScrollAxisRef* member = this;
    do {
        if (member->m_client) {
            double suggestedMinimum = minimum;
            double suggestedMaximum = maximum;
            double suggestedPage = page;
            if (member->m_client->SuggestScrollRange(*member, suggestedMinimum, suggestedMaximum, suggestedPage)) {
                minimum = suggestedMinimum < minimum ? suggestedMinimum : minimum;
                maximum = suggestedMaximum > maximum ? suggestedMaximum : maximum;
                page = suggestedPage > page ? suggestedPage : page;
            }
        }
        member = member->m_next;
    } while (member != this);

    double position = m_position;
    if (!m_infiniteScroll) {
        if (position > maximum)
            position = maximum;
        else if (position < minimum)
            position = minimum;
    }

    // Every member takes this reference's (clamped) position, not only when clamping moved it: after two
    // rings were joined their members may stand at different positions, and a ring holds one position.
    // A client may re-enter the axis from its callback; each step reads the ring as it is then.
    unsigned long ranges = ++s_rangePublications;
    unsigned long positions = ++s_positionPublications;
    member = this;
    do {
        ScrollAxisRef* next = member->m_next;
        PublishRange(member, minimum, maximum, page);
        if (ranges != s_rangePublications)
            return;
        if (positions == s_positionPublications && member->m_position != position) {
            member->m_position = position;
            if (member->m_client)
                member->m_client->ScrollChanged(*member);
            if (ranges != s_rangePublications)
                return;
        }
        member = next;
    } while (member != this);
}

void ScrollAxisRef::SetScroll(double position)
{
    if (!m_infiniteScroll) {
        if (position > m_maximum)
            position = m_maximum;
        else if (position < m_minimum)
            position = m_minimum;
    }
    unsigned long positions = ++s_positionPublications;
    ScrollAxisRef* member = this;
    do {
        ScrollAxisRef* next = member->m_next;
        if (member->m_position != position) {
            member->m_position = position;
            if (member->m_client)
                member->m_client->ScrollChanged(*member);
            if (positions != s_positionPublications)
                return;
        }
        member = next;
    } while (member != this);
}

void ScrollAxisRef::RelScroll(double delta) { SetScroll(m_position + delta); }

void ScrollAxisRef::SetHasInfiniteScroll(bool infinite)
{
    ScrollAxisRef* member = this;
    do {
        member->m_infiniteScroll = infinite;
        member = member->m_next;
    } while (member != this);
    RecalcScrollRange();
}
