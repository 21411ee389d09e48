/*
 * A registration first compares itself with every type already listed, then marks itself
 * constructed and links itself in at the front; the destructor unlinks it. The getters test the
 * mark, and the scan calls them on the listed types.
 */
#include "datanodes/DNRawDataType.h"

#include "datanodes/DNRawData.h"
#include "foundation/CXDebug.h"

// The list node is given this object, which is how a walk over the list gets back from node to
// type.
DNRawDataType::DNRawDataType(uint32_t typeID, const CXString& typeName)
    : m_typeID(typeID), m_typeName(typeName), m_constructed(0), m_listNode(this)
{
    // The bound itself is reserved too. The id is printed as a signed decimal, so 5 appears as 5
    // and not as characters.
    if (typeID <= kDNTypeLastReserved)
        CXDebugBreak("DNRawDataType(%d, '%s') invalid user typeName", static_cast<int>(typeID), typeName.GetCString());

    CXLinkedListHead<DNRawDataType>* list = GetRawDataTypeList();
    for (auto* node = list->GetFirst(); node; node = node->GetNext()) {
        const DNRawDataType* other = node->GetObject();
        if (other->GetTypeID() == typeID) {
            CXString otherName = other->GetTypeName();
            CXDebugBreak("DNRawDataType(%d, '%s') DNTypeID already in use by '%s'", static_cast<int>(typeID),
                         typeName.GetCString(), otherName.GetCString());
        }
        // Not an else: one listed type can clash in both id and name, and the scan goes on to
        // report further clashes.
        if (other->m_typeName == typeName)
            CXDebugBreak("DNRawDataType(%d, '%s') typeName already in use", static_cast<int>(typeID),
                         typeName.GetCString());
    }

    // Linking comes after the scan, so the type does not meet itself there and report its own id.
    m_constructed = kConstructedMarker;
    list->InsertFirst(&m_listNode);
}

DNRawDataType::~DNRawDataType()
{
    if (CXLinkedListHead<DNRawDataType>* list = m_listNode.GetList())
        list->Remove(&m_listNode);
}

uint32_t DNRawDataType::GetTypeID() const
{
    if (m_constructed != kConstructedMarker)
        CXDebugBreak("DNRawDataType::GetTypeID> not constructed");
    return m_typeID;
}

CXString DNRawDataType::GetTypeName() const
{
    if (m_constructed != kConstructedMarker)
        CXDebugBreak("DNRawDataType::GetTypeName> not constructed");
    return m_typeName;
}

CXLinkedListHead<DNRawDataType>* DNRawDataType::GetRawDataTypeList()
{
    // Made on the first registration, so it outlives every type of static duration registered after
    // it; their destructors unlink them before the list is destroyed.
    static CXLinkedListHead<DNRawDataType> gRawDataTypeList;
    return &gRawDataTypeList;
}
