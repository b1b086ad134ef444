// CMS signing with a GOST R 34.10-2012 certificate of the current user.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

#include "Utils/StringUtils.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/CryptoV2Internal.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/keys/CertKey.h"

using namespace qv::crypto;

namespace {

// OIDs of the signed attributes that pkcs7Sign adds: signing time, document name and document
// description.
const char* const OID_SIGNING_TIME = "1.2.840.113549.1.9.5";
const char* const OID_DOCUMENT_NAME = "1.3.6.1.4.1.311.88.2.1";
const char* const OID_DOCUMENT_DESCRIPTION = "1.3.6.1.4.1.311.88.2.2";

// UTF-16LE bytes of the text with its terminating zero character.
binary_data_t utf16WithTerminator(const std::wstring& text) {
    binary_data_t out;
    auto put = [&out](uint32_t unit) {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>((unit >> 8) & 0xFF));
    };
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        // A character above 0xFFFF becomes a surrogate pair. For U+1F600, c becomes 0xF600, giving
        // 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            // Values above 0x10FFFF are written as U+FFFD; everything else is written as one
            // 16-bit unit.
            put(c > 0x10FFFF ? 0xFFFD : c);
        }
    }
    // The terminator is always written, so empty text gives the two bytes 00 00.
    put(0);
    return out;
}

// Fails with `code` as the thread's last error and throws the step's text.
[[noreturn]] void fail(const char* text, DWORD code) {
    // OpenSSL's queued errors are dropped so they cannot mix with the code that is set next.
    clearOpensslErrors();
    SetLastError(code);
    throw CryptoException(text);
}

}  // namespace

// Maps a key algorithm OID to its hash OID. Any other key OID gives an empty string, which
// pkcs7Sign rejects with NTE_BAD_ALGID.
std::string CryptoV2::GetHashOidByKeyOid(const std::string& keyOid) {
    if (keyOid == "1.2.643.7.1.1.1.1") return "1.2.643.7.1.1.2.2";
    if (keyOid == "1.2.643.7.1.1.1.2") return "1.2.643.7.1.1.2.3";
    return std::string();
}

namespace cryptov2_internal {

CertChainPtr buildVerifiedChain(const CERT_CONTEXT& cert) {
    const CERT_CHAIN_CONTEXT* built = nullptr;
    std::string crlUrls;
    const DWORD status = CryptoV2::getCertificateChain(cert, built, crlUrls);
    CertChainPtr chain(built);
    if (status != 0) {
        // A revocation status that cannot be established while CRL URLs are known is reported as
        // the CRL text with code 0. Every other nonzero status throws CryptoGetChainException
        // carrying that status.
        if ((status & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) && !crlUrls.empty())
            throw CryptoException(
                composeString(convertFromUtf8("Недоступны URLы скачивания CRL:\n%s\nПроверьте "
                                              "соединение с интернетом или установите CRL вручную")
                                  .c_str(),
                              crlUrls.c_str()),
                0);
        throw CryptoGetChainException(status);
    }
    // The policy check runs only on a chain that was built with status 0.
    const DWORD policy = CryptoV2::verifyCertificateChain(*chain);
    if (policy != 0) throw CryptoVerifyChainPolicyException(static_cast<long>(policy));
    return chain;
}

}  // namespace cryptov2_internal

void CryptoV2::pkcs7Sign(const CERT_CONTEXT& cert, const std::vector<unsigned char>& data, int detached,
                         const std::wstring& documentName, const std::wstring& documentDescription,
                         std::vector<unsigned char>& signature) {
    // An unsupported key carries its own code rather than whatever error came before.
    const std::string hashOid = GetHashOidByKeyOid(certPublicKeyAlgorithmOid(cert));
    if (hashOid.empty()) throw CryptoException("pkcs7Sign not supported algorithm", NTE_BAD_ALGID);
    // The first hash OID selects the 256-bit GOST digest; the only other accepted OID selects the
    // 512-bit one.
    const EVP_MD* md =
        digestForAlg(hashOid == "1.2.643.7.1.1.2.2" ? CALG_GR3411_2012_256 : CALG_GR3411_2012_512);
    if (!md) throw CryptoException("pkcs7Sign not supported algorithm", NTE_BAD_ALGID);

    // The chain is verified before any attribute is encoded or the key is opened, so an untrusted
    // certificate fails without touching the key.
    const CertChainPtr chain = cryptov2_internal::buildVerifiedChain(cert);

    // Signing time.
    const Asn1StringPtr signingTime(ASN1_TIME_set(nullptr, chainClockNow()));
    if (!signingTime) fail("pkcs7Sign CryptEncodeObject fileTime 1", CRYPT_E_ASN1_EOD);
    const binary_data_t nameBytes = utf16WithTerminator(documentName);
    const binary_data_t descriptionBytes = utf16WithTerminator(documentDescription);
    const Asn1ObjectPtr nameOid(OBJ_txt2obj(OID_DOCUMENT_NAME, 1));
    if (!nameOid) fail("pkcs7Sign CryptEncodeObject docname 1", CRYPT_E_ASN1_EOD);
    const Asn1ObjectPtr descriptionOid(OBJ_txt2obj(OID_DOCUMENT_DESCRIPTION, 1));
    if (!descriptionOid) fail("pkcs7Sign CryptEncodeObject docdesc 1", CRYPT_E_ASN1_EOD);
    const Asn1ObjectPtr timeOid(OBJ_txt2obj(OID_SIGNING_TIME, 1));
    if (!timeOid) fail("pkcs7Sign CryptEncodeObject fileTime 1", CRYPT_E_ASN1_EOD);

    // The key: the handle cached on the context, else one opened silently.
    EVP_PKEY* rawKey = nullptr;
    // A nonzero code from certificatePrivateKey becomes the last error of the thrown failure.
    if (DWORD rc = keys::certificatePrivateKey(cert, rawKey)) fail("pkcs7Sign CryptSignMessage 1", rc);
    const EvpPkeyPtr key(rawKey);

    // CMS_PARTIAL defers signing until CMS_final, so the signer and its attributes can be added
    // first. With detached set, the content is left out of the message.
    const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | (detached ? CMS_DETACHED : 0);
    const CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms) fail("pkcs7Sign CryptSignMessage 1", NTE_BAD_SIGNATURE);
    // Each certificate of the verified chain is added to the message. A failed addition only
    // clears OpenSSL's errors, and signing goes on.
    for (const CERT_CONTEXT* element : GetCertChain(*chain)) {
        if (element && element->x509 && !CMS_add1_cert(cms.get(), element->x509)) clearOpensslErrors();
    }
    // CMS_NOCERTS stops CMS_add1_signer from adding the signer's certificate itself. The message's
    // certificates are exactly those added by the chain loop above.
    CMS_SignerInfo* signer = CMS_add1_signer(cms.get(), cert.x509, key.get(), md, flags | CMS_NOCERTS);
    if (!signer) fail("pkcs7Sign CryptSignMessage 1", NTE_BAD_KEY);
    if (!CMS_signed_add1_attr_by_OBJ(signer, timeOid.get(), signingTime->type, signingTime.get(), -1))
        fail("pkcs7Sign CryptEncodeObject fileTime 2", CRYPT_E_ASN1_EOD);
    // The document name and description are stored as octet strings holding their UTF-16LE bytes,
    // terminator included.
    if (!CMS_signed_add1_attr_by_OBJ(signer, nameOid.get(), V_ASN1_OCTET_STRING, nameBytes.data(),
                                     static_cast<int>(nameBytes.size())))
        fail("pkcs7Sign CryptEncodeObject docname 2", CRYPT_E_ASN1_EOD);
    if (!CMS_signed_add1_attr_by_OBJ(signer, descriptionOid.get(), V_ASN1_OCTET_STRING,
                                     descriptionBytes.data(), static_cast<int>(descriptionBytes.size())))
        fail("pkcs7Sign CryptEncodeObject docdesc 2", CRYPT_E_ASN1_EOD);

    const BioPtr in = memoryReader(data);
    // CMS_final reads all of the data from the memory reader and computes the signature over it.
    if (!in || !CMS_final(cms.get(), in.get(), nullptr, flags))
        fail("pkcs7Sign CryptSignMessage 1", NTE_BAD_SIGNATURE);

    if (!encodeDer(i2d_CMS_ContentInfo, cms.get(), signature))
        fail("pkcs7Sign CryptSignMessage 2", CRYPT_E_MSG_ERROR);
    // Clears errors left behind by steps that succeeded, such as ignored certificate additions.
    clearOpensslErrors();
}
