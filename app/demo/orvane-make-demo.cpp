// Build tool: makes the demo product's built-in installation patch from the files of a folder, with the
// patch engine's own writers, and puts it into the program's data folder beside the configuration.
//
//   orvane-make-demo <product folder> <patch-config.txt> <data folder>
//
// Writes "patch-control.txt" (one create-folder per folder and one create-file per file, in path
// order, each with its permissions and checksum) and "patch.bin" (the zlib-compressed installation
// data: per file its 64-bit length, its bytes and its hex MD5), and copies the configuration. Exits
// non-zero with one line on standard error when anything cannot be read or written.
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfig.h"
#include "patch/PatchOperation.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamFile.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "streams/CXStreamer.h"
#include "system/CXApplicationFolders.h"
#include "system/CXMessageDigest.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct Entry {
    std::string path; // relative to the product folder
    bool folder;
    bool executable;
};

bool Collect(const std::string& root, const std::string& relative, std::vector<Entry>& out)
{
    DIR* dir = opendir((root + "/" + relative).c_str());
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (lstat((root + "/" + child).c_str(), &st) != 0)
            return false;
        if (S_ISDIR(st.st_mode)) {
            out.push_back({child, true, false});
            if (!Collect(root, child, out))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({child, false, (st.st_mode & 0100) != 0});
        }
    }
    return true;
}

bool WriteFile(const std::string& path, const CXString& bytes)
{
    CXStreamFile file;
    if (!file.Open(path.c_str(), CXStreamFile::OPEN_WRITE | CXStreamFile::OPEN_CREATE | CXStreamFile::OPEN_TRUNCATE))
        return false;
    (void)file.Write(bytes.GetCString(), bytes.GetLength());
    file.Close();
    return file.GetLastResult().IsOK();
}

CXString BufferText(const CXStreamDynamicBuffer& buffer)
{
    if (buffer.GetSize() == 0)
        return CXString();
    return CXString(reinterpret_cast<const char*>(buffer.GetBuffer().data()), static_cast<unsigned long>(buffer.GetSize()));
}

int Fail(const char* what, const std::string& path)
{
    fprintf(stderr, "orvane-make-demo: %s '%s'\n", what, path.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: orvane-make-demo <product folder> <patch-config.txt> <data folder>\n");
        return 2;
    }
    DNTranslatorInit();
    const std::string product = argv[1];
    const std::string config = argv[2];
    const std::string data = argv[3];

    std::vector<Entry> entries;
    if (!Collect(product, std::string(), entries))
        return Fail("cannot read the product folder", product);

    PatchOperationList operations;
    CXStreamDynamicBuffer records;
    CXStreamer<CXStream, 0> recordWriter(records);
    for (const Entry& entry : entries) {
        PatchOperation operation;
        operation.destinationFilepath = CXFilePath(entry.path.c_str());
        if (entry.folder) {
            operation.command = PatchOperation::COMMAND_CREATE_FOLDER;
            operation.destinationPermissions = "posix:rwxr-xr-x";
        } else {
            const std::string path = product + "/" + entry.path;
            CXString bytes = CXStringReadFromFilePath(CXFilePath(path.c_str()));
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || static_cast<unsigned long long>(st.st_size) != bytes.GetLength())
                return Fail("cannot read", path);
            CXString checksum = CXMessageDigest::CreateHexMD5(bytes);
            operation.command = PatchOperation::COMMAND_CREATE_FILE;
            operation.destinationPermissions = entry.executable ? "posix:rwxr-xr-x" : "posix:rw-r--r--";
            operation.destinationChecksum = checksum;
            operation.estimatedEffort = static_cast<int64_t>(bytes.GetLength());
            recordWriter << static_cast<unsigned long long>(bytes.GetLength());
            (void)records.Write(bytes.GetCString(), bytes.GetLength());
            recordWriter << checksum;
        }
        operations.InsertBefore(operations.GetCount(), operation);
    }

    // The installation data file: the records as one zlib stream.
    (void)records.Seek(0);
    CXStreamDynamicBuffer compressed;
    if (CompressStream(&compressed, &records, records.GetSize(), -1.0f).IsFailure())
        return Fail("cannot compress the installation data for", data);
    const CXString patchData = BufferText(compressed);

    DNValueRef control = DNValueRef::SwallowNew(new DNMemoryValue());
    control->SetByKey(DNRawData("orvane-version"), DNRawData::FromInt(1));
    control->SetByKey(DNRawData("datafilesize"), DNRawData::FromInt64(static_cast<int64_t>(patchData.GetLength())));
    control->SetByKey(DNRawData("datafilechecksum"), DNRawData(CXMessageDigest::CreateHexMD5(patchData)));
    WritePatchOperations(control, operations);
    // The operations are unkeyed entries; the text writer wants a name for each line, and the reader
    // takes the operations whatever they are named.
    DNValueRef list = control->GetByKey(DNRawData("patch-operations"))->GetValue();
    for (DNIteratorRef it = list->GetFirst(); it && !it->IsNULL(); it->Inc())
        if (!it->GetKey() || it->GetKey()->GetType() == kDNTypeNone)
            it->SetKey(DNRawData("op"));

    if (!WriteFile(data + "/patch.bin", patchData))
        return Fail("cannot write", data + "/patch.bin");
    if (!WriteFile(data + "/patch-control.txt", TextConfig::ToString(control)))
        return Fail("cannot write", data + "/patch-control.txt");
    CXString configText = CXStringReadFromFilePath(CXFilePath(config.c_str()));
    if (configText.IsEmpty())
        return Fail("cannot read", config);
    if (!WriteFile(data + "/patch-config.txt", configText))
        return Fail("cannot write", data + "/patch-config.txt");
    return 0;
}
