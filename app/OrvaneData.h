// OrvaneData: what the patcher remembers about one target (an installed product, or the folder of a
// fresh installation): the account, the chosen release stream and the addresses of the last patch
// found. The wizard window holds one; the entry hooks and the headless check make short-lived ones.
//
// The record is kept per target in the product's settings file "orvane-settings.dat" (see
// OrvaneSettingsFile), as one entry whose value is the stored form made here: the 32-bit big-endian
// format version (the writer always writes 1) followed by the Base64 text of the record's strings,
// each in the big-endian length-prefixed string form. Version 0 holds user name, password, stream id
// and stream name; version 1 adds the patch control and data addresses. A later version is left
// alone: the record then loads empty.
//
// Guarantees: reading a stored value never allocates more than the value itself can hold and never
// fails loudly: a short, later, badly encoded or truncated value gives an empty record or keeps the
// fields read before the end. Nothing here logs, so the password never reaches a debug line.
//
// Not guaranteed: the password is stored as entered, only Base64-encoded (the file's mode keeps it
// from other users; see OrvaneSettingsFile). A record belongs to one thread at a time.
#pragma once

#include "foundation/CXString.h"
#include "system/CXFilePath.h"

#include <cstdint>
#include <map>

class OrvaneData {
public:
    // The version the writer puts in front of every stored value.
    static constexpr uint32_t kStoredVersion = 1;

    OrvaneData() = default;
    OrvaneData(const OrvaneData&) = default;
    OrvaneData& operator=(const OrvaneData&) = default;
    // Every member is moved over; the source is left empty.
    OrvaneData(OrvaneData&& other) noexcept;
    OrvaneData& operator=(OrvaneData&& other) noexcept;
    ~OrvaneData() = default;

    // Byte-equal user name, password, stream id and name, stream list (in order) and addresses.
    bool operator==(const OrvaneData& other) const;
    bool operator!=(const OrvaneData& other) const { return !(*this == other); }

    // Empties every member.
    void Clear();

    // Replaces the record with an empty one, then reads the target's entry from the settings file of
    // the product named by the bundle identifier. Nothing is reported; whatever cannot be read leaves
    // the record empty.
    void LoadDataForPatchFilepath(const CXString& bundleId, const CXFilePath& target);
    // The same read, leaving everything as it was: no settings folder, lock file or backup is made
    // or moved (the headless check stores nothing).
    void PeekDataForPatchFilepath(const CXString& bundleId, const CXFilePath& target);
    // Whether the settings file holds an entry for the target, read as LoadDataForPatchFilepath reads
    // (what a replace cut short left is cleared), with the invoking user's rights; a value this
    // release cannot read counts.
    static bool HasRecordForPatchFilepath(const CXString& bundleId, const CXFilePath& target);
    // Removes the target's record from the settings file (the uninstall removed the target, or an
    // installation into it never happened). True when no record is left for it.
    static bool RemoveDataForPatchFilepath(const CXString& bundleId, const CXFilePath& target);
    // Writes the record as the target's entry of that settings file, keeping every other entry.
    // Nothing is written for an empty target. The answer says whether the file now holds the record;
    // callers that have no use for it may ignore it. failure, when given, learns why it does not.
    // Both work with the file-system identity of the invoking user (CXScopedFileIdentity), so a root
    // instance acting for a user touches the user's settings folder only as the user could.
    bool SaveDataForPatchFilepath(const CXString& bundleId, const CXFilePath& target, CXString* failure = nullptr) const;
    // Applies an override text: Base64 of configuration text whose top level may hold "username",
    // "password" and "stream-id". Each key present replaces its member (an empty value empties it);
    // absent keys and every other member stay. Text that is not valid Base64 changes nothing.
    void ApplyPatchDataOverride(const CXString& overrideText);

    // The stored form of the record (version 1, all six strings); empty when it cannot be made.
    CXString MakeStoredValue() const;
    // Replaces the record with an empty one and fills it from a stored value. False when the value
    // was not usable as a whole (a later version, bad Base64, a string that runs past the end); the
    // record then holds the fields read before the fault, or nothing for a version or Base64 fault.
    bool ReadStoredValue(const CXString& value);
    // Clears this record, then fills it from the stored value that read answers for the target, read
    // with the invoking user's rights.
    void LoadStoredValue(const CXString& bundleId, const CXFilePath& target,
                         CXString (*read)(const CXString& bundleId, const CXFilePath& target));

    CXString m_username;
    CXString m_password;
    // The streams the last stream check offered: id to name, in byte order of the ids; never stored.
    std::map<CXString, CXString> m_streams;
    CXString m_streamId;
    CXString m_streamName;
    CXString m_patchControlURI;
    CXString m_patchDataURI;
};
