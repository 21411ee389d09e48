// PatchOperation: one file operation of a patch control file, and the control file itself.
//
// A patch control file is configuration text (TextConfig) with the keys "orvane-version" (at most
// 1), "datafilesize", "datafilechecksum" and the block "patch-operations", whose children are the
// operations in the order in which they are applied. ReadPatchOperations turns that block into a
// list of PatchOperation records and WritePatchOperations turns a list back into blocks; what the
// writer leaves out the reader fills with the same defaults, so a list survives the round trip
// (less any record whose command is not one of the six). ReadPatchControlFile fetches and reads a
// whole control file from a "file", "http" or "https" address.
//
// Guarantees: a list read from a file holds only the six known commands; a block whose "command" is
// missing or unknown is left out silently and every other missing key takes its default. Reading
// never fails on a damaged block, only on a file without a "patch-operations" entry.
//
// Not done here: the paths are taken as they stand (relative to the target folder by contract, but
// not checked). OrvanePatchPathCheck refuses paths that would leave the target.
#pragma once

#include "datanodes/DNBase.h"
#include "foundation/CXArray.h"
#include "foundation/CXResultCode.h"
#include "foundation/CXString.h"
#include "streams/CXURI.h"
#include "system/CXFilePath.h"

#include <cstdint>

class CXHTTPContext;

struct PatchOperation {
    // Commands: the number held in the record (the text in the file is GetCommandText's).
    enum : int32_t {
        COMMAND_CREATE_FILE = 0,   // "create-file"
        COMMAND_DELETE_FILE = 1,   // "delete-file"
        COMMAND_EDIT_FILE = 2,     // "edit-file"
        COMMAND_MOVE_FILE = 3,     // "move-file"
        COMMAND_CREATE_FOLDER = 4, // "create-folder"
        COMMAND_DELETE_FOLDER = 5, // "delete-folder"
        COMMAND_NONE = 6,          // a blank record; never in a list read from a file
    };
    // Flags; other bits have no meaning and are carried unchanged.
    enum : int32_t {
        // A failure of this operation is logged as passed over and the patch goes on; no retry
        // question is asked for it.
        FLAG_IGNORE_FAILURE = 0x1,
        // A create-file or edit-file may replace a file that already lies at its destination.
        FLAG_REPLACE_EXISTING = 0x2,
    };

    // Relative to the target folder: the file an edit-file or move-file starts from.
    CXFilePath sourceFilepath;
    // Hex MD5 (32 lower-case digits) the source must have; empty when none.
    CXString sourceChecksum;
    // Relative to the target folder: what the operation creates, replaces or deletes.
    CXFilePath destinationFilepath;
    // A "posix:" permission text for the destination; empty when none.
    CXString destinationPermissions;
    // Hex MD5 of the destination after the operation; empty when none.
    CXString destinationChecksum;
    int32_t command = COMMAND_NONE;
    // The operation's share of the work (progress weight, free-space estimate).
    int64_t estimatedEffort = 0;
    int32_t flags = 0;

    // The text of a command in the file; null for a number outside 0 to 5.
    static const char* GetCommandText(int32_t command);
    // The command of a text, compared byte for byte; COMMAND_NONE when it names none.
    static int32_t GetCommandFromText(const CXString& text);
    // A permission text as CXFileSystem::SetFilePermissions reads it, without the set-user-id and
    // set-group-id letters ('s' and 'g' right after "posix:", in either case): a patch, often
    // applied with administrator rights, never makes a set-id program. Other texts come back as
    // they are.
    static CXString GetPermissionsWithoutSetIDBits(const CXString& permissions);
    // The hex MD5 the destination holds once the operation is done: the destination checksum, or,
    // for a move-file that names none, the source checksum (a move-file copies its source). Empty
    // when neither tells.
    CXString GetResultChecksum() const;
};

typedef CXArray<PatchOperation> PatchOperationList;

// Empties the list, then fills it from the "patch-operations" entry of root. False (the list left
// empty) when root has no such entry or its value is an empty leaf; true otherwise, also for an entry
// that is a plain value or an empty block (the list then stays empty).
bool ReadPatchOperations(const DNValueRef& root, PatchOperationList& operations);

// Appends one block per record to the "patch-operations" entry of root (made a block when it is
// missing); blocks already there stay in front. A record whose command lies outside 0 to 5 is
// reported and written without a "command" key.
void WritePatchOperations(const DNValueRef& root, const PatchOperationList& operations);

// Reads the control file at uri, whose scheme (in any letter case) must be "file", "http" or "https":
//  - OK: operations, dataFileSize and dataFileChecksum are filled in;
//  - ParamErr for any other scheme, nothing touched;
//  - the HTTP client's result when the request failed, nothing touched;
//  - WrongFormat when "orvane-version" is above 1, nothing touched;
//  - BadFormat when the text has no "patch-operations" entry (also an unreadable or empty local
//    file), or when "datafilesize" is not a whole number from 1 to kMaximumDataFileSize (missing, 0,
//    negative, a fraction or a text); the list is then empty, the size and checksum untouched;
//  - DataLost when the text does not end cleanly (it ends inside a quoted text, a verbatim block or
//    a block, or was not read whole): a control file cut short is never applied as a smaller patch.
//    The list is then empty, the size and checksum untouched.
// http is the client for web addresses; null: a client of its own.
// The largest "datafilesize" a control file may declare: 1 TiB.
constexpr int64_t kMaximumDataFileSize = int64_t(1) << 40;
[[nodiscard]] CXResultCode ReadPatchControlFile(const CXURI& uri, PatchOperationList& operations,
                                                int64_t& dataFileSize, CXString& dataFileChecksum,
                                                CXHTTPContext* http = nullptr);
