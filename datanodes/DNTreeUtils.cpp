/*
 * Walks data-node trees with one iterator loop per container and recursion into the values.
 * Printing, pruning and the deep copy choose between container, leaf and missing value by GetType.
 * The comparison asks for children first and the nodes' own data last, so the same routine serves
 * keys, leaves and containers. A missing key or value is still a node, of type none, so the loops
 * can question it without a handle test; an empty handle passed by the caller ends a function at
 * once. The functions share no state.
 */
#include "datanodes/DNTreeUtils.h"

#include "datanodes/DNRawData.h"
#include "foundation/CXDebug.h"

namespace {

CXString TextOf(const DNValueRef& node) { return node->AsString(CXString()); }

// A value of this many bytes or more prints as "<large>".
constexpr unsigned long kLargeValueBytes = 257;

} // namespace

void PrintRecurse(DNValueRef node, CXString indent)
{
    // An empty handle ends the walk here; a node of type none passes and simply has no children.
    if (!node)
        return;
    CXString deeper = indent + CXString(" ");
    for (DNIteratorRef it = node->GetFirst(); !it->IsNULL(); it->Inc()) {
        DNValueRef key = it->GetKey();
        DNValueRef value = it->GetValue();
        CXString keyText = key->GetType() != kDNTypeNone ? TextOf(key) : CXString("<null>");
        const uint32_t valueType = value->GetType();
        // The debug channel ends each line itself.
        if (valueType == kDNTypeFolder) {
            CXDebugPrint("%sk: %s", indent.GetCString(), keyText.GetCString());
        } else {
            CXString valueText;
            // The tests run from cheap to costly: text is made only for a value that is present
            // and short enough. A value of 256 bytes still prints in full, one of 257 does not.
            if (valueType == kDNTypeNone)
                valueText = "<null>";
            else if (value->AsRawData().GetDataString().GetLength() >= kLargeValueBytes)
                valueText = "<large>";
            else
                valueText = TextOf(value);
            CXDebugPrint("%sk: %s  v: %s", indent.GetCString(), keyText.GetCString(), valueText.GetCString());
        }
        // Called for leaves too: they have no children, so the nested loop ends at once and prints
        // nothing.
        PrintRecurse(value, deeper);
    }
}

void PruneRecurse(DNValueRef node)
{
    if (!node)
        return;
    for (DNIteratorRef it = node->GetFirst(); !it->IsNULL(); it->Inc()) {
        // An empty DNRawData has type none as well, so the position still reads as having no key;
        // only the node behind it changes. For the same reason a second run sets these positions
        // again.
        if (it->GetKey()->GetType() == kDNTypeNone)
            it->SetKey(DNRawData());
        DNValueRef value = it->GetValue();
        if (value->GetType() != kDNTypeNone)
            PruneRecurse(value);
        else
            it->SetValue(DNRawData());
    }
}

void DNCopyTree(DNValueRef destination, DNValueRef source)
{
    if (!destination || !source)
        return;
    // The count is taken first, and a copied block is filled before it joins the destination: the
    // destination may be the source itself or lie inside it, and the copy must not chase its own
    // new children.
    uint32_t count = source->Count();
    DNIteratorRef it = source->GetFirst();
    // The bound i < count stops a copy into itself: with children a and b the count is 2, and the
    // loop ends there although the list has grown to four. The IsNULL test ends the loop early if
    // the source has become shorter meanwhile.
    for (uint32_t i = 0; i < count && !it->IsNULL(); ++i, it->Inc()) {
        DNValueRef key = it->GetKey();
        DNValueRef value = it->GetValue();
        const uint32_t type = value->GetType();
        DNValueRef block;
        if (type == kDNTypeFolder) {
            block = destination->CreateDNValueForContainer();
            DNCopyTree(block, value);
        }
        // The position joins the destination without key and value; both are set afterwards, so an
        // observer of the destination hears of the child before they are there.
        DNIteratorRef copy = destination->AddLast();
        // A missing key or value is skipped, not copied as empty data: setting an empty DNRawData
        // would give the position a leaf of its own, as PruneRecurse does, and the copy would
        // differ from its source in that.
        if (key->GetType() != kDNTypeNone)
            copy->SetKey(key->AsRawData());
        if (type == kDNTypeFolder)
            copy->SetValue(block);
        else if (type != kDNTypeNone)
            copy->SetValue(value->AsRawData());
    }
}

void DNShallowCopy(DNValueRef destination, DNValueRef source)
{
    if (!destination || !source)
        return;
    uint32_t count = source->Count();
    DNIteratorRef it = source->GetFirst();
    for (uint32_t i = 0; i < count && !it->IsNULL(); ++i, it->Inc()) {
        DNIteratorRef copy = destination->AddLast();
        // Passes the node handles, not their raw data as DNCopyTree does; this is what makes both
        // trees share the nodes.
        copy->SetKey(it->GetKey());
        copy->SetValue(it->GetValue());
    }
}

// Steps through both child lists side by side and calls itself for each pair of keys and each pair
// of values. Keys therefore follow the same flags: with kDNCompareCoerce an integer key 5 equals
// the text key "5". A difference is reported where it is found and again by each enclosing level
// on the way out, innermost first.
bool DNCompare(DNValueRef left, DNValueRef right, int32_t flags)
{
    const bool report = (flags & kDNCompareReport) != 0;
    const bool reportMatches = report && (flags & kDNCompareReportMatches) != 0;

    if (!left) {
        // Two empty handles are equal, so they print nothing.
        if (report && right)
            CXDebugPrint("DNCompare> left is null");
        return !right;
    }
    if (!right) {
        if (report)
            CXDebugPrint("DNCompare> right is null");
        return false;
    }

    DNIteratorRef l = left->GetFirst();
    DNIteratorRef r = right->GetFirst();
    for (; !l->IsNULL(); l->Inc(), r->Inc()) {
        DNValueRef leftKey = l->GetKey();
        // Tested before the right key is read: the loop condition watches the left side only.
        if (r->IsNULL()) {
            if (report)
                CXDebugPrint("DNCompare> left has extra key: '%s'", TextOf(leftKey).GetCString());
            return false;
        }
        DNValueRef rightKey = r->GetKey();
        if (!DNCompare(leftKey, rightKey, flags)) {
            if (report)
                CXDebugPrint("DNCompare> keys differ: %s [type%d], %s [type%d]", TextOf(leftKey).GetCString(),
                             static_cast<int>(leftKey->GetType()), TextOf(rightKey).GetCString(),
                             static_cast<int>(rightKey->GetType()));
            return false;
        }
        DNValueRef leftValue = l->GetValue();
        DNValueRef rightValue = r->GetValue();
        const bool same = DNCompare(leftValue, rightValue, flags);
        if (!same || reportMatches) {
            if (report)
                CXDebugPrint("DNCompare> %s: %s [type%d], %s [type%d] for keys: %s, %s",
                             same ? "values match" : "values differ", TextOf(leftValue).GetCString(),
                             static_cast<int>(leftValue->GetType()), TextOf(rightValue).GetCString(),
                             static_cast<int>(rightValue->GetType()), TextOf(leftKey).GetCString(),
                             TextOf(rightKey).GetCString());
            if (!same)
                return false;
        }
    }
    // When the left side ends first, the right iterator stands on its first surplus child: for a,
    // b against a, b, c that is c.
    if (!r->IsNULL()) {
        if (report)
            CXDebugPrint("DNCompare> right has extra key: '%s'", TextOf(r->GetKey()).GetCString());
        return false;
    }

    // Both walks have ended (for two leaves, at once): the nodes' own data decide.
    // A container's own data is empty, so two containers with equal children are equal.
    const uint32_t leftType = left->GetType();
    const uint32_t rightType = right->GetType();
    const DNRawData leftData = left->AsRawData();
    const DNRawData rightData = right->AsRawData();
    // Either direction may succeed. The integer 5 becomes the text "5" and equals it; against
    // "five" neither conversion gives an equal value, and control falls through to the report.
    // Equal types skip this branch and compare directly.
    if ((flags & kDNCompareCoerce) && leftType != rightType) {
        DNRawData converted;
        if (DNRawData::Coerce(leftData, rightType, converted, true) == CXResultCode::OK && converted == rightData)
            return true;
        if (DNRawData::Coerce(rightData, leftType, converted, true) == CXResultCode::OK && converted == leftData)
            return true;
    } else if (leftData == rightData) {
        return true;
    }
    if (report)
        CXDebugPrint("DNCompare> data differs: %s [type%d], %s [type%d]", TextOf(left).GetCString(),
                     static_cast<int>(leftType), TextOf(right).GetCString(), static_cast<int>(rightType));
    return false;
}

void DNRemoveAllNodesWithKey(DNValueRef node, const CXString& key)
{
    if (!node)
        return;
    const DNRawData wanted(key, kDNTypeString);
    DNIteratorRef it = node->GetFirst();
    // Inc runs only when nothing was removed. With the keys x, x, y an Inc after a removal would
    // step over the second x.
    while (!it->IsNULL()) {
        if (it->GetKey()->AsRawData() == wanted)
            it = node->Remove(it); // the child that followed now stands here
        else
            it->Inc();
    }
}

// Carries the displaced pair along. Inserting at 1 into a, b, c puts the new pair at 1 and picks
// up b, puts b at 2 and picks up c, then finds no position 3 and appends c. The nodes themselves
// move, not copies of them.
void DNShuffleInsert(DNValueRef node, int32_t index, DNValueRef key, DNValueRef value)
{
    if (!node)
        return;
    // Clamped before the cast: -3 as an unsigned number would be a huge index and would append
    // instead of inserting in front.
    uint32_t position = index < 0 ? 0 : static_cast<uint32_t>(index);
    DNIteratorRef it = node->GetByIndex(position);
    while (!it->IsNULL()) {
        // Both handles are taken before the position is overwritten, otherwise the old pair would
        // be lost.
        DNValueRef movedKey = it->GetKey();
        DNValueRef movedValue = it->GetValue();
        it->SetValue(value);
        it->SetKey(key);
        key = movedKey;
        value = movedValue;
        it = node->GetByIndex(++position);
    }
    // Here key and value hold the old last pair, or the caller's own pair if the index was at or
    // past the end.
    DNIteratorRef last = node->AddLast();
    last->SetKey(key);
    last->SetValue(value);
}
