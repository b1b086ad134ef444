// A CRL body as a distribution point sends it (DER or PEM), judged the way a
// downloaded CRL of the signer's issuer is: read, put into the CRL cache for
// the signer's distribution point (an ldap point, which is never asked over
// the network), or given as a point's answer that arrived after its lookup
// stopped waiting (checked against the issuer and kept, then cached by the
// next lookup), looked up for the signer, its entry read and the signer's
// certificate judged at a signing time.
//
// Input: one byte of options, then the CRL. Option bit 0 re-signs the CRL
// (when it reads) with the issuer's key, so that its dates, extensions and
// entries are judged; without it the bytes are taken as they come. Bits 1-2
// set the clock and bits 3-5 the signing time, both relative to the CRL's
// own dates (and to the signer's entry in it), so that a seed exercises the
// same path on any day. Bit 6 gives the bytes as an arrived answer instead
// of a cache file.
//
// Properties: bytes that read as a CRL give one; a CRL not signed by the
// issuer is never the issuer's CRL and never revokes; a delta CRL never
// tells; an entry's invalidity date, when given, lies before its revocation
// date; the verdict is CRYPT_E_REVOKED exactly when the issuer's CRL lists
// the signer at or before the signing time, or at all without one.
#include "support/FuzzSupport.h"
#include "support/TestPki.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "Utils/Log.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/CrlStore.h"
#include "cryptov2/Revocation.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/OpenSslHandles.h"

namespace {

using namespace qv::crypto;

// The signer's distribution points name this base (the corpus maker's
// issuing distribution point seed names it too).
constexpr const char* kCrlBase = "ldap://fuzz.invalid";
// The CRL dates of an input whose CRL does not read.
constexpr time_t kDefaultThisUpdate = 1700000000;

time_t g_now = kDefaultThisUpdate;

struct Setup {
    qvtest::TestPki pki{kCrlBase};
    CertContextPtr signer, intermediate;
    std::string crlUrl;
};

Setup& setup() {
    static Setup* const made = [] {
        try {
            auto* s = new Setup;
            // The log lines of the checks are thrown away, a batch an input
            // (no log thread runs here to take them).
            LogThread::Instance()->InitLogObject(new VoidLogImpl());
            s->pki.installTrust(qvtest::TestPki::TrustFor::Signers);
            // The root's CRL tells nothing of the intermediate, for every
            // clock from the PKI's start to far ahead.
            qvtest::CrlSpec rootCrl;
            rootCrl.thisUpdate = qvtest::TestPki::kAuthoritiesValidFrom;
            rootCrl.nextUpdate = 4102444800;  // 2100-01-01
            crlCachePut(s->pki.crlUrl(s->pki.root), s->pki.root->cert, s->pki.crl(s->pki.root, rootCrl));
            s->signer.reset(certContextFromX509(s->pki.signer->cert));
            s->intermediate.reset(certContextFromX509(s->pki.intermediate->cert));
            s->crlUrl = s->pki.crlUrl(s->pki.intermediate);
            if (!s->signer || !s->intermediate) throw std::runtime_error("no certificate contexts");
            setChainClock([] { return g_now; });
            return s;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fuzz_crl setup: %s\n", e.what());
            std::abort();
        }
    }();
    return *made;
}

bool unixOf(const ASN1_TIME* t, time_t& out) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    out = timegm(&tm);
    return true;
}

// The DER of the CRL signed again with the issuer's key; empty when that fails.
binary_data_t resigned(X509_CRL* crl, EVP_PKEY* key) {
    const EVP_MD* md = EVP_get_digestbyname("md_gost12_256");
    if (!md || X509_CRL_sign(crl, key, md) <= 0) return binary_data_t();
    unsigned char* bytes = nullptr;
    const int length = i2d_X509_CRL(crl, &bytes);
    binary_data_t out(bytes, bytes + (length > 0 ? length : 0));
    OPENSSL_free(bytes);
    return out;
}

time_t clockFor(unsigned choice, time_t thisUpdate, time_t nextUpdate, bool hasNext) {
    const time_t stale = hasNext ? nextUpdate + kCrlClockSkewSec : thisUpdate + 86400;
    switch (choice) {
        case 0:
            return thisUpdate + 60;
        case 1:
            return thisUpdate - kCrlClockSkewSec - 1;  // the CRL is dated ahead
        case 2:
            return stale + 1;  // past its next update
        default:
            return stale;  // its last current second
    }
}

time_t signingTimeFor(unsigned choice, time_t thisUpdate, time_t effective) {
    switch (choice) {
        case 0:
            return 0;  // no valid timestamp
        case 1:
            return thisUpdate - 1;
        case 2:
            return thisUpdate;
        case 3:
            return g_now;
        case 4:
            return effective - 1;
        case 5:
            return effective;
        case 6:
            return effective + 1;
        default:
            return thisUpdate + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Setup& s = setup();
    LogThread::Instance()->FlushLogQue();
    const uint8_t options = data[0];
    const bool resign = options & 1;
    const binary_data_t body(data + 1, data + size);

    binary_data_t der;
    const bool parsed = parseCrl(body, der);
    X509CrlPtr crl = parsed ? crlFromDer(der) : X509CrlPtr();
    FUZZ_CHECK(!parsed || crl);

    // What the cache gets: the CRL's DER (re-signed when asked), else the
    // bytes as they came, as a damaged cache file would hold them.
    binary_data_t candidate = parsed ? der : body;
    bool issuerSigned = false;
    if (crl && resign) {
        binary_data_t again = resigned(crl.get(), s.pki.intermediate->key);
        if (!again.empty()) {
            candidate = std::move(again);
            crl = crlFromDer(candidate);
            issuerSigned = crl != nullptr;
        }
    }

    time_t thisUpdate = kDefaultThisUpdate, nextUpdate = 0;
    bool hasNext = false;
    if (crl) {
        unixOf(X509_CRL_get0_lastUpdate(crl.get()), thisUpdate);
        hasNext = unixOf(X509_CRL_get0_nextUpdate(crl.get()), nextUpdate);
    }
    const ParsedCrlPtr parsedCandidate = ParsedCrl::parse(candidate);
    const CrlEntryOf inCandidate = parsedCandidate ? parsedCandidate->entryOf(s.signer->x509) : CrlEntryOf();
    g_now = clockFor((options >> 1) & 3, thisUpdate, nextUpdate, hasNext);
    const time_t signingTime = signingTimeFor((options >> 3) & 7, thisUpdate,
                                              inCandidate.listed ? inCandidate.effective() : thisUpdate);

    if (options & 0x40) {
        crlCachePut(s.crlUrl, s.pki.intermediate->cert, binary_data_t());  // an empty entry reads as none
        takeArrivedCrl(s.crlUrl, std::string(candidate.begin(), candidate.end()), *s.intermediate);
    } else {
        crlCachePut(s.crlUrl, s.pki.intermediate->cert, candidate);
    }

    const IssuerCrl found = issuerCrlFor(*s.signer, *s.intermediate, signingTime);
    const DWORD verdict = CryptoV2::authenticateSignerCertificate(*s.signer, signingTime);

    if (!issuerSigned) {
        FUZZ_CHECK(!found.crl);
        FUZZ_CHECK_MSG(verdict == 0, "verdict " + std::to_string(verdict));
        return 0;
    }
    if (X509_CRL_get_ext_by_NID(crl.get(), NID_delta_crl, -1) >= 0) FUZZ_CHECK(!found.crl);
    if (!found.crl) {
        FUZZ_CHECK_MSG(verdict == 0, "verdict " + std::to_string(verdict));
        return 0;
    }
    FUZZ_CHECK(found.crl->der() == candidate);
    const CrlEntryOf entry = found.crl->entryOf(s.signer->x509);
    FUZZ_CHECK(entry.listed == inCandidate.listed);
    if (entry.listed) {
        FUZZ_CHECK(!entry.reason.empty());
        FUZZ_CHECK(entry.invalidSince == 0 || entry.invalidSince < entry.revokedOn);
    }
    const bool revoked = entry.listed && (signingTime == 0 || entry.effective() <= signingTime);
    FUZZ_CHECK_MSG(verdict == (revoked ? CRYPT_E_REVOKED : 0u),
                   "verdict " + std::to_string(verdict) + ", signing time " + std::to_string(signingTime) +
                       ", effective " + std::to_string(entry.effective()));
    return 0;
}
