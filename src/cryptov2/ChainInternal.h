#pragma once
#include <string>
#include <vector>

#include "cryptov2/Revocation.h"
#include "platform/BinaryData.h"

#include "platform/crypto/CertChain.h"
#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

// getCertificateChain, telling a chain that was built (result: its error
// bits) from one that could not be built (result: a system code), for the
// purpose given.
DWORD buildCertificateChain(const CERT_CONTEXT& cert, const CERT_CHAIN_CONTEXT*& chain, std::string& crlUrls,
                            bool& built, ChainPurpose purpose = ChainPurpose::Any);

}  // namespace qv::crypto
