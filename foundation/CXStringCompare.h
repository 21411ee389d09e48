// Three-way text comparisons for sorting and equality tests: plain byte order, order ignoring case
// (ASCII letters directly, every other letter through Unicode case folding), and natural order, which
// compares runs of digits by their value and puts negative numbers below positive ones, so that
// "a2" sorts before "a10" and "-5" before "-3".
//
// Every comparison answers -1, 0 or 1. A text that is used up reads as the byte 0, so a NUL byte at
// the same place in both texts ends the comparison as equal. ASCII text is compared in place; only
// when a byte of 0x80 or above is met are the rest of both texts folded, once, into scratch buffers.
// The functions are pure and may run on any thread.
#pragma once

#include "foundation/CXString.h"

// Byte order, the bytes compared as signed 8-bit values (so 0x80-0xFF order before the end of a text
// and before every ASCII byte).
int CompareStrings(CXStringArgument a, CXStringArgument b);
// Order ignoring case: byte order after case folding, A-Z read as a-z.
int CompareStringsIgnoringCase(CXStringArgument a, CXStringArgument b);
// The same; folded says that both texts are already case-folded.
int CompareStringsIgnoringCaseHasCaseFolded(CXStringArgument a, CXStringArgument b, bool folded);
bool StringsAreEqualIgnoringCase(const CXStringArgument& a, const CXStringArgument& b);
// Natural order: digit runs by value (wrapping modulo 2^64; leading zeros do not count), a '-' in
// front of both numbers reverses their order, a '-' orders before everything and a digit before
// everything else; other glyphs by code point ignoring case.
int CompareNaturalStrings(CXStringArgument a, CXStringArgument b);
int InternalCompareNaturalStringsHasCaseFolded(CXStringArgument a, CXStringArgument b, bool folded);
