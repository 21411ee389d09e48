#include "concurrency/CXMessage.h"

#include "foundation/CXDebug.h"

const CXString kMessagePipeClosedStr("message-pipe-closed");

// Never destroyed: targets with static storage may die after this file's statics at exit.
CXRecursiveMutex& CXMessageTarget::s_observersMutex = *new CXRecursiveMutex;
CXLinkedListNode<CXMessagePipe>* CXMessageTarget::s_observersIterator = nullptr;
CXMessageTarget::SavedWalkPosition* CXMessageTarget::s_savedWalkPositions = nullptr;

// ---- CXMessage ----

CXString CXMessage::GetSourceID() const
{
    return m_source ? m_source->GetMessageTargetID() : CXString();
}

bool CXMessage::IsFromChildOf(const CXMessageTarget* target) const
{
    for (CXMessageTarget* t = m_source; t; t = t->GetMessageParent()) {
        if (t == target)
            return true;
    }
    return false;
}

CXString CXMessage::AsDebugString() const
{
    if (!m_source)
        return CXString::Fromf("CXMessage{'%s'}", m_name.GetCString());
    return CXString::Fromf("CXMessage{'%s' from %s}", m_name.GetCString(), m_source->AsDebugString().GetCString());
}

// ---- CXMessageStringParam ----

CXMessageStringParam::CXMessageStringParam(const CXString& name, CXMessageTarget* source, const CXString& text)
    : CXMessage(name, source), m_params{text}
{
}

CXMessageStringParam::CXMessageStringParam(const CXString& name, CXMessageTarget* source,
                                           const std::vector<CXString>& texts)
    : CXMessage(name, source), m_params(texts)
{
}

const CXString& CXMessageStringParam::GetStringParam(uint64_t index) const
{
    if (index >= m_params.size())
        return CXString::EMPTY;
    return m_params[index];
}

// ---- CXMessageTarget ----

CXMessageTarget::~CXMessageTarget()
{
    if (m_busy != 0)
        CXDebugBreak("~CXMessageTarget> target busy!");
    // A target nobody observes never touches the observer lock.
    if (!m_observers.IsEmpty()) {
        CXScopeLock<CXRecursiveMutex> lock(s_observersMutex);
        // Each Disconnect unlinks the pipe it is called on, so this ends; every observer gets its
        // closing notice (from this target's base part: the derived parts are already gone).
        while (CXLinkedListNode<CXMessagePipe>* first = m_observers.GetFirst())
            first->GetObject()->Disconnect();
    }
    // The safe-pointer ring is emptied by the base destructor, after this.
}

CXMessageTarget* CXMessageTarget::GetMessageParent()
{
    return nullptr;
}

CXString CXMessageTarget::GetMessageTargetID() const
{
    return CXString();
}

CXResultCode CXMessageTarget::Message(const CXMessage& message)
{
    if (CXMessageTarget* parent = GetMessageParent())
        return parent->Message(message);
    return CXResultCode::NotImplemented;
}

CXString CXMessageTarget::AsDebugString() const
{
    return CXString::Fromf("CXMessageTarget{%p='%s'}", static_cast<const void*>(this),
                           GetMessageTargetID().GetCString());
}

void CXMessageTarget::NotifyObserversAttached() {}

void CXMessageTarget::NotifyObserversDetached() {}

unsigned long CXMessageTarget::CountObservers() const
{
    CXScopeLock<CXRecursiveMutex> lock(s_observersMutex);
    unsigned long count = 0;
    for (CXLinkedListNode<CXMessagePipe>* n = m_observers.GetFirst(); n; n = n->GetNext())
        ++count;
    return count;
}

bool CXMessageTarget::HasObservers() const
{
    CXScopeLock<CXRecursiveMutex> lock(s_observersMutex);
    return !m_observers.IsEmpty();
}

void CXMessageTarget::BroadcastMessage(const CXMessage& message)
{
    CXScopeLock<CXRecursiveMutex> lock(s_observersMutex);
    ++m_busy;
    SavedWalkPosition saved{s_observersIterator, s_savedWalkPositions};
    s_savedWalkPositions = &saved;
    // Oldest connection first: from the last node towards the first. The next node is parked in
    // s_observersIterator before each delivery, where a Disconnect during the delivery can move it.
    CXLinkedListNode<CXMessagePipe>* node = m_observers.GetLast();
    while (node) {
        s_observersIterator = node->GetPrevious();
        CXMessagePipe* pipe = node->GetObject();
        if (CXMessageTarget* observer = pipe->m_observer)
            (void)observer->Message(message); // a broadcast does not care who handled it
        node = s_observersIterator;
    }
    s_observersIterator = saved.position;
    s_savedWalkPositions = saved.outer;
    --m_busy;
}

// ---- CXMessagePipe ----

CXMessagePipe::CXMessagePipe(CXMessageTarget* observer, CXMessageTarget* observed)
    : m_node(this), m_observer(observer), m_observed(observed)
{
    if (!observed)
        return;
    CXScopeLock<CXRecursiveMutex> lock(CXMessageTarget::s_observersMutex);
    if (observed->m_observers.IsEmpty())
        observed->NotifyObserversAttached();
    observed->m_observers.InsertFirst(&m_node);
}

CXMessagePipe::~CXMessagePipe()
{
    // Leaving a node of a dead pipe in a target's list would be a dangling link.
    Disconnect();
}

void CXMessagePipe::Disconnect()
{
    CXScopeLock<CXRecursiveMutex> lock(CXMessageTarget::s_observersMutex);
    CXMessageTarget* observed = m_observed;
    if (!observed)
        return;
    // Walks in progress that would visit this pipe next go on with the one after it.
    CXLinkedListNode<CXMessagePipe>* after = m_node.GetPrevious();
    if (CXMessageTarget::s_observersIterator == &m_node)
        CXMessageTarget::s_observersIterator = after;
    for (auto* s = CXMessageTarget::s_savedWalkPositions; s; s = s->outer) {
        if (s->position == &m_node)
            s->position = after;
    }
    observed->m_observers.Remove(&m_node);
    m_observed = nullptr;
    if (observed->m_observers.IsEmpty())
        observed->NotifyObserversDetached();
    if (m_observer) {
        CXMessage notice(kMessagePipeClosedStr, observed);
        (void)m_observer->Message(notice); // a notice; nobody needs to handle it
    }
}

CXString CXMessagePipe::AsDebugString() const
{
    CXString observer = m_observer ? m_observer->AsDebugString() : CXString("CXMessageTarget<NULL>");
    CXScopeLock<CXRecursiveMutex> lock(CXMessageTarget::s_observersMutex);
    if (!m_observed)
        return CXString::Fromf("CXMessagePipe{unconnected -> %s}", observer.GetCString());
    return CXString::Fromf("CXMessagePipe{%s -> %s}", m_observed->AsDebugString().GetCString(), observer.GetCString());
}

// ---- CXMessagePipeArray ----

CXMessagePipeArray::CXMessagePipeArray(CXMessageTarget* owner) : m_owner(owner)
{
    m_pipes.SetBlockSize(kGrowStep);
}

CXMessagePipeArray::~CXMessagePipeArray()
{
    for (CXMessagePipe* pipe : m_pipes)
        CutAndDelete(pipe);
    m_pipes.RemoveAll();
}

void CXMessagePipeArray::CutAndDelete(CXMessagePipe* pipe)
{
    // No closing notice back to our own owner: it asked for the cut.
    {
        CXScopeLock<CXRecursiveMutex> lock(CXMessageTarget::s_observersMutex);
        pipe->m_observer = nullptr;
        pipe->Disconnect();
    }
    delete pipe;
}

void CXMessagePipeArray::ConnectTo(CXMessageTarget* target)
{
    if (!target)
        return;
    {
        CXScopeLock<CXRecursiveMutex> lock(CXMessageTarget::s_observersMutex);
        for (CXMessagePipe* pipe : m_pipes) {
            if (pipe->m_observed == target) {
                CXDebugBreak("CXMessagePipeArray::ConnectTo> double connection to %s",
                             target->AsDebugString().GetCString());
                break;
            }
        }
    }
    m_pipes.Append(new CXMessagePipe(m_owner, target));
}

void CXMessagePipeArray::Disconnect(CXMessageTarget* target)
{
    if (!target)
        return;
    for (unsigned long i = 0; i < m_pipes.GetCount(); ++i) {
        CXMessagePipe* pipe = m_pipes[i];
        if (pipe->m_observed == target) {
            m_pipes.Remove(i);
            CutAndDelete(pipe);
            return;
        }
    }
    CXDebugBreak("CXMessagePipeArray::Disconnect> not connected here: %s", target->AsDebugString().GetCString());
}

void CXMessagePipeArray::DisconnectAny(CXMessageTarget* target)
{
    if (!target)
        return;
    for (unsigned long i = 0; i < m_pipes.GetCount();) {
        CXMessagePipe* pipe = m_pipes[i];
        if (pipe->m_observed == target) {
            m_pipes.Remove(i);
            CutAndDelete(pipe);
        } else {
            ++i;
        }
    }
}

void CXMessagePipeArray::DisconnectAll()
{
    while (!m_pipes.IsEmpty()) {
        CXMessagePipe* pipe = m_pipes[0];
        m_pipes.Remove(0UL);
        CutAndDelete(pipe);
    }
}
