#pragma once
#include <string>

#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

// getCertificateChain, telling a chain that was built (result: its error
// bits) from one that could not be built (result: a system code).
DWORD buildCertificateChain(const CERT_CONTEXT& cert, const CERT_CHAIN_CONTEXT*& chain, std::string& crlUrls,
                            bool& built);

}  // namespace qv::crypto
