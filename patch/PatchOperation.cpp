#include "patch/PatchOperation.h"

#include "datanodes/DNRawData.h"
#include "datanodes/TextConfig.h"
#include "foundation/CXDebug.h"
#include "foundation/CXStringEdit.h"
#include "streams/CXHTTPContext.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamStaticBuffer.h"

#include <cstring>

namespace {

const char* const kCommandTexts[] = {
    "create-file", "delete-file", "edit-file", "move-file", "create-folder", "delete-folder",
};
constexpr int32_t kCommandCount = static_cast<int32_t>(sizeof(kCommandTexts) / sizeof(kCommandTexts[0]));
static_assert(kCommandCount == PatchOperation::COMMAND_NONE);

// The value under key in node, or the NULL value.
DNValueRef ValueOf(const DNValueRef& node, const char* key) { return node->GetByKey(DNRawData(key))->GetValue(); }

CXString ReadText(const DNValueRef& node, const char* key) { return ValueOf(node, key)->AsString(CXString()); }

} // namespace

const char* PatchOperation::GetCommandText(int32_t command)
{
    if (command < 0 || command >= kCommandCount)
        return nullptr;
    return kCommandTexts[command];
}

int32_t PatchOperation::GetCommandFromText(const CXString& text)
{
    for (int32_t i = 0; i < kCommandCount; ++i) {
        if (text == kCommandTexts[i])
            return i;
    }
    return COMMAND_NONE;
}

CXString PatchOperation::GetPermissionsWithoutSetIDBits(const CXString& permissions)
{
    // The same reading as SetFilePermissions: the first "posix:", then optional s, g and v.
    const char* text = permissions.GetCString();
    const char* start = permissions.IsEmpty() ? nullptr : strstr(text, "posix:");
    if (!start)
        return permissions;
    const char* letters = start + 6;
    const char* rest = letters;
    if (*rest == 's' || *rest == 'S')
        ++rest;
    if (*rest == 'g' || *rest == 'G')
        ++rest;
    if (rest == letters)
        return permissions;
    CXStringEdit edit;
    edit.Add(CXStringArgument(text, static_cast<unsigned long>(letters - text)));
    edit.Add(CXStringArgument(rest, permissions.GetLength() - static_cast<unsigned long>(rest - text)));
    return edit.AsString();
}

bool ReadPatchOperations(const DNValueRef& root, PatchOperationList& operations)
{
    operations.RemoveAll();
    DNValueRef list = ValueOf(root, "patch-operations");
    if (list->GetType() == kDNTypeNone)
        return false;

    // A plain value has no children: the walk below then finds nothing.
    for (DNIteratorRef it = list->GetFirst(); !it->IsNULL(); it->Inc()) {
        DNValueRef block = it->GetValue();
        PatchOperation operation;
        operation.command = PatchOperation::GetCommandFromText(ReadText(block, "command"));
        if (operation.command == PatchOperation::COMMAND_NONE)
            continue;
        operation.sourceFilepath = CXFilePath(ReadText(block, "source-filepath"));
        operation.sourceChecksum = ReadText(block, "source-checksum");
        operation.destinationFilepath = CXFilePath(ReadText(block, "destination-filepath"));
        operation.destinationPermissions = ReadText(block, "destination-permissions");
        operation.destinationChecksum = ReadText(block, "destination-checksum");
        operation.flags = ValueOf(block, "flags")->AsInt(0);
        operation.estimatedEffort = ValueOf(block, "estimated-effort")->AsInt64(0);
        operations.Append(operation);
    }
    return true;
}

void WritePatchOperations(const DNValueRef& root, const PatchOperationList& operations)
{
    DNValueRef list = root->GetByKeyAdd(DNRawData("patch-operations"))->GetValueAdd();
    for (const PatchOperation& operation : operations) {
        DNValueRef block = list->AddLast()->GetValueAdd();
        if (const char* command = PatchOperation::GetCommandText(operation.command))
            block->SetByKey(DNRawData("command"), DNRawData(command));
        else
            CXDebugBreak("WritePatchOperations> unknown command %d", operation.command);
        block->SetByKey(DNRawData("source-filepath"), DNRawData(operation.sourceFilepath.AsString()));
        if (!operation.sourceChecksum.IsEmpty())
            block->SetByKey(DNRawData("source-checksum"), DNRawData(operation.sourceChecksum));
        block->SetByKey(DNRawData("destination-filepath"), DNRawData(operation.destinationFilepath.AsString()));
        if (!operation.destinationPermissions.IsEmpty())
            block->SetByKey(DNRawData("destination-permissions"), DNRawData(operation.destinationPermissions));
        if (!operation.destinationChecksum.IsEmpty())
            block->SetByKey(DNRawData("destination-checksum"), DNRawData(operation.destinationChecksum));
        if (operation.flags != 0)
            block->SetByKey(DNRawData("flags"), DNRawData::FromInt(operation.flags));
        block->SetByKey(DNRawData("estimated-effort"), DNRawData::FromInt64(operation.estimatedEffort));
    }
}

CXString PatchOperation::GetResultChecksum() const
{
    if (destinationChecksum.IsEmpty() && command == COMMAND_MOVE_FILE)
        return sourceChecksum;
    return destinationChecksum;
}

CXResultCode ReadPatchControlFile(const CXURI& uri, PatchOperationList& operations, int64_t& dataFileSize,
                                  CXString& dataFileChecksum, CXHTTPContext* http)
{
    const CXString& scheme = uri.GetScheme();
    DNValueRef root;
    // A text cut short (a file truncated on disk, a reply shorter than the file it stands for) reads
    // as a smaller patch: it is refused once the reader says it did not end cleanly.
    bool endedCleanly = false;
    if (scheme.EqualsCaseInsensitive("file")) {
        // An open that fails leaves the stream closed, which reads as an empty tree: refused below.
        CXStreamFile file;
        (void)file.Open(uri.GetLocalFilePath(), CXStreamFile::OPEN_READ);
        root = TextConfig::Read(file, &endedCleanly);
    } else if (scheme.EqualsCaseInsensitive("http") || scheme.EqualsCaseInsensitive("https")) {
        CXHTTPContext own;
        CXString reply;
        CXResultCode result = (http ? http : &own)->PerformGET(uri, reply);
        if (result.IsFailure())
            return result;
        CXStreamStaticBuffer buffer;
        (void)buffer.Open(CXStringArgument(reply)); // a view of text always opens
        root = TextConfig::Read(buffer, &endedCleanly);
    } else {
        return CXResultCode::ParamErr;
    }

    if (ValueOf(root, "orvane-version")->AsInt(0) > 1)
        return CXResultCode::WrongFormat;
    if (!ReadPatchOperations(root, operations))
        return CXResultCode::BadFormat;
    if (!endedCleanly) {
        operations.RemoveAll();
        return CXResultCode::DataLost;
    }
    // The data file's size bounds its download and is checked against the file: without a whole
    // number of bytes above 0 (none, 0, a sign, a fraction, a text) nothing bounds what a server
    // sends, and a size past any disk is no size a file can have.
    const DNValueRef size = ValueOf(root, "datafilesize");
    const uint32_t sizeType = size->GetType();
    const int64_t declared = (sizeType == kDNTypeInt || sizeType == kDNTypeInt64) ? size->AsInt64(0) : 0;
    if (declared <= 0 || declared > kMaximumDataFileSize) {
        operations.RemoveAll();
        return CXResultCode::BadFormat;
    }
    dataFileSize = declared;
    dataFileChecksum = ReadText(root, "datafilechecksum");
    return CXResultCode::OK;
}
