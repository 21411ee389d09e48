#include "app/OrvaneData.h"

#include "app/OrvaneSettingsFile.h"
#include "datanodes/DNMemory.h"
#include "datanodes/TextConfig.h"
#include "platform/posix/CXScopedFileIdentity.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamStaticBuffer.h"
#include "streams/CXStreamer.h"
#include "streams/CXUUEncode.h"
#include "system/CXLocalisedString.h"

#include <utility>

namespace {

// The bytes a memory stream holds, as a string.
CXString StringFromBuffer(const CXStreamDynamicBuffer& buffer)
{
    const std::vector<unsigned char>& bytes = buffer.GetBuffer();
    unsigned long long size = buffer.GetSize();
    if (size == 0)
        return CXString();
    return CXString(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned long>(size));
}

// Decodes Base64 text into bytes; false for text outside the alphabet or an incomplete last group.
bool DecodeBase64(const CXStringArgument& text, CXStreamDynamicBuffer& out)
{
    CXStreamStaticBuffer in;
    if (!in.Open(text))
        return false;
    return CXUUEncode::UUDecodeStream(&out, &in).IsOK();
}

} // namespace

OrvaneData::OrvaneData(OrvaneData&& other) noexcept { *this = std::move(other); }

OrvaneData& OrvaneData::operator=(OrvaneData&& other) noexcept
{
    if (this == &other)
        return *this;
    m_username = other.m_username;
    m_password = other.m_password;
    m_streams = std::move(other.m_streams);
    m_streamId = other.m_streamId;
    m_streamName = other.m_streamName;
    m_patchControlURI = other.m_patchControlURI;
    m_patchDataURI = other.m_patchDataURI;
    other.Clear();
    return *this;
}

bool OrvaneData::operator==(const OrvaneData& other) const
{
    // std::map compares size and then each pair in order, which is the order of the ids.
    return m_username == other.m_username && m_password == other.m_password && m_streamId == other.m_streamId &&
           m_streamName == other.m_streamName && m_streams == other.m_streams &&
           m_patchControlURI == other.m_patchControlURI && m_patchDataURI == other.m_patchDataURI;
}

void OrvaneData::Clear()
{
    m_username.Clear();
    m_password.Clear();
    m_streams.clear();
    m_streamId.Clear();
    m_streamName.Clear();
    m_patchControlURI.Clear();
    m_patchDataURI.Clear();
}

CXString OrvaneData::MakeStoredValue() const
{
    CXStreamDynamicBuffer blob;
    CXStreamer<CXStream, 0> blobWriter(blob);
    blobWriter << m_username << m_password << m_streamId << m_streamName << m_patchControlURI << m_patchDataURI;
    if (blob.GetLastResult().IsFailure())
        return CXString();
    (void)blob.Seek(0);

    CXStreamDynamicBuffer value;
    CXStreamer<CXStream, 0> valueWriter(value);
    valueWriter << static_cast<unsigned int>(kStoredVersion);
    if (CXUUEncode::UUEncodeStream(&value, &blob).IsFailure() || value.GetLastResult().IsFailure())
        return CXString();
    return StringFromBuffer(value);
}

bool OrvaneData::ReadStoredValue(const CXString& value)
{
    Clear();
    if (value.IsEmpty())
        return true;
    const unsigned long length = value.GetLength();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(value.GetCString());
    // A value shorter than the version counts as version 0 with nothing in it.
    if (length < 4)
        return true;
    const uint32_t version = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                             (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    // A later release's record is left as it is: guessing at its layout could mix up its fields.
    if (version > kStoredVersion)
        return false;

    CXStreamDynamicBuffer blob;
    if (!DecodeBase64(CXStringArgument(value.GetCString() + 4, length - 4), blob))
        return false;
    (void)blob.Seek(0);
    // The streamer never allocates more for a string than the blob still holds, so a damaged length
    // costs nothing. A blob that ends between two strings leaves the remaining fields empty; one that
    // ends inside a string is damaged, and that string and the ones after it stay empty.
    const unsigned long long size = blob.GetSize();
    CXStreamer<CXStream, 0> reader(blob);
    CXString* fields[] = {&m_username, &m_password, &m_streamId, &m_streamName, &m_patchControlURI, &m_patchDataURI};
    const int count = version == 0 ? 4 : 6;
    for (int i = 0; i < count; ++i) {
        if (blob.Tell() >= size)
            return true;
        CXString field;
        reader >> field;
        if (blob.GetLastResult().IsFailure())
            return false;
        *fields[i] = field;
    }
    return true;
}

void OrvaneData::LoadDataForPatchFilepath(const CXString& bundleId, const CXFilePath& target)
{
    LoadStoredValue(bundleId, target, &OrvaneSettingsFile::ReadEntry);
}

void OrvaneData::PeekDataForPatchFilepath(const CXString& bundleId, const CXFilePath& target)
{
    LoadStoredValue(bundleId, target, &OrvaneSettingsFile::PeekEntry);
}

void OrvaneData::LoadStoredValue(const CXString& bundleId, const CXFilePath& target,
                                 CXString (*read)(const CXString& bundleId, const CXFilePath& target))
{
    Clear();
    if (!target)
        return;
    CXString value;
    {
        // The record lies in the user's home: a root instance acting for the user reads it, its
        // lock and its folders with the user's rights only.
        CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
        if (identity)
            value = read(bundleId, target);
    }
    if (value.IsEmpty())
        return;
    // A later version or bad Base64 leaves the record empty; a blob that ends early keeps the fields
    // it holds.
    (void)ReadStoredValue(value);
}

bool OrvaneData::HasRecordForPatchFilepath(const CXString& bundleId, const CXFilePath& target)
{
    if (!target)
        return false;
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    return identity && !OrvaneSettingsFile::ReadEntry(bundleId, target).IsEmpty();
}

bool OrvaneData::RemoveDataForPatchFilepath(const CXString& bundleId, const CXFilePath& target)
{
    if (!target)
        return true;
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    return identity && OrvaneSettingsFile::RemoveEntry(bundleId, target);
}

bool OrvaneData::SaveDataForPatchFilepath(const CXString& bundleId, const CXFilePath& target, CXString* failure) const
{
    if (failure)
        *failure = CXString();
    if (!target) {
        if (failure)
            *failure = CXLocalisedStringOr("$orvane_record_no_target", "there is no target folder");
        return false;
    }
    CXString value = MakeStoredValue();
    if (value.IsEmpty()) {
        if (failure)
            *failure = CXLocalisedStringOr("$orvane_record_not_encoded", "the record cannot be encoded");
        return false;
    }
    // Written as the user, so whatever is made there is the user's and no link leads elsewhere.
    CXScopedFileIdentity identity(CXScopedFileIdentity::OfUser(CXScopedFileIdentity::InvokingUser()));
    if (!identity) {
        if (failure)
            *failure = CXLocalisedStringOr("$orvane_record_no_identity",
                                           "the files of the user it is for cannot be reached with that user's rights");
        return false;
    }
    return OrvaneSettingsFile::WriteEntry(bundleId, target, value, failure);
}

void OrvaneData::ApplyPatchDataOverride(const CXString& overrideText)
{
    CXStreamDynamicBuffer decoded;
    if (!DecodeBase64(CXStringArgument(overrideText), decoded))
        return;
    DNValueRef root = TextConfig::FromString(StringFromBuffer(decoded));
    if (!root)
        return;
    const struct {
        const char* key;
        CXString OrvaneData::*member;
    } kFields[] = {
        {"username", &OrvaneData::m_username},
        {"password", &OrvaneData::m_password},
        {"stream-id", &OrvaneData::m_streamId},
    };
    for (const auto& field : kFields) {
        DNIteratorRef entry = root->GetByKey(DNRawData(field.key));
        if (!entry || entry->IsNULL())
            continue;
        this->*field.member = entry->GetValue()->AsString(CXString());
    }
}
