#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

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
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"

using namespace qv::crypto;

namespace {

const char* const kTimestampTokenOid = "1.2.840.113549.1.9.16.2.14";
constexpr unsigned kTimestampTimeoutSec = 10;

// Decodes the TSTInfo carried by a token; null when it carries none.
TstInfoPtr tstInfoOf(CMS_ContentInfo* cms) {
    if (OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_id_smime_ct_TSTInfo) return nullptr;
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    if (!content || !*content) return nullptr;
    const unsigned char* p = ASN1_STRING_get0_data(*content);
    TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &p, ASN1_STRING_length(*content)));
    ERR_clear_error();
    return info;
}

bool genTimeToUnix(const ASN1_GENERALIZEDTIME* t, time_t& out) {
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    out = timegm(&tm);
    return true;
}

// The imprint of the token must be the hash of the signature value it stamps.
DWORD checkMessageImprint(const binary_data_t& token, CMS_SignerInfo* si) {
    DWORD error = 0;
    CmsPtr cms = parseSignedData(token.data(), token.size(), error);
    if (!cms) return error;
    TstInfoPtr info = tstInfoOf(cms.get());
    if (!info) return CRYPT_E_ASN1_BADTAG;
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    X509_ALGOR* alg = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    ASN1_OCTET_STRING* value = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
    const ASN1_OBJECT* oid = nullptr;
    if (alg) X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    const EVP_MD* md = oid ? EVP_get_digestbyobj(oid) : nullptr;
    ERR_clear_error();
    if (!md || !value) return CRYPT_E_UNKNOWN_ALGO;
    ASN1_OCTET_STRING* signatureValue = CMS_SignerInfo_get0_signature(si);
    if (!signatureValue) return CRYPT_E_HASH_VALUE;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(ASN1_STRING_get0_data(signatureValue),
                   static_cast<size_t>(ASN1_STRING_length(signatureValue)), digest, &len, md, nullptr) != 1) {
        ERR_clear_error();
        return NTE_BAD_HASH;
    }
    if (static_cast<int>(len) != ASN1_STRING_length(value) ||
        std::memcmp(digest, ASN1_STRING_get0_data(value), len) != 0)
        return CRYPT_E_HASH_VALUE;
    return 0;
}

std::string chainFailureText(DWORD result, bool built) {
    if (built) return CryptoGetChainException(result).what();
    return composeString("%s (0x%.8x)", ErrorString(result).c_str(), result);
}

}  // namespace

DWORD CryptoV2::pkcs7VerifyTimestamp(const binary_data_t& signature, const binary_data_t& /*data*/,
                                     time_t& time) {
    LOG_INFO("pkcs7VerifyTimestamp");
    time = 0;
    DWORD error = 0;
    CmsPtr cms = parseSignedData(signature.data(), signature.size(), error);
    if (!cms) {
        SetLastError(error);
        return error;
    }
    CMS_SignerInfo* si = signerAt(cms.get(), 0, error);
    if (!si) {
        SetLastError(error);
        return error;
    }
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
    const CertContextPtr tsaCert(verifiedBy);
    if (result == 0) {
        result = checkMessageImprint(token, si);
        if (result)
            LOG_ERROR("Timestamp verify error (message imprint does not match the signature): 0x%.8x",
                      result);
    }
    if (result == 0) {
        const time_t now = chainClockNow();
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
        result = buildCertificateChain(*tsaCert, builtChain, crlUrls, built, ChainPurpose::TimeStamping);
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
            result = verifyCertificateChain(*chain);
            if (result != 0)
                LOG_ERROR("Timestamp verify error (verifyCertificateChain): '%s'",
                          CryptoVerifyChainPolicyException(static_cast<long>(result)).what());
        }
    }
    if (result == 0) time = stamped;
    SetLastError(result);
    return result;
}

DWORD CryptoV2::verifyTimestamp(const binary_data_t& token, time_t& time, const CERT_CONTEXT*& tsaCert) {
    tsaCert = nullptr;
    DWORD error = 0;
    CmsPtr cms = parseSignedData(token.data(), token.size(), error);
    if (!cms) {
        SetLastError(error);
        return error;
    }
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
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    const uint8_t* bytes = ASN1_STRING_get0_data(*content);
    const binary_data_t tstInfo(bytes, bytes + ASN1_STRING_length(*content));
    error = verifySignerOverContent(si, tstInfo);
    if (error) {
        SetLastError(error);
        return error;
    }
    time_t stamped = 0;
    if (!genTimeToUnix(TS_TST_INFO_get_time(info.get()), stamped)) {
        SetLastError(CRYPT_E_ASN1_BADTAG);
        return CRYPT_E_ASN1_BADTAG;
    }
    time = stamped;
    tsaCert = signer.release();
    return 0;
}

bool CryptoV2::createTimestamp(const std::string& url, const binary_data_t& data, binary_data_t& token) {
    token.clear();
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
    bool ok = req && imprint && alg && digestOid && TS_REQ_set_version(req.get(), 1) &&
              X509_ALGOR_set0(alg.get(), digestOid.get(), V_ASN1_NULL, nullptr);
    if (ok) digestOid.release();
    ok = ok && TS_MSG_IMPRINT_set_algo(imprint.get(), alg.get()) &&
         TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(len)) &&
         TS_REQ_set_msg_imprint(req.get(), imprint.get()) && TS_REQ_set_cert_req(req.get(), 1);
    binary_data_t query;
    ok = ok && encodeDer(i2d_TS_REQ, req.get(), query);
    const std::string body(query.begin(), query.end());
    clearOpensslErrors();
    if (!ok) {
        SetLastError(E_INVALIDARG_CODE);
        return false;
    }
    std::string answer;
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
    if ((statusValue == 0 || statusValue == 1) && tokenPkcs7) encodeDer(i2d_PKCS7, tokenPkcs7, tokenDer);
    clearOpensslErrors();
    if (tokenDer.empty()) {
        SetLastError(CRYPT_E_INVALID_MSG_TYPE);
        return false;
    }
    // The token's own signature must hold before it is handed out.
    time_t stamped = 0;
    const CERT_CONTEXT* tsa = nullptr;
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
    ASN1_OCTET_STRING* encryptedDigest = si ? CMS_SignerInfo_get0_signature(si) : nullptr;
    if (!encryptedDigest) {
        SetLastError(error ? error : CRYPT_E_INVALID_INDEX);
        throw CryptoException("Failed to add signature block to message");
    }
    const uint8_t* digestBytes = ASN1_STRING_get0_data(encryptedDigest);
    const binary_data_t value(digestBytes, digestBytes + ASN1_STRING_length(encryptedDigest));
    binary_data_t token;
    bool ok = createTimestamp(url, value, token);
    error = ok ? 0 : GetLastError();
    if (ok) {
        const Asn1ObjectPtr oid(OBJ_txt2obj(kTimestampTokenOid, 1));
        ok = oid && CMS_unsigned_add1_attr_by_OBJ(si, oid.get(), V_ASN1_SEQUENCE, token.data(),
                                                  static_cast<int>(token.size()));
        if (!ok) error = CRYPT_E_MSG_ERROR;
    }
    if (ok && !encodeDer(i2d_CMS_ContentInfo, cms.get(), result)) {
        ok = false;
        error = CRYPT_E_MSG_ERROR;
    }
    clearOpensslErrors();
    if (ok) return;
    if (error) throw CryptoException("TSP Error", error);
}
