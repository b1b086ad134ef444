#pragma once
#include <string>
#include <vector>

#include "platform/BinaryData.h"

#include "platform/crypto/CertChain.h"
#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

// getCertificateChain, telling a chain that was built (result: its error
// bits) from one that could not be built (result: a system code), for the
// purpose given.
DWORD buildCertificateChain(const CERT_CONTEXT& cert, const CERT_CHAIN_CONTEXT*& chain, std::string& crlUrls,
                            bool& built, ChainPurpose purpose = ChainPurpose::Any);

// The CRLs at hand for a certificate: from its first distribution point that
// gives one, out of the cache while it is current, else downloaded (and cached).
std::vector<binary_data_t> crlsForCertificate(const CERT_CONTEXT& cert);

}  // namespace qv::crypto
