#pragma once
// System texts of the result codes the crypto layer produces (UTF-8, as the
// system prints them, with their final line break). Empty for an unknown code.
#include <string>

#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

std::string systemMessageUtf8(DWORD code);

}  // namespace qv::crypto
