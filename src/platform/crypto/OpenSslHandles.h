#pragma once
// Who calls libcrypto for what: this folder owns libcrypto. It loads the GOST
// engine, looks digests up by algorithm identifier and implements the
// certificate contexts, stores, chains (with CRLs) and key containers; every
// libcrypto handle anywhere is held in one of the holders below, never freed
// by hand. cryptov2 builds and reads the messages themselves (CMS signed and
// enveloped data, timestamp requests and tokens) with libcrypto calls, taking
// engine and digests from here and keeping its handles in these holders.
// Code above cryptov2 only reads certificates (CERT_CONTEXT::x509, e.g. to
// show them) and holds whatever libcrypto object it makes in these holders.
#include <memory>
#include <string>

#include "platform/BinaryData.h"

typedef struct asn1_string_st ASN1_STRING;
typedef struct asn1_object_st ASN1_OBJECT;
typedef struct bio_st BIO;
typedef struct bignum_st BIGNUM;
typedef struct engine_st ENGINE;
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct X509_crl_st X509_CRL;
typedef struct x509_store_st X509_STORE;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct X509_algor_st X509_ALGOR;
typedef struct CMS_ContentInfo_st CMS_ContentInfo;
typedef struct TS_req_st TS_REQ;
typedef struct TS_resp_st TS_RESP;
typedef struct TS_msg_imprint_st TS_MSG_IMPRINT;
typedef struct TS_tst_info_st TS_TST_INFO;
typedef struct PKEY_USAGE_PERIOD_st PKEY_USAGE_PERIOD;
typedef struct ISSUING_DIST_POINT_st ISSUING_DIST_POINT;
struct stack_st_X509;
struct stack_st_X509_CRL;
struct stack_st_DIST_POINT;

namespace qv::crypto {

// Releases a libcrypto object with the call that owns its kind. The string
// kinds (ASN1_TIME, ASN1_INTEGER, ASN1_OCTET_STRING) are ASN1_STRING; a
// stack of certificates or CRLs is freed with its elements; a byte buffer
// that libcrypto allocated (i2d_*, ASN1_STRING_to_UTF8) with OPENSSL_free.
struct OpenSslFree {
    void operator()(ASN1_STRING* p) const;
    void operator()(ASN1_OBJECT* p) const;
    void operator()(BIO* p) const;
    void operator()(BIGNUM* p) const;
    void operator()(ENGINE* p) const;
    void operator()(EVP_MD_CTX* p) const;
    void operator()(EVP_PKEY* p) const;
    void operator()(X509* p) const;
    void operator()(X509_CRL* p) const;
    void operator()(X509_STORE* p) const;
    void operator()(X509_STORE_CTX* p) const;
    void operator()(X509_ALGOR* p) const;
    void operator()(CMS_ContentInfo* p) const;
    void operator()(TS_REQ* p) const;
    void operator()(TS_RESP* p) const;
    void operator()(TS_MSG_IMPRINT* p) const;
    void operator()(TS_TST_INFO* p) const;
    void operator()(PKEY_USAGE_PERIOD* p) const;
    void operator()(ISSUING_DIST_POINT* p) const;
    void operator()(stack_st_X509* p) const;
    void operator()(stack_st_X509_CRL* p) const;
    void operator()(stack_st_DIST_POINT* p) const;
    void operator()(unsigned char* p) const;
};

template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

typedef OpenSslPtr<ASN1_STRING> Asn1StringPtr;
typedef OpenSslPtr<ASN1_OBJECT> Asn1ObjectPtr;
typedef OpenSslPtr<BIO> BioPtr;
typedef OpenSslPtr<BIGNUM> BignumPtr;
typedef OpenSslPtr<ENGINE> EnginePtr;
typedef OpenSslPtr<EVP_MD_CTX> EvpMdCtxPtr;
typedef OpenSslPtr<EVP_PKEY> EvpPkeyPtr;
typedef OpenSslPtr<X509> X509Ptr;
typedef OpenSslPtr<X509_CRL> X509CrlPtr;
typedef OpenSslPtr<X509_STORE> X509StorePtr;
typedef OpenSslPtr<X509_STORE_CTX> X509StoreCtxPtr;
typedef OpenSslPtr<X509_ALGOR> X509AlgorPtr;
typedef OpenSslPtr<CMS_ContentInfo> CmsPtr;
typedef OpenSslPtr<TS_REQ> TsReqPtr;
typedef OpenSslPtr<TS_RESP> TsRespPtr;
typedef OpenSslPtr<TS_MSG_IMPRINT> TsMsgImprintPtr;
typedef OpenSslPtr<TS_TST_INFO> TstInfoPtr;
typedef OpenSslPtr<PKEY_USAGE_PERIOD> KeyUsagePeriodPtr;
typedef OpenSslPtr<ISSUING_DIST_POINT> IssuingDistPointPtr;
typedef OpenSslPtr<stack_st_X509> X509StackPtr;
typedef OpenSslPtr<stack_st_X509_CRL> X509CrlStackPtr;
typedef OpenSslPtr<stack_st_DIST_POINT> DistPointsPtr;
typedef OpenSslPtr<unsigned char> OpenSslBytesPtr;

// A chain of BIOs (filters pushed onto a sink), freed whole.
struct BioChainFree {
    void operator()(BIO* p) const;
};
typedef std::unique_ptr<BIO, BioChainFree> BioChainPtr;

// A read-only memory BIO over the bytes, which must outlive it; empty bytes
// read as an empty stream.
BioPtr memoryReader(const binary_data_t& data);

// The text of an ASN.1 string in UTF-8; false (text untouched) when it is
// empty or cannot be converted.
bool asn1StringToUtf8(const ASN1_STRING* value, std::string& text);

// The DER encoding by an i2d_* call; false (out untouched) when it fails or is empty.
template <typename T, typename Encoder>
bool encodeDer(Encoder i2d, T* object, binary_data_t& out) {
    unsigned char* raw = nullptr;
    const int length = i2d(object, &raw);
    OpenSslBytesPtr der(raw);
    if (length <= 0 || !der) return false;
    out.assign(der.get(), der.get() + length);
    return true;
}

}  // namespace qv::crypto
