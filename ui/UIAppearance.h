// Appearances: which family of user-interface implementation an element belongs to, the background
// colour of that family, the thread that owns its elements and how its text styles are completed.
//
// There are two families, each represented by one implementation object that lives for the whole run
// and is compared by identity: the native family, whose elements own platform views (the native
// appearance, with CXUIControl), and the generic family, whose elements have no view and are drawn by
// their parent. An element keeps one implementation; the element tree asks each element which
// implementation it supports (UIElement::GetBestSupportedAppearanceImplementationFor).
//
// When an element of one family is added under a parent of another family, an adapter registered for
// the pair (parent's family, child's family) may wrap it in an element of the parent's family. The
// registry holds at most one adapter per pair: a newer adapter replaces an older one, and a destroyed
// adapter removes its pair. While an adapter builds a wrapper on a thread, no further wrapping happens on
// that thread, so a wrapper never wraps its own child.
//
// The registry and the static appearances are set up before main and only read afterwards; elements are
// used on the main thread.
#pragma once

#include "foundation/CXColor.h"

#include <cstdint>

class CXTextStyle;
class UIAppearance;
class UIElement;

class UIAppearanceImplementation {
public:
    virtual ~UIAppearanceImplementation() = default;
    virtual UIAppearance* GetDefaultAppearance() const = 0;
};

class UIAppearance {
public:
    // Owner thread values: any thread, or whichever thread is the main thread when asked.
    static constexpr int64_t kAnyThread = -1;
    static constexpr int64_t kMainThread = -2;

    UIAppearance() = default;
    UIAppearance(const CXColor& background, UIAppearanceImplementation* implementation, int64_t ownerThread,
                 bool useEffectiveThread);
    virtual ~UIAppearance() = default;

    // True for any thread (-1); otherwise whether the owner is the effective thread of the current fiber
    // (use-effective) or the current thread.
    virtual bool IsInAppearanceOwnerThread() const;
    // A copy of the style; the native appearance completes empty names and sizes.
    virtual CXTextStyle GetEffectiveTextStyleFor(const CXTextStyle& style) const;

    // Asks the adapter registered for (this appearance's family, the child's family) to wrap the child;
    // null when there is nothing to wrap or this thread is already building a wrapper. The parent is not
    // used.
    UIElement* CreateWrapperForUIElement(UIElement* parent, UIElement* child) const;

    const CXColor& GetBackgroundColor() const { return m_backgroundColor; }
    UIAppearanceImplementation* GetImplementation() const { return m_implementation; }
    int64_t GetOwnerThread() const { return m_ownerThread; }
    bool UsesEffectiveThread() const { return m_useEffectiveThread; }

protected:
    CXColor m_backgroundColor{1, 1, 1, 1};
    UIAppearanceImplementation* m_implementation = nullptr;
    int64_t m_ownerThread = kAnyThread;
    bool m_useEffectiveThread = true;
};

// The generic (parent-drawn) family.
class UIAppearanceGeneric : public UIAppearance {
public:
    using UIAppearance::UIAppearance;
};

class UIAppearanceGeneric_Implementation : public UIAppearanceImplementation {
public:
    UIAppearance* GetDefaultAppearance() const override;
};

// An adapter from one family to another. Constructing one registers it under its pair; destroying it
// removes the pair.
class UIAppearanceImplementationAdapter {
public:
    UIAppearanceImplementationAdapter(UIAppearanceImplementation* from, UIAppearanceImplementation* to);
    virtual ~UIAppearanceImplementationAdapter();
    UIAppearanceImplementationAdapter(const UIAppearanceImplementationAdapter&) = delete;
    UIAppearanceImplementationAdapter& operator=(const UIAppearanceImplementationAdapter&) = delete;

    // The wrapper for the element, or null (the base wraps nothing).
    virtual UIElement* CreateWrapperForUIElement(UIElement* element);

    UIAppearanceImplementation* GetFrom() const { return m_from; }
    UIAppearanceImplementation* GetTo() const { return m_to; }

    // The adapter registered for the pair, or null.
    static UIAppearanceImplementationAdapter* Find(UIAppearanceImplementation* from, UIAppearanceImplementation* to);

private:
    UIAppearanceImplementation* m_from;
    UIAppearanceImplementation* m_to;
};

// The generic family's implementation object and appearance (background (0.95, 0.95, 0.95), any owner
// thread). UICustomControlGeneric answers them too.
UIAppearanceImplementation* UIGetGenericAppearanceImplementation();
UIAppearance* UIGetGenericAppearance();
