/*
 * Builds test PKI material with OpenSSL and the GOST engine: keys, X.509 certificates shaped by a
 * CertSpec, CRLs, CMS signatures and time-stamp tokens, including irregular forms selected by spec
 * flags. The free functions do the encoding. TestPki uses them to build a root, intermediate, TSA
 * and signer chain, keeps revocations per issuer and turns them into CRLs when asked. Trust goes
 * into the platform's ROOT and CA stores and CRLs into its cache, so revocations must be
 * registered before cacheCrls runs. Each failed OpenSSL step goes through check, which throws
 * std::runtime_error.
 */
#include "support/TestPki.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/keys/KeyContainer.h"

namespace qvtest {
namespace {

// The oldest queued OpenSSL error is formatted into the message, then the queue is cleared so that
// a later check does not report a stale error.
void check(bool ok, const char* what) {
    if (!ok) {
        char buf[256];
        ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
        ERR_clear_error();
        throw std::runtime_error(std::string("TestPki: ") + what + ": " + buf);
    }
}

// Picks the digest that matches the key's algorithm: each GOST key type gets its GOST hash, looked
// up by name through the engine, and any other key, such as RSA, gets SHA-256.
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

// The no-name flag 0 lets this accept either a short name such as "CN" or dotted OID text. The
// caller frees the returned object.
ASN1_OBJECT* objectOf(const std::string& name) {
    ASN1_OBJECT* obj = OBJ_txt2obj(name.c_str(), 0);
    check(obj != nullptr, "object");
    return obj;
}

// A critical extension of a private arc that no verifier knows, its value NULL.
X509_EXTENSION* unknownCriticalExtension(const char* oidText) {
    ASN1_OBJECT* oid = objectOf(oidText);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    static const unsigned char kNull[] = {0x05, 0x00};
    ASN1_OCTET_STRING_set(value, kNull, sizeof kNull);
    // The critical flag is 1. The extension keeps its own copies, so the octet string and the
    // object are freed right after it is created.
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 1, value);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(oid);
    check(ext != nullptr, "unknown extension");
    return ext;
}

// type is either an MBSTRING_ code, meaning text to be converted, or a V_ASN1_ code, meaning the
// bytes are stored as that string type. -1 appends the entry at the end as a new RDN.
void addEntry(X509_NAME* name, const std::string& oid, const std::string& value, int type) {
    ASN1_OBJECT* obj = objectOf(oid);
    check(X509_NAME_add_entry_by_OBJ(name, obj, type, reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()), -1, 0) == 1,
          "name entry");
    ASN1_OBJECT_free(obj);
}

// Builds an extension from OpenSSL config text such as "critical,CA:TRUE". With no issuer, the
// certificate stands in as its own issuer in the context, so key identifiers resolve for a
// self-signed root.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns a new object that the caller frees.
ASN1_GENERALIZEDTIME* genTime(time_t t) { return ASN1_GENERALIZEDTIME_set(nullptr, t); }

binary_data_t cmsToDer(CMS_ContentInfo* cms) {
    unsigned char* der = nullptr;
    const int len = i2d_CMS_ContentInfo(cms, &der);
    check(len > 0, "cms encode");
    binary_data_t out(der, der + len);
    OPENSSL_free(der);
    return out;
}

// Throws on bytes that do not decode as a CMS ContentInfo. The caller frees the result.
CMS_ContentInfo* cmsFromDer(const binary_data_t& der) {
    const unsigned char* p = der.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    check(cms != nullptr, "cms decode");
    return cms;
}

// TSA serial callback backed by one process-wide counter: the first response gets 2, the next 3,
// and so on.
ASN1_INTEGER* nextSerial(TS_RESP_CTX*, void*) {
    static long counter = 1;
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, ++counter);
    return serial;
}

// Reports the time_t that data points at, with no fraction, so the token's genTime is exactly the
// requested second.
int fixedTime(TS_RESP_CTX*, void* data, long* sec, long* usec) {
    *sec = static_cast<long>(*static_cast<time_t*>(data));
    *usec = 0;
    return 1;
}

}  // namespace

void PkeyFree::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void X509Free::operator()(X509* p) const { X509_free(p); }

// Throws without the GOST engine even for RSA. GOST keys are generated through the engine with
// parameter set "A". The context is freed before the result is checked, so a failure throws
// without leaking it.
KeyPtr makeKey(KeyKind kind) {
    if (!qv::crypto::gostEngineLoaded()) throw std::runtime_error("TestPki: the GOST engine does not load");
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    if (kind == KeyKind::Rsa2048) {
        ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        check(ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) > 0,
              "rsa keygen init");
    } else {
        const int nid = kind == KeyKind::Gost256   ? NID_id_GostR3410_2012_256
                        : kind == KeyKind::Gost512 ? NID_id_GostR3410_2012_512
                                                   : NID_id_GostR3410_2001;
        ctx = EVP_PKEY_CTX_new_id(nid, qv::crypto::gostEngine());
        check(ctx && EVP_PKEY_keygen_init(ctx) > 0 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") > 0,
              "gost keygen init");
    }
    const bool made = EVP_PKEY_keygen(ctx, &key) > 0;
    EVP_PKEY_CTX_free(ctx);
    check(made, "keygen");
    return KeyPtr(key);
}

// Version value 2 means X.509 v3. With no issuer, the certificate is self-signed: its issuer name
// is its own subject and subjectKey signs it, so subjectKey must then carry a private key. A zero
// notBefore or notAfter falls back to one day before now or one year after now.
CertPtr issue(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey) {
    if (!qv::crypto::gostEngineLoaded()) throw std::runtime_error("TestPki: the GOST engine does not load");
    CertPtr cert(X509_new());
    X509* x = cert.get();
    check(X509_set_version(x, 2) == 1, "version");
    long serial = spec.serial;
    // Serial 0 means random. RAND_bytes fills the long, the mask keeps the low 46 bits so the
    // value is positive, and the |1 rules out zero; for example, all bits set gives
    // 0x3FFFFFFFFFFF.
    if (serial == 0) {
        RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
        serial = (serial & 0x3FFFFFFFFFFFL) | 1;
    }
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    const time_t now = time(nullptr);
    const time_t notBefore = spec.notBefore ? spec.notBefore : now - 86400;
    const time_t notAfter = spec.notAfter ? spec.notAfter : now + 365 * 86400;
    check(ASN1_TIME_set(X509_getm_notBefore(x), notBefore) && ASN1_TIME_set(X509_getm_notAfter(x), notAfter),
          "times");
    X509_NAME* subject = X509_get_subject_name(x);
    addEntry(subject, "CN", spec.commonName, MBSTRING_UTF8);
    // Email attributes, given by name or by OID, are stored as IA5String and everything else as
    // UTF-8 text.
    for (const auto& attr : spec.subject)
        addEntry(subject, attr.first, attr.second,
                 attr.first == "emailAddress" || attr.first == "1.2.840.113549.1.9.1" ? V_ASN1_IA5STRING
                                                                                      : MBSTRING_UTF8);
    // numericStrings stores inn, innLe and ogrn as NumericString instead of UTF8String. Each of
    // them is added under its OID only when non-empty.
    const int strType = spec.numericStrings ? V_ASN1_NUMERICSTRING : V_ASN1_UTF8STRING;
    if (!spec.inn.empty()) addEntry(subject, "1.2.643.3.131.1.1", spec.inn, strType);
    if (!spec.innLe.empty()) addEntry(subject, "1.2.643.100.4", spec.innLe, strType);
    if (!spec.ogrn.empty()) addEntry(subject, "1.2.643.100.1", spec.ogrn, strType);
    check(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : subject) == 1, "issuer");
    // The public key has to be in place before the subject key identifier below, whose "hash"
    // value is computed from it.
    check(X509_set_pubkey(x, subjectKey) == 1, "pubkey");
    // At most one branch applies. A CA gets critical basic constraints with certificate and CRL
    // signing. An encryption certificate gets CA:FALSE and the wide usage. A plain leaf gets the
    // signature-only default unless spec.keyUsage is set, in which case that takes the default's
    // place.
    if (spec.ca) {
        addExt(x, issuer, NID_basic_constraints, "critical,CA:TRUE");
        addExt(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else if (spec.forEncryption) {
        addExt(x, issuer, NID_basic_constraints, "CA:FALSE");
        addExt(x, issuer, NID_key_usage,
               "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement");
    } else if (spec.keyUsage.empty()) {
        addExt(x, issuer, NID_key_usage, "critical,digitalSignature,nonRepudiation");
    }
    if (!spec.keyUsage.empty()) addExt(x, issuer, NID_key_usage, spec.keyUsage);
    // A critical extended key usage of time stamping only, which is the shape that
    // X509_check_purpose in timestampToken accepts for a TSA.
    if (spec.timeStamping) addExt(x, issuer, NID_ext_key_usage, "critical,timeStamping");
    if (!spec.extendedKeyUsage.empty()) addExt(x, issuer, NID_ext_key_usage, spec.extendedKeyUsage);
    if (!spec.nameConstraints.empty()) addExt(x, issuer, NID_name_constraints, spec.nameConstraints);
    // Adds the critical extension built by unknownCriticalExtension under a fixed private OID.
    // makeCrl uses a sibling OID for CRLs.
    if (spec.unknownCriticalExtension) {
        X509_EXTENSION* ext = unknownCriticalExtension("1.3.6.1.4.1.99999.1.1");
        check(X509_add_ext(x, ext, -1) == 1, "unknown extension");
        X509_EXTENSION_free(ext);
    }
    addExt(x, issuer, NID_subject_key_identifier, "hash");
    // keyid:always makes extension creation fail instead of silently omitting the identifier when
    // the issuer's key identifier cannot be found. That failure throws through addExt.
    if (issuer) addExt(x, issuer, NID_authority_key_identifier, "keyid:always");
    // CRL distribution points take one of three forms, and noCrlUrls suppresses all of them. The
    // first needs an issuer and writes one point whose full name is the issuer's subject as a
    // directory name, with no URL. The second writes URLs with per-point reason flags, and the
    // third writes plain URLs.
    if (issuer && !spec.noCrlUrls && spec.cdpDirectoryNameOnly) {
        STACK_OF(DIST_POINT)* points = sk_DIST_POINT_new_null();
        DIST_POINT* dp = DIST_POINT_new();
        dp->distpoint = DIST_POINT_NAME_new();
        // Type 0 selects the fullName choice of the distribution point name, so name.fullname is
        // the member that is filled.
        dp->distpoint->type = 0;
        dp->distpoint->name.fullname = GENERAL_NAMES_new();
        GENERAL_NAME* gn = GENERAL_NAME_new();
        gn->type = GEN_DIRNAME;
        gn->d.directoryName = X509_NAME_dup(X509_get_subject_name(issuer));
        sk_GENERAL_NAME_push(dp->distpoint->name.fullname, gn);
        sk_DIST_POINT_push(points, dp);
        // The stack is encoded into the extension, so it is freed afterwards together with its
        // points.
        const bool added = X509_add1_ext_i2d(x, NID_crl_distribution_points, points, 0, 0) == 1;
        sk_DIST_POINT_pop_free(points, DIST_POINT_free);
        check(added, "cdp dirname");
    } else if (!spec.noCrlUrls && !spec.crlUrls.empty() && !spec.crlUrlReasons.empty()) {
        // Indexed by ReasonFlags bit position. Bit 0 is unused, hence the empty first name and the
        // loop from 1 to 8.
        static const char* const kReasonBits[] = {"",           "keyCompromise",        "CACompromise",
                                                  "affiliationChanged", "superseded", "cessationOfOperation",
                                                  "certificateHold",    "privilegeWithdrawn", "AACompromise"};
        STACK_OF(DIST_POINT)* points = sk_DIST_POINT_new_null();
        for (size_t i = 0; i < spec.crlUrls.size(); ++i) {
            DIST_POINT* dp = DIST_POINT_new();
            dp->distpoint = DIST_POINT_NAME_new();
            dp->distpoint->type = 0;
            dp->distpoint->name.fullname = GENERAL_NAMES_new();
            GENERAL_NAME* gn = GENERAL_NAME_new();
            ASN1_IA5STRING* uri = ASN1_IA5STRING_new();
            ASN1_STRING_set(uri, spec.crlUrls[i].data(), static_cast<int>(spec.crlUrls[i].size()));
            GENERAL_NAME_set0_value(gn, GEN_URI, uri);
            sk_GENERAL_NAME_push(dp->distpoint->name.fullname, gn);
            // A URL with no matching entry in crlUrlReasons, or with an empty one, gets a point
            // with no reasons field.
            const std::string reasons = i < spec.crlUrlReasons.size() ? spec.crlUrlReasons[i] : "";
            if (!reasons.empty()) {
                dp->reasons = ASN1_BIT_STRING_new();
                // Wrapping both sides in commas makes only whole names match. For example,
                // "keyCompromise,superseded" becomes ",keyCompromise,superseded,", which sets bit
                // 1 and bit 4.
                for (int bit = 1; bit <= 8; ++bit)
                    if (("," + reasons + ",").find(std::string(",") + kReasonBits[bit] + ",") != std::string::npos)
                        ASN1_BIT_STRING_set_bit(dp->reasons, bit, 1);
            }
            sk_DIST_POINT_push(points, dp);
        }
        const bool added = X509_add1_ext_i2d(x, NID_crl_distribution_points, points, 0, 0) == 1;
        sk_DIST_POINT_pop_free(points, DIST_POINT_free);
        check(added, "cdp reasons");
    } else if (!spec.noCrlUrls && !spec.crlUrls.empty()) {
        std::string value;
        // Joins the URLs into config text. For example, {"a","b"} gives "URI:a,URI:b", one point
        // with two names.
        for (const std::string& url : spec.crlUrls) value += (value.empty() ? "URI:" : ",URI:") + url;
        addExt(x, issuer, NID_crl_distribution_points, value);
    }
    // Private key usage period. When neither bound is set, the period copies the certificate's
    // validity. When only one bound is set, the other is left out; for example, only
    // keyUsageNotAfter gives from = 0, so no notBefore is written.
    if (spec.keyUsagePeriod) {
        PKEY_USAGE_PERIOD* period = PKEY_USAGE_PERIOD_new();
        const time_t from =
            spec.keyUsageNotBefore ? spec.keyUsageNotBefore : (spec.keyUsageNotAfter ? 0 : notBefore);
        const time_t to =
            spec.keyUsageNotAfter ? spec.keyUsageNotAfter : (spec.keyUsageNotBefore ? 0 : notAfter);
        if (from) period->notBefore = genTime(from);
        if (to) period->notAfter = genTime(to);
        const bool added = X509_add1_ext_i2d(x, NID_private_key_usage_period, period, 0, 0) == 1;
        PKEY_USAGE_PERIOD_free(period);
        check(added, "key usage period");
    }
    // Without an issuer key, the certificate is signed with its own key.
    EVP_PKEY* signKey = issuerKey ? issuerKey : subjectKey;
    check(X509_sign(x, signKey, digestFor(signKey)) > 0, "sign certificate");
    // Successful OpenSSL calls can leave entries in the error queue. Clearing it keeps them from
    // surfacing in a later check.
    ERR_clear_error();
    return cert;
}

// Returns an empty vector when encoding fails.
binary_data_t der(X509* cert) {
    unsigned char* p = nullptr;
    const int len = i2d_X509(cert, &p);
    binary_data_t out(p, p + (len > 0 ? len : 0));
    OPENSSL_free(p);
    return out;
}

// EVP_EncodeBlock writes 4 characters per 3 bytes plus a terminating NUL, hence the +1. The string
// is then cut to the returned length; for example, 100 bytes of DER give a buffer of 137 and a
// result of 136 characters.
std::string base64(X509* cert) {
    const binary_data_t d = der(cert);
    std::string out(4 * ((d.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), d.data(), static_cast<int>(d.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Uppercase hex of the SHA-1 of the DER encoding, two digits per byte with no separators; for
// example, byte 0x3A gives "3A".
std::string sha1Hex(X509* cert) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : qv::crypto::sha1Of(der(cert))) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Version value 1 means a v2 CRL, which can carry extensions. A zero thisUpdate or nextUpdate
// defaults to one hour ago or one day ahead.
binary_data_t makeCrl(X509* issuer, EVP_PKEY* issuerKey, const CrlSpec& spec) {
    X509_CRL* crl = X509_CRL_new();
    const time_t now = time(nullptr);
    check(X509_CRL_set_version(crl, 1) && X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer)),
          "crl");
    ASN1_TIME* last = ASN1_TIME_set(nullptr, spec.thisUpdate ? spec.thisUpdate : now - 3600);
    ASN1_TIME* next = ASN1_TIME_set(nullptr, spec.nextUpdate ? spec.nextUpdate : now + 86400);
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    for (const CrlEntry& entry : spec.entries) {
        X509_REVOKED* rev = X509_REVOKED_new();
        ASN1_INTEGER* serial = ASN1_INTEGER_new();
        ASN1_INTEGER_set(serial, entry.serial);
        X509_REVOKED_set_serialNumber(rev, serial);
        ASN1_TIME* at = ASN1_TIME_set(nullptr, entry.revokedAt);
        X509_REVOKED_set_revocationDate(rev, at);
        ASN1_TIME_free(at);
        // With reasonAsInteger set, the reason code is written as a DER INTEGER inside the
        // extension's octets, in place of the ENUMERATED that the next branch writes. A negative
        // reason writes no reason extension at all.
        if (entry.reason >= 0 && entry.reasonAsInteger) {
            ASN1_INTEGER* code = ASN1_INTEGER_new();
            ASN1_INTEGER_set(code, entry.reason);
            unsigned char* p = nullptr;
            const int length = i2d_ASN1_INTEGER(code, &p);
            ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(value, p, length);
            X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, NID_crl_reason, 0, value);
            check(ext && X509_REVOKED_add_ext(rev, ext, -1) == 1, "integer reason");
            X509_EXTENSION_free(ext);
            ASN1_OCTET_STRING_free(value);
            OPENSSL_free(p);
            ASN1_INTEGER_free(code);
        } else if (entry.reason >= 0) {
            ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(reason, entry.reason);
            X509_REVOKED_add1_ext_i2d(rev, NID_crl_reason, reason, 0, 0);
            ASN1_ENUMERATED_free(reason);
        }
        if (entry.invalidSince) {
            ASN1_GENERALIZEDTIME* invalid = genTime(entry.invalidSince);
            X509_REVOKED_add1_ext_i2d(rev, NID_invalidity_date, invalid, 0, 0);
            ASN1_GENERALIZEDTIME_free(invalid);
        }
        // add0 hands rev over to the CRL. The serial was copied into rev, so the local copy is
        // freed.
        X509_CRL_add0_revoked(crl, rev);
        ASN1_INTEGER_free(serial);
    }
    // Filler entries have serials 1000000000, 1000000001, and so on, all revoked one hour before
    // thisUpdate, and carry no extensions. They only make the list longer.
    if (spec.fillerEntries > 0) {
        ASN1_TIME* at = ASN1_TIME_set(nullptr, (spec.thisUpdate ? spec.thisUpdate : now - 3600) - 3600);
        for (long i = 0; i < spec.fillerEntries; ++i) {
            X509_REVOKED* rev = X509_REVOKED_new();
            ASN1_INTEGER* serial = ASN1_INTEGER_new();
            ASN1_INTEGER_set(serial, 1000000000L + i);
            X509_REVOKED_set_serialNumber(rev, serial);
            X509_REVOKED_set_revocationDate(rev, at);
            X509_CRL_add0_revoked(crl, rev);
            ASN1_INTEGER_free(serial);
        }
        ASN1_TIME_free(at);
    }
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    // A critical delta CRL indicator naming base CRL number 1.
    if (spec.delta) {
        ASN1_INTEGER* base = ASN1_INTEGER_new();
        ASN1_INTEGER_set(base, 1);
        const bool added = X509_CRL_add1_ext_i2d(crl, NID_delta_crl, base, 1, 0) == 1;
        ASN1_INTEGER_free(base);
        check(added, "delta crl indicator");
    }
    // The issuing distribution point is built from config text, with the CRL in the context so
    // that the text can refer to it.
    if (!spec.issuingDistributionPoint.empty()) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer, nullptr, nullptr, crl, 0);
        X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, NID_issuing_distribution_point,
                                                   spec.issuingDistributionPoint.c_str());
        check(ext && X509_CRL_add_ext(crl, ext, -1) == 1, "issuing distribution point");
        X509_EXTENSION_free(ext);
    }
    if (spec.unknownCriticalExtension) {
        X509_EXTENSION* ext = unknownCriticalExtension("1.3.6.1.4.1.99999.1.2");
        check(X509_CRL_add_ext(crl, ext, -1) == 1, "unknown crl extension");
        X509_EXTENSION_free(ext);
    }
    // Revoked entries are put in order before signing, because the signature covers the encoded
    // list as it stands.
    X509_CRL_sort(crl);
    // The CRL is freed before the check so a signing failure throws without leaking it. Encoding
    // happens only after a successful signature.
    const bool signedOk = X509_CRL_sign(crl, issuerKey, digestFor(issuerKey)) > 0;
    unsigned char* p = nullptr;
    const int len = signedOk ? i2d_X509_CRL(crl, &p) : 0;
    X509_CRL_free(crl);
    check(signedOk, "crl sign");
    binary_data_t out(p, p + (len > 0 ? len : 0));
    OPENSSL_free(p);
    return out;
}

// cert may be null, in which case the container is created with the key alone. A non-zero result
// from createContainer throws with the container name.
void writeContainer(const std::string& name, EVP_PKEY* key, const std::string& pin, X509* cert,
                    uint32_t providerType, uint32_t keySpec, uint32_t keysetType,
                    const std::string& uniqueName) {
    qv::crypto::keys::ContainerInfo info;
    info.name = name;
    info.uniqueName = uniqueName;
    info.providerType = providerType;
    info.keySpec = keySpec;
    info.keysetType = keysetType;
    binary_data_t certDer;
    if (cert) certDer = der(cert);
    if (qv::crypto::keys::createContainer(info, key, pin, cert ? &certDer : nullptr) != 0)
        throw std::runtime_error("TestPki: container " + name);
}

// A PkiCert owns both raw pointers and frees them together.
PkiCert::~PkiCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
}

binary_data_t PkiCert::der() const { return qvtest::der(cert); }

std::string PkiCert::base64() const { return qvtest::base64(cert); }

std::string PkiCert::sha1Hex() const { return qvtest::sha1Hex(cert); }

std::string toString(const binary_data_t& data) { return std::string(data.begin(), data.end()); }
binary_data_t toBinary(const std::string& text) { return binary_data_t(text.begin(), text.end()); }

// A subject with personal, organisation and registration fields, issued with the encryption key
// usage set.
CertSpec containerSignerSpec(const std::string& commonName) {
    CertSpec spec;
    spec.commonName = commonName;
    spec.subject = {{"SN", "Иванов"}, {"O", "ООО Ромашка"}};
    spec.inn = "007701234567";
    spec.innLe = "7701234567";
    spec.ogrn = "1027700132195";
    spec.forEncryption = true;
    return spec;
}

// RootOnly builds just a self-signed root. The full layout builds a root without CRL URLs and an
// intermediate CA issued by it. Under the intermediate come a TSA with the time-stamping usage and
// the signer from signerSpec. Each issued certificate points at its issuer's CRL below the base.
// All authorities share the fixed kAuthoritiesValidFrom start.
TestPki::TestPki(const std::string& crlBase, Layout layout) : m_crlBase(crlBase) {
    if (!qv::crypto::gostEngineLoaded()) throw std::runtime_error("TestPki: the GOST engine does not load");
    if (layout == Layout::RootOnly) {
        root = makeRoot("root", "Test Root CA");
        return;
    }
    CertSpec rootSpec;
    rootSpec.name = "root";
    rootSpec.commonName = "Test Root CA";
    rootSpec.subject = {{"O", "Test PKI"}};
    rootSpec.ca = true;
    rootSpec.noCrlUrls = true;
    rootSpec.notBefore = kAuthoritiesValidFrom;
    root = issue(rootSpec, nullptr);
    CertSpec inter;
    inter.name = "intermediate";
    inter.commonName = "Test Intermediate CA";
    inter.subject = {{"O", "Test PKI"}};
    inter.ca = true;
    inter.notBefore = kAuthoritiesValidFrom;
    intermediate = issue(inter, root);
    CertSpec ts;
    ts.name = "tsa";
    ts.commonName = "Test TSA";
    ts.subject = {{"O", "Test PKI"}};
    ts.timeStamping = true;
    ts.notBefore = kAuthoritiesValidFrom;
    tsa = issue(ts, intermediate);
    signer = issue(signerSpec(), intermediate);
}

TestPki::~TestPki() = default;

// A root-only PKI, trusted for signers, whose CRL is put in the cache. The base URL is needed
// because cacheCrls throws on an empty base.
TestPki TestPki::trustedRoot() {
    TestPki pki("http://127.0.0.1:9", Layout::RootOnly);
    pki.installTrust(TrustFor::Signers);
    pki.cacheCrls();
    return pki;
}

// subjectKey is supplied by the caller and is not kept by this object. The issuer's CRL URL is
// added only when spec names none and a base is set.
CertPtr TestPki::issueFor(EVP_PKEY* subjectKey, CertSpec spec, const PkiCertPtr& issuer) const {
    if (spec.crlUrls.empty() && !m_crlBase.empty()) spec.crlUrls.push_back(crlUrl(issuer));
    return qvtest::issue(spec, subjectKey, issuer->cert, issuer->key);
}

std::string TestPki::crlUrl(const PkiCertPtr& issuer) const {
    return m_crlBase + "/" + issuer->name + ".crl";
}

// The signer carries a private key usage period, which issue derives from the certificate's own
// validity because no bounds are set.
CertSpec TestPki::signerSpec() const {
    CertSpec s;
    s.name = "signer";
    s.commonName = "Иванов Иван Иванович";
    s.subject = {{"SN", "Иванов"},
                 {"GN", "Иван Иванович"},
                 {"O", "ООО \"Ромашка\""},
                 {"emailAddress", "ivanov@example.test"}};
    s.inn = "007701234567";
    s.innLe = "7701234567";
    s.ogrn = "1027700132195";
    s.keyUsagePeriod = true;
    return s;
}

PkiCertPtr TestPki::makeRoot(const std::string& name, const std::string& commonName, KeyKind key) {
    CertSpec spec;
    spec.name = name;
    spec.commonName = commonName;
    spec.subject = {{"O", "Test PKI"}};
    spec.ca = true;
    spec.key = key;
    spec.noCrlUrls = true;
    return issue(spec, nullptr);
}

// Each certificate gets a fresh key of spec.key. When spec has no serial, this object's counter
// supplies one, so its certificates carry distinct serials. Without an issuer the certificate is
// self-signed and has no CRL URLs. The key and the certificate are released into the PkiCert,
// which frees them.
PkiCertPtr TestPki::issue(const CertSpec& spec, const PkiCertPtr& issuer) {
    auto out = std::make_shared<PkiCert>();
    out->name = spec.name;
    out->key = makeKey(spec.key).release();
    CertSpec effective = spec;
    if (!effective.serial) effective.serial = ++m_serial;
    if (!issuer)
        effective.noCrlUrls = true;
    else if (effective.crlUrls.empty() && !m_crlBase.empty())
        effective.crlUrls.push_back(crlUrl(issuer));
    out->cert =
        qvtest::issue(effective, out->key, issuer ? issuer->cert : nullptr, issuer ? issuer->key : nullptr)
            .release();
    return out;
}

long TestPki::serialOf(const PkiCertPtr& cert) {
    return ASN1_INTEGER_get(X509_get0_serialNumber(cert->cert));
}

// The default revocation is one hour ago with reason -1, which leaves the reason extension out.
void TestPki::revoke(const PkiCertPtr& cert, const PkiCertPtr& issuer) {
    revoke(cert, issuer, time(nullptr) - 3600, -1);
}

// Only records the entry under the issuer. A CRL shows it once crl() is called for that same
// issuer pointer, so CRLs cached earlier stay without it.
void TestPki::revoke(const PkiCertPtr& cert, const PkiCertPtr& issuer, time_t revokedAt, int reason,
                     time_t invalidSince) {
    CrlEntry entry;
    entry.serial = serialOf(cert);
    entry.revokedAt = revokedAt;
    entry.reason = reason;
    entry.invalidSince = invalidSince;
    m_revoked.emplace_back(issuer, entry);
}

// spec is a copy, so the recorded revocations are appended after any entries the caller put in
// spec. Issuers are matched by pointer identity, not by name.
binary_data_t TestPki::crl(const PkiCertPtr& issuer, CrlSpec spec) const {
    for (const auto& r : m_revoked)
        if (r.first == issuer) spec.entries.push_back(r.second);
    return makeCrl(issuer->cert, issuer->key, spec);
}

// The ROOT store is opened first, and a null handle throws before anything is written. The DER is
// then written as <name>.der into the ROOT directory under the stores root.
void TestPki::installOperatorRoot(const PkiCertPtr& who) {
    check(qv::crypto::CertOpenSystemStoreByName("ROOT") != nullptr, "open root store");
    const binary_data_t bytes = who->der();
    std::ofstream out(qv::crypto::storesRoot() / "ROOT" / (who->name + ".der"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "write operator root");
}

// Signers installs the root only as an operator-root file, and Timestamps only into the ROOT
// store, restricted to the time-stamping usage. Any other value does both. The intermediate, when
// present, goes into the CA store, with an existing copy kept.
void TestPki::installTrust(TrustFor trustFor) const {
    HCERTSTORE rootStore = qv::crypto::CertOpenSystemStoreByName("ROOT");
    HCERTSTORE caStore = qv::crypto::CertOpenSystemStoreByName("CA");
    check(rootStore && caStore, "open stores");
    const CERT_CONTEXT* r = qv::crypto::certContextFromX509(root->cert);
    if (trustFor != TrustFor::Signers)
        qv::crypto::CertAddRestrictedCertificateToStore(rootStore, r, {qv::crypto::kTimeStampingUsageOid});
    if (trustFor != TrustFor::Timestamps) installOperatorRoot(root);
    qv::crypto::CertFreeCertificateContext(r);
    if (!intermediate) return;
    const CERT_CONTEXT* i = qv::crypto::certContextFromX509(intermediate->cert);
    qv::crypto::CertAddCertificateContextToStore(caStore, i, qv::crypto::CERT_STORE_ADD_USE_EXISTING,
                                                 nullptr);
    qv::crypto::CertFreeCertificateContext(i);
}

// The CRLs are generated now, so they include exactly the revocations recorded so far.
void TestPki::cacheCrls() const {
    if (m_crlBase.empty()) throw std::runtime_error("TestPki: cacheCrls needs a CDP base");
    qv::crypto::crlCachePut(crlUrl(root), root->cert, crl(root));
    if (intermediate) qv::crypto::crlCachePut(crlUrl(intermediate), intermediate->cert, crl(intermediate));
}

// CMS_PARTIAL keeps the structure open so the signer can be added before CMS_final. CMS_BINARY
// stops MIME line-ending conversion of the data. withChain adds the intermediate and the root.
// CMS_NOATTR leaves out signed attributes, and CMS_NOCERTS leaves out the signer's certificate.
binary_data_t TestPki::signDetached(const binary_data_t& data, const PkiCertPtr& who, bool withChain,
                                    bool withAttributes, bool withSignerCertificate, bool attached) const {
    static const unsigned char kNothing = 0;
    // An empty vector may have no data pointer, so a one-byte dummy is passed with length 0.
    BIO* in = BIO_new_mem_buf(data.empty() ? &kNothing : data.data(), static_cast<int>(data.size()));
    STACK_OF(X509)* extra = sk_X509_new_null();
    if (withChain) {
        sk_X509_push(extra, intermediate->cert);
        sk_X509_push(extra, root->cert);
    }
    const unsigned int flags =
        (attached ? 0u : static_cast<unsigned>(CMS_DETACHED)) | CMS_BINARY | CMS_PARTIAL;
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, extra, nullptr, flags);
    check(cms != nullptr, "cms sign");
    check(CMS_add1_signer(cms, who->cert, who->key, digestFor(who->key),
                          flags | (withAttributes ? 0u : static_cast<unsigned>(CMS_NOATTR)) |
                              (withSignerCertificate ? 0u : static_cast<unsigned>(CMS_NOCERTS))) != nullptr,
          "cms signer");
    check(CMS_final(cms, in, nullptr, flags) == 1, "cms final");
    binary_data_t out = cmsToDer(cms);
    CMS_ContentInfo_free(cms);
    sk_X509_free(extra);
    BIO_free(in);
    return out;
}

// The request carries the GOST 2012-256 digest of the message, looked up by name, and asks for the
// TSA certificate (certReq true).
binary_data_t TestPki::timestampRequest(const binary_data_t& message) {
    const EVP_MD* md = EVP_get_digestbyname("md_gost12_256");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    check(md && EVP_Digest(message.data(), message.size(), digest, &len, md, nullptr) == 1, "imprint");
    TS_REQ* req = TS_REQ_new();
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* alg = X509_ALGOR_new();
    check(TS_REQ_set_version(req, 1) &&
              X509_ALGOR_set0(alg, OBJ_txt2obj("1.2.643.7.1.1.2.2", 1), V_ASN1_NULL, nullptr) &&
              TS_MSG_IMPRINT_set_algo(imprint, alg) &&
              TS_MSG_IMPRINT_set_msg(imprint, digest, static_cast<int>(len)) &&
              TS_REQ_set_msg_imprint(req, imprint) && TS_REQ_set_cert_req(req, 1),
          "ts request");
    unsigned char* der = nullptr;
    const int derLen = i2d_TS_REQ(req, &der);
    binary_data_t out(der, der + derLen);
    OPENSSL_free(der);
    X509_ALGOR_free(alg);
    TS_MSG_IMPRINT_free(imprint);
    TS_REQ_free(req);
    return out;
}

// The response uses the fixed policy, accepts GOST 2012-256 and SHA-256 imprints and carries the
// intermediate certificate. Its time and serial come from fixedTime and nextSerial. An
// unacceptable request still yields a response, with no token, which timestampToken turns into an
// exception.
binary_data_t TestPki::timestampResponse(const binary_data_t& request, const PkiCertPtr& who,
                                         time_t when) const {
    TS_RESP_CTX* ctx = TS_RESP_CTX_new();
    check(ctx != nullptr, "ts ctx");
    check(TS_RESP_CTX_set_signer_cert(ctx, who->cert) == 1, "tsa cert");
    check(TS_RESP_CTX_set_signer_key(ctx, who->key) == 1, "tsa key");
    check(TS_RESP_CTX_set_signer_digest(ctx, digestFor(who->key)) == 1, "tsa digest");
    ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
    TS_RESP_CTX_set_def_policy(ctx, policy);
    ASN1_OBJECT_free(policy);
    TS_RESP_CTX_add_md(ctx, EVP_get_digestbyname("md_gost12_256"));
    TS_RESP_CTX_add_md(ctx, EVP_sha256());
    STACK_OF(X509)* extra = sk_X509_new_null();
    sk_X509_push(extra, intermediate->cert);
    TS_RESP_CTX_set_certs(ctx, extra);
    sk_X509_free(extra);
    // The callback keeps a pointer to this local. That is enough because the response is created
    // before the function returns.
    time_t genTime = when;
    TS_RESP_CTX_set_time_cb(ctx, fixedTime, &genTime);
    TS_RESP_CTX_set_serial_cb(ctx, nextSerial, nullptr);
    BIO* in = BIO_new_mem_buf(request.data(), static_cast<int>(request.size()));
    TS_RESP* resp = TS_RESP_create_response(ctx, in);
    BIO_free(in);
    check(resp != nullptr, "ts response");
    unsigned char* der = nullptr;
    const int len = i2d_TS_RESP(resp, &der);
    binary_data_t out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    TS_RESP_free(resp);
    TS_RESP_CTX_free(ctx);
    return out;
}

binary_data_t TestPki::timestampToken(const binary_data_t& message, const PkiCertPtr& who, time_t genTime,
                                      bool withCerts) const {
    // The TSP library signs only with certificates that pass the time-stamp purpose check. For any
    // other certificate, a genuine token is first made with the TSA, without certificates. Its
    // TSTInfo is then re-signed by who as an ordinary CMS signer with the TSTInfo content type.
    if (X509_check_purpose(who->cert, X509_PURPOSE_TIMESTAMP_SIGN, 0) != 1) {
        ERR_clear_error();
        // The TSP library signs with time-stamping certificates only: take the
        // TSTInfo of a genuine token and sign it as a plain CMS signer.
        CMS_ContentInfo* genuine = cmsFromDer(timestampToken(message, tsa, genTime, false));
        ASN1_OCTET_STRING** content = CMS_get0_content(genuine);
        check(content && *content, "tstinfo");
        BIO* in = BIO_new_mem_buf(ASN1_STRING_get0_data(*content), ASN1_STRING_length(*content));
        const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
        CMS_ContentInfo* forged = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
        check(forged && CMS_set1_eContentType(forged, OBJ_nid2obj(NID_id_smime_ct_TSTInfo)) == 1, "forged");
        check(CMS_add1_signer(forged, who->cert, who->key, digestFor(who->key),
                              flags | (withCerts ? 0u : static_cast<unsigned>(CMS_NOCERTS))) != nullptr,
              "forged signer");
        check(CMS_final(forged, in, nullptr, flags) == 1, "forged final");
        binary_data_t out = cmsToDer(forged);
        CMS_ContentInfo_free(forged);
        CMS_ContentInfo_free(genuine);
        BIO_free(in);
        return out;
    }
    binary_data_t request = timestampRequest(message);
    // Clearing certReq makes the TSA leave its certificate out of the token.
    if (!withCerts) {
        const unsigned char* p = request.data();
        TS_REQ* req = d2i_TS_REQ(nullptr, &p, static_cast<long>(request.size()));
        TS_REQ_set_cert_req(req, 0);
        unsigned char* der = nullptr;
        const int len = i2d_TS_REQ(req, &der);
        request.assign(der, der + len);
        OPENSSL_free(der);
        TS_REQ_free(req);
    }
    const binary_data_t respDer = timestampResponse(request, who, genTime);
    const unsigned char* p = respDer.data();
    TS_RESP* resp = d2i_TS_RESP(nullptr, &p, static_cast<long>(respDer.size()));
    check(resp != nullptr, "ts response decode");
    PKCS7* token = TS_RESP_get_token(resp);
    // A refused request produces a response without a token, which throws here.
    check(token != nullptr, "ts token missing (request refused)");
    unsigned char* der = nullptr;
    const int len = i2d_PKCS7(token, &der);
    binary_data_t out(der, der + len);
    OPENSSL_free(der);
    TS_RESP_free(resp);
    return out;
}

namespace {

// Short form below 0x80. Long form is a count byte followed by big-endian digits; for example, 300
// (0x012C) gives {0x82, 0x01, 0x2C}, and 0 gives {0x00}.
binary_data_t derLength(size_t n) {
    if (n < 0x80) return {static_cast<uint8_t>(n)};
    binary_data_t digits;
    for (; n; n >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(n & 0xFF));
    digits.insert(digits.begin(), static_cast<uint8_t>(0x80 | digits.size()));
    return digits;
}

// Tag, length, content: a complete DER element around already encoded content.
binary_data_t derElement(uint8_t tag, const binary_data_t& content) {
    binary_data_t out{tag};
    const binary_data_t len = derLength(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Encodes any OpenSSL object with its i2d function and throws when the length is not positive.
template <typename T, typename Encoder>
binary_data_t derOf(Encoder i2d, T* object) {
    unsigned char* raw = nullptr;
    const int len = i2d(object, &raw);
    check(len > 0, "der");
    binary_data_t out(raw, raw + len);
    OPENSSL_free(raw);
    return out;
}

void append(binary_data_t& to, const binary_data_t& more) { to.insert(to.end(), more.begin(), more.end()); }

// The ESS signingCertificate(V2) value with one identifier.
binary_data_t essValue(const TokenOptions& options, X509* hashOf, X509* issuerSerialOf) {
    // Version 1 always hashes with SHA-1. Version 2 uses the digest named in essDigest and throws
    // if that name is unknown.
    const EVP_MD* md = options.essVersion == 1 ? EVP_sha1() : EVP_get_digestbyname(options.essDigest.c_str());
    check(md != nullptr, "ess digest");
    const binary_data_t certDer = der(hashOf);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLen = 0;
    check(EVP_Digest(certDer.data(), certDer.size(), hash, &hashLen, md, nullptr) == 1, "ess hash");
    binary_data_t id;
    // In version 2 the algorithm identifier is written only for digests other than SHA-256, which
    // is the ESSCertIDv2 default.
    if (options.essVersion == 2 && EVP_MD_get_type(md) != NID_sha256) {
        X509_ALGOR* alg = X509_ALGOR_new();
        X509_ALGOR_set_md(alg, md);
        append(id, derOf(i2d_X509_ALGOR, alg));
        X509_ALGOR_free(alg);
    }
    append(id, derElement(V_ASN1_OCTET_STRING, binary_data_t(hash, hash + hashLen)));
    // The optional issuerSerial is a GeneralNames holding the issuer name of issuerSerialOf,
    // followed by that certificate's serial. It can differ from the certificate whose hash is
    // written.
    if (options.essIssuerSerial) {
        GENERAL_NAMES* names = GENERAL_NAMES_new();
        GENERAL_NAME* name = GENERAL_NAME_new();
        name->type = GEN_DIRNAME;
        name->d.directoryName = X509_NAME_dup(X509_get_issuer_name(issuerSerialOf));
        sk_GENERAL_NAME_push(names, name);
        binary_data_t issuerSerial = derOf(i2d_GENERAL_NAMES, names);
        GENERAL_NAMES_free(names);
        append(issuerSerial, derOf(i2d_ASN1_INTEGER, X509_get0_serialNumber(issuerSerialOf)));
        append(id, derElement(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, issuerSerial));
    }
    const uint8_t seq = V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED;
    // Three layers: the certificate identifier, the SEQUENCE OF identifiers, and the
    // signingCertificate value that holds them.
    return derElement(seq, derElement(seq, derElement(seq, id)));
}

}  // namespace

// Builds the TSTInfo directly instead of going through a TSA. That allows any imprint digest, a
// fixed serial of 77, several signer infos and a custom or missing signing-certificate attribute,
// none of which TS_RESP_create_response allows.
binary_data_t TestPki::timestampTokenWith(const binary_data_t& message, const PkiCertPtr& who, time_t genTime,
                                          const TokenOptions& options) const {
    const EVP_MD* imprintMd = EVP_get_digestbyname(options.imprintDigest.c_str());
    check(imprintMd != nullptr, "imprint digest");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    check(EVP_Digest(message.data(), message.size(), digest, &len, imprintMd, nullptr) == 1, "imprint");
    TS_TST_INFO* info = TS_TST_INFO_new();
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* alg = X509_ALGOR_new();
    ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, 77);
    // genTime 0 leaves when null, so the check below fails and throws.
    ASN1_GENERALIZEDTIME* when = genTime ? ASN1_GENERALIZEDTIME_set(nullptr, genTime) : nullptr;
    check(info && imprint && alg && policy && serial && when && TS_TST_INFO_set_version(info, 1) &&
              TS_TST_INFO_set_policy_id(info, policy) &&
              X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(imprintMd)), V_ASN1_NULL, nullptr) &&
              TS_MSG_IMPRINT_set_algo(imprint, alg) &&
              TS_MSG_IMPRINT_set_msg(imprint, digest, static_cast<int>(len)) &&
              TS_TST_INFO_set_msg_imprint(info, imprint) && TS_TST_INFO_set_serial(info, serial) &&
              TS_TST_INFO_set_time(info, when),
          "tstinfo");
    const binary_data_t tstInfo = derOf(i2d_TS_TST_INFO, info);
    ASN1_GENERALIZEDTIME_free(when);
    ASN1_INTEGER_free(serial);
    ASN1_OBJECT_free(policy);
    X509_ALGOR_free(alg);
    TS_MSG_IMPRINT_free(imprint);
    TS_TST_INFO_free(info);

    const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
    check(cms && CMS_set1_eContentType(cms, OBJ_nid2obj(NID_id_smime_ct_TSTInfo)) == 1, "token");
    // The intermediate is always carried, and options.carried adds more certificates after it.
    check(CMS_add1_cert(cms, intermediate->cert) == 1, "token certificate");
    for (const PkiCertPtr& cert : options.carried)
        check(CMS_add1_cert(cms, cert->cert) == 1, "carried certificate");
    // Every signer info uses the same certificate and key. Only the first adds the certificate,
    // and the others pass CMS_NOCERTS so it is not added again.
    for (int i = 0; i < options.signerInfos; ++i) {
        CMS_SignerInfo* si = CMS_add1_signer(cms, who->cert, who->key, digestFor(who->key),
                                             flags | (i ? static_cast<unsigned>(CMS_NOCERTS) : 0u));
        check(si != nullptr, "token signer");
        // essVersion 0 leaves the signer without any signing-certificate attribute.
        if (options.essVersion == 0) continue;
        // essHashOf and essIssuerSerialOf can name certificates other than the signer's, which
        // lets the attribute point at the wrong certificate.
        const binary_data_t ess =
            essValue(options, options.essHashOf ? options.essHashOf->cert : who->cert,
                     options.essIssuerSerialOf ? options.essIssuerSerialOf->cert : who->cert);
        const int nid = options.essVersion == 1 ? NID_id_smime_aa_signingCertificate
                                                : NID_id_smime_aa_signingCertificateV2;
        check(CMS_signed_add1_attr_by_NID(si, nid, V_ASN1_SEQUENCE, ess.data(),
                                          static_cast<int>(ess.size())) == 1,
              "ess attribute");
    }
    BIO* in = BIO_new_mem_buf(tstInfo.data(), static_cast<int>(tstInfo.size()));
    check(CMS_final(cms, in, nullptr, flags) == 1, "token final");
    binary_data_t out = cmsToDer(cms);
    BIO_free(in);
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    return out;
}

// All extra certificates share one new GOST key and are issued by the intermediate, with serials
// 500000 + i and no CRL URLs. The certificate set is outside the signed content and signed
// attributes, so the existing signature value is left unchanged.
binary_data_t TestPki::withExtraCertificates(const binary_data_t& signature, int count) const {
    const KeyPtr key = makeKey(KeyKind::Gost256);
    CMS_ContentInfo* cms = cmsFromDer(signature);
    for (int i = 0; i < count; ++i) {
        CertSpec spec;
        spec.name = "extra";
        spec.commonName = "Extra " + std::to_string(i);
        spec.noCrlUrls = true;
        spec.serial = 500000 + i;
        CertPtr cert = qvtest::issue(spec, key.get(), intermediate->cert, intermediate->key);
        check(CMS_add1_cert(cms, cert.get()) == 1, "extra certificate");
    }
    binary_data_t out = cmsToDer(cms);
    CMS_ContentInfo_free(cms);
    return out;
}

// The raw signature octets of the first signer info. addTimestamp has a token cover them.
binary_data_t TestPki::signatureValue(const binary_data_t& signature) {
    CMS_ContentInfo* cms = cmsFromDer(signature);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    binary_data_t out(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    CMS_ContentInfo_free(cms);
    return out;
}

// The octets become the value of one OCTET STRING attribute on the first signer. Unsigned
// attributes leave that signer's signature valid.
binary_data_t TestPki::addUnsignedAttribute(const binary_data_t& signature, const std::string& oid,
                                            const binary_data_t& octets) {
    CMS_ContentInfo* cms = cmsFromDer(signature);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
    check(CMS_unsigned_add1_attr_by_OBJ(si, obj, V_ASN1_OCTET_STRING, octets.data(),
                                        static_cast<int>(octets.size())) == 1,
          "attribute");
    ASN1_OBJECT_free(obj);
    binary_data_t out = cmsToDer(cms);
    CMS_ContentInfo_free(cms);
    return out;
}

// Marked V_ASN1_SEQUENCE, the token bytes are taken as a complete DER encoding and used unchanged
// as the attribute value on the first signer.
binary_data_t TestPki::addTimestampAttribute(const binary_data_t& signature, const binary_data_t& token) {
    CMS_ContentInfo* cms = cmsFromDer(signature);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    ASN1_OBJECT* obj = OBJ_txt2obj("1.2.840.113549.1.9.16.2.14", 1);
    check(CMS_unsigned_add1_attr_by_OBJ(si, obj, V_ASN1_SEQUENCE, token.data(),
                                        static_cast<int>(token.size())) == 1,
          "token attribute");
    ASN1_OBJECT_free(obj);
    binary_data_t out = cmsToDer(cms);
    CMS_ContentInfo_free(cms);
    return out;
}

// The token covers the first signer's signature value and is attached back to that signer. A who
// without the time-stamping purpose gets the re-signed path of timestampToken.
binary_data_t TestPki::addTimestamp(const binary_data_t& signature, const PkiCertPtr& who, time_t genTime,
                                    bool withCerts) const {
    return addTimestampAttribute(signature,
                                 timestampToken(signatureValue(signature), who, genTime, withCerts));
}

}  // namespace qvtest
