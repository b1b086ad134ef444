#pragma once
// CRLs kept parsed: a CRL's bytes are parsed once, and its signature checked
// once per issuer key, whoever brings the same bytes again (the cache file,
// a download, another verification); its entries are looked up by serial
// through the sorted index the parsed CRL holds.
//
// The store is keyed by the SHA-256 of the bytes given; it keeps at most
// kCrlStoreEntries CRLs and kCrlStoreBytes of their DER (a parsed CRL takes
// about seven times its DER in memory besides: some 130 MB at most), the
// least recently used going first. A CRL in use stays alive with its users whatever the store drops.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/BinaryData.h"
#include "platform/crypto/OpenSslHandles.h"

namespace qv::crypto {

constexpr std::size_t kCrlStoreEntries = 64;
constexpr std::size_t kCrlStoreBytes = 16 * 1024 * 1024;

// What a CRL says of a certificate.
struct CrlEntryOf {
    bool listed = false;
    time_t revokedOn = 0;     // the entry's revocation date
    time_t invalidSince = 0;  // its invalidity date when earlier than the revocation date, else 0
    std::string reason;       // CRLReason name; "not given" without one
    bool onHold = false;      // certificateHold or removeFromCRL: not for good
    bool removed = false;     // removeFromCRL: listed only to say the hold is over
    // The time compared with the signing time.
    time_t effective() const { return invalidSince ? invalidSince : revokedOn; }
};

class ParsedCrl {
public:
    // Parses DER or PEM bytes; null when they are no CRL.
    static std::shared_ptr<const ParsedCrl> parse(const binary_data_t& bytes);

    X509_CRL* get() const { return crl.get(); }
    const binary_data_t& der() const { return derBytes; }
    time_t thisUpdate() const { return lastUpdate; }

    // Why the CRL is not the issuer's: another issuer name, a key that may
    // not sign CRLs, a signature its key does not verify; empty when it is.
    // The signature is checked once per issuer key.
    std::string notTheIssuers(X509* issuer) const;

    // The certificate's entry.
    CrlEntryOf entryOf(X509* cert) const;

    // Why a critical extension of the CRL, or of one of its entries, is not
    // understood here; empty when none is. Read once, at the parse.
    const std::string& unknownCriticalExtension() const { return criticalFault; }

    ParsedCrl(X509CrlPtr crl, binary_data_t der);

private:
    X509CrlPtr crl;
    binary_data_t derBytes;
    time_t lastUpdate = 0;
    std::string criticalFault;
    mutable std::mutex mutex;
    // SHA-256 of the issuer keys (SubjectPublicKeyInfo) the signature was
    // checked with: whether it verified.
    mutable std::map<std::string, bool> verifiedWith;
};

typedef std::shared_ptr<const ParsedCrl> ParsedCrlPtr;

class CrlStore {
public:
    // The parsed CRL of the bytes (DER or PEM): parsed by the first caller,
    // the others wait for that parse; null when they are no CRL.
    ParsedCrlPtr get(const binary_data_t& bytes);

    // How many times bytes were parsed (a seam for tests and benchmarks).
    std::uint64_t parses() const;

private:
    struct Slot {
        bool ready = false;
        ParsedCrlPtr crl;
        std::size_t bytes = 0;
    };
    void dropOverBounds();

    mutable std::mutex mutex;
    std::condition_variable parsed;
    std::map<std::string, std::shared_ptr<Slot>> slots;
    std::list<std::string> recent;  // most recently used first
    std::size_t heldBytes = 0;
    std::uint64_t parseCount = 0;
};

// CRLs that points gave after the verification that asked stopped waiting,
// each found to be the CRL of an issuer (`issuerKey`, issuerKeyOf), until a
// lookup of that issuer has the cache hold them; the newest kHeld. Once
// closed it takes nothing more.
class CrlArrivals {
public:
    void put(const std::string& url, const std::string& issuerKey, ParsedCrlPtr crl);
    // What arrived from the point for that issuer.
    std::vector<ParsedCrlPtr> of(const std::string& url, const std::string& issuerKey);
    void drop(const std::string& url, const std::string& issuerKey, const ParsedCrlPtr& crl);
    void close();

private:
    static constexpr std::size_t kHeld = 32;
    struct Held {
        std::string url, issuerKey;
        ParsedCrlPtr crl;
    };
    std::mutex mutex;
    std::deque<Held> held;
    bool closed = false;
};

// How many times a CRL's signature was checked in the process (a seam for
// tests and benchmarks).
std::uint64_t crlSignatureChecks();

// SHA-256 of the issuer's name and key, telling its CRLs apart from another
// issuer's; empty when they cannot be encoded.
std::string issuerKeyOf(X509* issuer);

}  // namespace qv::crypto
