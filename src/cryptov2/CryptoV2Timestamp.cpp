/*
 * Adds time-stamp tokens to CMS signatures and checks them. pkcs7AddTimeStamp hashes the first
 * signer's signature value. It then has createTimestamp send that imprint to a TSA over HTTP,
 * checks the reply with verifyTimestamp, and stores the token as an unsigned attribute of that
 * signer. pkcs7VerifyTimestamp reads that attribute back and runs verifyTimestamp, which checks
 * the token signature, the ESS and usage rules and the stamped time. It then runs
 * checkMessageImprint, a clock check, a chain build and policy check for the TSA certificate, and
 * chainValidityFault, stopping at the first failure. Failures come back as a DWORD code recorded
 * with SetLastError, or, in pkcs7AddTimeStamp, as a thrown CryptoException.
 */
#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "UtilsNet/CurlAdapter.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "cryptov2/ChainInternal.h"
#include "cryptov2/CmsSupport.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/CryptoV2Internal.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"

using namespace qv::crypto;

using cryptov2_internal::asn1TimeToUnix;
using cryptov2_internal::utcText;

namespace {

// Identifier of the unsigned attribute that holds a time-stamp token; the same text is used to
// write it in pkcs7AddTimeStamp and to look it up in pkcs7VerifyTimestamp.
const char* const kTimestampTokenOid = "1.2.840.113549.1.9.16.2.14";
// Seconds passed to the HTTP request sent to the TSA.
constexpr unsigned kTimestampTimeoutSec = 10;

// Decodes the TSTInfo carried by a token; null when it carries none.
TstInfoPtr tstInfoOf(CMS_ContentInfo* cms) {
    // A token whose encapsulated content type is not TSTInfo yields null before any decoding is
    // tried.
    if (OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_id_smime_ct_TSTInfo) return nullptr;
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    if (!content || !*content) return nullptr;
    const unsigned char* p = ASN1_STRING_get0_data(*content);
    TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &p, ASN1_STRING_length(*content)));
    // The error queue is cleared whether or not decoding succeeded, so a failed decode leaves only
    // the null result behind.
    ERR_clear_error();
    return info;
}

// The imprint of the token must be the hash of the signature value it stamps.
DWORD checkMessageImprint(const binary_data_t& token, CMS_SignerInfo* si) {
    DWORD error = 0;
    // The token is parsed again from its bytes, apart from verifyTimestamp's parse; a parse
    // failure returns the parser's code.
    CmsPtr cms = parseSignedData(token.data(), token.size(), error);
    if (!cms) return error;
    TstInfoPtr info = tstInfoOf(cms.get());
    if (!info) return CRYPT_E_ASN1_BADTAG;
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    X509_ALGOR* alg = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    ASN1_OCTET_STRING* value = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
    const ASN1_OBJECT* oid = nullptr;
    if (alg) X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    // The digest comes from the imprint's own algorithm identifier; an identifier libcrypto does
    // not know gives CRYPT_E_UNKNOWN_ALGO, while tokenRuleFault separately limits which algorithms
    // a verified token may use.
    const EVP_MD* md = oid ? EVP_get_digestbyobj(oid) : nullptr;
    ERR_clear_error();
    if (!md || !value) return CRYPT_E_UNKNOWN_ALGO;
    // What is stamped is the signer's signature value, not the signed data, so these are the same
    // bytes pkcs7AddTimeStamp hashed when requesting the token.
    ASN1_OCTET_STRING* signatureValue = CMS_SignerInfo_get0_signature(si);
    if (!signatureValue) return CRYPT_E_HASH_VALUE;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(ASN1_STRING_get0_data(signatureValue),
                   static_cast<size_t>(ASN1_STRING_length(signatureValue)), digest, &len, md, nullptr) != 1) {
        ERR_clear_error();
        return NTE_BAD_HASH;
    }
    // Length is compared before memcmp so the imprint is never read past its end; e.g. a 32-byte
    // digest against a 64-byte imprint fails on length alone.
    if (static_cast<int>(len) != ASN1_STRING_length(value) ||
        std::memcmp(digest, ASN1_STRING_get0_data(value), len) != 0)
        return CRYPT_E_HASH_VALUE;
    return 0;
}

// Deleters for the unique_ptrs below: the extended key usage is a stack of OIDs freed together
// with its elements, and general names are freed as a whole.
struct UsageFree {
    void operator()(EXTENDED_KEY_USAGE* p) const { sk_ASN1_OBJECT_pop_free(p, ASN1_OBJECT_free); }
};
struct NamesFree {
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};

// Message imprints may be made with GOST R 34.11-2012 (256 or 512 bits) or SHA-2 only.
bool imprintAlgorithmAllowed(const ASN1_OBJECT* oid) {
    // Any identifier not listed, including a null one when the imprint has no algorithm, is
    // refused.
    switch (OBJ_obj2nid(oid)) {
        case NID_id_GostR3411_2012_256:
        case NID_id_GostR3411_2012_512:
        case NID_sha224:
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
        case NID_sha512_224:
        case NID_sha512_256:
            return true;
        default:
            return false;
    }
}

// Why the TSA certificate's extended key usage is not timeStamping alone and
// critical; null when it is.
const char* tsaUsageFault(X509* x) {
    // X509_get_ext_d2i leaves -1 when the extension is absent, sets -2 when it appears more than
    // once, and otherwise sets 0 or 1 from its critical flag.
    int critical = -1;
    const std::unique_ptr<EXTENDED_KEY_USAGE, UsageFree> usage(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, &critical, nullptr)));
    ERR_clear_error();
    if (!usage) return critical == -2 ? "extended key usage given twice" : "no extended key usage";
    // Exactly one purpose is allowed: a certificate listing timeStamping together with any other
    // usage is refused.
    if (sk_ASN1_OBJECT_num(usage.get()) != 1 ||
        OBJ_obj2nid(sk_ASN1_OBJECT_value(usage.get(), 0)) != NID_time_stamp)
        return "extended key usage other than timeStamping alone";
    if (!critical) return "extended key usage not critical";
    return nullptr;
}

// One DER element header at p (before end): p moves to the content, whose length is `len`.
bool derHeader(const unsigned char*& p, const unsigned char* end, int expectedTag, long& len) {
    // An empty range fails before ASN1_get_object is asked to read zero bytes.
    if (p >= end) return false;
    int tag = 0, cls = 0;
    const int ret = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    // Bit 0x80 of the return marks a parse error and bit 1 the indefinite-length form; both are
    // refused, as are a non-universal class and any other tag. E.g. bytes 30 05 at p give tag
    // SEQUENCE, len 5, and p moved past the two header bytes.
    if ((ret & 0x80) || (ret & 1) || cls != V_ASN1_UNIVERSAL || tag != expectedTag) return false;
    // The content must fit before end, so callers that then set end = p + len never read past the
    // enclosing element.
    return len >= 0 && len <= end - p;
}

// Why an ESS signingCertificate (v2 when `v2`) value does not name the token's
// signer in its first certificate identifier; empty when it does. The hash is
// SHA-1 (v1) or the identifier's algorithm (v2, SHA-256 when absent); issuer
// and serial number, when given, must be the signer's too.
std::string essFault(const ASN1_STRING* value, bool v2, X509* signer) {
    // The value is walked by hand: the attribute's SEQUENCE, then its SEQUENCE of certificate
    // identifiers, then the first identifier. end narrows at each level to the element just
    // entered, so later identifiers and any policies are never read.
    const unsigned char* p = ASN1_STRING_get0_data(value);
    const unsigned char* end = p + ASN1_STRING_length(value);
    long len = 0;
    if (!derHeader(p, end, V_ASN1_SEQUENCE, len)) return "malformed";
    end = p + len;
    if (!derHeader(p, end, V_ASN1_SEQUENCE, len)) return "malformed";
    end = p + len;
    // An empty identifier list fails here, because derHeader refuses p == end.
    if (!derHeader(p, end, V_ASN1_SEQUENCE, len)) return "names no certificate";
    end = p + len;
    const EVP_MD* md = v2 ? EVP_sha256() : EVP_sha1();
    // In v2 a leading constructed SEQUENCE byte can only be the optional hash AlgorithmIdentifier,
    // since the hash after it is an OCTET STRING; without it the SHA-256 set above stays.
    if (v2 && p < end && *p == (V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED)) {
        const X509AlgorPtr alg(d2i_X509_ALGOR(nullptr, &p, end - p));
        if (!alg) return "malformed";
        const ASN1_OBJECT* oid = nullptr;
        X509_ALGOR_get0(&oid, nullptr, nullptr, alg.get());
        md = oid ? EVP_get_digestbyobj(oid) : nullptr;
        if (!md) return "hash algorithm " + oidText(oid) + " unknown";
    }
    const Asn1StringPtr hash(d2i_ASN1_OCTET_STRING(nullptr, &p, end - p));
    if (!hash) return "malformed";
    binary_data_t der, digest;
    // The hash covers the signer certificate's full DER encoding.
    if (!encodeDer(i2d_X509, signer, der) || !digestOf(der, md, digest)) return "hash cannot be computed";
    if (digest.size() != static_cast<size_t>(ASN1_STRING_length(hash.get())) ||
        std::memcmp(digest.data(), ASN1_STRING_get0_data(hash.get()), digest.size()) != 0)
        return "names another certificate (hash)";
    // An identifier with only a hash is accepted once the hash matches; issuer and serial are
    // checked only when present.
    if (p == end) return std::string();
    const unsigned char* issuerSerialEnd = nullptr;
    // The issuer-serial is its own SEQUENCE of GeneralNames then an INTEGER, parsed within its
    // bounds; the serial is decoded only after the names decode.
    if (!derHeader(p, end, V_ASN1_SEQUENCE, len)) return "malformed";
    issuerSerialEnd = p + len;
    const std::unique_ptr<GENERAL_NAMES, NamesFree> names(
        d2i_GENERAL_NAMES(nullptr, &p, issuerSerialEnd - p));
    const Asn1StringPtr serial(names ? d2i_ASN1_INTEGER(nullptr, &p, issuerSerialEnd - p) : nullptr);
    if (!names || !serial) return "malformed";
    // Exactly one name of directory type is accepted; it must equal the signer's issuer, and the
    // serial must equal the signer's serial.
    const GENERAL_NAME* name =
        sk_GENERAL_NAME_num(names.get()) == 1 ? sk_GENERAL_NAME_value(names.get(), 0) : nullptr;
    if (!name || name->type != GEN_DIRNAME ||
        X509_NAME_cmp(name->d.directoryName, X509_get_issuer_name(signer)) != 0 ||
        ASN1_INTEGER_cmp(serial.get(), X509_get0_serialNumber(signer)) != 0)
        return "names another certificate (issuer and serial number)";
    return std::string();
}

// The rules a token's signing follows beyond its signature: one signer, an
// allowed imprint algorithm, ESS signing certificate attributes naming the
// signer, a TSA certificate for time stamping alone. 0, or the refusal (logged).
DWORD tokenRuleFault(CMS_ContentInfo* cms, CMS_SignerInfo* si, TS_TST_INFO* info, X509* signer) {
    // Checks run in this order and the first failure is returned: signer count, imprint algorithm,
    // every ESS signing certificate attribute of both versions, then the TSA certificate's
    // extended key usage.
    const int signers = sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms));
    if (signers != 1) {
        LOG_ERROR("Timestamp verify error (the token has %d signer infos, exactly one is allowed)", signers);
        return TRUST_E_TIME_STAMP;
    }
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
    X509_ALGOR* alg = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    const ASN1_OBJECT* algOid = nullptr;
    if (alg) X509_ALGOR_get0(&algOid, nullptr, nullptr, alg);
    if (!imprintAlgorithmAllowed(algOid)) {
        LOG_ERROR("Timestamp verify error (message imprint algorithm %s is not GOST R 34.11-2012 or SHA-2)",
                  oidText(algOid).c_str());
        return CRYPT_E_UNKNOWN_ALGO;
    }
    static const struct {
        int nid;
        bool v2;
        const char* name;
    } kEss[] = {{NID_id_smime_aa_signingCertificate, false, "signingCertificate"},
                {NID_id_smime_aa_signingCertificateV2, true, "signingCertificateV2"}};
    // Every occurrence of each attribute is checked, so a second copy naming another certificate
    // fails even when the first matches; a token with neither attribute passes this step.
    for (const auto& ess : kEss) {
        for (int i = CMS_signed_get_attr_by_NID(si, ess.nid, -1); i >= 0;
             i = CMS_signed_get_attr_by_NID(si, ess.nid, i)) {
            X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, i);
            const int values = attr ? X509_ATTRIBUTE_count(attr) : 0;
            // An attribute must carry exactly one value, and that value must be a SEQUENCE;
            // anything else counts as malformed without being parsed.
            ASN1_TYPE* value = values == 1 ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
            const std::string fault = !value || value->type != V_ASN1_SEQUENCE || !value->value.sequence
                                          ? std::string("malformed")
                                          : essFault(value->value.sequence, ess.v2, signer);
            // Cleared after each attribute so errors from essFault's decoding do not reach the
            // caller.
            ERR_clear_error();
            if (!fault.empty()) {
                LOG_ERROR("Timestamp verify error (ESS %s attribute does not name the token's signer: %s)",
                          ess.name, fault.c_str());
                return TRUST_E_TIME_STAMP;
            }
        }
    }
    if (const char* fault = tsaUsageFault(signer)) {
        LOG_ERROR("Timestamp verify error (TSA certificate: %s; timeStamping alone, critical, is required)",
                  fault);
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    }
    return 0;
}

// The stamped time must lie within the validity of every certificate of the TSA's chain.
DWORD chainValidityFault(const CERT_CHAIN_CONTEXT& chain, time_t stamped) {
    // Every element of every simple chain is checked. The first certificate whose
    // notBefore-to-notAfter window excludes stamped ends the loop with CERT_E_EXPIRED. Bounds are
    // inclusive, so stamped equal to notAfter passes.
    for (const CERT_SIMPLE_CHAIN& simple : chain.chains) {
        for (size_t i = 0; i < simple.elements.size(); ++i) {
            X509* x = simple.elements[i].pCertContext ? simple.elements[i].pCertContext->x509 : nullptr;
            time_t from = 0, to = 0;
            // A missing certificate or an unconvertible time also fails; the log then shows
            // whatever from and to were reached, starting from 0.
            if (x && asn1TimeToUnix(X509_get0_notBefore(x), from) &&
                asn1TimeToUnix(X509_get0_notAfter(x), to) && from <= stamped && stamped <= to)
                continue;
            LOG_ERROR(
                "Timestamp verify error (time %s lies outside the validity of certificate %d of the TSA's "
                "chain, %s to %s)",
                utcText(stamped).c_str(), static_cast<int>(i), utcText(from).c_str(), utcText(to).c_str());
            return CERT_E_EXPIRED;
        }
    }
    return 0;
}

// When a chain was built, the text comes from the chain exception for the result; otherwise it is
// the generic error text followed by the code as eight hex digits.
std::string chainFailureText(DWORD result, bool built) {
    if (built) return CryptoGetChainException(result).what();
    return composeString("%s (0x%.8x)", ErrorString(result).c_str(), result);
}

}  // namespace

DWORD CryptoV2::pkcs7VerifyTimestamp(const binary_data_t& signature, const binary_data_t& /*data*/,
                                     time_t& time) {
    LOG_INFO("pkcs7VerifyTimestamp");
    // Cleared first so every failure leaves time at 0; it is set only at the end, after all checks
    // pass.
    time = 0;
    DWORD error = 0;
    CmsPtr cms = parseSignedData(signature.data(), signature.size(), error);
    if (!cms) {
        SetLastError(error);
        return error;
    }
    // Only the first signer is examined, and its timestamp is looked up by identifier among that
    // signer's unsigned attributes.
    CMS_SignerInfo* si = signerAt(cms.get(), 0, error);
    if (!si) {
        SetLastError(error);
        return error;
    }
    // A signer with no unsigned attributes at all fails before the identifier lookup.
    if (CMS_unsigned_get_attr_count(si) <= 0) {
        SetLastError(CRYPT_E_ATTRIBUTES_MISSING);
        return CRYPT_E_ATTRIBUTES_MISSING;
    }
    const Asn1ObjectPtr tsOid(OBJ_txt2obj(kTimestampTokenOid, 1));
    const int index = CMS_unsigned_get_attr_by_OBJ(si, tsOid.get(), -1);
    if (index < 0) {
        // A signer without a timestamp has no valid timestamp.
        SetLastError(CRYPT_E_ATTRIBUTES_MISSING);
        return CRYPT_E_ATTRIBUTES_MISSING;
    }
    X509_ATTRIBUTE* attr = CMS_unsigned_get_attr(si, index);
    // Only the attribute's first value is read; its SEQUENCE bytes are the token's complete DER,
    // in the form pkcs7AddTimeStamp stores.
    ASN1_TYPE* first = attr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
    if (!first || first->type != V_ASN1_SEQUENCE || !first->value.sequence) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return CRYPT_E_ASN1_BADTAG;
    }
    const uint8_t* tokenBytes = ASN1_STRING_get0_data(first->value.sequence);
    const binary_data_t token(tokenBytes, tokenBytes + ASN1_STRING_length(first->value.sequence));

    const CERT_CONTEXT* verifiedBy = nullptr;
    time_t stamped = 0;
    DWORD result = verifyTimestamp(token, stamped, verifiedBy);
    // verifyTimestamp hands over the TSA certificate, and wrapping it here frees it on every path.
    // It is dereferenced only while result is 0, and verifyTimestamp returns 0 only with a
    // certificate set.
    const CertContextPtr tsaCert(verifiedBy);
    if (result == 0) {
        // Only this step ties the token to this signature: its imprint must be the hash of the
        // signer's signature value.
        result = checkMessageImprint(token, si);
        if (result)
            LOG_ERROR("Timestamp verify error (message imprint does not match the signature): 0x%.8x",
                      result);
    }
    if (result == 0) {
        const time_t now = chainClockNow();
        // A time up to kTimestampFutureToleranceSec ahead of chainClockNow is tolerated, and
        // anything further ahead is refused; past times are not limited here.
        if (stamped > now && stamped - now > kTimestampFutureToleranceSec) {
            LOG_ERROR("Timestamp verify error (time %lld lies ahead of the clock %lld)",
                      static_cast<long long>(stamped), static_cast<long long>(now));
            result = TRUST_E_TIME_STAMP;
        }
    }
    CertChainPtr chain;
    if (result == 0) {
        std::string crlUrls;
        bool built = false;
        const CERT_CHAIN_CONTEXT* builtChain = nullptr;
        // The chain is built from the TSA certificate for the time-stamping purpose; crlUrls is
        // logged only when built is set, the revocation status is unknown and the list is not
        // empty.
        result = buildCertificateChain(*tsaCert, builtChain, crlUrls, built, ChainPurpose::TimeStamping);
        // The chain is owned from here, whether or not building succeeded.
        chain.reset(builtChain);
        if (result != 0) {
            if (built && (result & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) && !crlUrls.empty())
                LOG_ERROR(
                    "Недоступны URLы скачивания CRL:\n%s\nПроверьте соединение с интернетом или установите "
                    "CRL вручную",
                    crlUrls.c_str());
            LOG_ERROR("Timestamp verify error (getCertificateChain): '%s'",
                      chainFailureText(result, built).c_str());
        } else {
            // Policy verification runs only on a chain whose build returned 0.
            result = verifyCertificateChain(*chain);
            if (result != 0)
                LOG_ERROR("Timestamp verify error (verifyCertificateChain): '%s'",
                          CryptoVerifyChainPolicyException(static_cast<long>(result)).what());
        }
    }
    // The stamped time, not the current time, is checked against each certificate's validity, and
    // only after both chain steps returned 0.
    if (result == 0) result = chainValidityFault(*chain, stamped);
    if (result == 0) time = stamped;
    SetLastError(result);
    return result;
}

DWORD CryptoV2::verifyTimestamp(const binary_data_t& token, time_t& time, const CERT_CONTEXT*& tsaCert) {
    // tsaCert is cleared first; it is set only on success, and the caller then owns it.
    tsaCert = nullptr;
    DWORD error = 0;
    CmsPtr cms = parseSignedData(token.data(), token.size(), error);
    if (!cms) {
        SetLastError(error);
        return error;
    }
    // A CMS message that does not carry a TSTInfo is refused as CRYPT_E_INVALID_MSG_TYPE.
    TstInfoPtr info = tstInfoOf(cms.get());
    if (!info) {
        SetLastError(CRYPT_E_INVALID_MSG_TYPE);
        return CRYPT_E_INVALID_MSG_TYPE;
    }
    CMS_SignerInfo* si = signerAt(cms.get(), 0, error);
    if (!si) {
        SetLastError(error);
        return error;
    }
    CertContextPtr signer(attachSignerCertificate(cms.get(), si));
    if (!signer) {
        LOG_ERROR("Timestamp verify error (certificate not found in the timestamp)");
        SetLastError(ERROR_NOT_FOUND_CODE);
        return ERROR_NOT_FOUND_CODE;
    }
    // content is not null here, because tstInfoOf already returned null for a token without
    // content.
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    const uint8_t* bytes = ASN1_STRING_get0_data(*content);
    const binary_data_t tstInfo(bytes, bytes + ASN1_STRING_length(*content));
    // The signature is checked over the encapsulated TSTInfo bytes before any of its fields are
    // used.
    error = verifySignerOverContent(si, tstInfo);
    if (error) {
        SetLastError(error);
        return error;
    }
    // Rules beyond the signature are checked against the same signer certificate.
    error = tokenRuleFault(cms.get(), si, info.get(), signer->x509);
    if (error) {
        SetLastError(error);
        return error;
    }
    time_t stamped = 0;
    // The token's time is converted to Unix seconds; a time that cannot be converted is reported
    // as a bad encoding.
    if (!asn1TimeToUnix(TS_TST_INFO_get_time(info.get()), stamped)) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return CRYPT_E_ASN1_BADTAG;
    }
    time = stamped;
    // Ownership of the signer certificate passes to the caller only here; every earlier return
    // frees it.
    tsaCert = signer.release();
    return 0;
}

bool CryptoV2::createTimestamp(const std::string& url, const binary_data_t& data, binary_data_t& token) {
    // token is emptied first, so it holds bytes only on success.
    token.clear();
    // The request imprint is a hash of data made with the digest mapped from CALG_GR3411_2012_256.
    const EVP_MD* md = digestForAlg(CALG_GR3411_2012_256);
    if (!md) {
        SetLastError(NTE_BAD_ALGID);
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, md, nullptr) != 1) {
        clearOpensslErrors();
        SetLastError(NTE_BAD_HASH);
        return false;
    }
    const TsReqPtr req(TS_REQ_new());
    const TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    const X509AlgorPtr alg(X509_ALGOR_new());
    // The algorithm takes the identifier over once it is set.
    Asn1ObjectPtr digestOid(OBJ_txt2obj("1.2.643.7.1.1.2.2", 1));
    // X509_ALGOR_set0 takes the identifier only when it succeeds, so ownership is released just
    // then; on failure digestOid still frees it.
    bool ok = req && imprint && alg && digestOid && TS_REQ_set_version(req.get(), 1) &&
              X509_ALGOR_set0(alg.get(), digestOid.get(), V_ASN1_NULL, nullptr);
    if (ok) digestOid.release();
    // TS_REQ_set_cert_req asks the TSA to include its certificate, so the token can carry the
    // signer certificate that verifyTimestamp looks for.
    ok = ok && TS_MSG_IMPRINT_set_algo(imprint.get(), alg.get()) &&
         TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(len)) &&
         TS_REQ_set_msg_imprint(req.get(), imprint.get()) && TS_REQ_set_cert_req(req.get(), 1);
    binary_data_t query;
    ok = ok && encodeDer(i2d_TS_REQ, req.get(), query);
    const std::string body(query.begin(), query.end());
    // Errors from building the request are cleared either way, and any failure is reported only as
    // E_INVALIDARG_CODE.
    clearOpensslErrors();
    if (!ok) {
        SetLastError(E_INVALIDARG_CODE);
        return false;
    }
    std::string answer;
    // A failed request, a response that is not OK and an exception from the request all become
    // ERROR_INTERNET_TIMEOUT_CODE.
    try {
        CurlHttpPostRequest request(url, kTimestampTimeoutSec, true, false);
        request.setPostData(body, "application/timestamp-query");
        request.perform();
        if (!request.isOk()) {
            SetLastError(ERROR_INTERNET_TIMEOUT_CODE);
            return false;
        }
        answer = request.response();
    } catch (const std::exception&) {
        SetLastError(ERROR_INTERNET_TIMEOUT_CODE);
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(answer.data());
    const TsRespPtr resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(answer.size())));
    if (!resp) {
        clearOpensslErrors();
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return false;
    }
    const ASN1_INTEGER* status = TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(resp.get()));
    const long statusValue = ASN1_INTEGER_get(status);
    PKCS7* tokenPkcs7 = TS_RESP_get_token(resp.get());
    binary_data_t tokenDer;
    // Status 0 or 1 (granted, granted with modifications) with a token present is accepted; any
    // other status, or a failed encoding, leaves tokenDer empty.
    if ((statusValue == 0 || statusValue == 1) && tokenPkcs7) encodeDer(i2d_PKCS7, tokenPkcs7, tokenDer);
    clearOpensslErrors();
    if (tokenDer.empty()) {
        SetLastError(CRYPT_E_INVALID_MSG_TYPE);
        return false;
    }
    // The token's own signature must hold before it is handed out.
    time_t stamped = 0;
    const CERT_CONTEXT* tsa = nullptr;
    // The token is verified before it is returned; the TSA certificate it yields is only freed
    // here, not checked against a chain.
    const DWORD verify = verifyTimestamp(tokenDer, stamped, tsa);
    const CertContextPtr tsaHeld(tsa);
    if (verify) {
        SetLastError(verify);
        return false;
    }
    token = std::move(tokenDer);
    return true;
}

void CryptoV2::pkcs7AddTimeStamp(const binary_data_t& signature, const std::string& url,
                                 binary_data_t& result) {
    DWORD error = 0;
    CmsPtr cms = parseSignedData(signature.data(), signature.size(), error);
    if (!cms) {
        SetLastError(error);
        throw CryptoException("Failed to open messsage to decode");
    }
    CMS_SignerInfo* si = signerAt(cms.get(), 0, error);
    // The first signer's signature value is what gets stamped, matching what checkMessageImprint
    // hashes when verifying.
    ASN1_OCTET_STRING* encryptedDigest = si ? CMS_SignerInfo_get0_signature(si) : nullptr;
    if (!encryptedDigest) {
        // When signerAt left no code, because a signer was found without a signature value,
        // CRYPT_E_INVALID_INDEX is reported.
        SetLastError(error ? error : CRYPT_E_INVALID_INDEX);
        throw CryptoException("Failed to add signature block to message");
    }
    const uint8_t* digestBytes = ASN1_STRING_get0_data(encryptedDigest);
    const binary_data_t value(digestBytes, digestBytes + ASN1_STRING_length(encryptedDigest));
    binary_data_t token;
    bool ok = createTimestamp(url, value, token);
    // Read right after createTimestamp, which sets the last error on each of its failure paths.
    error = ok ? 0 : GetLastError();
    if (ok) {
        const Asn1ObjectPtr oid(OBJ_txt2obj(kTimestampTokenOid, 1));
        // The token's DER is added to that signer as a SEQUENCE-typed unsigned attribute, the form
        // pkcs7VerifyTimestamp reads back.
        ok = oid && CMS_unsigned_add1_attr_by_OBJ(si, oid.get(), V_ASN1_SEQUENCE, token.data(),
                                                  static_cast<int>(token.size()));
        if (!ok) error = CRYPT_E_MSG_ERROR;
    }
    // The whole message, now with the extra attribute, is re-encoded into result.
    if (ok && !encodeDer(i2d_CMS_ContentInfo, cms.get(), result)) {
        ok = false;
        error = CRYPT_E_MSG_ERROR;
    }
    clearOpensslErrors();
    if (ok) return;
    if (error) throw CryptoException("TSP Error", error);
}
