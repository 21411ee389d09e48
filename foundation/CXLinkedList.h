// CXLinkedListHead<T> and CXLinkedListNode<T>: an intrusive doubly linked list.
//
// The nodes live inside the listed objects (a class that can be in several lists embeds several
// nodes), so linking and unlinking never allocate. Each node knows the head of the list that holds
// it and the object that owns it. The head does not own the objects: they must leave their lists
// before they die, and a head destroyed while it still holds nodes only reports it.
//
// Misuse is refused and reported: inserting a node that is already in a list, or removing one that is
// not in this list, changes nothing and is reported once per list type (later attempts are silent).
// Nothing is synchronised: a list belongs to one thread or to its owner's lock.
#pragma once

#include "foundation/CXDebug.h"

template <typename T>
class CXLinkedListHead;

template <typename T>
class CXLinkedListNode {
public:
    explicit CXLinkedListNode(T* object = nullptr) : m_previous(nullptr), m_next(nullptr), m_list(nullptr), m_object(object) {}
    // A node is a place in a list: copying one would link a second node into the same place.
    CXLinkedListNode(const CXLinkedListNode&) = delete;
    CXLinkedListNode& operator=(const CXLinkedListNode&) = delete;

    CXLinkedListNode* GetPrevious() const { return m_previous; }
    CXLinkedListNode* GetNext() const { return m_next; }
    // The head of the list that holds this node, null when it is in no list.
    CXLinkedListHead<T>* GetList() const { return m_list; }
    bool IsInList() const { return m_list != nullptr; }
    T* GetObject() const { return m_object; }
    void SetObject(T* object) { m_object = object; }

private:
    friend class CXLinkedListHead<T>;

    CXLinkedListNode* m_previous;
    CXLinkedListNode* m_next;
    CXLinkedListHead<T>* m_list;
    T* m_object;
};

template <typename T>
class CXLinkedListHead {
public:
    using Node = CXLinkedListNode<T>;

    CXLinkedListHead() : m_first(nullptr), m_last(nullptr) {}
    CXLinkedListHead(const CXLinkedListHead&) = delete;
    CXLinkedListHead& operator=(const CXLinkedListHead&) = delete;
    ~CXLinkedListHead()
    {
        // The objects are not ours: a list that still holds nodes is only reported.
        if (m_first)
            CXDebugBreak("~CXLinkedListHead> List not empty.");
    }

    Node* GetFirst() const { return m_first; }
    Node* GetLast() const { return m_last; }
    bool IsEmpty() const { return m_first == nullptr; }

    void InsertLast(Node* node)
    {
        if (node->m_list) {
            ReportOnce(s_insertLastReported, "CXLinkedListHead::InsertLast> Node is already in list.");
            return;
        }
        node->m_list = this;
        node->m_previous = m_last;
        node->m_next = nullptr;
        if (m_last)
            m_last->m_next = node;
        else
            m_first = node;
        m_last = node;
    }

    // Puts the node at the front of the list.
    void InsertFirst(Node* node) { InsertBetween(node, nullptr, m_first); }

    // Links node in front of before. With a null before the node goes behind after, or, when after is
    // null too, to the front of the list.
    void InsertBetween(Node* node, Node* after, Node* before)
    {
        if (node->m_list) {
            ReportOnce(s_insertReported, "CXLinkedListHead::Insert> Node is already in list.");
            return;
        }
        if (after && after->m_list != this) {
            CXDebugBreak("CXLinkedListHead<T>::InsertBetween> 'after' is not a member of this list.");
            return;
        }
        if (before && before->m_list != this) {
            CXDebugBreak("CXLinkedListHead<T>::InsertBetween> 'before' is not a member of this list.");
            return;
        }
        if (!before) {
            before = after ? after->m_next : m_first;
            if (!before) {
                InsertLast(node);
                return;
            }
        }
        node->m_previous = before->m_previous;
        node->m_next = before;
        node->m_list = this;
        before->m_previous = node;
        if (node->m_previous)
            node->m_previous->m_next = node;
        else
            m_first = node;
    }

    void Remove(Node* node)
    {
        if (node->m_list != this) {
            ReportOnce(s_removeReported, "CXLinkedListHead::Remove> Node is not in this list.");
            return;
        }
        node->m_list = nullptr;
        if (node->m_previous)
            node->m_previous->m_next = node->m_next;
        else
            m_first = node->m_next;
        if (node->m_next)
            node->m_next->m_previous = node->m_previous;
        else
            m_last = node->m_previous;
        node->m_previous = nullptr;
        node->m_next = nullptr;
    }

private:
    static void ReportOnce(bool& reported, const char* text)
    {
        if (reported)
            return;
        reported = true;
        CXDebugBreak("%s", text);
    }

    Node* m_first;
    Node* m_last;

    // One flag per list type (instantiation), not per list.
    static inline bool s_insertLastReported = false;
    static inline bool s_insertReported = false;
    static inline bool s_removeReported = false;
};
