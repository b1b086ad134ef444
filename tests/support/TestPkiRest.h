#pragma once
// Certificates and key containers made at run time for the store, key,
// signing and encryption tests: GOST (and, as negative cases, RSA and GOST
// R 34.10-2001) keys, certificates with the subject attributes and private
// key usage periods a test asks for, and key containers written the way the
// key layer reads them.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace qvtest::rest {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const;
};
struct X509Free {
    void operator()(X509* p) const;
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CertPtr = std::unique_ptr<X509, X509Free>;

enum class KeyKind { Gost256, Gost512, Gost2001, Rsa };

KeyPtr makeKey(KeyKind kind);

struct CertSpec {
    std::string commonName = "Test signer";
    std::string surname;
    std::string organisation;
    std::string inn;             // 1.2.643.3.131.1.1, empty: absent
    std::string innLe;           // 1.2.643.100.4
    std::string ogrn;            // 1.2.643.100.1
    bool numericStrings = true;  // INN/OGRN as NumericString (else UTF8String)
    time_t notBefore = 0;        // 0: now - 1 day
    time_t notAfter = 0;         // 0: now + 365 days
    // Private key usage period (2.5.29.16); absent unless one bound is set.
    std::optional<time_t> keyUsageStart;
    std::optional<time_t> keyUsageEnd;
    bool ca = false;
    std::vector<std::string> crlUrls;
    long serial = 0;  // 0: random
};

// Signs with the issuer's key (self-signed when issuer is null) using the
// digest that fits the issuer key (Streebog 256/512, GOST R 34.11-94, SHA-256).
CertPtr issue(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey);

std::vector<uint8_t> der(X509* cert);
std::string base64(X509* cert);
std::string sha1Hex(X509* cert);

// A key container under the crypto home, as the key layer keeps it.
void writeContainer(const std::string& name, EVP_PKEY* key, const std::string& pin, X509* cert,
                    uint32_t providerType = 80, uint32_t keySpec = 2, uint32_t keysetType = 0,
                    const std::string& uniqueName = std::string());

// A DER CRL signed by the issuer, listing the given serial numbers.
std::vector<uint8_t> makeCrl(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& revokedSerials = {});

}  // namespace qvtest::rest
