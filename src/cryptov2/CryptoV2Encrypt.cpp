// CMS enveloped data with GOST 28147-89 for one recipient certificate.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoPrompts.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/CryptoV2Internal.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/keys/CertKey.h"

using namespace qv::crypto;

namespace {

// BIO_get_mem_data gives the buffer and its length; an empty BIO gives an empty vector, and a
// negative length gives false.
bool readAll(BIO* bio, std::vector<unsigned char>& out) {
    char* p = nullptr;
    const long length = BIO_get_mem_data(bio, &p);
    if (length < 0) return false;
    out.assign(p, p + length);
    return true;
}

// The OpenSSL error queue is emptied before throwing, so a later call does not see this failure's
// errors.
[[noreturn]] void encryptFailed(DWORD error) {
    clearOpensslErrors();
    LOG_ERROR("CryptEncryptMessage dwError = 0x%.8x", error);
    throw CryptoException("encrypt error", error);
}

// Closes the caller's store before throwing, so every failure path in decrypt releases the store
// through here.
[[noreturn]] void decryptFailed(DWORD error, HCERTSTORE& store) {
    clearOpensslErrors();
    LOG_ERROR("CryptDecryptMessage dwError = 0x%.8x", error);
    CertCloseStore(store, 0);
    throw CryptoException("decrypt error", error);
}

}  // namespace

void CryptoV2::encrypt(const std::vector<unsigned char>& data, const CERT_CONTEXT& recipient,
                       std::vector<unsigned char>& encrypted) {
    // Only key algorithms for which GetHashOidByKeyOid knows a hash OID are accepted; an empty
    // answer refuses the recipient.
    if (GetHashOidByKeyOid(certPublicKeyAlgorithmOid(recipient)).empty())
        throw CryptoException("encrypt: not supported algorithm", NTE_BAD_ALGID);
    cryptov2_internal::buildVerifiedChain(recipient);

    gostEngineLoaded();
    const EVP_CIPHER* cipher = EVP_get_cipherbyname("gost89");
    if (!cipher) encryptFailed(CRYPT_E_UNKNOWN_ALGO);
    if (!recipient.x509) encryptFailed(E_INVALIDARG_CODE);
    // The recipient's key context is set up before the content is encrypted
    // (the GOST key transport needs it then).
    const unsigned int flags = CMS_BINARY | CMS_PARTIAL;
    const CmsPtr cms(CMS_encrypt(nullptr, nullptr, cipher, flags));
    if (!cms) encryptFailed(NTE_BAD_KEY);
    // CMS_PARTIAL keeps CMS_encrypt from finalizing, which lets the recipient be added here and
    // the content be supplied later to CMS_final.
    if (!CMS_add1_recipient_cert(cms.get(), recipient.x509, flags | CMS_KEY_PARAM))
        encryptFailed(NTE_BAD_KEY);
    const BioPtr in = memoryReader(data);
    if (!in || !CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY)) encryptFailed(NTE_BAD_KEY);
    if (!encodeDer(i2d_CMS_ContentInfo, cms.get(), encrypted)) encryptFailed(CRYPT_E_MSG_ERROR);
    clearOpensslErrors();
}

// The recipient's key is looked up among the certificates of "MY" through
// their key-provider property; a key that needs a PIN asks for it
// (askKeyPin). The PIN unlocks the key for this decryption only.
void CryptoV2::decrypt(const std::vector<unsigned char>& encrypted, std::vector<unsigned char>& data) {
    HCERTSTORE store = CertOpenSystemStoreByName("MY");
    if (!store) throw CryptoException(convertFromUtf8("Ошибка CertOpenSystemStore"));
    gostEngineLoaded();

    const BioPtr in = memoryReader(encrypted);
    const CmsPtr cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
    if (!cms) decryptFailed(CRYPT_E_ASN1_BADTAG, store);
    // Only enveloped data is accepted; signed or other CMS types fail before any key is touched.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped)
        decryptFailed(CRYPT_E_INVALID_MSG_TYPE, store);

    // Stays CRYPT_E_NO_DECRYPT_CERT when no certificate of MY matches any key-transport recipient;
    // otherwise it holds the code of the last key or decryption failure.
    DWORD error = CRYPT_E_NO_DECRYPT_CERT;
    bool keySet = false;
    bool gaveUp = false;
    const CertContextList certificates = certStoreSnapshot(store);
    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms.get());
    for (int i = 0; !keySet && !gaveUp && i < sk_CMS_RecipientInfo_num(infos); ++i) {
        CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, i);
        if (CMS_RecipientInfo_type(info) != CMS_RECIPINFO_TRANS) continue;
        for (const CertContextPtr& cert : certificates) {
            // ktri_cert_cmp returns 0 when the recipient info names this certificate, so several
            // copies of one certificate may each be tried.
            if (!cert->x509 || CMS_RecipientInfo_ktri_cert_cmp(info, cert->x509) != 0) continue;
            EVP_PKEY* rawKey = nullptr;
            // Any other key failure moves on to the next matching certificate and keeps its code.
            if (DWORD rc = keys::certificatePrivateKeyAsking(*cert, askKeyPin, rawKey)) {
                error = rc;
                // The user gave up at the PIN prompt: no other copy is tried.
                gaveUp = rc == ERROR_CANCELLED_CODE || rc == SCARD_W_WRONG_CHV;
                if (gaveUp) break;
                continue;
            }
            EvpPkeyPtr key(rawKey);
            // The recipient info takes the key over; setting null frees it.
            if (CMS_RecipientInfo_set0_pkey(info, key.get())) {
                key.release();
                const bool decrypted = CMS_RecipientInfo_decrypt(cms.get(), info) > 0;
                // Detached right after the attempt, so the recipient info holds no key past it.
                CMS_RecipientInfo_set0_pkey(info, nullptr);
                if (decrypted) {
                    keySet = true;
                    break;
                }
            }
            // Reached when the key could not be attached or did not decrypt; the next matching
            // certificate is tried.
            error = NTE_BAD_KEY;
        }
    }
    if (!keySet) decryptFailed(error, store);

    const BioPtr out(BIO_new(BIO_s_mem()));
    // With no key or certificate passed, CMS_decrypt uses the content key that
    // CMS_RecipientInfo_decrypt already recovered.
    if (!out || !CMS_decrypt(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY))
        decryptFailed(NTE_BAD_DATA, store);
    if (!readAll(out.get(), data)) decryptFailed(NTE_BAD_DATA, store);
    clearOpensslErrors();
    // The store is closed here on success; every failure closes it in decryptFailed.
    CertCloseStore(store, 0);
}
