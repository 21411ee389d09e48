// Localised texts: one process-wide table from key to the text that the user reads.
//
// The application fills the table from the block of its chosen language in its configuration (a
// data-node tree) and asks for texts by key ("$orvane_stream_select") from any thread. A key without
// a text answers itself, so a missing translation shows but does no harm. Texts may carry numbered
// parameters $1, $2, ... that the caller fills with numbers, strings or paths.
//
// Guarantees: every operation holds the table's spin lock for its whole table access, so a lookup
// that runs beside a load sees the old or the new text, never a torn one, and a load becomes visible
// all at once. A lookup shares the table's text block, it copies no text. Parameters are substituted
// in one left-to-right pass over the text: a parameter's own text is never searched again (a
// parameter holding "$2" stays "$2"), and at each '$' the longest number that names a parameter wins,
// so "$10" is the tenth parameter when there are ten and the first followed by "0" when there is one.
// A '$' number above the count of parameters stays as written.
//
// Not guaranteed: nothing is validated; a key is exact and case-sensitive, the leading '$' included.
//
// The loader walks a data-node tree. It is a template over the node type so that this library, which
// sits below the data-node library, needs none of its headers: it uses only GetFirst, IsNULL, GetKey,
// GetValue, Inc and AsString. The tree is walked before the table is locked, so the node operations
// may themselves look texts up.
#pragma once

#include "foundation/CXReferenceCount.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "foundation/CXStringUtils.h"

#include <utility>
#include <vector>

// One table entry: the text, and a tag telling who loaded it (the application loads with null).
struct CXLocalisedStringData {
    CXString text;
    void* owner = nullptr;
};

// The text for the key, or the key itself when the table has none (an empty text answers empty).
CXString CXLocalisedString(const CXString& key);
// The text with $1 to $n replaced by the n parameters.
CXString CXLocalisedString(const CXString& key, const std::vector<CXString>& parameters);
// The text for the key, or the fallback when the table has none: for the texts the program names
// itself, which a product's texts may leave out, so that the user never reads a raw key.
CXString CXLocalisedStringOr(const CXString& key, const char* fallback);
CXString CXLocalisedStringOr(const CXString& key, const char* fallback, const std::vector<CXString>& parameters);
// A result code in words ("permission was denied"), to follow a colon in a sentence: the text of
// its "$result_..." key, else English words; a raw errno value is named by its number.
CXString CXLocalisedResultText(CXResultCode code);
// What an errno value says went wrong, to follow a colon or stand in brackets in a sentence: the text
// of its "$errno_..." key for every value a file, folder or socket call answers (no such file, a link
// loop, a full disk, an operation the file system does not offer, a refused connection, ...), else
// English words; any other value as "$result_other" names it, by its number.
// Every cause of a failed system call that the user reads is said through this, never by strerror.
CXString CXLocalisedErrnoText(int error);
// The cause of a failure: the system's own (the errno value a failed call answered, which the result
// code's table folds together with others: a link loop and a time-out, a full disk and a broken
// disk) when it is known, else the result code's words. error 0 means none is known.
CXString CXLocalisedCauseText(CXResultCode code, int error);

// A number with the given count of fraction digits, written with the decimal separator of the texts'
// language (the "$decimal_separator" text, else '.'): the process's own number locale stays "C" for
// the text formats, so "1,5" in a German sentence comes from the texts, not from printf.
CXString CXLocalisedDecimal(double value, int fractionDigits);

// A count of bytes as the user reads it: bytes below one KiB, whole KiB below one MiB, else MiB or
// GiB with one fraction digit in the texts' language ("12,5 MiB"). Rounded up with roundUp (what is
// needed), else down (what is free), so that a need just past what is free never reads as equal.
CXString CXLocalisedByteSize(unsigned long long bytes, bool roundUp);

// Adds the pairs {key, text} in order, tagged with owner; an existing key is overwritten (text and
// owner), so a later pair wins. All pairs become visible at once.
void CXLocalisedStringLoadPairs(void* owner, const std::vector<std::pair<CXString, CXString>>& pairs);
// Removes every entry tagged with owner (null removes the entries loaded with null).
void CXLocalisedStringUnload(void* owner);

// Adds every key-value pair of a container node to the table, tagged with owner. A value that is not
// plain text gets whatever the node's string conversion makes of it, or the empty text. A null node
// is reported and loads nothing.
template <typename Node, typename Count>
void CXLocalisedStringLoad(void* owner, const CXAutoReference<Node, Count>& node)
{
    // Dereferencing reports a null node in the automatic reference's own words.
    if (!node.operator->())
        return;
    std::vector<std::pair<CXString, CXString>> pairs;
    const CXString none;
    for (auto it = node->GetFirst(); it && !it->IsNULL(); it->Inc()) {
        auto key = it->GetKey();
        auto value = it->GetValue();
        pairs.emplace_back(key ? key->AsString(none) : none, value ? value->AsString(none) : none);
    }
    CXLocalisedStringLoadPairs(owner, pairs);
}

// Appends one string per value, in order, each made by the CXStringify overload of its type.
inline void CXStringifyParameters(std::vector<CXString>&) {}

template <typename T, typename... Rest>
void CXStringifyParameters(std::vector<CXString>& parameters, const T& value, const Rest&... rest)
{
    CXString text;
    CXStringify(text, value);
    parameters.push_back(text);
    CXStringifyParameters(parameters, rest...);
}

// The text with its parameters made from the values: CXLocalisedString("$copy_failed", path, code).
template <typename T, typename... Rest>
CXString CXLocalisedString(const CXString& key, const T& value, const Rest&... rest)
{
    std::vector<CXString> parameters;
    parameters.reserve(1 + sizeof...(Rest));
    CXStringifyParameters(parameters, value, rest...);
    return CXLocalisedString(key, parameters);
}

// The text or fallback with its parameters made from the values.
template <typename T, typename... Rest>
CXString CXLocalisedStringOr(const CXString& key, const char* fallback, const T& value, const Rest&... rest)
{
    std::vector<CXString> parameters;
    parameters.reserve(1 + sizeof...(Rest));
    CXStringifyParameters(parameters, value, rest...);
    return CXLocalisedStringOr(key, fallback, parameters);
}
