// Build tool: makes the demo product's patches from its folders with the patch engine's own writers.
//
//   orvane-make-demo <product folder> <patch-config.txt> <data folder>
//
// The built-in installation patch, put into the program's data folder beside the configuration:
// "patch-control.txt" (one create-folder per folder and one create-file per file, in path order, each
// with its permissions and checksum) and "patch.bin" (the zlib-compressed installation data: per file
// its 64-bit length, its bytes and its hex MD5), and a copy of the configuration. Both products carry
// one more file than their folders hold: "uninstall.dat", the uninstall's list (empty: see below).
//
//   orvane-make-demo --service <old product> <new product> <patch-config.txt> <service.txt>
//                    <online-texts.txt> <service folder>
//
// The online patch from the old product to the new one, as the demo web service hands it out:
// "patch-control.txt" and "patch.bin" (create-folder for new folders, then per file in path order an
// edit-file of a changed file carrying a binary difference, a create-file of a new one or a delete-file
// of one that is gone, last delete-folder for folders that are gone, deepest first; unchanged files get
// no operation), "service.txt" (the service's account and streams with the patch's builds and files
// added: a build is the hex MD5 of the configuration's anchor file) and "online-patch-config.txt" (the
// configuration without its built-in patch, with the online pages' texts merged into its locales, and
// without "web-service-host": whoever starts the service knows its port and adds that line).
//
// Exits non-zero with one line on standard error when anything cannot be read or written.
#include "app/demo/OrvaneDemoFiles.h"
#include "datanodes/DNMemory.h"
#include "datanodes/DNTranslator.h"
#include "datanodes/TextConfig.h"
#include "patch/OrvaneInstallationOwnFiles.h"
#include "patch/OrvaneDiff.h"
#include "patch/PatchOperation.h"
#include "streams/CXStreamDynamicBuffer.h"
#include "streams/CXStreamProcessorWrapper.h"
#include "streams/CXStreamer.h"
#include "system/CXApplicationFolders.h"
#include "system/CXMessageDigest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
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

// The output folders come from the command line: each file replaces its name, never written through.
// Empty, or why it cannot be written.
std::string WriteFile(const std::string& path, const CXString& bytes)
{
    std::string why;
    return OrvaneDemoReplaceFile(path, bytes, why) ? std::string() : why;
}

CXString BufferText(const CXStreamDynamicBuffer& buffer)
{
    if (buffer.GetSize() == 0)
        return CXString();
    return CXString(reinterpret_cast<const char*>(buffer.GetBuffer().data()), static_cast<unsigned long>(buffer.GetSize()));
}

int Fail(const char* what, const std::string& path, const std::string& why = std::string())
{
    fprintf(stderr, "orvane-make-demo: %s '%s'%s%s\n", what, path.c_str(), why.empty() ? "" : ": ", why.c_str());
    return 1;
}

const char* Permissions(bool executable) { return executable ? "posix:rwxr-xr-x" : "posix:rw-r--r--"; }

// Every installation carries its own list of what an uninstall removes, "uninstall.dat" in the product
// folder: a 32-bit 0, then the absolute paths to delete before the whole folder goes. A built-in patch is
// made before anyone knows where it will be installed, so its list names no path: the uninstall removes
// the product folder whole.
using OrvaneInstallationOwnFiles::kUninstallListName;

CXString MakeUninstallList()
{
    CXStreamDynamicBuffer buffer;
    CXStreamer<CXStream, 0> writer(buffer);
    writer << 0u;
    return BufferText(buffer);
}

// A product's files as the installation puts them down: the folder's own, plus its uninstall list.
bool CollectProduct(const std::string& product, std::vector<Entry>& entries)
{
    if (!Collect(product, std::string(), entries))
        return false;
    entries.push_back({kUninstallListName, false, false});
    return true;
}

// The bytes of one file of a product (the uninstall list is made, not read).
bool ReadProductFile(const std::string& product, const std::string& path, CXString& bytes)
{
    if (path == kUninstallListName) {
        bytes = MakeUninstallList();
        return true;
    }
    return OrvaneDemoReadWholeFile(product + "/" + path, bytes);
}

// The installation data records of a patch, one per create-file and edit-file in operation order.
class DataRecords {
public:
    DataRecords() : m_writer(m_records) {}

    // payload: the new file, or a binary difference that makes it; result: the new file's hex MD5.
    void Add(const CXString& payload, const CXString& result)
    {
        m_writer << static_cast<unsigned long long>(payload.GetLength());
        (void)m_records.Write(payload.GetCString(), payload.GetLength());
        m_writer << result;
    }
    // The records as one zlib stream; false when it cannot be made.
    bool Compress(CXString& data)
    {
        (void)m_records.Seek(0);
        CXStreamDynamicBuffer compressed;
        if (CompressStream(&compressed, &m_records, m_records.GetSize(), -1.0f).IsFailure())
            return false;
        data = BufferText(compressed);
        return true;
    }

private:
    CXStreamDynamicBuffer m_records;
    CXStreamer<CXStream, 0> m_writer;
};

// Writes "patch.bin" and "patch-control.txt" into folder.
int WritePatch(const std::string& folder, const PatchOperationList& operations, DataRecords& records)
{
    CXString patchData;
    if (!records.Compress(patchData))
        return Fail("cannot compress the installation data for", folder);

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

    if (const std::string why = WriteFile(folder + "/patch.bin", patchData); !why.empty())
        return Fail("cannot write", folder + "/patch.bin", why);
    if (const std::string why = WriteFile(folder + "/patch-control.txt", TextConfig::ToString(control)); !why.empty())
        return Fail("cannot write", folder + "/patch-control.txt", why);
    return 0;
}

int MakeInstallation(const std::string& product, const std::string& config, const std::string& data)
{
    std::vector<Entry> entries;
    if (!CollectProduct(product, entries))
        return Fail("cannot read the product folder", product);

    PatchOperationList operations;
    DataRecords records;
    for (const Entry& entry : entries) {
        PatchOperation operation;
        operation.destinationFilepath = CXFilePath(entry.path.c_str());
        if (entry.folder) {
            operation.command = PatchOperation::COMMAND_CREATE_FOLDER;
            operation.destinationPermissions = Permissions(true);
        } else {
            const std::string path = product + "/" + entry.path;
            CXString bytes;
            if (!ReadProductFile(product, entry.path, bytes))
                return Fail("cannot read", path);
            const CXString checksum = CXMessageDigest::CreateHexMD5(bytes);
            operation.command = PatchOperation::COMMAND_CREATE_FILE;
            operation.destinationPermissions = Permissions(entry.executable);
            operation.destinationChecksum = checksum;
            operation.estimatedEffort = static_cast<int64_t>(bytes.GetLength());
            records.Add(bytes, checksum);
        }
        operations.InsertBefore(operations.GetCount(), operation);
    }
    if (int failed = WritePatch(data, operations, records))
        return failed;

    CXString configText = CXStringReadFromFilePath(CXFilePath(config.c_str()));
    if (configText.IsEmpty())
        return Fail("cannot read", config);
    if (const std::string why = WriteFile(data + "/patch-config.txt", configText); !why.empty())
        return Fail("cannot write", data + "/patch-config.txt", why);
    return 0;
}

// The records that turn oldBytes into newBytes.
bool MakeDifference(const CXString& oldBytes, const CXString& newBytes, CXString& difference)
{
    CXStreamDynamicBuffer oldFile, newFile, output;
    (void)oldFile.Write(oldBytes.GetCString(), oldBytes.GetLength());
    (void)newFile.Write(newBytes.GetCString(), newBytes.GetLength());
    (void)oldFile.Seek(0);
    (void)newFile.Seek(0);
    if (PerformDiffToStream(&oldFile, &newFile, &output).IsFailure())
        return false;
    difference = BufferText(output);
    return true;
}

// A configuration text file read whole; the NULL value when it cannot be read.
DNValueRef ReadConfig(const std::string& path)
{
    CXString text;
    if (!OrvaneDemoReadWholeFile(path, text) || text.IsEmpty())
        return DNValueRef();
    return TextConfig::FromString(text);
}

CXString ConfigText(const DNValueRef& root, const char* key)
{
    return root->GetByKey(DNRawData(key))->GetValue()->AsString(CXString());
}

int MakeOnlinePatch(const std::string& oldProduct, const std::string& newProduct, const std::string& configPath,
                    const std::string& servicePath, const std::string& textsPath, const std::string& folder)
{
    std::vector<Entry> oldEntries, newEntries;
    if (!CollectProduct(oldProduct, oldEntries))
        return Fail("cannot read the product folder", oldProduct);
    if (!CollectProduct(newProduct, newEntries))
        return Fail("cannot read the product folder", newProduct);
    std::map<std::string, Entry> oldByPath;
    for (const Entry& entry : oldEntries)
        oldByPath.emplace(entry.path, entry);
    std::map<std::string, Entry> newByPath;
    for (const Entry& entry : newEntries)
        newByPath.emplace(entry.path, entry);

    PatchOperationList operations;
    DataRecords records;
    auto append = [&](const PatchOperation& operation) { operations.InsertBefore(operations.GetCount(), operation); };
    // Folders first, so that every file below has its folder when it is made.
    for (const Entry& entry : newEntries) {
        auto old = oldByPath.find(entry.path);
        if (!entry.folder || (old != oldByPath.end() && old->second.folder))
            continue;
        PatchOperation operation;
        operation.command = PatchOperation::COMMAND_CREATE_FOLDER;
        operation.destinationFilepath = CXFilePath(entry.path.c_str());
        operation.destinationPermissions = Permissions(true);
        append(operation);
    }
    for (const Entry& entry : newEntries) {
        if (entry.folder)
            continue;
        CXString newBytes;
        if (!ReadProductFile(newProduct, entry.path, newBytes))
            return Fail("cannot read", newProduct + "/" + entry.path);
        const CXString newChecksum = CXMessageDigest::CreateHexMD5(newBytes);
        PatchOperation operation;
        operation.destinationFilepath = CXFilePath(entry.path.c_str());
        operation.destinationPermissions = Permissions(entry.executable);
        operation.destinationChecksum = newChecksum;
        auto old = oldByPath.find(entry.path);
        if (old != oldByPath.end() && !old->second.folder) {
            CXString oldBytes;
            if (!ReadProductFile(oldProduct, entry.path, oldBytes))
                return Fail("cannot read", oldProduct + "/" + entry.path);
            if (oldBytes == newBytes && old->second.executable == entry.executable)
                continue;
            CXString difference;
            if (!MakeDifference(oldBytes, newBytes, difference))
                return Fail("cannot make the difference for", entry.path);
            // Edited in place: the old file must be the one this patch starts from.
            operation.command = PatchOperation::COMMAND_EDIT_FILE;
            operation.sourceFilepath = operation.destinationFilepath;
            operation.sourceChecksum = CXMessageDigest::CreateHexMD5(oldBytes);
            records.Add(difference, newChecksum);
        } else {
            operation.command = PatchOperation::COMMAND_CREATE_FILE;
            records.Add(newBytes, newChecksum);
        }
        operation.estimatedEffort = static_cast<int64_t>(newBytes.GetLength());
        append(operation);
    }
    for (const Entry& entry : oldEntries) {
        auto kept = newByPath.find(entry.path);
        if (entry.folder || (kept != newByPath.end() && !kept->second.folder))
            continue;
        PatchOperation operation;
        operation.command = PatchOperation::COMMAND_DELETE_FILE;
        operation.destinationFilepath = CXFilePath(entry.path.c_str());
        append(operation);
    }
    // Folders that are gone, deepest first: a folder is empty once what it held is deleted.
    for (auto entry = oldEntries.rbegin(); entry != oldEntries.rend(); ++entry) {
        auto kept = newByPath.find(entry->path);
        if (!entry->folder || (kept != newByPath.end() && kept->second.folder))
            continue;
        PatchOperation operation;
        operation.command = PatchOperation::COMMAND_DELETE_FOLDER;
        operation.destinationFilepath = CXFilePath(entry->path.c_str());
        append(operation);
    }
    if (int failed = WritePatch(folder, operations, records))
        return failed;

    // The builds the service tells apart: the anchor file's hex MD5 in either product.
    DNValueRef config = ReadConfig(configPath);
    if (!config)
        return Fail("cannot read", configPath);
    const CXString anchor = ConfigText(config, "patch-anchor-file");
    CXString oldAnchor, newAnchor;
    if (anchor.IsEmpty() || !OrvaneDemoReadWholeFile(oldProduct + "/" + anchor.GetCString(), oldAnchor) ||
        !OrvaneDemoReadWholeFile(newProduct + "/" + anchor.GetCString(), newAnchor))
        return Fail("cannot read the anchor file named in", configPath);
    const CXString oldBuild = CXMessageDigest::CreateHexMD5(oldAnchor);
    const CXString newBuild = CXMessageDigest::CreateHexMD5(newAnchor);
    if (oldBuild == newBuild)
        return Fail("the anchor file is the same in both products:", anchor.GetCString());

    DNValueRef service = ReadConfig(servicePath);
    if (!service)
        return Fail("cannot read", servicePath);
    DNValueRef patch = service->GetByKeyAdd(DNRawData("patch"))->GetValueAdd();
    patch->SetByKey(DNRawData("from-build"), DNRawData(oldBuild));
    patch->SetByKey(DNRawData("to-build"), DNRawData(newBuild));
    patch->SetByKey(DNRawData("control-file"), DNRawData("patch-control.txt"));
    patch->SetByKey(DNRawData("data-file"), DNRawData("patch.bin"));
    if (const std::string why = WriteFile(folder + "/service.txt", TextConfig::ToString(service)); !why.empty())
        return Fail("cannot write", folder + "/service.txt", why);

    // The configuration of the online roads: no built-in patch, so the wizard asks the service.
    for (const char* key : {"patch-control-file", "patch-data-file", "patch-is-installation", "patch-anchor-checksum",
                            "patch-offline-description", "web-service-host"}) {
        DNIteratorRef found = config->GetByKey(DNRawData(key));
        if (found && !found->IsNULL())
            (void)config->Remove(found);
    }
    DNValueRef texts = ReadConfig(textsPath);
    if (!texts)
        return Fail("cannot read", textsPath);
    DNValueRef textLocales = texts->GetByKey(DNRawData("locales"))->GetValue();
    DNValueRef locales = config->GetByKeyAdd(DNRawData("locales"))->GetValueAdd();
    for (DNIteratorRef language = textLocales->GetFirst(); language && !language->IsNULL(); language->Inc()) {
        DNValueRef into = locales->GetByKeyAdd(language->GetKey()->AsRawData())->GetValueAdd();
        DNValueRef from = language->GetValue();
        for (DNIteratorRef text = from->GetFirst(); text && !text->IsNULL(); text->Inc())
            into->SetByKey(text->GetKey()->AsRawData(), text->GetValue()->AsRawData());
    }
    if (const std::string why = WriteFile(folder + "/online-patch-config.txt", TextConfig::ToString(config)); !why.empty())
        return Fail("cannot write", folder + "/online-patch-config.txt", why);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    DNTranslatorInit();
    if (argc == 8 && strcmp(argv[1], "--service") == 0)
        return MakeOnlinePatch(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
    if (argc == 4 && argv[1][0] != '-')
        return MakeInstallation(argv[1], argv[2], argv[3]);
    fprintf(stderr, "usage: orvane-make-demo <product folder> <patch-config.txt> <data folder>\n"
                    "       orvane-make-demo --service <old product> <new product> <patch-config.txt> <service.txt>\n"
                    "                        <online-texts.txt> <service folder>\n");
    return 2;
}
