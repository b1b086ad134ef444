#pragma once
// Per-thread last error of the crypto layer: each failing step stores the
// code the callers print; success leaves it alone, as the system call does.
#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

DWORD GetLastError();
void SetLastError(DWORD code);

}  // namespace qv::crypto
