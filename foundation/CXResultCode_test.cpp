#include "foundation/CXDebugCapture.h"
#include "foundation/CXResultCode.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(CXResultCode, FromPosixErrByName)
{
    struct Row {
        const char* name;
        int error;
        int32_t expected;
    } rows[] = {
        {"EPERM", EPERM, CXResultCode::AccessDenied},
        {"ECONNREFUSED", ECONNREFUSED, CXResultCode::AccessDenied},
        {"ENOENT", ENOENT, CXResultCode::NotFound},
        {"EINTR", EINTR, CXResultCode::TimeOut},
        {"EAGAIN", EAGAIN, CXResultCode::TimeOut},
        {"ETIMEDOUT", ETIMEDOUT, CXResultCode::TimeOut},
        {"ELOOP", ELOOP, CXResultCode::TimeOut},
        {"ENOSPC", ENOSPC, CXResultCode::DataLost},
        {"EDQUOT", EDQUOT, CXResultCode::DataLost},
        {"ENXIO", ENXIO, CXResultCode::NotInitialised},
        {"EXDEV", EXDEV, CXResultCode::ParamErr},
        {"ENAMETOOLONG", ENAMETOOLONG, CXResultCode::ParamErr},
        {"ENOTDIR", ENOTDIR, CXResultCode::WrongFormat},
        {"EBADF", EBADF, CXResultCode::InternalFailure},
        {"ENOTSOCK", ENOTSOCK, CXResultCode::NotImplemented},
        {"ENOTEMPTY", ENOTEMPTY, CXResultCode::NodeBusy},
        {"EEXIST", EEXIST, CXResultCode::DuplicateNode},
        {"EPIPE", EPIPE, CXResultCode::NodeRemoved},
    };
    CXDebugCapture capture;
    for (const Row& row : rows)
        EXPECT_EQ(CXResultCode::FromPosixErr(row.error).GetCode(), row.expected) << row.name;
    EXPECT_TRUE(capture.Prints().empty());
}

TEST(CXResultCode, UnmappedNumbersPassThroughAfterALine)
{
    CXDebugCapture capture;
    CXResultCode reset = CXResultCode::FromPosixErr(ECONNRESET);
    EXPECT_EQ(reset.GetCode(), ECONNRESET);
    EXPECT_TRUE(reset.IsFailure());
    EXPECT_TRUE(capture.HasPrint("CXResultCode::FromPosixErr> unhandled code"));

    capture.Clear();
    EXPECT_EQ(CXResultCode::FromPosixErr(0), CXResultCode::OK);
    EXPECT_TRUE(capture.HasPrint("CXResultCode::FromPosixErr> unhandled code 0"));

    capture.Clear();
    EXPECT_EQ(CXResultCode::FromPosixErr(EINPROGRESS), CXResultCode::InternalFailure);
    EXPECT_TRUE(capture.HasPrint("CXResultCode::FromPosixErr> inappropriate EINPROGRESS"));
    // Lines, not breaks.
    EXPECT_TRUE(capture.Breaks().empty());
}

TEST(CXResultCode, FromCarbonOSStatus)
{
    CXDebugCapture capture;
    EXPECT_EQ(CXResultCode::FromCarbonOSStatus(0), CXResultCode::OK);
    EXPECT_EQ(CXResultCode::FromCarbonOSStatus(-39), CXResultCode::Eof);
    EXPECT_EQ(CXResultCode::FromCarbonOSStatus(-600), CXResultCode::NotFound);
    EXPECT_EQ(CXResultCode::FromCarbonOSStatus(-49), CXResultCode::AccessDenied);
    EXPECT_EQ(CXResultCode::FromCarbonOSStatus(-128), CXResultCode::Cancelled);
    EXPECT_EQ(CXResultCode::FromCarbonOSStatus(-10815), CXResultCode::WrongFormat);
    EXPECT_TRUE(capture.Prints().empty());
    EXPECT_EQ(CXResultCode::FromCarbonOSStatus(-48), CXResultCode::InternalFailure);
    EXPECT_TRUE(capture.HasPrint("CXResultCode::FromCarbonOSStatus> unsupported OSStatus code -48"));
}

} // namespace
