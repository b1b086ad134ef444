/*
 * Implements the release calls behind the libcrypto holders and two helpers that read bytes or
 * text through them. Each overload forwards to the free call of its own kind, so a holder type
 * picks its release call through overload resolution alone. The certificate, CRL and
 * distribution-point stacks are freed together with their elements.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/crypto/OpenSslHandles.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qv::crypto {

void OpenSslFree::operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
void OpenSslFree::operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
void OpenSslFree::operator()(BIO* p) const { BIO_free(p); }
void OpenSslFree::operator()(BIGNUM* p) const { BN_free(p); }
void OpenSslFree::operator()(ENGINE* p) const { ENGINE_free(p); }
void OpenSslFree::operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
void OpenSslFree::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void OpenSslFree::operator()(X509* p) const { X509_free(p); }
void OpenSslFree::operator()(X509_CRL* p) const { X509_CRL_free(p); }
void OpenSslFree::operator()(X509_STORE* p) const { X509_STORE_free(p); }
void OpenSslFree::operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
void OpenSslFree::operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
void OpenSslFree::operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
void OpenSslFree::operator()(TS_REQ* p) const { TS_REQ_free(p); }
void OpenSslFree::operator()(TS_RESP* p) const { TS_RESP_free(p); }
void OpenSslFree::operator()(TS_MSG_IMPRINT* p) const { TS_MSG_IMPRINT_free(p); }
void OpenSslFree::operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
void OpenSslFree::operator()(PKEY_USAGE_PERIOD* p) const { PKEY_USAGE_PERIOD_free(p); }
void OpenSslFree::operator()(ISSUING_DIST_POINT* p) const { ISSUING_DIST_POINT_free(p); }
void OpenSslFree::operator()(stack_st_X509* p) const { sk_X509_pop_free(p, X509_free); }
void OpenSslFree::operator()(stack_st_X509_CRL* p) const { sk_X509_CRL_pop_free(p, X509_CRL_free); }
void OpenSslFree::operator()(stack_st_DIST_POINT* p) const { sk_DIST_POINT_pop_free(p, DIST_POINT_free); }
void OpenSslFree::operator()(unsigned char* p) const { OPENSSL_free(p); }

// Frees p and every BIO pushed behind it, unlike the single-BIO overload above, so a filter chain
// is released from its head in one step.
void BioChainFree::operator()(BIO* p) const { BIO_free_all(p); }

BioPtr memoryReader(const binary_data_t& data) {
    // An empty vector may give a null data pointer. This byte gives the memory BIO a valid
    // address, while the zero length keeps the stream empty.
    static const unsigned char empty = 0;
    return BioPtr(BIO_new_mem_buf(data.empty() ? &empty : data.data(), static_cast<int>(data.size())));
}

bool asn1StringToUtf8(const ASN1_STRING* value, std::string& text) {
    unsigned char* raw = nullptr;
    const int length = value ? ASN1_STRING_to_UTF8(&raw, value) : -1;
    // Taken into a holder before the length check, so the buffer is freed on every path, including
    // a failed conversion. A null value yields -1 without calling libcrypto.
    const OpenSslBytesPtr utf8(raw);
    if (length <= 0) return false;
    text.assign(reinterpret_cast<const char*>(utf8.get()), static_cast<size_t>(length));
    return true;
}

}  // namespace qv::crypto
