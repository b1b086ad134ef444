#pragma once
// Helpers shared by the files of CryptoV2.
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/OpenSslHandles.h"

#include <ctime>
#include <string>

namespace cryptov2_internal {

// Builds the certificate's chain and checks it against the base policy, as
// signing and encryption do before they use a certificate: throws the CRL
// text, CryptoGetChainException or CryptoVerifyChainPolicyException.
qv::crypto::CertChainPtr buildVerifiedChain(const CERT_CONTEXT& cert);

// "YYYY-MM-DD hh:mm:ss UTC" of a Unix time, for log lines.
std::string utcText(time_t t);

// Unix seconds of an ASN.1 time (UTCTime or GeneralizedTime); false when
// there is none or it cannot be read.
bool asn1TimeToUnix(const ASN1_STRING* t, time_t& out);

}  // namespace cryptov2_internal
