/*
 * Compares search descriptors and decides whether a text passes a filter string. The superset test
 * and the building of a common superset share one exact term lookup; a descriptor with fewer terms
 * is the wider one. The filter side is a single pass that reads a term, matches it at once and
 * returns on the first match, so the terms behind it are not even parsed.
 */
#include "foundation/CXSearchFilterDescriptor.h"

#include "foundation/CXStringCompare.h"
#include "foundation/CXStringEdit.h"
#include "foundation/CXStringFormat.h"
#include "foundation/CXStringUtils.h"

// Descriptors that differ only in their terms are equivalent to an ordered container, although
// operator== tells them apart.
bool CXSearchFilterDescriptor::operator<(const CXSearchFilterDescriptor& other) const
{
    if (m_kind != other.m_kind)
        return static_cast<uint32_t>(m_kind) < static_cast<uint32_t>(other.m_kind);
    return m_text < other.m_text;
}

bool CXSearchFilterDescriptor::operator==(const CXSearchFilterDescriptor& other) const
{
    // The sizes are compared first so that the loop below can index both term lists with one i.
    if (m_kind != other.m_kind || m_text != other.m_text || m_terms.size() != other.m_terms.size())
        return false;
    for (size_t i = 0; i < m_terms.size(); ++i)
        if (m_terms[i].field != other.m_terms[i].field || m_terms[i].value != other.m_terms[i].value)
            return false;
    return true;
}

bool CXSearchFilterDescriptor::HasTerm(const Term& term) const
{
    for (const Term& own : m_terms)
        if (own.field == term.field && own.value == term.value)
            return true;
    return false;
}

// Kind and text take no part, and a descriptor without terms is a superset of any other.
bool CXSearchFilterDescriptor::IsSuperset(const CXSearchFilterDescriptor& other) const
{
    for (const Term& term : m_terms)
        if (!term.value.IsEmpty() && !other.HasTerm(term))
            return false;
    return true;
}

// Each kept term is in both inputs, so the result's IsSuperset holds against a as well as b. The
// terms keep a's order and its duplicates.
CXSearchFilterDescriptor CXSearchFilterDescriptor::CreateSupersetByRemovingTerms(const CXSearchFilterDescriptor& a,
                                                                                 const CXSearchFilterDescriptor& b)
{
    CXSearchFilterDescriptor result;
    result.m_kind = a.m_kind;
    result.m_text = a.m_text;
    for (const Term& term : a.m_terms)
        if (b.HasTerm(term))
            result.m_terms.push_back(term);
    return result;
}

void CXSearchFilterDescriptor::ProcessStringSubstitutions(const std::map<CXString, CXString>& values)
{
    // The leading :: is needed: inside the class the bare name finds this method, not the free
    // function.
    for (Term& term : m_terms)
        term.value = ::ProcessStringSubstitutions(term.value, values);
}

namespace {

inline bool IsFilterBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool TermMatches(const CXStringArgument& text, const CXStringEdit& term, bool ignoreCase, bool substring)
{
    CXStringArgument find(term);
    // Settled before the mode is looked at: an empty term matches only a text that is empty or
    // starts with a NUL.
    if (find.length == 0)
        return text.length == 0 || text.text[0] == 0;
    if (substring) {
        unsigned long at = ignoreCase ? StringPosIgnoringAsciiCase(text, find) : StringPos(text, find);
        return at != static_cast<unsigned long>(-1);
    }
    return (ignoreCase ? CompareStringsIgnoringCase(text, find) : CompareStrings(text, find)) == 0;
}

} // namespace

bool CXSearchFilterDescriptor::FilterText(const CXStringArgument& text, const CXStringArgument& filter, bool ignoreCase,
                                          bool substring)
{
    const char* f = filter.text ? filter.text : "";
    unsigned long length = filter.text ? filter.length : 0;
    // Reads 0 past the length as well as at a NUL, so one test ends each loop and at(i + 1) needs
    // no bounds check of its own.
    auto at = [&](unsigned long i) -> char { return i < length ? f[i] : 0; };
    unsigned long i = 0;
    bool sawPlainTerm = false;
    for (;;) {
        while (at(i) && IsFilterBlank(at(i)))
            ++i;
        bool negated = false;
        if (at(i) == '!') {
            negated = true;
            ++i;
            while (at(i) && IsFilterBlank(at(i)))
                ++i;
        }
        CXStringEdit term;
        if (at(i) == '"') {
            ++i;
            while (at(i) && at(i) != '"') {
                if (at(i) == '\\' && at(i + 1))
                    ++i;
                term.Add(at(i++));
            }
            // Whatever follows the closing quote up to the next ',' is not part of the term.
            while (at(i) && at(i) != ',')
                ++i;
        } else {
            // Bytes up to kept is what trimming may not remove (the last escaped byte).
            unsigned long kept = 0;
            while (at(i) && at(i) != ',') {
                if (at(i) == '\\' && at(i + 1)) {
                    ++i;
                    term.Add(at(i++));
                    kept = term.GetLength();
                    continue;
                }
                term.Add(at(i++));
            }
            unsigned long end = term.GetLength();
            while (end > kept && IsFilterBlank(term.GetBuffer()[end - 1]))
                --end;
            term.SetLength(end);
        }
        if (TermMatches(text, term, ignoreCase, substring))
            return !negated;
        if (!negated)
            sawPlainTerm = true;
        if (at(i) != ',')
            break;
        ++i;
        if (!at(i))
            break; // a comma at the very end adds no term
    }
    return !sawPlainTerm;
}
