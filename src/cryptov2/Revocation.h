#pragma once
// Revocation as the CRL of a certificate's issuer tells it. A CRL counts only
// once it is the issuer's (its name, signed by its key, a key that may sign
// CRLs); only such CRLs are cached. It tells the revocation at a time when it
// is a full CRL covering the certificate (no delta, an issuing distribution
// point that covers it, no critical extension unknown here) and speaks for
// that time: current now, or issued at or after it; a CRL made at or after
// its issuer's own revocation tells nothing. Currency only decides whether a
// CRL can vouch that a certificate is not revoked: one of the issuer's CRLs
// (covering it, not made after the issuer's own revocation) that lists it
// revoked for good (a reason other than certificateHold or removeFromCRL)
// at or before the time that counts proves it revoked, whatever its dates.
// A CRL covers the reasons of the distribution points of the certificate
// that name its point, less those its issuing distribution point leaves out:
// one that lists the certificate tells the revocation whatever its reasons,
// but "not revoked" takes CRLs that together cover every reason, none of
// them with an entry that cannot be read.
//
// issuerCrlFor is the one judgement of the CRLs of an issuer for a
// certificate: the signer's chain and the chains of the timestamp's
// authority are judged through it, whatever brought the CRL (the cache, a
// download, an answer that arrived after its lookup stopped waiting).
#include <ctime>
#include <string>
#include <vector>

#include "cryptov2/CrlStore.h"
#include "platform/BinaryData.h"
#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

// Clock skew allowed when a CRL is judged current.
constexpr time_t kCrlClockSkewSec = 300;

// What the CRLs of a certificate's issuer tell of it.
struct IssuerCrl {
    enum class Verdict {
        Unknown,    // no CRL tells: `fault` says why (empty when no CRL of the issuer was had at all)
        NotListed,  // the CRLs that tell, covering every reason, do not list it
        Listed,     // `crl` lists it: `entry`
    };
    Verdict verdict = Verdict::Unknown;
    ParsedCrlPtr crl;  // the CRL that lists it, or the newest that tells; null when Unknown
    CrlEntryOf entry;  // when Listed
    std::string fault;
};

// What the CRLs of `issuer` tell of the revocation of `cert` at `atTime` (the
// valid timestamp's time; 0: now only). `issuerRevokedSince` is the issuer's
// own revocation (0: not known to be revoked): its CRLs made at or after it
// tell nothing. Whatever brought a CRL, it is weighed only once it is found
// to be the issuer's, and parsed and checked once (CrlStore).
//
// First every CRL of the issuer at hand is weighed: for each of the
// certificate's points the cached CRL and those that arrived after earlier
// lookups stopped waiting (an arrival better than the cached CRL is cached).
// When one of them proves the revocation, or the current ones cover every
// reason, nothing is downloaded. Otherwise the points are asked together
// within the thread's revocation fetch session and each answer is weighed as
// it comes, until one proves the revocation or the current CRLs weighed cover
// every reason; the answers not waited for then (another point's newer CRL)
// are kept for the next lookup. An answer that is the issuer's CRL is cached
// unless the cached one is newer or only the cached one can tell; any other
// answer is dropped (logged).
//
// The verdict: Listed by a CRL that proves the revocation, else by one of
// the CRLs that tell (the newest for each set of reasons, at hand or
// fetched); else NotListed when those cover every reason and have no entry
// that cannot be read; else Unknown.
IssuerCrl issuerCrlFor(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer, time_t atTime,
                       time_t issuerRevokedSince = 0);

// Starts, within the thread's revocation fetch session, the downloads of the
// certificate's points unless a CRL of the issuer at hand already settles it,
// so that the points of a whole chain are asked together before its lookups
// wait for them. What they give after no one waits is kept for a later lookup.
void startIssuerCrlDownloads(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer, time_t atTime);

// Whether the points are not all down, asked together within the thread's
// revocation fetch session: false only when each of them failed on its own
// (no answer within its time-out, an error status, a broken, oversized or
// redirected-away answer, a scheme not asked); a point that answers (a GET
// answered 200 or 204), or that was not waited for to its end, keeps it
// true. A point that gave its issuer's CRL a short while ago answers without
// a request. An answer that is the CRL of `issuer` (null: not looked at)
// counts its point as answering for the pause and is kept for a later lookup.
bool crlPointsAnswer(const std::vector<std::string>& urls, const CERT_CONTEXT* issuer);

// What a point's answer comes to when it arrives after its lookup stopped
// waiting: kept for a later lookup of `issuer` when it is that issuer's CRL,
// else dropped (logged). This is what the checks' thread runs for an answer.
void takeArrivedCrl(const std::string& url, const std::string& body, const CERT_CONTEXT& issuer);

// The certificate's subject for log lines (Windows-1251): its common name,
// else the whole subject; control characters shown as '?'.
std::string certificateLabel(const CERT_CONTEXT& cert);

}  // namespace qv::crypto
