/*
 * Builds the test PKI with OpenSSL: makeKey produces RSA or GOST keys, issue turns a CertSpec and
 * keys into a signed X.509 v3 certificate, and makeCrl produces a signed DER CRL. der, base64 and
 * sha1Hex encode a finished certificate, and writeContainer stores a key and optional certificate
 * through qvcrypto::keys::createContainer. makeKey and issue call qvcrypto::gostEngineLoaded
 * before any other step, and every signature uses digestFor to match the signing key. Each failure
 * goes through fail, which prints the OpenSSL error queue and throws std::runtime_error.
 */
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include "support/TestPkiRest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "platform/crypto/GostEngine.h"
#include "platform/crypto/keys/KeyContainer.h"

namespace qvtest::rest {

void PkeyFree::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void X509Free::operator()(X509* p) const { X509_free(p); }

namespace {

// Dumps the OpenSSL error queue to stderr before throwing, so the underlying library error shows
// beside the short message.
[[noreturn]] void fail(const std::string& what) {
    ERR_print_errors_fp(stderr);
    throw std::runtime_error("test PKI: " + what);
}

// Picks the digest from the key's base type: Streebog 256 or 512 for GOST 2012 keys, GOST R
// 34.11-94 for GOST 2001 keys, and SHA-256 for anything else. The GOST digests are looked up by
// name, and EVP_get_digestbyname returns null when no such name is registered.
const EVP_MD* digestFor(EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
        case NID_id_GostR3410_2012_256:
            return EVP_get_digestbyname("md_gost12_256");
        case NID_id_GostR3410_2012_512:
            return EVP_get_digestbyname("md_gost12_512");
        case NID_id_GostR3410_2001:
            return EVP_get_digestbyname("md_gost94");
        default:
            return EVP_sha256();
    }
}

// An empty value adds no attribute. The OID must be in dotted form, since OBJ_txt2obj is called
// with no_name set to 1. Location -1 with set 0 appends each attribute as its own new RDN.
void addName(X509_NAME* name, const char* oid, const std::string& value, int type) {
    if (value.empty()) return;
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    if (!obj) fail(std::string("oid ") + oid);
    const int ok =
        X509_NAME_add_entry_by_OBJ(name, obj, type, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0);
    ASN1_OBJECT_free(obj);
    if (!ok) fail(std::string("name entry ") + oid);
}

// Self-signed certificates pass a null issuer, so the context then uses the certificate itself as
// issuer. Values such as "hash" and "keyid:always" depend on that context.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) fail("extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

KeyPtr makeKey(KeyKind kind) {
    qvcrypto::gostEngineLoaded();
    if (kind == KeyKind::Rsa) {
        // RSA keys are 2048-bit and need no engine.
        EVP_PKEY* key = EVP_RSA_gen(2048);
        if (!key) fail("rsa key");
        return KeyPtr(key);
    }
    const int nid = kind == KeyKind::Gost256   ? NID_id_GostR3410_2012_256
                    : kind == KeyKind::Gost512 ? NID_id_GostR3410_2012_512
                                               : NID_id_GostR3410_2001;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(nid, qvcrypto::gostEngine());
    EVP_PKEY* key = nullptr;
    // GOST keys are generated by the engine with parameter set "A". The context is freed on both
    // the failure and the success path.
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") <= 0 ||
        EVP_PKEY_keygen(ctx, &key) <= 0) {
        EVP_PKEY_CTX_free(ctx);
        fail("gost key");
    }
    EVP_PKEY_CTX_free(ctx);
    return KeyPtr(key);
}

CertPtr issue(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey) {
    qvcrypto::gostEngineLoaded();
    CertPtr cert(X509_new());
    // Version value 2 encodes X.509 v3.
    X509_set_version(cert.get(), 2);
    long serial = spec.serial;
    if (serial == 0) {
        RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
        // Masking to 46 bits clears the sign bit, and OR-ing 1 keeps the serial nonzero. If every
        // random byte is 0xFF, the serial becomes 0x3FFFFFFFFFFF.
        serial = (serial & 0x3FFFFFFFFFFFL) | 1;
    }
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    const time_t now = time(nullptr);
    const time_t notBefore = spec.notBefore ? spec.notBefore : now - 86400;
    const time_t notAfter = spec.notAfter ? spec.notAfter : now + 365 * 86400;
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter);

    X509_NAME* name = X509_get_subject_name(cert.get());
    const int numeric = spec.numericStrings ? V_ASN1_NUMERICSTRING : MBSTRING_UTF8;
    addName(name, "2.5.4.3", spec.commonName, MBSTRING_UTF8);
    addName(name, "2.5.4.4", spec.surname, MBSTRING_UTF8);
    addName(name, "2.5.4.10", spec.organisation, MBSTRING_UTF8);
    addName(name, "1.2.643.3.131.1.1", spec.inn, numeric);
    addName(name, "1.2.643.100.4", spec.innLe, numeric);
    addName(name, "1.2.643.100.1", spec.ogrn, numeric);
    // With no issuer, the certificate names itself as issuer, which makes it self-signed.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), subjectKey);

    addExt(cert.get(), issuer, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
    addExt(cert.get(), issuer, NID_key_usage,
           spec.ca
               ? "critical,keyCertSign,cRLSign,digitalSignature"
               : "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement");
    addExt(cert.get(), issuer, NID_subject_key_identifier, "hash");
    // The authority key identifier is added only when an issuer certificate is given.
    if (issuer) addExt(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    if (!spec.crlUrls.empty()) {
        std::string value;
        // Builds the distribution point list as, for example, "URI:a,URI:b" for two URLs.
        for (const std::string& url : spec.crlUrls) value += (value.empty() ? "URI:" : ",URI:") + url;
        addExt(cert.get(), issuer, NID_crl_distribution_points, value);
    }
    // The private key usage period is added only when at least one bound is set. Each bound gets a
    // newly allocated GeneralizedTime, which is released when the period is freed.
    if (spec.keyUsageStart || spec.keyUsageEnd) {
        PKEY_USAGE_PERIOD* period = PKEY_USAGE_PERIOD_new();
        if (spec.keyUsageStart) period->notBefore = ASN1_GENERALIZEDTIME_set(nullptr, *spec.keyUsageStart);
        if (spec.keyUsageEnd) period->notAfter = ASN1_GENERALIZEDTIME_set(nullptr, *spec.keyUsageEnd);
        X509_add1_ext_i2d(cert.get(), NID_private_key_usage_period, period, 0, X509V3_ADD_DEFAULT);
        PKEY_USAGE_PERIOD_free(period);
    }
    // With no issuer key, the subject key signs its own certificate.
    EVP_PKEY* signer = issuerKey ? issuerKey : subjectKey;
    if (!X509_sign(cert.get(), signer, digestFor(signer))) fail("sign certificate");
    // Clears anything left on the error queue after a successful build, so later error reports do
    // not show stale entries.
    ERR_clear_error();
    return cert;
}

std::vector<uint8_t> der(X509* cert) {
    unsigned char* p = nullptr;
    const int len = i2d_X509(cert, &p);
    if (len <= 0) fail("der");
    std::vector<uint8_t> out(p, p + len);
    OPENSSL_free(p);
    return out;
}

std::string base64(X509* cert) {
    const std::vector<uint8_t> bytes = der(cert);
    // Allocates four characters per three input bytes, rounded up, plus one for the NUL that
    // EVP_EncodeBlock writes. For 100 bytes this is 4*34+1 = 137. The call returns 136, and the
    // resize drops the terminator slot.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string sha1Hex(X509* cert) {
    const std::vector<uint8_t> bytes = der(cert);
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(bytes.data(), bytes.size(), md);
    // Produces 40 uppercase hex digits, two per SHA-1 byte, high nibble first.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : md) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void writeContainer(const std::string& name, EVP_PKEY* key, const std::string& pin, X509* cert,
                    uint32_t providerType, uint32_t keySpec, uint32_t keysetType,
                    const std::string& uniqueName) {
    qvcrypto::keys::ContainerInfo info;
    info.name = name;
    info.uniqueName = uniqueName;
    info.providerType = providerType;
    info.keySpec = keySpec;
    info.keysetType = keysetType;
    std::vector<uint8_t> certDer;
    // The certificate is optional: a null cert passes a null DER pointer, and any nonzero result
    // from createContainer throws.
    if (cert) certDer = der(cert);
    if (qvcrypto::keys::createContainer(info, key, pin, cert ? &certDer : nullptr) != 0)
        fail("container " + name);
}

std::vector<uint8_t> makeCrl(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& revokedSerials) {
    X509_CRL* crl = X509_CRL_new();
    // Version value 1 encodes a v2 CRL. lastUpdate is one hour back and nextUpdate is 30 days
    // ahead, and a single ASN1_TIME t is reused because the set1 calls copy it.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    const time_t now = time(nullptr);
    ASN1_TIME* t = ASN1_TIME_set(nullptr, now - 3600);
    X509_CRL_set1_lastUpdate(crl, t);
    ASN1_TIME_set(t, now + 30 * 86400);
    X509_CRL_set1_nextUpdate(crl, t);
    for (long serial : revokedSerials) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* s = ASN1_INTEGER_new();
        ASN1_INTEGER_set(s, serial);
        // The serial is copied into the entry, so s is freed after each pass. The add0 call hands
        // ownership of r to the CRL.
        X509_REVOKED_set_serialNumber(r, s);
        ASN1_TIME_set(t, now - 1800);
        X509_REVOKED_set_revocationDate(r, t);
        X509_CRL_add0_revoked(crl, r);
        ASN1_INTEGER_free(s);
    }
    ASN1_TIME_free(t);
    // Sorts the revoked entries by serial number before signing.
    X509_CRL_sort(crl);
    if (!X509_CRL_sign(crl, issuerKey, digestFor(issuerKey))) fail("sign crl");
    unsigned char* p = nullptr;
    const int len = i2d_X509_CRL(crl, &p);
    X509_CRL_free(crl);
    if (len <= 0) fail("crl der");
    std::vector<uint8_t> out(p, p + len);
    OPENSSL_free(p);
    ERR_clear_error();
    return out;
}

}  // namespace qvtest::rest
