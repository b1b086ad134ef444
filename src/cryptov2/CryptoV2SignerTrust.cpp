#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "cryptov2/ChainInternal.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/CryptoV2Internal.h"
#include "cryptov2/Revocation.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"

using namespace qv::crypto;

using cryptov2_internal::utcText;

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

// Subject attributes that are shown of a signer: CN, O, SN, G, INN, the legal
// entity's INN (shown as KPP), OGRN and OGRNIP.
const struct {
    const char* oid;
    const char* label;
    bool once;  // more than one makes the name ambiguous
} kShownAttributes[] = {
    {"2.5.4.3", "CN", false},            // common name
    {"2.5.4.10", "O", true},             // organisation
    {"2.5.4.4", "SN", false},            // surname
    {"2.5.4.42", "G", false},            // given name
    {"1.2.643.3.131.1.1", "INN", true},  // INN
    {"1.2.643.100.4", "INNLE", true},    // legal entity's INN, shown as KPP
    {"1.2.643.100.1", "OGRN", true},     // OGRN
    {"1.2.643.100.5", "OGRNIP", false},  // OGRNIP
};

// C0 and C1 control characters and DEL, in UTF-8 text.
bool hasControlCharacter(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < utf8.size()) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Why the shown names of the subject could mislead; empty when they cannot:
// a control character (NUL included) in a shown attribute, an O, INN, INNLE
// or OGRN given twice.
std::string ambiguousNameFault(X509* x) {
    X509_NAME* name = X509_get_subject_name(x);
    for (const auto& shown : kShownAttributes) {
        const Asn1ObjectPtr oid(OBJ_txt2obj(shown.oid, 1));
        if (!oid) continue;
        int count = 0;
        for (int i = X509_NAME_get_index_by_OBJ(name, oid.get(), -1); i >= 0;
             i = X509_NAME_get_index_by_OBJ(name, oid.get(), i)) {
            ++count;
            const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
            if (!value || ASN1_STRING_length(value) == 0) continue;
            std::string text;
            if (!asn1StringToUtf8(value, text)) return std::string(shown.label) + " cannot be read as text";
            if (hasControlCharacter(text)) return std::string(shown.label) + " holds a control character";
        }
        if (shown.once && count > 1)
            return std::string(shown.label) + " given " + std::to_string(count) + " times";
    }
    ERR_clear_error();
    return std::string();
}

// Judges one certificate of the signer's chain (the signer itself when
// `who` is empty, else the CA it names) by its issuer's CRL at the signing
// time (0: none), leaving out the issuer's CRLs made at or after
// `issuerRevokedSince` (0: none). 0, or CRYPT_E_REVOKED; both logged when a
// CRL tells. `revokedSince` receives the time from which a certificate
// revoked after the signing time counts as revoked, else 0.
DWORD judgeRevocation(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer, const std::string& who,
                      time_t signingTime, time_t issuerRevokedSince, time_t& revokedSince) {
    revokedSince = 0;
    const std::string subject = who.empty() ? "Signer certificate" : "Signer's CA certificate " + who;
    const IssuerCrl crl = issuerCrlFor(cert, issuer, signingTime, issuerRevokedSince);
    if (crl.verdict == IssuerCrl::Verdict::Unknown) {
        LOG_INFO("%s revocation not judged: %s", subject.c_str(),
                 crl.fault.empty() ? "no CRL of its issuer can be had" : crl.fault.c_str());
        return 0;
    }
    if (crl.verdict == IssuerCrl::Verdict::NotListed) return 0;
    const CrlEntryOf& entry = crl.entry;
    const std::string revoked = "revoked on " + utcText(entry.revokedOn) + " (reason: " + entry.reason + ")" +
                                (entry.invalidSince ? ", invalid since " + utcText(entry.invalidSince) : "");
    const std::string notTrusted =
        "Signer certificate not trusted: " + (who.empty() ? "" : "its CA certificate " + who + " ");
    if (signingTime == 0) {
        LOG_ERROR("%s%s and the fragment has no valid timestamp", notTrusted.c_str(), revoked.c_str());
    } else if (entry.effective() <= signingTime) {
        LOG_ERROR("%s%s, at or before the timestamp's time %s", notTrusted.c_str(), revoked.c_str(),
                  utcText(signingTime).c_str());
    } else {
        LOG_INFO("%s %s, after the timestamp's time %s: the signature was made before", subject.c_str(),
                 revoked.c_str(), utcText(signingTime).c_str());
        revokedSince = entry.effective();
        return 0;
    }
    SetLastError(CRYPT_E_REVOKED);
    return CRYPT_E_REVOKED;
}

// The chain check of authenticateSignerCertificate; on 0 `chain` holds the chain.
DWORD authenticate(const CERT_CONTEXT& cert, CertChainPtr& chain) {
    if (!cert.x509) {
        SetLastError(E_INVALIDARG_CODE);
        return E_INVALIDARG_CODE;
    }
    if (const char* fault = signingUseFault(cert.x509)) {
        LOG_ERROR("Signer certificate not trusted: %s", fault);
        SetLastError(CERT_E_WRONG_USAGE);
        return CERT_E_WRONG_USAGE;
    }
    const std::string nameFault = ambiguousNameFault(cert.x509);
    if (!nameFault.empty()) {
        LOG_ERROR("Signer certificate not trusted: ambiguous subject name (%s)", nameFault.c_str());
        SetLastError(CERT_E_INVALID_NAME);
        return CERT_E_INVALID_NAME;
    }
    ChainBuildPara para;
    para.purpose = ChainPurpose::FragmentSigner;
    para.revocationCheckChain = false;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    const BOOL ok = CertGetCertificateChain(cert, para, &built);
    chain.reset(built);
    if (!ok) {
        chain.reset();
        const DWORD error = GetLastError() ? GetLastError() : CERT_E_CHAINING;
        LOG_ERROR("Signer certificate not trusted: no chain can be built (0x%.8x)", error);
        return error;
    }
    const DWORD status = chain->dwErrorStatus;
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

}  // namespace

DWORD CryptoV2::authenticateSignerCertificate(const CERT_CONTEXT& cert) {
    CertChainPtr chain;
    return authenticate(cert, chain);
}

DWORD CryptoV2::authenticateSignerCertificate(const CERT_CONTEXT& cert, time_t signingTime) {
    CertChainPtr chain;
    const DWORD result = authenticate(cert, chain);
    if (result || chain->chains.empty()) return result;
    // The downloads of the whole walk share one session (and its time budget).
    const RevocationFetchCall fetchSession;
    // Every certificate below the trusted root, from the root's side down:
    // a revoked CA ends the check before its own CRLs are asked; of a CA
    // revoked after the signing time, only the CRLs made before its
    // revocation count.
    const std::vector<CERT_CHAIN_ELEMENT>& elements = chain->chains[0].elements;
    // The points of the whole chain are asked together, then judged in turn.
    for (size_t i = elements.size(); i-- > 1;) {
        const CERT_CONTEXT* subject = i == 1 ? &cert : elements[i - 1].pCertContext;
        const CERT_CONTEXT* issuer = elements[i].pCertContext;
        if (subject && issuer) startIssuerCrlDownloads(*subject, *issuer, signingTime);
    }
    time_t issuerRevokedSince = 0;
    for (size_t i = elements.size(); i-- > 1;) {
        const CERT_CONTEXT* subject = elements[i - 1].pCertContext;
        const CERT_CONTEXT* issuer = elements[i].pCertContext;
        time_t revokedSince = 0;
        if (subject && subject->x509 && issuer && issuer->x509) {
            const std::string who = i == 1 ? std::string() : "\"" + certificateLabel(*subject) + "\"";
            const DWORD revoked = judgeRevocation(i == 1 ? cert : *subject, *issuer, who, signingTime,
                                                  issuerRevokedSince, revokedSince);
            if (revoked) return revoked;
        }
        issuerRevokedSince = revokedSince;
    }
    return 0;
}
