#include "cryptov2/Revocation.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "UtilsNet/UrlHelpers.h"
#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CrlStore.h"
#include "cryptov2/CryptoV2Internal.h"
#include "cryptov2/RevocationFetch.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/OpenSslHandles.h"

using cryptov2_internal::asn1TimeToUnix;
using cryptov2_internal::utcText;

namespace qv::crypto {
namespace {

time_t thisUpdateOf(X509_CRL* crl) {
    time_t t = 0;
    asn1TimeToUnix(X509_CRL_get0_lastUpdate(crl), t);
    return t;
}

// Whether two distribution point names (relative ones already set against
// their issuer's name) share a name.
bool sameDistributionPoint(const DIST_POINT_NAME* a, const DIST_POINT_NAME* b) {
    if (a->type == 1 && b->type == 1)
        return a->dpname && b->dpname && X509_NAME_cmp(a->dpname, b->dpname) == 0;
    if (a->type == 1 || b->type == 1) {
        const X509_NAME* relative = a->type == 1 ? a->dpname : b->dpname;
        const GENERAL_NAMES* full = a->type == 1 ? b->name.fullname : a->name.fullname;
        for (int i = 0; relative && i < sk_GENERAL_NAME_num(full); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(full, i);
            if (name->type == GEN_DIRNAME && X509_NAME_cmp(relative, name->d.directoryName) == 0) return true;
        }
        return false;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(a->name.fullname); ++i)
        for (int k = 0; k < sk_GENERAL_NAME_num(b->name.fullname); ++k)
            if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(a->name.fullname, i),
                                 sk_GENERAL_NAME_value(b->name.fullname, k)) == 0)
                return true;
    return false;
}

// Whether one of the certificate's CRL distribution points is the point the
// CRL's issuing distribution point names (a relative name already set
// against the CRL's issuer).
bool coversAPointOf(X509* cert, const DIST_POINT_NAME* covered) {
    const DistPointsPtr points(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
        DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        if (point->distpoint && DIST_POINT_set_dpname(point->distpoint, X509_get_issuer_name(cert)) &&
            sameDistributionPoint(point->distpoint, covered))
            return true;
    }
    return false;
}

// Why the CRL is not the full CRL covering the certificate; empty when it is.
std::string scopeFault(const ParsedCrl& parsed, X509* cert) {
    if (X509_CRL_get_ext_by_NID(parsed.get(), NID_delta_crl, -1) >= 0) return "is a delta CRL";
    const std::string& critical = parsed.unknownCriticalExtension();
    if (!critical.empty()) return critical;
    const ISSUING_DIST_POINT* idp = parsed.issuingDistributionPoint();
    if (!idp)
        return parsed.issuingDistributionPointUnreadable()
                   ? "has an issuing distribution point that cannot be read"
                   : std::string();
    const bool ca = (X509_get_extension_flags(cert) & EXFLAG_CA) != 0;
    if (idp->onlyuser > 0 && ca) return "covers only end-entity certificates (issuing distribution point)";
    if (idp->onlyCA > 0 && !ca) return "covers only CA certificates (issuing distribution point)";
    if (idp->onlyattr > 0) return "covers only attribute certificates (issuing distribution point)";
    if (idp->indirectCRL > 0) return "is an indirect CRL (issuing distribution point)";
    if (idp->distpoint && !coversAPointOf(cert, idp->distpoint))
        return "covers another distribution point than the certificate's (issuing distribution point)";
    return std::string();
}

// The revocation reasons as bits of ReasonFlags (kAllCrlReasons: all of them).
typedef unsigned ReasonMask;

// The reasons a CRL from the point covers for the certificate: those of the
// certificate's distribution points that name the point (every reason for
// one that names none), and of those the ones the CRL's issuing
// distribution point keeps (every reason when it keeps all).
ReasonMask reasonsCovered(const std::vector<CrlPointUrl>& points, const ParsedCrl& parsed,
                          const std::string& url) {
    ReasonMask ofPoint = 0;
    bool named = false;
    for (const CrlPointUrl& point : points) {
        if (point.url != url) continue;
        named = true;
        ofPoint |= point.reasons;
    }
    if (!named) ofPoint = kAllCrlReasons;
    const ISSUING_DIST_POINT* idp = parsed.issuingDistributionPoint();
    return ofPoint & (idp ? crlReasonsOf(idp->onlysomereasons) : kAllCrlReasons);
}

bool isFutureDated(X509_CRL* crl, time_t now) { return thisUpdateOf(crl) > now + kCrlClockSkewSec; }

// Whether the CRL is current now: this update to next update, clock skew aside.
bool isCurrent(X509_CRL* crl, time_t now) {
    time_t nextUpdate = 0;
    return !isFutureDated(crl, now) && asn1TimeToUnix(X509_CRL_get0_nextUpdate(crl), nextUpdate) &&
           now - kCrlClockSkewSec <= nextUpdate;
}

// Why the CRL does not speak for `atTime` (0: now only): it speaks when it
// is current now, or was issued at or after that time. Empty when it does.
std::string timeFault(X509_CRL* crl, time_t now, time_t atTime) {
    time_t thisUpdate = 0;
    if (!asn1TimeToUnix(X509_CRL_get0_lastUpdate(crl), thisUpdate)) return "has no readable issue time";
    if (thisUpdate > now + kCrlClockSkewSec)
        return "is dated in the future (this update " + utcText(thisUpdate) + ")";
    if (isCurrent(crl, now)) return std::string();
    if (atTime && thisUpdate >= atTime) return std::string();
    time_t nextUpdate = 0;
    const bool hasNext = asn1TimeToUnix(X509_CRL_get0_nextUpdate(crl), nextUpdate);
    std::string why =
        hasNext ? "is stale: its next update " + utcText(nextUpdate) + " has passed" : "gives no next update";
    if (atTime)
        why +=
            ", and it was issued " + utcText(thisUpdate) + ", before the timestamp's time " + utcText(atTime);
    return why;
}

// One lookup of the CRL of a certificate's issuer: the CRLs of the issuer
// at hand (cached, arrived and fetched) are weighed; the newest one that
// tells is kept, and so is one that proves the certificate revoked.
class Lookup {
public:
    Lookup(const CERT_CONTEXT& certificate, X509* issuer, time_t now, time_t atTime,
           time_t issuerRevokedSince)
        : cert(certificate.x509),
          issuer(issuer),
          now(now),
          atTime(atTime),
          issuerRevokedSince(issuerRevokedSince),
          points(crlDistributionPoints(certificate)) {
        for (const CrlPointUrl& point : points) urls.push_back(point.url);
    }

    // Why a CRL of the issuer tells nothing here: not the full CRL covering
    // the certificate, made after the issuer's own revocation, or not
    // speaking for the time. Empty when it tells.
    std::string whyNot(const ParsedCrl& crl) const {
        std::string why = whyNotAtAll(crl);
        if (why.empty()) why = timeFault(crl.get(), now, atTime);
        return why;
    }

    // Whether the cache should hold `fetched` rather than `cached` (null:
    // none): the issuer's newest CRL, but never one that cannot tell (another
    // scope, dated ahead, made after the issuer's revocation) in place of
    // one that can.
    bool betterForTheCache(const ParsedCrl& fetched, const ParsedCrl* cached) const {
        if (!cached) return true;
        const bool fetchedCan = canTell(fetched), cachedCan = canTell(*cached);
        if (fetchedCan != cachedCan) return fetchedCan;
        return thisUpdateOf(fetched.get()) >= thisUpdateOf(cached->get());
    }

    // Weighs one CRL of the issuer from the point (its issuer checked); true
    // when nothing more is needed: it proves the revocation, or the current
    // CRLs weighed cover every reason.
    bool consider(const std::string& url, const ParsedCrlPtr& parsed) {
        if (provesRevoked(*parsed)) {
            if (!proof) proof = parsed;
            return true;
        }
        const std::string why = whyNot(*parsed);
        if (!why.empty()) {
            faults[url] = "the CRL of its issuer from " + urlForLog(url) + " " + why;
            return false;
        }
        const ReasonMask reasons = reasonsCovered(points, *parsed, url);
        if (!reasons) {
            faults[url] = "the CRL of its issuer from " + urlForLog(url) +
                          " covers none of the revocation reasons of the point";
            return false;
        }
        faults[url].clear();
        Telling& newest = telling[reasons];
        if (!newest.crl || parsed->thisUpdate() >= newest.crl->thisUpdate()) newest = Telling{url, parsed};
        told |= reasons;
        if (isCurrent(parsed->get(), now)) current |= reasons;
        return current == kAllCrlReasons;
    }

    // What the CRLs weighed tell of the certificate: listed by one that
    // proves it or tells, not listed when those that tell cover every reason
    // and can all be read, else unknown with why.
    IssuerCrl verdict() const {
        IssuerCrl out;
        if (proof) return listedIn(proof);
        const Telling* newest = nullptr;
        for (const auto& [reasons, crl] : telling) {
            if (crl.crl->entryOf(cert).listed) return listedIn(crl.crl);
            if (!newest || crl.crl->thisUpdate() >= newest->crl->thisUpdate()) newest = &crl;
        }
        if (newest && told != kAllCrlReasons) {
            out.fault = "the CRLs of its issuer found cover only some revocation reasons";
            return out;
        }
        for (const auto& [reasons, crl] : telling) {
            if (crl.crl->hasUnreadableEntries()) {
                out.fault = "the CRL of its issuer from " + urlForLog(crl.url) + " has entries that cannot be read";
                return out;
            }
        }
        if (newest) {
            out.verdict = IssuerCrl::Verdict::NotListed;
            out.crl = newest->crl;
            return out;
        }
        for (const std::string& url : urls) {
            const auto it = faults.find(url);
            if (it != faults.end() && !it->second.empty()) {
                out.fault = it->second;
                break;
            }
        }
        return out;
    }

    X509* const cert;
    X509* const issuer;
    const time_t now, atTime, issuerRevokedSince;
    const std::string issuerKey = issuerKeyOf(issuer);
    // The certificate's distribution points, read once for the lookup, and their URLs.
    const std::vector<CrlPointUrl> points;
    std::vector<std::string> urls;

private:
    struct Telling {
        std::string url;
        ParsedCrlPtr crl;
    };

    IssuerCrl listedIn(const ParsedCrlPtr& crl) const {
        IssuerCrl out;
        out.verdict = IssuerCrl::Verdict::Listed;
        out.crl = crl;
        out.entry = crl->entryOf(cert);
        return out;
    }

    // Why the CRL tells nothing of the certificate whatever its dates.
    std::string whyNotAtAll(const ParsedCrl& crl) const {
        std::string why = scopeFault(crl, cert);
        if (why.empty() && issuerRevokedSince && thisUpdateOf(crl.get()) >= issuerRevokedSince)
            why = "was issued " + utcText(thisUpdateOf(crl.get())) +
                  ", at or after the revocation of its issuer (effective " + utcText(issuerRevokedSince) +
                  ")";
        return why;
    }

    // The issuer's word that the certificate was revoked at or before the
    // time that counts (at all without one), for good: it stays true
    // whether or not the CRL is still current. A CRL dated ahead of the
    // clock says nothing.
    bool provesRevoked(const ParsedCrl& parsed) const {
        if (!whyNotAtAll(parsed).empty() || isFutureDated(parsed.get(), now)) return false;
        const CrlEntryOf entry = parsed.entryOf(cert);
        return entry.listed && !entry.onHold && (!atTime || entry.effective() <= atTime);
    }

    bool canTell(const ParsedCrl& crl) const {
        return whyNotAtAll(crl).empty() && !isFutureDated(crl.get(), now);
    }

    ParsedCrlPtr proof;                     // a CRL that proves the revocation; null when none
    std::map<ReasonMask, Telling> telling;  // the newest CRL that tells, by the reasons it covers
    ReasonMask told = 0;                    // the reasons the CRLs that tell cover
    ReasonMask current = 0;                 // of those, the reasons current CRLs cover
    std::map<std::string, std::string> faults;  // by point: why its CRL tells nothing
};

// The CRL when it is the issuer's (its name, a key that may sign CRLs, its
// signature): every CRL weighed, cached, arrived or fetched, passes here.
ParsedCrlPtr issuersOwn(ParsedCrlPtr crl, X509* issuer, std::string& why) {
    why = crl ? crl->notTheIssuers(issuer) : "the answer is no CRL";
    if (!why.empty()) crl.reset();
    return crl;
}

// The issuer's CRL in a point's answer (DER or PEM); null, with why, when
// the answer is none.
ParsedCrlPtr issuersCrlIn(const std::string& body, X509* issuer, std::string& why) {
    return issuersOwn(revocationCrls().get(binary_data_t(body.begin(), body.end())), issuer, why);
}

// Holds what the issuer's points give while the lookup may no longer wait.
// The handler runs on the checks' thread with a copy of the issuer of its
// own, which the certificate's owner cannot free under it.
CrlArrivalHandler arrivalHandlerFor(X509* issuer) {
    const std::shared_ptr<X509> held(X509_dup(issuer), X509_free);
    ERR_clear_error();
    if (!held) return CrlArrivalHandler();
    const std::string issuerKey = issuerKeyOf(held.get());
    return [held, issuerKey](const std::string& url, const std::string& body) {
        std::string why;
        ParsedCrlPtr crl = issuersCrlIn(body, held.get(), why);
        if (!crl) {
            LOG_ERROR("CRL from %s dropped: %s", urlForLog(url).c_str(), why.c_str());
            return;
        }
        noteRevocationPointAnswered(url);
        revocationArrivals().put(url, issuerKey, std::move(crl));
    };
}

// Caches the issuer's CRL from the point unless the cached one is the same
// or better; whether the cache now holds it.
bool cacheIfBetter(const Lookup& lookup, const std::string& url, const ParsedCrlPtr& crl) {
    binary_data_t cachedDer;
    ParsedCrlPtr cached;
    if (crlCacheGet(url, lookup.issuer, cachedDer)) {
        if (cachedDer == crl->der()) return true;
        std::string why;
        cached = issuersOwn(revocationCrls().get(cachedDer), lookup.issuer, why);
    }
    if (!lookup.betterForTheCache(*crl, cached.get())) return false;
    crlCachePut(url, lookup.issuer, crl->der());
    return true;
}

// Weighs the cached CRLs of the issuer and those that arrived since (an
// arrival the cache then holds is no longer kept apart); true when nothing
// more is needed.
bool considerAtHand(Lookup& lookup) {
    const std::vector<std::string>& urls = lookup.urls;
    bool settled = false;
    for (size_t i = 0; i < urls.size(); ++i) {
        const std::string& url = urls[i];
        if (std::find(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(i), url) !=
            urls.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        binary_data_t der;
        std::string why;
        if (crlCacheGet(url, lookup.issuer, der)) {
            // A CRL there that is not the issuer's (a damaged cache) is no answer.
            if (const ParsedCrlPtr crl = issuersOwn(revocationCrls().get(der), lookup.issuer, why))
                settled |= lookup.consider(url, crl);
        }
        // Kept for an issuer of the same name and key, but judged again for
        // this one (a twin whose key usage does not allow CRL signing is none).
        for (const ParsedCrlPtr& arrival : revocationArrivals().of(url, lookup.issuerKey)) {
            const ParsedCrlPtr arrived = issuersOwn(arrival, lookup.issuer, why);
            if (!arrived) continue;
            if (cacheIfBetter(lookup, url, arrived)) revocationArrivals().drop(url, lookup.issuerKey, arrived);
            settled |= lookup.consider(url, arrived);
        }
    }
    return settled;
}

// Takes one point's answer: cached when it is the issuer's CRL and better
// than the cached one. True when nothing more is needed.
bool takeAnswer(Lookup& lookup, const std::string& url, const std::string& body) {
    std::string why;
    const ParsedCrlPtr crl = issuersCrlIn(body, lookup.issuer, why);
    if (!crl) {
        LOG_ERROR("CRL from %s dropped: %s", urlForLog(url).c_str(), why.c_str());
        return false;
    }
    noteRevocationPointAnswered(url);
    cacheIfBetter(lookup, url, crl);
    return lookup.consider(url, crl);
}

}  // namespace

void startIssuerCrlDownloads(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer, time_t atTime) {
    if (!cert.x509 || !issuer.x509) return;
    Lookup lookup(cert, issuer.x509, chainClockNow(), atTime, 0);
    if (lookup.urls.empty() || considerAtHand(lookup)) return;
    startRevocationDownloads(lookup.urls, arrivalHandlerFor(issuer.x509));
}

bool crlPointsAnswer(const std::vector<std::string>& urls, const CERT_CONTEXT* issuer) {
    if (urls.empty()) return true;
    if (std::any_of(urls.begin(), urls.end(), revocationPointAnsweredRecently)) return true;
    const CrlArrivalHandler onArrival = issuer && issuer->x509 ? arrivalHandlerFor(issuer->x509) : CrlArrivalHandler();
    const RevocationFetchOutcome outcome =
        fetchRevocationUrls(urls, [](const std::string&, const std::string&) { return true; }, onArrival);
    // Down only when every point failed on its own: one not waited for to its
    // end (the download time spent, the verification abandoned) is not known
    // to be down.
    return outcome.answered || outcome.notAsked || !outcome.noAnswer;
}

void takeArrivedCrl(const std::string& url, const std::string& body, const CERT_CONTEXT& issuer) {
    if (!issuer.x509) return;
    if (const CrlArrivalHandler handler = arrivalHandlerFor(issuer.x509)) handler(url, body);
}

IssuerCrl issuerCrlFor(const CERT_CONTEXT& cert, const CERT_CONTEXT& issuer, time_t atTime,
                       time_t issuerRevokedSince) {
    IssuerCrl out;
    if (!cert.x509 || !issuer.x509) return out;
    Lookup lookup(cert, issuer.x509, chainClockNow(), atTime, issuerRevokedSince);
    // The CRLs of the issuer at hand; one that tells and is current now, or
    // proves the revocation, is taken as it is, else the points are asked
    // together for a newer one.
    if (!considerAtHand(lookup))
        fetchRevocationUrls(
            lookup.urls,
            [&lookup](const std::string& url, const std::string& body) {
                return takeAnswer(lookup, url, body);
            },
            arrivalHandlerFor(issuer.x509));
    ERR_clear_error();
    return lookup.verdict();
}

std::string certificateLabel(const CERT_CONTEXT& cert) {
    std::string utf8;
    X509_NAME* subject = cert.x509 ? X509_get_subject_name(cert.x509) : nullptr;
    const int cn = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (cn >= 0) asn1StringToUtf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, cn)), utf8);
    if (utf8.empty() && subject) {
        const BioPtr bio(BIO_new(BIO_s_mem()));
        char* text = nullptr;
        long length = 0;
        if (bio && X509_NAME_print_ex(bio.get(), subject, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) >= 0)
            length = BIO_get_mem_data(bio.get(), &text);
        if (text && length > 0) utf8.assign(text, static_cast<size_t>(length));
    }
    ERR_clear_error();
    for (char& c : utf8)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return convertFromUtf8(utf8);
}

}  // namespace qv::crypto
