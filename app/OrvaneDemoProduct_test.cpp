// The demo product the build lays into the data folder installs for real through the patch engine,
// with the addresses the configuration gives.
#include "app/OrvaneTestSupport.h"
#include "app/OrvaneWindowConfiguration.h"
#include "concurrency/CXMainTickForTesting.h"
#include "patch/OrvaneTask_ApplyFilePatches.h"
#include "system/CXDataFilePath.h"

#include <gtest/gtest.h>

namespace {

// Takes the patch addresses from the built-in configuration, lets the patch task fill a scratch
// target until the task ends, and compares four installed files and the anchor file's mode with
// the built product.
TEST(OrvaneDemoProduct, BuiltInInstallationLaysOutTheProduct)
{
    OrvaneTestInitFramework();
    CXMainTickForTesting::EnsureStarted();
    SetDataFileStartupDirectoryForTesting(CXFilePath(ORVANE_DATA_DIR "/.."));
    ASSERT_TRUE(OrvaneWindowConfiguration::LoadConfigFile());
    OrvaneWindowConfiguration window;
    ASSERT_TRUE(window.ReadBuiltInPatchConfiguration());

    OrvaneTestFolder scratch;
    const std::string target = scratch / "Velmar Demo";
    OrvaneTask::ProgressInfo record;
    {
        OrvaneTask_ApplyFilePatches task;
        task.Init(CXURI(window.m_patchData.m_patchControlURI), CXURI(window.m_patchData.m_patchDataURI));
        ASSERT_TRUE(task.SetTaskFilepath(CXFilePath(target.c_str())));
        task.StartTask();
        record = OrvaneTestTickUntilEnded(task);
    }
    // Both overrides are global to the process, so they are put back before the result is judged:
    // the ASSERT on the anchor file would otherwise leave the test with them set.
    SetDataFileStartupDirectoryForTesting(CXFilePath());
    OrvaneWindowConfiguration::SetConfigRootForTesting(DNValueRef());

    EXPECT_EQ(record.state, OrvaneTask::ProgressInfo::STATE_SUCCEEDED) << record.error.GetCString();
    const std::string source = ORVANE_DEMO_PRODUCT_DIR;
    for (const char* file : {"bin/velmar-demo", "readme.txt", "levels/level-1.txt", "levels/level-2.txt"})
        EXPECT_EQ(OrvaneTestReadFile(target + "/" + file), OrvaneTestReadFile(source + "/" + file)) << file;
    struct stat st;
    ASSERT_EQ(stat((target + "/" + window.m_anchorFilePath.c_str()).c_str(), &st), 0);
    // The mask drops the file type from the mode, leaving 0755: the program must arrive
    // executable, not merely with the right bytes.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

} // namespace
