/*
 * Parses and verifies detached CMS signed data over content that is handed in as blocks.
 * parseSignedData turns DER into a CMS structure and maps failures to CRYPT_E codes; signerAt
 * picks a signer; attachSignerCertificate finds that signer's certificate among the message's and
 * gives it a memory store holding all of them. verifySignerOverBlocks streams the content through
 * one running digest, then checks either the messageDigest attribute and the signature over the
 * signed attributes, or the signature over the content itself. verifyDetachedOverBlocks chains
 * these steps for the first signer, sets the last error on failure and hands back the signer
 * certificate and the digest.
 */
#include "cryptov2/CmsSupport.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>

#include "Utils/Log.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"

namespace qv::crypto {

namespace {

// The hashData identifier of a digest; 0 when hashData does not offer it.
unsigned int algIdOf(const EVP_MD* md) {
    // Matches by EVP type against the digests of CALG_GR3411_2012_256 and CALG_GR3411_2012_512;
    // any other digest gives 0.
    for (const ALG_ID alg : {CALG_GR3411_2012_256, CALG_GR3411_2012_512}) {
        const EVP_MD* known = digestForAlg(alg);
        if (known && EVP_MD_type(known) == EVP_MD_type(md)) return alg;
    }
    return 0;
}

}  // namespace

CmsPtr parseSignedData(const uint8_t* der, size_t size, DWORD& error) {
    gostEngineLoaded();
    error = 0;
    // Null or empty input counts as data that ended early.
    if (!der || size == 0) {
        error = CRYPT_E_ASN1_EOD;
        return nullptr;
    }
    const unsigned char* p = der;
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(size)));
    if (!cms) {
        // Data that ends early is told from data that is wrong anywhere in the queue.
        error = CRYPT_E_ASN1_BADTAG;
        // Drains the whole error queue: any truncation reason found anywhere turns BADTAG into
        // EOD, and the queue is left empty.
        for (unsigned long e = ERR_get_error(); e; e = ERR_get_error()) {
            const int reason = ERR_GET_REASON(e);
            if (reason == ASN1_R_TOO_LONG || reason == ASN1_R_HEADER_TOO_LONG ||
                reason == ASN1_R_NOT_ENOUGH_DATA)
                error = CRYPT_E_ASN1_EOD;
        }
        return nullptr;
    }
    // Well-formed CMS of any content type other than signed data is refused.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        error = CRYPT_E_INVALID_MSG_TYPE;
        return nullptr;
    }
    return cms;
}

CMS_SignerInfo* signerAt(CMS_ContentInfo* cms, int index, DWORD& error) {
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    // A missing signer list or an index out of range, negative included, gives
    // CRYPT_E_INVALID_INDEX; error is left untouched on success.
    if (!infos || index < 0 || index >= sk_CMS_SignerInfo_num(infos)) {
        error = CRYPT_E_INVALID_INDEX;
        return nullptr;
    }
    return sk_CMS_SignerInfo_value(infos, index);
}

const CERT_CONTEXT* attachSignerCertificate(CMS_ContentInfo* cms, CMS_SignerInfo* si) {
    const X509StackPtr certs(CMS_get1_certs(cms));
    if (!certs) {
        ERR_clear_error();
        return nullptr;
    }
    // Messages carrying more than kMaxMessageCertificates certificates are refused before any
    // matching, which bounds the work done per message.
    if (sk_X509_num(certs.get()) > kMaxMessageCertificates) {
        LOG_ERROR("Signed message refused: it carries %d certificates, more than the %d accepted",
                  sk_X509_num(certs.get()), kMaxMessageCertificates);
        ERR_clear_error();
        return nullptr;
    }
    X509* signer = nullptr;
    // The first certificate that matches the signer's identifier is used.
    for (int i = 0; i < sk_X509_num(certs.get()) && !signer; ++i)
        if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs.get(), i)) == 0)
            signer = sk_X509_value(certs.get(), i);
    const CERT_CONTEXT* result = nullptr;
    if (signer) {
        // Attaching the certificate to the signer info lets CMS_SignerInfo_verify check the
        // signature with its key later on.
        CMS_SignerInfo_set1_signer_cert(si, signer);
        // Every certificate of the message goes into a new memory store that becomes the result's
        // hCertStore, so later lookups can find the intermediates; CERT_STORE_ADD_USE_EXISTING
        // keeps duplicates out. No store is made when no signer matched.
        HCERTSTORE store = CertOpenMemoryStore();
        for (int i = 0; i < sk_X509_num(certs.get()); ++i) {
            if (const CertContextPtr c{certContextFromX509(sk_X509_value(certs.get(), i))})
                CertAddCertificateContextToStore(store, c.get(), CERT_STORE_ADD_USE_EXISTING, nullptr);
        }
        result = certContextFromX509(signer);
        if (result) const_cast<CERT_CONTEXT*>(result)->hCertStore = store;
    }
    ERR_clear_error();
    return result;
}

// Tries the PROV_GOST_2012_256 provider first, then PROV_VIPNET_256; the result is empty when
// neither can be acquired.
ProviderContext acquireGost256Context() {
    ProviderContext prov(acquireVerifyContext(PROV_GOST_2012_256));
    if (prov) return prov;
    return ProviderContext(acquireVerifyContext(PROV_VIPNET_256));
}

bool digestOf(const binary_data_t& data, const EVP_MD* md, binary_data_t& digest) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A one-shot digest: false, with digest left unchanged, when md is null or digesting fails.
    if (!md || EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return false;
    digest.assign(out, out + len);
    return true;
}

ContentBlocks bufferBlocks(const binary_data_t& content) {
    // The callable captures content by reference, so the buffer must outlive it; an empty buffer
    // is still passed as a non-null pointer with size 0.
    return [&content](const std::function<bool(const unsigned char*, size_t)>& sink) {
        static const unsigned char kNothing = 0;
        return sink(content.empty() ? &kNothing : content.data(), content.size());
    };
}

DWORD verifySignerOverContent(CMS_SignerInfo* si, const binary_data_t& content,
                              CryptoV2::ContentDigest* digestOut) {
    // Convenience over a buffer: no digest is handed out when the signature is refused.
    return verifySignerOverBlocks(si, bufferBlocks(content), digestOut, false);
}

DWORD verifySignerOverBlocks(CMS_SignerInfo* si, const ContentBlocks& content,
                             CryptoV2::ContentDigest* digestOut, bool evenIfRefused) {
    // The digest algorithm comes from the signer info; an OID for which OpenSSL has no digest
    // gives CRYPT_E_UNKNOWN_ALGO.
    X509_ALGOR* digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, nullptr);
    const ASN1_OBJECT* digestOid = nullptr;
    if (digestAlg) X509_ALGOR_get0(&digestOid, nullptr, nullptr, digestAlg);
    const EVP_MD* md = digestOid ? EVP_get_digestbyobj(digestOid) : nullptr;
    if (!md) {
        ERR_clear_error();
        return CRYPT_E_UNKNOWN_ALGO;
    }
    // A count of -1 means there are no signed attributes. When they exist, messageDigest must be
    // present as an octet string, and lastpos -3 makes OpenSSL accept it only if it occurs exactly
    // once.
    const bool withAttributes = CMS_signed_get_attr_count(si) >= 0;
    const ASN1_OCTET_STRING* expected =
        withAttributes ? static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
                             si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING))
                       : nullptr;
    if (withAttributes && !expected) {
        ERR_clear_error();
        return CRYPT_E_ATTRIBUTES_MISSING;
    }
    // One running digest over the content, as the signature check takes it.
    const BioChainPtr mdBio(BIO_new(BIO_f_md()));
    BioPtr sink(BIO_new(BIO_s_null()));
    // The md BIO hashes what passes through it and forwards it to a null BIO that discards it;
    // after the push the chain owns the null BIO, hence the release.
    if (!mdBio || !sink || !BIO_set_md(mdBio.get(), md)) {
        ERR_clear_error();
        return NTE_BAD_HASH;
    }
    BIO_push(mdBio.get(), sink.release());
    bool digestFailed = false;
    const bool readWhole = content([&](const unsigned char* bytes, size_t size) {
        while (size > 0) {
            // BIO_write takes an int length, so blocks are written in pieces of at most 1 GiB: a 3
            // GiB block goes out as three 1 GiB writes.
            const int n = static_cast<int>(std::min<size_t>(size, 1 << 30));
            if (BIO_write(mdBio.get(), bytes, n) != n) {
                digestFailed = true;
                return false;
            }
            bytes += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    });
    // A failed write into the digest is a hash failure; any other false from the content source
    // means that the content could not be read.
    if (!readWhole) {
        ERR_clear_error();
        return digestFailed ? NTE_BAD_HASH : ERROR_READ_FAULT_CODE;
    }
    // The digest of the bytes read; reading it ends the running digest.
    auto finalDigest = [&mdBio]() {
        unsigned char out[EVP_MAX_MD_SIZE];
        // BIO_gets on an md BIO gives the finished digest; the result is empty when it fails.
        const int len = BIO_gets(mdBio.get(), reinterpret_cast<char*>(out), sizeof(out));
        return len > 0 ? binary_data_t(out, out + len) : binary_data_t();
    };
    DWORD result = 0;
    binary_data_t digest;
    // With signed attributes, the content digest must equal messageDigest byte for byte before the
    // signature over the attributes is checked; a length mismatch also counts as a hash mismatch.
    if (withAttributes) {
        digest = finalDigest();
        if (digest.empty()) {
            result = NTE_BAD_HASH;
        } else if (static_cast<size_t>(ASN1_STRING_length(expected)) != digest.size() ||
                   std::memcmp(ASN1_STRING_get0_data(expected), digest.data(), digest.size()) != 0) {
            result = CRYPT_E_HASH_VALUE;
        } else if (CMS_SignerInfo_verify(si) <= 0) {
            result = NTE_BAD_SIGNATURE;
        }
    } else {
        // The check works on a copy of the running digest; this one is untouched.
        if (CMS_SignerInfo_verify_content(si, mdBio.get()) <= 0) result = NTE_BAD_SIGNATURE;
        // The digest is read only after the check, because finishing it is what ends the running
        // digest.
        digest = finalDigest();
    }
    // The digest is handed out on success, or on refusal as well when evenIfRefused is set. For a
    // digest that algIdOf does not know, algId becomes 0 and value keeps what it held.
    if ((result == 0 || evenIfRefused) && digestOut && !digest.empty()) {
        digestOut->algId = algIdOf(md);
        if (digestOut->algId) digestOut->value = std::move(digest);
    }
    ERR_clear_error();
    return result;
}

DWORD verifyDetachedOverBlocks(const binary_data_t& signature, const ContentBlocks& content,
                               const CERT_CONTEXT** signerCert, CryptoV2::ContentDigest* digest,
                               bool evenIfRefused) {
    // The outputs are reset first, so that a failure leaves no stale signer or digest behind.
    if (signerCert) *signerCert = nullptr;
    if (digest) *digest = CryptoV2::ContentDigest();
    // Every failure is also set as the last error, with the same code that is returned.
    auto fail = [](DWORD code) {
        SetLastError(code);
        return code;
    };
    DWORD error = 0;
    CmsPtr cms = parseSignedData(signature.data(), signature.size(), error);
    if (!cms) return fail(error);
    // Only the first signer is checked.
    CMS_SignerInfo* si = signerAt(cms.get(), 0, error);
    if (!si) return fail(error);
    CertContextPtr signer(attachSignerCertificate(cms.get(), si));
    // When no certificate in the message matches the signer, the result is CRYPT_E_NOT_FOUND.
    if (!signer) return fail(CRYPT_E_NOT_FOUND);
    error = verifySignerOverBlocks(si, content, digest, evenIfRefused);
    if (error) return fail(error);
    // The caller takes the signer context only on success; on every failure the smart pointer
    // releases it.
    if (signerCert) *signerCert = signer.release();
    return 0;
}

}  // namespace qv::crypto
