/*
 * Decides the order of two texts by moving one Cursor over each and answering at the first
 * difference. The loops that ignore case begin on the raw bytes; on a byte of 0x80 or above they
 * fold what is left of both texts into local buffers and call themselves once more with folded
 * true. That second call settles the whole comparison, because everything passed before it had
 * compared equal.
 */
#include "foundation/CXStringCompare.h"

#include "foundation/CXStringEdit.h"
#include "foundation/CXUnicode.h"

#include <cstdint>

namespace {

// A reading position in a view; a used-up text reads 0 and stays used up.
struct Cursor {
    const char* text;
    unsigned long length;
    unsigned long pos;

    explicit Cursor(const CXStringArgument& view) : text(view.text), length(view.length), pos(0) {}
    char Peek() const { return pos < length ? text[pos] : 0; }
    bool AtEnd() const { return pos >= length; }
    // Stops at length, so that AtEnd holds and the unsigned length - pos in Rest cannot wrap: with
    // length 3 and pos 2, a step of 4 leaves pos at 3.
    void Advance(unsigned long n)
    {
        pos += n;
        if (pos > length)
            pos = length;
    }
    CXStringArgument Rest() const { return CXStringArgument(text + pos, length - pos); }
};

inline bool IsHigh(char c)
{
    // Without the cast, a signed plain char holding 0xC3 would be -61 and fail the test.
    return static_cast<unsigned char>(c) >= 0x80;
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline unsigned int AsciiLower(unsigned int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

inline int Sign(bool less, bool greater)
{
    return less ? -1 : greater ? 1 : 0;
}

} // namespace

int CompareStrings(CXStringArgument a, CXStringArgument b)
{
    Cursor x(a), y(b);
    for (;;) {
        signed char p = static_cast<signed char>(x.Peek());
        signed char q = static_cast<signed char>(y.Peek());
        if (p != q)
            return p < q ? -1 : 1;
        if (p == 0)
            return 0;
        x.Advance(1);
        y.Advance(1);
    }
}

int CompareStringsIgnoringCase(CXStringArgument a, CXStringArgument b)
{
    return CompareStringsIgnoringCaseHasCaseFolded(a, b, false);
}

int CompareStringsIgnoringCaseHasCaseFolded(CXStringArgument a, CXStringArgument b, bool folded)
{
    Cursor x(a), y(b);
    for (;;) {
        char p = x.Peek();
        char q = y.Peek();
        // Folded text can still hold bytes of 0x80 and above, so the test of folded is what stops
        // the recursion. Only ASCII has been passed so far, so both rests begin at a glyph
        // boundary.
        if (!folded && (IsHigh(p) || IsHigh(q))) {
            CXStringEdit foldedA, foldedB;
            AppendUTF8CaseFolding(foldedA, x.Rest());
            AppendUTF8CaseFolding(foldedB, y.Rest());
            return CompareStringsIgnoringCaseHasCaseFolded(foldedA, foldedB, true);
        }
        unsigned int lp = AsciiLower(static_cast<unsigned char>(p));
        unsigned int lq = AsciiLower(static_cast<unsigned char>(q));
        if (lp != lq)
            return lp < lq ? -1 : 1;
        if (lp == 0)
            return 0;
        x.Advance(1);
        y.Advance(1);
    }
}

bool StringsAreEqualIgnoringCase(const CXStringArgument& a, const CXStringArgument& b)
{
    return CompareStringsIgnoringCaseHasCaseFolded(a, b, false) == 0;
}

bool CXString::EqualsCaseInsensitive(const CXStringArgument& other) const
{
    return StringsAreEqualIgnoringCase(*this, other);
}

int CompareNaturalStrings(CXStringArgument a, CXStringArgument b)
{
    return InternalCompareNaturalStringsHasCaseFolded(a, b, false);
}

// Each pass tests sign, digits, folding, end and glyph in that order. The end comes after the
// first two, so "1" orders before the empty text, while "a" against "ab" reaches the end test and
// also gives -1.
int InternalCompareNaturalStringsHasCaseFolded(CXStringArgument a, CXStringArgument b, bool folded)
{
    Cursor x(a), y(b);
    for (;;) {
        // Signs: a '-' orders before everything; two of them reverse the numbers that follow.
        bool negated = false;
        bool minusA = x.Peek() == '-';
        bool minusB = y.Peek() == '-';
        if (minusA && !minusB)
            return -1;
        if (minusB && !minusA)
            return 1;
        if (minusA && minusB) {
            x.Advance(1);
            y.Advance(1);
            negated = true;
        }

        bool digitA = IsDigit(x.Peek());
        bool digitB = IsDigit(y.Peek());
        if (digitA && !digitB)
            return -1;
        if (digitB && !digitA)
            return 1;
        if (digitA && digitB) {
            uint64_t m = 0, n = 0;
            // Each cursor leaves its own run, whatever its length: 007 and 7 both give 7, and the
            // next pass compares what follows them.
            for (; IsDigit(x.Peek()); x.Advance(1))
                m = m * 10 + static_cast<uint64_t>(x.Peek() - '0');
            for (; IsDigit(y.Peek()); y.Advance(1))
                n = n * 10 + static_cast<uint64_t>(y.Peek() - '0');
            if (m != n) {
                int order = m < n ? -1 : 1;
                // For -5 against -3, m is 5 and n is 3, so order is 1 and the answer -1.
                return negated ? -order : order;
            }
            continue;
        }

        if (!folded && (IsHigh(x.Peek()) || IsHigh(y.Peek()))) {
            CXStringEdit foldedA, foldedB;
            AppendUTF8CaseFolding(foldedA, x.Rest());
            AppendUTF8CaseFolding(foldedB, y.Rest());
            return InternalCompareNaturalStringsHasCaseFolded(foldedA, foldedB, true);
        }
        if (x.AtEnd() && y.AtEnd())
            return 0;
        if (x.AtEnd())
            return -1;
        if (y.AtEnd())
            return 1;

        unsigned int p, q;
        unsigned long lengthA, lengthB;
        // An undecodable byte is passed alone, so the loop still moves forward.
        if (!GetUTF8Glyph(x.Rest(), p, lengthA))
            lengthA = 1; // the reader answered '?'
        if (!GetUTF8Glyph(y.Rest(), q, lengthB))
            lengthB = 1;
        x.Advance(lengthA);
        y.Advance(lengthB);
        p = AsciiLower(p);
        q = AsciiLower(q);
        int order = Sign(p < q, p > q);
        if (order)
            return order;
    }
}
