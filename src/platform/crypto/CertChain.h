#pragma once
// Certificate chain building over libcrypto with the trust bits the callers
// expect: every verification error is recorded on its element and the chain
// as a trust bit and the build goes on. Trusted roots come from the user's
// "ROOT" store, intermediates from "CA" and from the certificate's own store.
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/BinaryData.h"
#include "platform/crypto/CryptoTypes.h"
#include "platform/crypto/OpenSslHandles.h"

struct CERT_CHAIN_ELEMENT {
    const CERT_CONTEXT* pCertContext = nullptr;  // one reference, held by the chain
    DWORD dwErrorStatus = 0;
    DWORD dwInfoStatus = 0;
};

struct CERT_SIMPLE_CHAIN {
    std::vector<CERT_CHAIN_ELEMENT> elements;  // end certificate first
    DWORD dwErrorStatus = 0;
    DWORD dwInfoStatus = 0;
};

struct CERT_CHAIN_CONTEXT {
    std::vector<CERT_SIMPLE_CHAIN> chains;
    DWORD dwErrorStatus = 0;
    DWORD dwInfoStatus = 0;
    ~CERT_CHAIN_CONTEXT();
};

namespace qv::crypto {

// What the CRL of a certificate's issuer says of it.
enum class CrlVerdict {
    Unknown,     // no CRL of the issuer that holds: its revocation cannot be checked
    NotRevoked,  // the CRL does not list it (or lists it removed from hold)
    Revoked,     // the CRL lists it
};

// The revocation of a certificate of the chain, given with the issuer the
// chain has for it, as a CRL of that issuer tells it that the caller
// (fetched or cached, checked against the issuer and judged for its scope and
// dates) found to speak for the chain's time. The root of a chain is never
// asked, nor any certificate of a chain that has a fault without revocation:
// its revocation stays unchecked.
typedef std::function<CrlVerdict(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer)> CrlSource;

// What an element whose revocation cannot be checked (no CRL, or none that
// holds) records.
constexpr DWORD CERT_TRUST_REVOCATION_OFFLINE_BITS =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// id-kp-timeStamping.
constexpr const char* kTimeStampingUsageOid = "1.3.6.1.5.5.7.3.8";

// What a chain is built for, which decides the roots that may anchor it.
enum class ChainPurpose {
    Any,             // every root of the store
    FragmentSigner,  // roots whose copy is not restricted to some purposes
    // roots whose copy is restricted to purposes that include time stamping;
    // the end certificate is judged as a time-stamping authority's (critical
    // extended key usage timeStamping only, key usage for signatures only)
    TimeStamping,
};

// Told of every certificate whose CRLs the chain will ask for, all of them
// before the first is asked.
typedef std::function<void(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer)> CrlsAhead;

struct ChainBuildPara {
    ChainPurpose purpose = ChainPurpose::Any;
    bool revocationCheckChain = true;
    CrlSource crls;         // may be empty: then revocation is unknown
    CrlsAhead crlsAhead;    // may be empty
    time_t verifyTime = 0;  // 0: the chain clock
};

// The chain clock (defaults to time()); tests may replace it.
void setChainClock(std::function<time_t()> clock);
time_t chainClockNow();

// Builds a chain; false (with a system code as last error) when no chain can
// be built at all. The chain belongs to the caller (CertFreeCertificateChain).
BOOL CertGetCertificateChain(const CERT_CONTEXT& cert, const ChainBuildPara& para,
                             const CERT_CHAIN_CONTEXT** chain);
void CertFreeCertificateChain(const CERT_CHAIN_CONTEXT* chain);

// Holds a chain built by CertGetCertificateChain.
struct CertChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
typedef std::unique_ptr<const CERT_CHAIN_CONTEXT, CertChainFree> CertChainPtr;

// Base chain policy: 0 or the policy error of the first failing element.
DWORD verifyChainPolicyBase(const CERT_CHAIN_CONTEXT& chain);

// The revocation reasons as bits of ReasonFlags (RFC 5280): keyCompromise
// (bit 1) to aACompromise (bit 8).
constexpr unsigned kAllCrlReasons = 0x1FE;
// The reasons of ReasonFlags (a BIT STRING); every reason when there are
// none (null).
unsigned crlReasonsOf(const ASN1_STRING* flags);

// A URL of one of the certificate's CRL distribution points, with the reasons
// that point is limited to (kAllCrlReasons when it names none).
struct CrlPointUrl {
    std::string url;
    unsigned reasons = kAllCrlReasons;
};
// The URLs of the certificate's CRL distribution points (full names only), in
// order; a point with several URLs gives each of them.
std::vector<CrlPointUrl> crlDistributionPoints(const CERT_CONTEXT& cert);
// The same URLs alone.
std::vector<std::string> crlDistributionPointUrls(const CERT_CONTEXT& cert);

// CRL cache under <crypto home>/crl: one CRL per distribution point URL and
// issuer (its subject name and public key), so that CAs naming the same URL
// keep their own CRLs. A CRL is kept past its next update (a CRL issued after
// a recording was signed still tells that recording's revocation). What it
// holds is only what a caller put; whether a CRL read back is its issuer's
// and still speaks is the caller's judgement, and so is whether the bytes
// read back are a CRL at all (a damaged file). Files of the earlier layout
// (one CRL a URL) are not read; putting a CRL for a URL removes its file.
bool crlCacheGet(const std::string& url, const X509* issuer, binary_data_t& der);
// Replaces the entry atomically; the cache's folder and files are created 0700 / 0600.
void crlCachePut(const std::string& url, const X509* issuer, const binary_data_t& der);
// The CRL of DER bytes; null when they are none.
X509CrlPtr crlFromDer(const binary_data_t& der);
// True when the bytes (DER or PEM) are a CRL; der receives the DER form.
bool parseCrl(const binary_data_t& bytes, binary_data_t& der);

}  // namespace qv::crypto
