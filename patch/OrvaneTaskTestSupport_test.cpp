#include "patch/OrvaneTaskTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// A test folder that cannot be made must not become "": the tests' paths would then start at the file
// system's root. Here the temporary folder is gone, as when a second test run of the same build tree
// made its scratch afresh under a running one.
TEST(OrvaneTestFolderDeathTest, AFolderThatCannotBeMadeEndsTheTestProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const OrvaneTestFolder scratch;
    const std::string gone = scratch / "gone";
    EXPECT_DEATH(
        {
            setenv("TMPDIR", gone.c_str(), 1);
            const OrvaneTestFolder folder;
            // Only reached when the constructor did not stop: show where the folder went.
            fprintf(stderr, "made '%s'\n", folder.Path().c_str());
            exit(0);
        },
        "cannot make the test's temporary folder '.*/gone/orvane-test-");
}
