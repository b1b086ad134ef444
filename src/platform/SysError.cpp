/*
 * Translates errno values into the Windows error numbers that the rest of the suite reports.
 * Several errno values share one code (EACCES, EPERM and EROFS all become ERROR_ACCESS_DENIED),
 * and any value not listed becomes ERROR_GEN_FAILURE.
 */
#include "platform/SysError.h"

#include <cerrno>

namespace qv::syserr {

int fromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
        // A missing extended attribute is reported like a missing file.
        case ENODATA:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case EINVAL:
        case EISDIR:
            return ERROR_INVALID_PARAMETER;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ERANGE:
        case E2BIG:
            return ERROR_MORE_DATA;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace qv::syserr
