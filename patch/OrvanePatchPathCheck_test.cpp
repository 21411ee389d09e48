#include "patch/OrvanePatchPathCheck.h"

#include "patch/OrvaneTaskTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct PathCase {
    const char* name;
    const char* path;
    bool allowed;
};
// The row's name where GoogleTest and CTest print the parameter.
void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }

// Links made in the target before each case: "inner" -> "real" (a folder inside), "out" -> the
// parent of the target, "abs" -> "/etc", "loop" -> "loop", "up" -> "..", "self" -> ".", "dangling"
// -> "/nonexistent-orvane-test/x", "sneaky" -> "real/../../", "deep" -> "inner/sub".
const PathCase kPathCases[] = {
    {"Plain", "a/b/c.txt", true},
    {"DotsAndSlashes", "./a//b/./c", true},
    {"NotYetThere", "new/deeper/file", true},
    {"Empty", "", false},
    {"OnlyDot", ".", false},
    {"OnlySlashes", "./", false},
    {"ParentElement", "../x", false},
    {"Absolute", "/etc/x", false},
    {"ClimbingOut", "a/../../x", false},
    {"ClimbingInside", "a/../b", false},
    {"TrailingParent", "a/..", false},
    {"LinkInside", "inner/file", true},
    {"LinkInsideTwoDeep", "deep/file", true},
    {"LinkOut", "out/x", false},
    {"AbsoluteLink", "abs/passwd", false},
    {"LinkLoop", "loop/x", false},
    {"LinkToParent", "up/x", false},
    {"LinkToTargetItself", "self", false},
    {"ThroughLinkToTargetItself", "self/x", true},
    {"DanglingLinkOut", "dangling", false},
    {"BelowDanglingLinkOut", "dangling/y", false},
    {"LinkClimbingOut", "sneaky/x", false},
    {"LastElementLinkOut", "out", false},
};

class PatchPathCheck : public testing::TestWithParam<PathCase> {
protected:
    void SetUp() override
    {
        m_target = m_root / "target";
        ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_target + "/real").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_target + "/real/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((m_target + "/a").c_str(), 0755), 0);
        const std::pair<const char*, std::string> links[] = {
            {"inner", "real"},
            {"out", m_root.Path()},
            {"abs", "/etc"},
            {"loop", "loop"},
            {"up", ".."},
            {"self", "."},
            {"dangling", "/nonexistent-orvane-test/x"},
            {"sneaky", "real/../../"},
            {"deep", "inner/sub"},
        };
        for (const auto& link : links)
            ASSERT_EQ(symlink(link.second.c_str(), (m_target + "/" + link.first).c_str()), 0) << link.first;
    }

    OrvaneTestFolder m_root;
    std::string m_target;
};

TEST_P(PatchPathCheck, InsideTheTargetOrRefused)
{
    const PathCase& row = GetParam();
    CXString reason;
    CXResultCode result = CheckPatchPathInsideTarget(CXFilePath(m_target.c_str()), CXFilePath(row.path), reason);
    EXPECT_EQ(result.IsOK(), row.allowed) << reason.GetCString();
    EXPECT_EQ(reason.IsEmpty(), row.allowed);
}

INSTANTIATE_TEST_SUITE_P(Paths, PatchPathCheck, testing::ValuesIn(kPathCases),
                         [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(PatchPathCheckText, ANulByteAndAnOverlongPathAreRefused)
{
    CXString reason;
    EXPECT_EQ(CheckPatchPathInsideTarget(CXFilePath("/nonexistent-orvane-target"),
                                         CXFilePath(CXStringArgument("a\0/../../x", 10)), reason),
              CXResultCode::AccessDenied);
    EXPECT_EQ(CheckPatchPathInsideTarget(CXFilePath("/nonexistent-orvane-target"),
                                         CXFilePath(std::string(5000, 'a').c_str()), reason),
              CXResultCode::AccessDenied);
    // A target that does not exist yet (a fresh install) is judged by the text alone.
    EXPECT_EQ(CheckPatchPathInsideTarget(CXFilePath("/nonexistent-orvane-target"), CXFilePath("bin/x"), reason),
              CXResultCode::OK);
}

PatchOperation Operation(int32_t command, const char* source, const char* destination)
{
    PatchOperation operation;
    operation.command = command;
    operation.sourceFilepath = CXFilePath(source);
    operation.destinationFilepath = CXFilePath(destination);
    return operation;
}

TEST(PatchPathCheckOperations, NeededPathsAndTheFirstOffenderNamed)
{
    OrvaneTestFolder target;
    CXString detail;
    PatchOperationList list;
    // A create-file needs no source; a delete-file no source either.
    list.Append(Operation(PatchOperation::COMMAND_CREATE_FILE, "", "bin/new"));
    list.Append(Operation(PatchOperation::COMMAND_DELETE_FILE, "", "old"));
    EXPECT_EQ(CheckPatchOperationPaths(target.FilePath(), list, detail), CXResultCode::OK);
    EXPECT_TRUE(detail.IsEmpty());

    const struct {
        const char* name;
        PatchOperation operation;
        const char* expected;
    } refused[] = {
        {"EditWithoutSource", Operation(PatchOperation::COMMAND_EDIT_FILE, "", "x"), "the source path '' is empty"},
        {"MoveWithoutSource", Operation(PatchOperation::COMMAND_MOVE_FILE, "", "x"), "the source path '' is empty"},
        {"DeleteFolderOfTheTarget", Operation(PatchOperation::COMMAND_DELETE_FOLDER, "", ""),
         "the destination path '' is empty"},
        {"CreateFolderDot", Operation(PatchOperation::COMMAND_CREATE_FOLDER, "", "."), "names the target folder itself"},
        // A source given where none is needed is still checked (the pre-flight reads it).
        {"CreateWithSourceOutside", Operation(PatchOperation::COMMAND_CREATE_FILE, "../../etc/shadow", "x"),
         "the source path '../../etc/shadow' holds a \"..\" element"},
        {"ControlBytesShownEscaped", Operation(PatchOperation::COMMAND_CREATE_FILE, "", "/a\nb"),
         "the destination path '/a%0ab' is absolute"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        PatchOperationList three = list;
        three.Append(row.operation);
        EXPECT_EQ(CheckPatchOperationPaths(target.FilePath(), three, detail), CXResultCode::AccessDenied);
        std::string text = detail.GetCString();
        EXPECT_NE(text.find("operation 3 ("), std::string::npos) << text;
        EXPECT_NE(text.find(row.expected), std::string::npos) << text;
    }
}

// What the user reads says which fault it was: a name no file can have is not a way out of the folder.
TEST(PatchPathCheckOperations, TheUserReadsTheKindOfFault)
{
    OrvaneTestFolder target;
    const std::string nul("bin/a\0b", 7);
    const struct {
        const char* name;
        CXFilePath path;
        bool unusable;
        const char* says;
    } rows[] = {
        {"NulByte", CXFilePath(CXString(nul.data(), static_cast<unsigned long>(nul.size()))), true,
         "that no file can be called"},
        {"LongElement", CXFilePath(("bin/" + std::string(4096, 'x')).c_str()), true, "that no file can be called"},
        {"LongElementInside", CXFilePath(("bin/" + std::string(300, 'x')).c_str()), true, "that no file can be called"},
        {"DotDot", CXFilePath("../outside"), false, "lies outside the chosen folder"},
    };
    for (const auto& row : rows) {
        PatchOperationList list;
        PatchOperation operation;
        operation.command = PatchOperation::COMMAND_CREATE_FILE;
        operation.destinationFilepath = row.path;
        list.Append(operation);
        CXString detail;
        CXFilePath refused;
        bool unusable = !row.unusable;
        EXPECT_EQ(CheckPatchOperationPaths(target.FilePath(), list, detail, &refused, &unusable),
                  CXResultCode::AccessDenied)
            << row.name;
        EXPECT_EQ(unusable, row.unusable) << row.name;
        const std::string text = DescribePatchPathRefusalForUser(refused, unusable).GetCString();
        EXPECT_NE(text.find(row.says), std::string::npos) << row.name << ": " << text;
    }
}

} // namespace
