#include "Utils/Log.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/LastError.h"

using namespace qv::crypto;

namespace {

// The chain faults that make a certificate's origin unproven, in the order
// they are reported. Validity periods and revocation are not among them.
const struct {
    DWORD bits;
    DWORD error;
    const char* reason;
} kAuthenticityFaults[] = {
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE, "issuer signature mismatch"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT, "untrusted root"},
    {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING, "no issuer found"},
    {CERT_TRUST_IS_CYCLIC, CERT_E_CHAINING, "no issuer found"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS,
     "issuer is not a certification authority"},
};

}  // namespace

DWORD CryptoV2::authenticateSignerCertificate(const CERT_CONTEXT& cert) {
    ChainBuildPara para;
    para.revocationCheckChain = false;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    if (!CertGetCertificateChain(cert, para, &chain)) {
        if (chain) CertFreeCertificateChain(chain);
        const DWORD error = GetLastError() ? GetLastError() : CERT_E_CHAINING;
        LOG_ERROR("Signer certificate not trusted: no chain can be built (0x%.8x)", error);
        return error;
    }
    const DWORD status = chain->dwErrorStatus;
    CertFreeCertificateChain(chain);
    for (const auto& fault : kAuthenticityFaults) {
        if (status & fault.bits) {
            LOG_ERROR("Signer certificate not trusted: %s (trust status 0x%.8x)", fault.reason, status);
            SetLastError(fault.error);
            return fault.error;
        }
    }
    return 0;
}
