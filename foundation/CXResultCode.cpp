#include "foundation/CXResultCode.h"

#include "foundation/CXDebug.h"

#include <cerrno>

CXResultCode CXResultCode::FromPosixErr(int32_t error)
{
    // Keyed by the symbolic names: the numbers differ between platforms.
    switch (error) {
    case EPERM:
    case EACCES:
    case EROFS:
    case ECONNREFUSED:
        return AccessDenied;
    case ENOENT:
    case ESRCH:
    case ECHILD:
        return NotFound;
    case EINTR:
    case EDEADLK:
    case EAGAIN:
    case ETIMEDOUT:
    case ELOOP:
        return TimeOut;
    case EIO:
    case ENOMEM:
    case ENFILE:
    case EMFILE:
    case EFBIG:
    case ENOSPC:
    case EMLINK:
    case ERANGE:
    case EDQUOT:
        return DataLost;
    case ENXIO:
        return NotInitialised;
    case E2BIG:
    case EFAULT:
    case EXDEV:
    case EINVAL:
    case ESPIPE:
    case EDOM:
    case ENAMETOOLONG:
        return ParamErr;
    case ENOEXEC:
    case ENOTDIR:
    case EISDIR:
        return WrongFormat;
    case EBADF:
        return InternalFailure;
    case ENOTBLK:
    case ENODEV:
    case ENOTTY:
    case ENOTSOCK:
        return NotImplemented;
    case EBUSY:
    case ETXTBSY:
    case ENOTEMPTY:
        return NodeBusy;
    case EEXIST:
        return DuplicateNode;
    case EPIPE:
        return NodeRemoved;
    case EINPROGRESS:
        CXDebugPrint("CXResultCode::FromPosixErr> inappropriate EINPROGRESS");
        return InternalFailure;
    case EALREADY:
        CXDebugPrint("CXResultCode::FromPosixErr> inappropriate EALREADY");
        return InternalFailure;
    default:
        CXDebugPrint("CXResultCode::FromPosixErr> unhandled code %d", error);
        return CXResultCode(error);
    }
}

CXResultCode CXResultCode::FromCarbonOSStatus(int32_t status)
{
    switch (status) {
    case 0:
        return OK;
    case -39:
        return Eof;
    case -43:
    case -600:
        return NotFound;
    case -44:
    case -45:
    case -46:
    case -47:
    case -49:
    case -54:
        return AccessDenied;
    case -50:
        return ParamErr;
    case -128:
        return Cancelled;
    case -10814:
    case -10815:
    case -10820:
        return WrongFormat;
    default:
        CXDebugPrint("CXResultCode::FromCarbonOSStatus> unsupported OSStatus code %d", status);
        return InternalFailure;
    }
}

const char* CXResultCode::GetName() const
{
    switch (m_code) {
    case OK: return "OK";
    case NotInitialised: return "NotInitialised";
    case NotImplemented: return "NotImplemented";
    case Eof: return "Eof";
    case NodeRemoved: return "NodeRemoved";
    case ParamErr: return "ParamErr";
    case DataLost: return "DataLost";
    case NotFound: return "NotFound";
    case NodeBusy: return "NodeBusy";
    case AccessDenied: return "AccessDenied";
    case WrongState: return "WrongState";
    case BadFormat: return "BadFormat";
    case DuplicateNode: return "DuplicateNode";
    case TimeOut: return "TimeOut";
    case WrongFormat: return "WrongFormat";
    case Cancelled: return "Cancelled";
    case InternalFailure: return "InternalFailure";
    case WouldBlockTryAgain: return "WouldBlockTryAgain";
    default: return "errno";
    }
}
