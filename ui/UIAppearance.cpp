/*
 * Answers whether the current thread owns an appearance's elements, and finds the adapter that can
 * wrap a child whose implementation differs from its parent's. CreateWrapperForUIElement takes the
 * implementation from each side and looks the ordered pair up in the registry, which adapters fill
 * and empty through their own constructors and destructors. The generic implementation and its
 * appearance are static objects here that lead to each other.
 */
#include "ui/UIAppearance.h"

#include "concurrency/CXFiber.h"
#include "concurrency/CXThread.h"
#include "ui/CXTextStyle.h"
#include "ui/UIElement.h"

#include <map>
#include <utility>

namespace {

using AdapterKey = std::pair<UIAppearanceImplementation*, UIAppearanceImplementation*>;
using AdapterMap = std::map<AdapterKey, UIAppearanceImplementationAdapter*>;

// Made by the first adapter and deleted with the last; constant-initialised, so adapters built by other
// files' static initialisers find it in a defined state whatever the order.
AdapterMap* s_adapters = nullptr;

thread_local bool s_bIsThreadCreatingWrapper = false;

// Declared ahead of the appearance, whose initialiser takes its address; objects within one source
// file are initialised in the order they are written.
UIAppearanceGeneric_Implementation s_UIAppearanceGeneric_Implementation;
UIAppearanceGeneric s_appearanceGeneric(CXColor(0.95f, 0.95f, 0.95f, 1.0f), &s_UIAppearanceGeneric_Implementation,
                                        UIAppearance::kAnyThread, true);

} // namespace

UIAppearance::UIAppearance(const CXColor& background, UIAppearanceImplementation* implementation,
                           int64_t ownerThread, bool useEffectiveThread)
    : m_backgroundColor(background), m_implementation(implementation), m_ownerThread(ownerThread),
      m_useEffectiveThread(useEffectiveThread)
{
}

bool UIAppearance::IsInAppearanceOwnerThread() const
{
    // Tested first, so this case needs no thread lookup and m_useEffectiveThread plays no part in
    // it.
    if (m_ownerThread == kAnyThread)
        return true;
    // The main thread is looked up when asked: it is not known yet when the static appearances are made.
    int64_t owner = m_ownerThread == kMainThread ? static_cast<int64_t>(CXThread::GetMainThreadID()) : m_ownerThread;
    unsigned long current = m_useEffectiveThread ? CXFiber::GetEffectiveThreadID() : CXThread::GetCurrentThreadID();
    return owner == static_cast<int64_t>(current);
}

CXTextStyle UIAppearance::GetEffectiveTextStyleFor(const CXTextStyle& style) const { return CXTextStyle(style); }

UIElement* UIAppearance::CreateWrapperForUIElement(UIElement* parent, UIElement* child) const
{
    (void)parent;
    if (!child || s_bIsThreadCreatingWrapper || !m_implementation)
        return nullptr;
    // The child must return an appearance here, since the result is used at once. Its
    // implementation may be null, which means no wrapping.
    UIAppearanceImplementation* childImplementation = child->GetAppearance(nullptr)->GetImplementation();
    if (!childImplementation || childImplementation == m_implementation)
        return nullptr;
    // The order of the pair matters: an adapter registered for (A, B) serves a B child under an A
    // parent, not an A child under a B parent.
    UIAppearanceImplementationAdapter* adapter = UIAppearanceImplementationAdapter::Find(m_implementation, childImplementation);
    if (!adapter)
        return nullptr;
    // Set around the adapter's whole call, so if building the wrapper leads back into this
    // function on the same thread, the check at the top returns null. The adapter may return null
    // as well, and callers see that as no wrapper.
    s_bIsThreadCreatingWrapper = true;
    UIElement* wrapper = adapter->CreateWrapperForUIElement(child);
    s_bIsThreadCreatingWrapper = false;
    return wrapper;
}

UIAppearance* UIAppearanceGeneric_Implementation::GetDefaultAppearance() const { return &s_appearanceGeneric; }

UIAppearanceImplementationAdapter::UIAppearanceImplementationAdapter(UIAppearanceImplementation* from,
                                                                     UIAppearanceImplementation* to)
    : m_from(from), m_to(to)
{
    // The map keeps a plain pointer to the adapter and does not own it, so an adapter has to stay
    // alive for as long as it should be found.
    if (!s_adapters)
        s_adapters = new AdapterMap();
    (*s_adapters)[AdapterKey(from, to)] = this;
}

UIAppearanceImplementationAdapter::~UIAppearanceImplementationAdapter()
{
    // This can happen with two adapters for one pair: destroying the first removes the shared
    // entry and, if it was the last, the map too, so the second finds nothing left to remove.
    if (!s_adapters)
        return;
    // The pair goes whoever holds it now: a replaced adapter takes its successor's entry with it.
    s_adapters->erase(AdapterKey(m_from, m_to));
    if (s_adapters->empty()) {
        delete s_adapters;
        s_adapters = nullptr;
    }
}

UIElement* UIAppearanceImplementationAdapter::CreateWrapperForUIElement(UIElement* element)
{
    (void)element;
    return nullptr;
}

UIAppearanceImplementationAdapter* UIAppearanceImplementationAdapter::Find(UIAppearanceImplementation* from,
                                                                           UIAppearanceImplementation* to)
{
    if (!s_adapters)
        return nullptr;
    // A lookup through the index operator would add a null entry for an unknown pair, and the map
    // would then not become empty when the last adapter goes.
    auto it = s_adapters->find(AdapterKey(from, to));
    return it == s_adapters->end() ? nullptr : it->second;
}

UIAppearanceImplementation* UIGetGenericAppearanceImplementation() { return &s_UIAppearanceGeneric_Implementation; }

UIAppearance* UIGetGenericAppearance() { return &s_appearanceGeneric; }
