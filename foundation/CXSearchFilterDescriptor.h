// CXSearchFilterDescriptor: what a search looks for: a kind, a text and a list of field terms, with
// the comparisons a cache of searches needs (ordering, equality, a superset test) and FilterText, the
// small filter language of search fields.
//
// The filter language: terms separated by ','; blanks before a term are skipped; '!' in front negates
// it; a term in double quotes may hold commas; a backslash takes the next byte literally. The first
// term that matches decides (a plain term accepts, a negated one refuses); when none matches, the
// text is accepted only when the filter held no plain term. An empty filter accepts only the empty
// text. A plain value type: copy it freely; it is not synchronised.
#pragma once

#include "foundation/CXString.h"

#include <cstdint>
#include <map>
#include <vector>

class CXSearchFilterDescriptor {
public:
    struct Term {
        int32_t field;
        CXString value;
    };

    CXSearchFilterDescriptor() = default;

    // By kind (as unsigned), then by text; the terms take no part.
    bool operator<(const CXSearchFilterDescriptor& other) const;
    // Kind, text and the terms in order.
    bool operator==(const CXSearchFilterDescriptor& other) const;
    bool operator!=(const CXSearchFilterDescriptor& other) const { return !(*this == other); }

    // True when every own term with a non-empty value has an equal term (field and value) in other.
    bool IsSuperset(const CXSearchFilterDescriptor& other) const;
    // a's kind and text, with those of a's terms that b also has.
    static CXSearchFilterDescriptor CreateSupersetByRemovingTerms(const CXSearchFilterDescriptor& a,
                                                                  const CXSearchFilterDescriptor& b);
    // Expands $(NAME) references in every term's value.
    void ProcessStringSubstitutions(const std::map<CXString, CXString>& values);

    static bool FilterText(const CXStringArgument& text, const CXStringArgument& filter, bool ignoreCase,
                           bool substring);

    int32_t m_kind = -1;
    CXString m_text;
    std::vector<Term> m_terms;

private:
    bool HasTerm(const Term& term) const;
};
