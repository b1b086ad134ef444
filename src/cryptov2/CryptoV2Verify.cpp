/*
 * Verifies CMS signatures, attached and detached, and bare signatures. The detached overloads pass
 * the data as blocks of one buffer to verifyDetachedOverBlocks, optionally filling a
 * ContentDigest. The attached form takes the encapsulated content out of the message, finds the
 * first signer's certificate and checks the signature over that content. verifyRawSignature checks
 * a signature over raw data with a certificate's public key and throws on failure. Most failures
 * also set the last error to the code returned or thrown.
 */
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Utils/StringUtils.h"
#include "cryptov2/CmsSupport.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/Providers.h"

using namespace qv::crypto;

namespace {

// Records code as the last error and returns it, so each failure path in pkcs7VerifyAttached is a
// single return.
DWORD fail(DWORD code) {
    SetLastError(code);
    return code;
}

}  // namespace

DWORD CryptoV2::pkcs7VerifyDetached(const binary_data_t& signature, const binary_data_t& data,
                                    const CERT_CONTEXT** signerCert) {
    // Forwards to the four-argument form with no digest output.
    return pkcs7VerifyDetached(signature, data, signerCert, nullptr);
}

DWORD CryptoV2::pkcs7VerifyDetached(const binary_data_t& signature, const binary_data_t& data,
                                    const CERT_CONTEXT** signerCert, ContentDigest* digest) {
    // The data is handed over as blocks of one buffer, sharing the block-based verification path.
    return verifyDetachedOverBlocks(signature, bufferBlocks(data), signerCert, digest, false);
}

DWORD CryptoV2::pkcs7VerifyAttached(const binary_data_t& message, const CERT_CONTEXT*& signerCert,
                                    binary_data_t& content) {
    DWORD error = 0;
    CmsPtr cms = parseSignedData(message.data(), message.size(), error);
    if (!cms) return fail(error);
    ASN1_OCTET_STRING** inner = CMS_get0_content(cms.get());
    // A message without encapsulated content cannot be verified here and fails with
    // CRYPT_E_UNEXPECTED_MSG_TYPE.
    if (!inner || !*inner) return fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
    CMS_SignerInfo* si = signerAt(cms.get(), 0, error);
    if (!si) return fail(error);
    const uint8_t* bytes = ASN1_STRING_get0_data(*inner);
    // content is filled before the signature is checked, so after a failed check it still holds
    // the message's unverified bytes.
    content.assign(bytes, bytes + ASN1_STRING_length(*inner));
    CertContextPtr signer(attachSignerCertificate(cms.get(), si));
    if (!signer) return fail(CRYPT_E_NOT_FOUND);
    error = verifySignerOverContent(si, content);
    if (error) return fail(error);
    // The caller owns signerCert only after a successful check.
    signerCert = signer.release();
    return 0;
}

void CryptoV2::verifyRawSignature(const binary_data_t& data, const binary_data_t& signature,
                                  const CERT_CONTEXT& cert) {
    const ProviderContext prov = acquireGost256Context();
    // A provider context must be obtainable before any key work; failing that throws without
    // setting the last error.
    if (!prov) throw CryptoException(convertFromUtf8("Ошибка CryptAcquireContext"));
    // A failing step clears libcrypto's queue and leaves its code as the last error.
    auto failWith = [](const char* text, DWORD code) {
        clearOpensslErrors();
        SetLastError(code);
        return CryptoException(text, code);
    };
    // The key comes from the certificate alone; a context without an X509 fails as NTE_BAD_KEY.
    EVP_PKEY* key = cert.x509 ? X509_get0_pubkey(cert.x509) : nullptr;
    if (!key) throw failWith("CryptImportPublicKeyInfoEx error", NTE_BAD_KEY);
    // The digest is always the one mapped from CALG_GR3411_2012_256; a null md skips creating the
    // context, so that case fails as NTE_BAD_ALGID.
    const EVP_MD* md = digestForAlg(CALG_GR3411_2012_256);
    const EvpMdCtxPtr ctx(md ? EVP_MD_CTX_new() : nullptr);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1)
        throw failWith("CryptCreateHash error", NTE_BAD_ALGID);
    if (EVP_DigestVerifyUpdate(ctx.get(), data.data(), data.size()) != 1)
        throw failWith("CryptHashData error", NTE_BAD_HASH);
    // Any mismatch or malformed signature ends as NTE_BAD_SIGNATURE.
    if (EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) != 1)
        throw failWith(convertFromUtf8("Ошибка проверки подписи").c_str(), NTE_BAD_SIGNATURE);
    clearOpensslErrors();
}
