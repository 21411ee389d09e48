// DNRawDataType: the registration of one user-defined type of raw data: a four-character type id
// bound to a name ("Box2i" for 'bx2i'). Registered types form one process-wide list, so that ids
// and names stay unique.
//
// A registration is checked, never refused: an id in the range of the standard types, an id already
// in use and a name already in use are each reported (CXDebugBreak) and the type is registered all
// the same. The objects are meant to be of static duration, made at start-up in a fixed order and
// unlinked again by their destructors; the list does not own them. The list is filled and changed
// only during start-up and exit, on one thread, and is not locked.
#pragma once

#include "foundation/CXLinkedList.h"
#include "foundation/CXString.h"

#include <cstdint>

class DNRawDataType {
public:
    static constexpr uint32_t kConstructedMarker = 0x4f103ee;

    DNRawDataType(uint32_t typeID, const CXString& typeName);
    ~DNRawDataType();
    DNRawDataType(const DNRawDataType&) = delete;
    DNRawDataType& operator=(const DNRawDataType&) = delete;

    // Each reports use before construction finished, and answers the field all the same.
    uint32_t GetTypeID() const;
    CXString GetTypeName() const;

    // The list of registered types, made empty on the first call, newest first.
    static CXLinkedListHead<DNRawDataType>* GetRawDataTypeList();

    uint32_t m_typeID;
    CXString m_typeName;
    uint32_t m_constructed;
    CXLinkedListNode<DNRawDataType> m_listNode;
};
