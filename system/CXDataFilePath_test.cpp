#include "system/CXDataFilePath.h"

#include "system/CXApplicationFolders.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(GetDataFilePath, JoinsStartupFolderDataAndName)
{
    SetDataFileStartupDirectoryForTesting(CXFilePath("/opt/app"));
    EXPECT_EQ(std::string(GetDataFilePath("openssl.crt").c_str()), "/opt/app/data/openssl.crt");
    // A trailing '/' on the folder, a leading '/' on the name: still one separator each.
    SetDataFileStartupDirectoryForTesting(CXFilePath("/opt/app/"));
    EXPECT_EQ(std::string(GetDataFilePath("/patch.bmp").c_str()), "/opt/app/data/patch.bmp");
    // A null name counts as the empty name.
    EXPECT_EQ(std::string(GetDataFilePath(nullptr).c_str()), "/opt/app/data/");

    SetDataFileStartupDirectoryForTesting(CXFilePath());
    CXFilePath expected = GetApplicationStartupDirectory();
    expected.AddPath("data");
    expected.AddPath("openssl.crt");
    EXPECT_EQ(std::string(GetDataFilePath("openssl.crt").c_str()), std::string(expected.c_str()));
}

} // namespace
