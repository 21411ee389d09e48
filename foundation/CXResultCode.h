// CXResultCode: what every framework operation that can fail answers. One signed 32-bit number: 0
// for success, a negative number naming the failure, or a positive raw errno value that
// FromPosixErr passed through (a failure matching none of the names). No framework operation throws.
//
// The class is [[nodiscard]]: a caller that ignores a result on purpose says so with a cast to void.
#pragma once

#include <cstdint>

class [[nodiscard]] CXResultCode {
public:
    enum : int32_t {
        OK = 0,
        NotInitialised = -1,
        NotImplemented = -2,
        Eof = -3,
        NodeRemoved = -4,
        ParamErr = -5,
        DataLost = -6,
        NotFound = -7,
        NodeBusy = -9,
        AccessDenied = -10,
        WrongState = -11,
        BadFormat = -12,
        DuplicateNode = -13,
        TimeOut = -14,
        WrongFormat = -15,
        Cancelled = -16,
        InternalFailure = -17,
        WouldBlockTryAgain = -18,
    };

    constexpr CXResultCode() : m_code(OK) {}
    constexpr CXResultCode(int32_t code) : m_code(code) {}

    constexpr int32_t GetCode() const { return m_code; }
    constexpr operator int32_t() const { return m_code; }
    constexpr bool IsOK() const { return m_code == OK; }
    constexpr bool IsFailure() const { return m_code != OK; }

    // Maps an errno value by its symbolic name; an unknown number is logged and passed through.
    static CXResultCode FromPosixErr(int32_t error);
    // Maps a platform status code (the numbers are the platform's own).
    static CXResultCode FromCarbonOSStatus(int32_t status);

    // The name of a code ("NotFound"), or its number for a raw errno value; for log lines.
    const char* GetName() const;

private:
    int32_t m_code;
};
