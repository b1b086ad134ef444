#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Utils/Log.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/LastError.h"

using namespace qv::crypto;

namespace {

// The chain faults that make a certificate's origin or use unproven, in the
// order they are reported. Validity periods and revocation are not among them.
const struct {
    DWORD bits;
    DWORD error;
    const char* reason;
} kAuthenticityFaults[] = {
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE, "issuer signature mismatch"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT, "untrusted root"},
    {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING, "no issuer found"},
    {CERT_TRUST_IS_CYCLIC, CERT_E_CHAINING, "no issuer found"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE, "not valid for the usage"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS,
     "issuer is not a certification authority"},
    {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, CERT_E_CRITICAL, "unsupported critical extension"},
    {CERT_TRUST_INVALID_EXTENSION, CERT_E_CRITICAL, "invalid extension"},
    {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, CERT_E_INVALID_POLICY, "policy constraints violated"},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS | CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT |
         CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT | CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT |
         CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
     CERT_E_INVALID_NAME, "name constraints violated"},
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, CERT_E_UNTRUSTEDROOT, "explicitly distrusted"},
};

// Bits left unjudged for a signer: recordings are viewed years after they were signed.
constexpr DWORD kUnjudged = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED |
                            CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// Why the certificate's own extensions keep it from signing fragments; null when they allow it.
const char* signingUseFault(X509* x) {
    const uint32_t flags = X509_get_extension_flags(x);
    if (flags & EXFLAG_INVALID) return "invalid extension";
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(x) & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)))
        return "key usage does not allow signatures";
    if ((flags & EXFLAG_XKUSAGE) && X509_get_extended_key_usage(x) == XKU_TIMESTAMP)
        return "time-stamping certificate";
    return nullptr;
}

}  // namespace

DWORD CryptoV2::authenticateSignerCertificate(const CERT_CONTEXT& cert) {
    if (!cert.x509) {
        SetLastError(E_INVALIDARG_CODE);
        return E_INVALIDARG_CODE;
    }
    if (const char* fault = signingUseFault(cert.x509)) {
        LOG_ERROR("Signer certificate not trusted: %s", fault);
        SetLastError(CERT_E_WRONG_USAGE);
        return CERT_E_WRONG_USAGE;
    }
    ChainBuildPara para;
    para.purpose = ChainPurpose::FragmentSigner;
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
    if (status & ~kUnjudged) {
        LOG_ERROR("Signer certificate not trusted: chain fault (trust status 0x%.8x)", status);
        SetLastError(CERT_E_CHAINING);
        return CERT_E_CHAINING;
    }
    return 0;
}
