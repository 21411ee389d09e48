// Small building blocks shared by every framework type: the non-copyable base, the bit-set value
// wrapper and the empty class used as the value type of pointer sets.
#pragma once

#include <cstdint>
#include <type_traits>

// Base of framework types that must not be copied (objects with identity: locks, threads, counted
// objects). It carries no data.
class CXNonCopyable {
protected:
    CXNonCopyable() = default;
    ~CXNonCopyable() = default;

public:
    CXNonCopyable(const CXNonCopyable&) = delete;
    CXNonCopyable& operator=(const CXNonCopyable&) = delete;
};

// Empty value type, for maps used as sets.
struct CXEmptyClass {};

// A set of bits passed by value: option and capability arguments.
template <typename T>
class Flags {
    static_assert(std::is_integral_v<T>, "Flags wraps an integer type");

public:
    constexpr Flags() : m_value(0) {}
    constexpr Flags(T value) : m_value(value) {}

    constexpr T GetValue() const { return m_value; }
    constexpr operator T() const { return m_value; }

    constexpr bool IsSet(T bits) const { return (m_value & bits) == bits; }
    constexpr bool IsAnySet(T bits) const { return (m_value & bits) != 0; }
    constexpr void Set(T bits) { m_value |= bits; }
    constexpr void Clear(T bits) { m_value &= ~bits; }
    constexpr void Set(T bits, bool on)
    {
        if (on)
            m_value |= bits;
        else
            m_value &= ~bits;
    }
    // Replaces the bits of mask with those of value.
    constexpr void SetMasked(T value, T mask) { m_value = (m_value & ~mask) | (value & mask); }

private:
    T m_value;
};
