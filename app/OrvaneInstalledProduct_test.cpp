/*
 * Checks the desktop entry lookup at two levels. The table rows feed entry text straight to
 * FolderFromDesktopEntry, with no files involved; the last test builds data folders in a scratch
 * folder, points the XDG variables at them and goes through FindByBundleId.
 */
#include "app/OrvaneInstalledProduct.h"

#include "app/OrvaneTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct EntryRow {
    const char* name;
    const char* text;
    // The expected folder; "" stands for the empty path.
    const char* folder;
};

class OrvaneDesktopEntryTest : public ::testing::TestWithParam<EntryRow> {};

TEST_P(OrvaneDesktopEntryTest, FolderOfTheEntry)
{
    const EntryRow& row = GetParam();
    CXFilePath folder = OrvaneInstalledProduct::FolderFromDesktopEntry(CXString(row.text));
    EXPECT_STREQ(folder.c_str(), row.folder);
}

const EntryRow kEntryRows[] = {
    {"PathWins", "[Desktop Entry]\nExec=/opt/a/bin/run %U\nPath=/opt/a/\n", "/opt/a"},
    {"FolderOfExec", "[Desktop Entry]\nExec=/opt/b/run --flag\n", "/opt/b"},
    {"QuotedExec", "[Desktop Entry]\nExec=\"/opt/with space/run\" %f\n", "/opt/with space"},
    {"RelativePathFallsBackToExec", "[Desktop Entry]\nPath=relative\nExec=/opt/c/run\n", "/opt/c"},
    {"BareExecNamesNothing", "[Desktop Entry]\nExec=run\n", ""},
    {"OtherGroupsDoNotCount", "[Desktop Action x]\nExec=/opt/d/run\n[Desktop Entry]\nName=x\n", ""},
    {"CommentsAndBlanks", "# c\n\n[Desktop Entry]\n  Exec = /opt/e/run\n", "/opt/e"},
    {"Empty", "", ""},
};

// The row names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, OrvaneDesktopEntryTest, ::testing::ValuesIn(kEntryRows),
                         [](const ::testing::TestParamInfo<EntryRow>& info) { return std::string(info.param.name); });

TEST(OrvaneInstalledProduct, FindsTheEntryOfTheBundleIdInTheDataFoldersInOrder)
{
    OrvaneTestInitFramework();
    OrvaneTestFolder folder;
    mkdir((folder / "home").c_str(), 0755);
    mkdir((folder / "home/applications").c_str(), 0755);
    mkdir((folder / "dirs").c_str(), 0755);
    mkdir((folder / "dirs/applications").c_str(), 0755);
    setenv("XDG_DATA_HOME", (folder / "home").c_str(), 1);
    // '/' binds before '+', giving "<scratch>/missing:<scratch>/dirs"; the absent first folder
    // must be passed over.
    setenv("XDG_DATA_DIRS", (folder / "missing:" + folder / "dirs").c_str(), 1);
    OrvaneTestWriteFile(folder / "dirs/applications/com.x.app.desktop", "[Desktop Entry]\nPath=/opt/system\n");
    EXPECT_STREQ(OrvaneInstalledProduct::FindByBundleId("com.x.app").c_str(), "/opt/system");
    // The same id now has two entries, and the one in the home folder must win.
    OrvaneTestWriteFile(folder / "home/applications/com.x.app.desktop", "[Desktop Entry]\nPath=/opt/user\n");
    EXPECT_STREQ(OrvaneInstalledProduct::FindByBundleId("com.x.app").c_str(), "/opt/user");

    // Ids that could leave the folder find nothing; an oversized entry is no entry.
    OrvaneTestWriteFile(folder / "home/x.desktop", "[Desktop Entry]\nPath=/opt/escape\n");
    // "../x" would reach the existing home/x.desktop, so only the check of the id can make this
    // fail.
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId("../x"));
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId(""));
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId(".hidden"));
    // The valid Path line comes first, so cutting the text at 65536 bytes would still yield
    // /opt/big; the whole entry has to be refused.
    OrvaneTestWriteFile(folder / "home/applications/com.big.desktop",
                        "[Desktop Entry]\nPath=/opt/big\n" + std::string(70000, '#'));
    EXPECT_FALSE(OrvaneInstalledProduct::FindByBundleId("com.big"));
    // The environment belongs to the whole process, so later tests would otherwise search the
    // scratch folders.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
    EXPECT_STREQ(OrvaneInstalledProduct::GetDefaultInstallationFolder().c_str(), "/opt");
}

} // namespace
