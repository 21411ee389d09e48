// Tree utilities: free functions over whole data-node trees, written against the abstract DNValue and
// DNIterator interface so that they serve every node class: printing a tree to the debug output,
// giving every empty position a node of its own, deep and shallow copies, structural comparison with
// optional type coercion and a report of the first difference, removal of every child with a given
// key, and insertion at an index.
//
// They walk children from GetFirst with Inc, by position. None of them locks: the trees belong to the
// calling thread while they run. They recurse once per level of nesting, which the configuration
// reader bounds for trees it builds.
//
// The deep copy takes the number of the source's children when it starts and fills each copied block
// before adding it, so copying a container into itself, or into a container inside it, copies what
// was there once instead of chasing the children it is adding. A shallow copy into a container inside
// its source would make the tree contain itself: it must not be done.
#pragma once

#include "datanodes/DNBase.h"
#include "foundation/CXString.h"

#include <cstdint>

// DNCompare flags.
enum : int32_t {
    // Two leaves of different types are equal when one converts quietly to the other's type and then
    // equals it.
    kDNCompareCoerce = 0x1,
    // Report every difference found, and an empty handle, through CXDebugPrint.
    kDNCompareReport = 0x2,
    // With kDNCompareReport: also report every pair of values found equal.
    kDNCompareReportMatches = 0x4,
};

// Prints one line per child below the node: "<indent>k: key  v: value" for a leaf (the value
// "<null>" when there is none, "<large>" from 257 bytes), "<indent>k: key" for a container, whose
// children follow with the indent grown by one blank.
void PrintRecurse(DNValueRef node, CXString indent);

// Gives every child of the tree without a key or without a value an empty leaf (type 0) of its own,
// made by its container. Nothing is removed.
void PruneRecurse(DNValueRef node);

// Appends deep copies of the source's children to the destination: new key, leaf and container nodes
// of the destination's own kind; leaf bytes are shared. The destination's existing children stay in
// front. Each copied block is complete when it is added.
void DNCopyTree(DNValueRef destination, DNValueRef source);

// Appends the source's children to the destination, sharing their key and value nodes: a change
// inside a shared container shows in both trees.
void DNShallowCopy(DNValueRef destination, DNValueRef source);

// Whether the two trees are equal: children by position, keys and values recursively, leaves by type
// and bytes (or, with kDNCompareCoerce, by quiet conversion). Two empty handles are equal. The walk
// stops at the first difference.
bool DNCompare(DNValueRef left, DNValueRef right, int32_t flags);

// Removes every child of the node (not deeper) whose key is exactly this text as string data; keys of
// other types never match.
void DNRemoveAllNodesWithKey(DNValueRef node, const CXString& key);

// Inserts {key, value} at the index (a negative index counts as 0; one at or past the end appends),
// moving every later pair back by one place: each position from the index on gets the pair before it
// (with change notices), and the last pair lands in a new child at the end.
void DNShuffleInsert(DNValueRef node, int32_t index, DNValueRef key, DNValueRef value);
