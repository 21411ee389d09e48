#include "app/OrvaneInstallationFolder.h"

#include "app/OrvaneTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PatchOperationList Operations()
{
    PatchOperationList operations;
    PatchOperation file;
    file.command = PatchOperation::COMMAND_CREATE_FILE;
    file.destinationFilepath = CXFilePath("bin/tool");
    operations.Append(file);
    PatchOperation folder;
    folder.command = PatchOperation::COMMAND_CREATE_FOLDER;
    folder.destinationFilepath = CXFilePath("levels");
    operations.Append(folder);
    return operations;
}

// A folder named for an installation is taken as the product's own folder only when the uninstall's
// removal of it would take nothing but the product; otherwise the product gets a new folder inside.
TEST(OrvaneInstallationFolder, AFolderHoldingAnythingElseReceivesTheProductsOwnFolder)
{
    OrvaneTestFolder scratch;
    const std::string root = scratch.Path();
    auto make = [&](const char* path) { ASSERT_EQ(mkdir((root + "/" + path).c_str(), 0755), 0) << path; };
    make("Games");
    make("Product");
    make("partial");
    make("partial/bin");
    make("partial/levels");
    OrvaneTestWriteFile(root + "/partial/bin/tool", "x");
    OrvaneTestWriteFile(root + "/partial/uninstall.dat", "x");
    make("notes");
    OrvaneTestWriteFile(root + "/notes/notes.txt", "mine");
    make("other");
    make("other/Other Game");
    make("deep");
    make("deep/bin");
    OrvaneTestWriteFile(root + "/deep/bin/other", "x");
    OrvaneTestWriteFile(root + "/plain", "x");
    const struct {
        const char* given;
        const char* target;
        const char* foreign;
    } rows[] = {
        {"missing", "missing", ""},
        {"missing/below", "missing/below", ""},
        {"Games", "Games/Product", ""},       // empty, but the user's: the product makes its own
        {"Product", "Product", ""},           // empty under the product's own name
        {"partial", "partial", ""},           // nothing but the product's own files
        {"notes", "notes/Product", "notes.txt"},
        {"other", "other/Product", "Other Game"},
        {"deep", "deep/Product", "bin/other"},
        {"plain", "plain", "."},
    };
    for (const auto& row : rows) {
        const CXFilePath given((root + "/" + row.given).c_str());
        EXPECT_EQ(std::string(OrvaneInstallationFolder::GetTargetForGivenFolder(given, "Product", Operations()).c_str()),
                  root + "/" + row.target)
            << row.given;
        EXPECT_EQ(std::string(OrvaneInstallationFolder::FindForeignEntry(given, Operations()).GetCString()), row.foreign)
            << row.given;
    }
}

} // namespace
