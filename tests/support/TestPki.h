#pragma once
// A GOST PKI made at run time for the tests: keys, certificates, CRLs,
// detached CMS signatures and RFC 3161 timestamp tokens, all with OpenSSL
// and the GOST engine. Nothing it makes is written anywhere unless a test asks
// (installTrust, cacheCrls).
//
// Typical use:
//   qvtest::TestPki pki("http://127.0.0.1:" + port + "/crl");  // CDP base; "" = no CDP
//   pki.installTrust();          // root → "ROOT", intermediate → "CA" of the current user
//   server.setAnswer("/crl/intermediate.crl", {200, toString(pki.crl(pki.intermediate))});
//   binary_data_t sig = pki.signDetached(data, pki.signer);
//   binary_data_t stamped = pki.addTimestamp(sig, pki.tsa, when);
//
// Made by the constructor (all GOST R 34.10-2012 256-bit, signed with
// GOST R 34.11-2012 256-bit, valid for a year from now; root, intermediate and
// tsa also back to kAuthoritiesValidFrom, so that tokens stamped years ago fall
// within their validity):
//   root          self-signed CA, CN "Test Root CA"
//   intermediate  CA issued by root, CN "Test Intermediate CA"
//   tsa           issued by intermediate, critical extended key usage timeStamping
//   signer        issued by intermediate: CN, SN, G, O, E, INN 1.2.643.3.131.1.1,
//                 1.2.643.100.4 and OGRN 1.2.643.100.1 as NumericString, and a
//                 private key usage period equal to its validity
// Every certificate but the root names the CRL of its issuer
// (crlUrl(issuer)) when the PKI has a CDP base.
//
// Layout::RootOnly makes the root alone: the store, key, signing and
// encryption tests issue their own certificates from it (issueFor) to keys they
// keep in key containers (TestPki::trustedRoot() is such a PKI, already trusted
// with its CRL cached).
//
// The free functions below (makeKey, issue, makeCrl, writeContainer) make
// single keys, certificates, CRLs and key containers outside such a PKI.
#include <openssl/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/BinaryData.h"

namespace qvtest {

// Gost2001 (GOST R 34.10-2001) and RSA serve as keys the code must refuse.
enum class KeyKind { Gost256, Gost512, Rsa2048, Gost2001, Rsa = Rsa2048 };

// A certificate with its private key; both freed with the object.
struct PkiCert {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    std::string name;  // short name, used in CRL URLs ("root", "intermediate", ...)
    PkiCert() = default;
    PkiCert(const PkiCert&) = delete;
    PkiCert& operator=(const PkiCert&) = delete;
    ~PkiCert();
    binary_data_t der() const;
    std::string base64() const;   // Base64 of the DER, one line
    std::string sha1Hex() const;  // upper-case thumbprint
};
typedef std::shared_ptr<PkiCert> PkiCertPtr;

// What to put into a certificate.
struct CertSpec {
    std::string name = "cert";  // short name
    std::string commonName = "Test Certificate";
    // Further subject attributes in order: (dotted OID or short name, UTF-8 value).
    std::vector<std::pair<std::string, std::string>> subject;
    // INN, legal-entity INN (1.2.643.100.4) and OGRN; empty = absent.
    std::string inn, innLe, ogrn;
    bool numericStrings = true;  // NumericString, else UTF8String
    KeyKind key = KeyKind::Gost256;
    time_t notBefore = 0;                                // 0: now - 1 day
    time_t notAfter = 0;                                 // 0: now + 365 days
    bool keyUsagePeriod = false;                         // 2.5.29.16
    time_t keyUsageNotBefore = 0, keyUsageNotAfter = 0;  // 0: that bound absent
    bool ca = false;
    bool timeStamping = false;  // critical extended key usage timeStamping
    // Other extension values in the openssl configuration syntax; empty = the
    // defaults above (e.g. keyUsage "critical,keyEncipherment", extendedKeyUsage
    // "clientAuth,emailProtection", nameConstraints "critical,permitted;email:.example.org").
    std::string keyUsage, extendedKeyUsage, nameConstraints;
    // An extension of an identifier nobody knows, marked critical.
    bool unknownCriticalExtension = false;
    // CDP URLs; when empty and the PKI has a CDP base, crlUrl(issuer).
    std::vector<std::string> crlUrls;
    // The reasons of each of those points, in order ("keyCompromise,superseded";
    // "" or past the end: every reason), each URL a point of its own.
    std::vector<std::string> crlUrlReasons;
    bool noCrlUrls = false;             // no CDP extension at all
    bool cdpDirectoryNameOnly = false;  // one CDP whose full name is a directory name
    long serial = 0;                    // 0: next serial (a random one outside a TestPki)
    // A non-CA certificate also gets basicConstraints CA:FALSE and a key usage
    // that allows key and data encipherment and key agreement.
    bool forEncryption = false;
};

struct PkeyFree {
    void operator()(EVP_PKEY* p) const;
};
struct X509Free {
    void operator()(X509* p) const;
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CertPtr = std::unique_ptr<X509, X509Free>;

KeyPtr makeKey(KeyKind kind);

// A certificate for `subjectKey` as `spec` asks (spec.key is not used), signed
// with the issuer's key (self-signed when issuer is null) using the digest that
// fits that key (Streebog 256/512, GOST R 34.11-94, SHA-256). The CDP names
// spec.crlUrls unless spec.noCrlUrls.
CertPtr issue(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey);

binary_data_t der(X509* cert);
std::string base64(X509* cert);   // Base64 of the DER, one line
std::string sha1Hex(X509* cert);  // upper-case thumbprint

// One entry of a CRL: the serial number, the revocation date, the reason
// code (CRLReason; -1: no reason extension) and the invalidity date (0: none).
struct CrlEntry {
    long serial = 0;
    time_t revokedAt = 0;
    int reason = -1;
    time_t invalidSince = 0;
    bool reasonAsInteger = false;  // the reason code encoded as an INTEGER, which no reader takes
};

// What to put into a CRL.
struct CrlSpec {
    std::vector<CrlEntry> entries;
    time_t thisUpdate = 0;  // 0: an hour ago
    time_t nextUpdate = 0;  // 0: in a day
    bool delta = false;     // a delta CRL (critical deltaCRLIndicator, base CRL number 1)
    // An issuingDistributionPoint in the openssl configuration syntax, e.g.
    // "critical,onlyCA:TRUE"; empty = none.
    std::string issuingDistributionPoint;
    // An extension of an identifier nobody knows, marked critical.
    bool unknownCriticalExtension = false;
    // That many further entries (serials from 1,000,000,000 on, revoked an
    // hour before this update, no extensions): a CRL the size of a real CA's
    // (120,000 of them make about 2.7 MB).
    long fillerEntries = 0;
};

// A DER CRL (version 2) as `spec` asks, signed by the issuer.
binary_data_t makeCrl(X509* issuer, EVP_PKEY* issuerKey, const CrlSpec& spec = CrlSpec());

// How timestampTokenWith makes a token.
struct TokenOptions {
    std::string imprintDigest = "md_gost12_256";  // digest (by name) of the message imprint
    int essVersion = 2;  // 1: ESS signingCertificate (SHA-1), 2: signingCertificateV2, 0: neither
    std::string essDigest = "md_gost12_256";  // hash of the v2 identifier ("sha256": algorithm left out)
    PkiCertPtr essHashOf;                     // certificate whose hash the identifier holds (null: the TSA's)
    bool essIssuerSerial = true;              // the identifier gives issuer and serial number
    PkiCertPtr essIssuerSerialOf;             // whose issuer and serial number (null: the TSA's)
    int signerInfos = 1;                      // more: further SignerInfos by the same TSA
    std::vector<PkiCertPtr> carried;          // further certificates the token carries
};

// A key container under the crypto home, as the key layer keeps it.
void writeContainer(const std::string& name, EVP_PKEY* key, const std::string& pin, X509* cert,
                    uint32_t providerType = 80, uint32_t keySpec = 2, uint32_t keysetType = 0,
                    const std::string& uniqueName = std::string());

// The holder of a key kept in a key container: the signer's subject (CN, SN,
// O, INN, legal-entity INN, OGRN) and a key usage that also allows encryption.
CertSpec containerSignerSpec(const std::string& commonName = "Иванов Иван");

class TestPki {
public:
    static constexpr time_t kAuthoritiesValidFrom = 1577836800;  // 2020-01-01 00:00:00 UTC

    // Which certificates the constructor makes.
    enum class Layout {
        Full,      // root, intermediate, tsa and signer
        RootOnly,  // root alone (the other members stay null)
    };
    explicit TestPki(const std::string& crlBase = "", Layout layout = Layout::Full);
    TestPki(TestPki&&) = default;
    ~TestPki();

    // A root-only PKI with a CDP base on a closed local port, its root trusted
    // in "ROOT" (TrustFor::Signers) and its CRL in the CRL cache: chains of the
    // certificates it issues build with revocation checking and no network.
    static TestPki trustedRoot();

    const std::string& crlBase() const { return m_crlBase; }
    // crlBase + "/" + issuer->name + ".crl"
    std::string crlUrl(const PkiCertPtr& issuer) const;

    // A self-signed CA.
    PkiCertPtr makeRoot(const std::string& name, const std::string& commonName,
                        KeyKind key = KeyKind::Gost256);
    // A certificate issued by `issuer` (self-signed when issuer is null).
    PkiCertPtr issue(const CertSpec& spec, const PkiCertPtr& issuer);
    // A signer like the default one with other options (issued by intermediate).
    CertSpec signerSpec() const;
    // A certificate for a key the test holds, issued by `issuer`; its CDP names
    // the issuer's CRL when spec.crlUrls is empty and the PKI has a CDP base.
    CertPtr issueFor(EVP_PKEY* subjectKey, CertSpec spec, const PkiCertPtr& issuer) const;

    // Records a revocation for the issuer's CRL, dated an hour ago, no reason.
    void revoke(const PkiCertPtr& cert, const PkiCertPtr& issuer);
    // The same with its date, reason code (CRLReason, e.g. 1 keyCompromise;
    // -1: none) and invalidity date (0: none).
    void revoke(const PkiCertPtr& cert, const PkiCertPtr& issuer, time_t revokedAt, int reason,
                time_t invalidSince = 0);
    // The issuer's CRL (DER) with the dates, extensions and entries a CrlSpec
    // gives, followed by the revocations recorded with revoke().
    binary_data_t crl(const PkiCertPtr& issuer, CrlSpec spec = CrlSpec()) const;
    // The serial number of a certificate, for CRL entries.
    static long serialOf(const PkiCertPtr& cert);

    // Whom the root is trusted for.
    enum class TrustFor {
        SignersAndTimestamps,  // both copies below: one national root serving both
        Signers,               // as the operator puts it: a .der file of their own naming
        Timestamps,            // as the timestamp service configuration installs it
    };
    // Root into the user's "ROOT" store, intermediate (if any) into "CA".
    void installTrust(TrustFor trustFor = TrustFor::SignersAndTimestamps) const;
    // The root certificate of `who` as an operator puts it into "ROOT" (file "<who->name>.der").
    static void installOperatorRoot(const PkiCertPtr& who);
    // Puts the current CRLs of root and intermediate (if any) into the CRL
    // cache under their URLs (needs a CDP base).
    void cacheCrls() const;

    // Detached CMS signature with GOST R 34.11-2012 256 (SHA-256 for RSA),
    // carrying the signer's and (withChain) the intermediate's and root's
    // certificates. withAttributes=false signs without signed attributes.
    // withSignerCertificate=false leaves the signer's own certificate out too;
    // attached puts the data into the message.
    binary_data_t signDetached(const binary_data_t& data, const PkiCertPtr& signer, bool withChain = true,
                               bool withAttributes = true, bool withSignerCertificate = true,
                               bool attached = false) const;

    // RFC 3161 token stamping `message` (imprint = its GOST R 34.11-2012 256
    // hash) at `genTime`, signed by the TSA; withCerts puts the TSA's (and the
    // intermediate's) certificate in. A `tsa` that is no time-stamping
    // authority (any certificate with a key) signs the same TSTInfo as a CMS
    // signer, as a forger would.
    binary_data_t timestampToken(const binary_data_t& message, const PkiCertPtr& tsa, time_t genTime,
                                 bool withCerts = true) const;
    // An RFC 3161 token made as `options` asks, stamping `message` at `genTime`:
    // the TSTInfo signed with CMS by the TSA, carrying its and the
    // intermediate's certificates.
    binary_data_t timestampTokenWith(const binary_data_t& message, const PkiCertPtr& tsa, time_t genTime,
                                     const TokenOptions& options) const;
    // The TSA's DER TimeStampResp to a DER TimeStampReq.
    binary_data_t timestampResponse(const binary_data_t& request, const PkiCertPtr& tsa,
                                    time_t genTime) const;
    // The DER TimeStampReq that a client sends for `message` (GOST imprint,
    // certificates requested, no nonce, no policy).
    static binary_data_t timestampRequest(const binary_data_t& message);

    // The signature carrying `count` more certificates (issued by the
    // intermediate to one throwaway key, distinct serials).
    binary_data_t withExtraCertificates(const binary_data_t& signature, int count) const;

    // Signer 0's signature value.
    static binary_data_t signatureValue(const binary_data_t& signature);
    // Adds the token as unsigned attribute 1.2.840.113549.1.9.16.2.14 of signer 0.
    static binary_data_t addTimestampAttribute(const binary_data_t& signature, const binary_data_t& token);
    // Adds an unsigned attribute of another type with one OCTET STRING value.
    static binary_data_t addUnsignedAttribute(const binary_data_t& signature, const std::string& oid,
                                              const binary_data_t& octets);
    // signature + a token over its signature value.
    binary_data_t addTimestamp(const binary_data_t& signature, const PkiCertPtr& tsa, time_t genTime,
                               bool withCerts = true) const;

    PkiCertPtr root, intermediate, tsa, signer;

private:
    std::string m_crlBase;
    long m_serial = 1000;
    std::vector<std::pair<PkiCertPtr, CrlEntry>> m_revoked;  // by issuer
};

std::string toString(const binary_data_t& data);
binary_data_t toBinary(const std::string& text);

}  // namespace qvtest
