/*
 * Windows error numbers as plain ints, so platform code can return the same codes as the Windows
 * build; fromErrno is the only translation from errno.
 */
#pragma once

// Windows error numbers that the suite's messages print, derived from errno.
namespace qv::syserr {

constexpr int ERROR_SUCCESS = 0;
constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_PATH_NOT_FOUND = 3;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_INVALID_HANDLE = 6;
constexpr int ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr int ERROR_GEN_FAILURE = 31;
constexpr int ERROR_HANDLE_EOF = 38;
constexpr int ERROR_NOT_SUPPORTED = 50;
constexpr int ERROR_FILE_EXISTS = 80;
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_DISK_FULL = 112;
constexpr int ERROR_DIR_NOT_EMPTY = 145;
constexpr int ERROR_ALREADY_EXISTS = 183;
constexpr int ERROR_FILENAME_EXCED_RANGE = 206;
constexpr int ERROR_MORE_DATA = 234;
constexpr int ERROR_BADKEY = 1010;

// Zero maps to ERROR_SUCCESS, so an errno of 0 reads as success.
int fromErrno(int err);

}  // namespace qv::syserr
