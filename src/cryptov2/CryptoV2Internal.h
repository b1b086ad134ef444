#pragma once
// Helpers shared by the signing and encryption files of CryptoV2.
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertChain.h"

namespace cryptov2_internal {

// Builds the certificate's chain and checks it against the base policy, as
// signing and encryption do before they use a certificate: throws the CRL
// text, CryptoGetChainException or CryptoVerifyChainPolicyException.
qv::crypto::CertChainPtr buildVerifiedChain(const CERT_CONTEXT& cert);

}  // namespace cryptov2_internal
