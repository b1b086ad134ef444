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
#include <ctime>
#include <string>
#include <vector>

#include "platform/BinaryData.h"
#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

// Clock skew allowed when a CRL is judged current.
constexpr time_t kCrlClockSkewSec = 300;

// A CRL of a certificate's issuer that tells its revocation, or why none does.
struct IssuerCrl {
    binary_data_t der;  // empty when none
    std::string fault;  // none: why not, for the log; empty when no CRL of the issuer was had at all
};

// The CRL of `issuer` that tells the revocation of `cert` at `atTime` (the
// valid timestamp's time; 0: now only), from the certificate's distribution
// points, within the thread's revocation fetch session. A CRL at hand (cached,
// or given by a point after an earlier verification stopped waiting) that
// proves the revocation, or tells and is current now, is taken without a
// download; otherwise the points are asked together, until one gives a
// current CRL that tells or one that proves. A CRL that proves the
// revocation is the answer; else the newest CRL that tells, at hand or
// fetched: a cached one issued at or after `atTime` judges only when nothing
// newer can be had. A fetched CRL of the issuer is cached unless the cached
// one is newer or only it can tell. Answers that are not the issuer's CRL
// are dropped (logged). `issuerRevokedSince` (0: the issuer is not known to
// be revoked): the issuer's own revocation, at or after which its CRLs tell
// nothing.
IssuerCrl issuerCrlFor(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer, time_t atTime,
                       time_t issuerRevokedSince = 0);

// Starts, within the thread's revocation fetch session, the downloads of the
// certificate's points unless a CRL of the issuer at hand already settles it,
// so that the points of a whole chain are asked together before its lookups
// wait for them. What they give after no one waits is kept for a later lookup.
void startIssuerCrlDownloads(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer, time_t atTime);

// Whether one of the points answers (a GET answered 200 or 204 within its
// time-out), asked together within the thread's revocation fetch session;
// a point that gave its issuer's CRL a short while ago answers without a
// request. An answer that is the CRL of `issuer` (null: not looked at) counts
// its point as answering for the pause and is kept for a later lookup.
bool crlPointsAnswer(const std::vector<std::string>& urls, const CERT_CONTEXT* issuer);

// What a CRL says of a certificate.
struct CrlEntryOf {
    bool listed = false;
    time_t revokedOn = 0;     // the entry's revocation date
    time_t invalidSince = 0;  // its invalidity date when earlier than the revocation date, else 0
    std::string reason;       // CRLReason name; "not given" without one
    bool onHold = false;      // certificateHold or removeFromCRL: not for good
    // The time compared with the signing time.
    time_t effective() const { return invalidSince ? invalidSince : revokedOn; }
};

// The certificate's entry in a CRL given by issuerCrlFor.
CrlEntryOf crlEntryOf(const binary_data_t& crlDer, const CERT_CONTEXT& cert);

// The certificate's subject for log lines (Windows-1251): its common name,
// else the whole subject; control characters shown as '?'.
std::string certificateLabel(const CERT_CONTEXT& cert);

}  // namespace qv::crypto
