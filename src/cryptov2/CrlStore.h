#pragma once
// CRLs kept parsed: a CRL's bytes are parsed once, and its signature checked
// once per issuer key, whoever brings the same bytes again (the cache file,
// a download, another verification). At the parse its entries are read into
// a compact index sorted by serial and dropped from the OpenSSL object, which
// keeps the rest (issuer, dates, extensions, the signed bytes).
//
// The store is keyed by the SHA-256 of the bytes given; it keeps at most
// kCrlStoreEntries CRLs and kCrlStoreMemory bytes of memory for them (each
// counted as ParsedCrl::memoryBytes(): its DER twice, the OpenSSL object
// keeps a copy of the signed part, and the index; about 3.2 times the DER for
// a CRL of 120,000 entries, as bench_crl_memory measures what is allocated),
// the least recently used going first. The store is the only long-lived
// holder of parsed CRLs: the arrived ones are kept by reference to it, so the
// bound is the process's. A CRL in use stays alive with its users whatever
// the store drops.
//
// The allocator keeps what is freed for the process to use again. Once the
// store holds at most half of the most it held since it last did so, and
// CRLs it parsed of kCrlHandBackAfter bytes or more have been freed since
// (dropped and no longer used), its next get hands the memory the allocator
// keeps back to the system, outside its lock: a process whose large CRLs
// have aged out shrinks again, while one whose store stays full (each new
// large CRL taking the room of an old one) keeps that memory for the next.
#include <atomic>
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
constexpr std::size_t kCrlStoreMemory = 64 * 1024 * 1024;
constexpr std::size_t kCrlHandBackAfter = 1024 * 1024;

// What a CRL says of a certificate.
struct CrlEntryOf {
    bool listed = false;
    time_t revokedOn = 0;     // the entry's revocation date
    time_t invalidSince = 0;  // its invalidity date when earlier than the revocation date, else 0
    // CRLReason name; "not given" without one; "cannot be read" when the
    // entry's date or one of its extensions cannot be read (taken as revoked
    // for good).
    std::string reason;
    bool onHold = false;  // certificateHold: not for good
    // The time compared with the signing time.
    time_t effective() const { return invalidSince ? invalidSince : revokedOn; }
};

class ParsedCrl {
public:
    // Parses DER or PEM bytes; null when they are no CRL.
    static std::unique_ptr<ParsedCrl> parse(const binary_data_t& bytes);

    X509_CRL* get() const { return crl.get(); }
    const binary_data_t& der() const { return derBytes; }
    time_t thisUpdate() const { return lastUpdate; }

    // Why the CRL is not the issuer's: another issuer name, a key that may
    // not sign CRLs, a signature its key does not verify; empty when it is.
    // The signature is checked once per issuer key.
    std::string notTheIssuers(X509* issuer) const;

    // The certificate's entry: the first of its serial in the sorted order;
    // one whose reason is removeFromCRL is not listed.
    CrlEntryOf entryOf(X509* cert) const;

    // Why a critical extension of the CRL, or of one of its entries, is not
    // understood here; empty when none is. Read once, at the parse.
    const std::string& unknownCriticalExtension() const { return criticalFault; }

    // The CRL's issuing distribution point, decoded once at the parse (a
    // relative name already set against the CRL's issuer); null when it has
    // none or it cannot be read (issuingDistributionPointUnreadable()).
    const ISSUING_DIST_POINT* issuingDistributionPoint() const { return idp.get(); }
    bool issuingDistributionPointUnreadable() const { return idpUnreadable; }

    // Whether an entry's revocation date or one of its extensions (reason,
    // invalidity date, hold instruction, certificate issuer) cannot be read.
    bool hasUnreadableEntries() const { return unreadableEntries; }

    // The memory the parsed CRL holds, as the store counts it.
    std::size_t memoryBytes() const;

    ParsedCrl(X509CrlPtr crl, binary_data_t der);

private:
    // 24 bytes an entry, its serial's bytes in `serials`.
    struct Entry {
        time_t revokedOn = 0;
        time_t invalidSince = 0;
        std::uint32_t serialAt = 0;  // in serials
        std::uint16_t serialLength = 0;
        std::int8_t reason = -1;  // CRLReason; -1: none given
        bool negative : 1;
        bool unreadable : 1;
        Entry() : negative(false), unreadable(false) {}
    };
    int compareSerial(const Entry& entry, bool negative, const unsigned char* data, std::size_t length) const;

    X509CrlPtr crl;  // without its entries
    binary_data_t derBytes;
    time_t lastUpdate = 0;
    std::string criticalFault;
    IssuingDistPointPtr idp;
    bool idpUnreadable = false;
    bool unreadableEntries = false;
    std::vector<Entry> entries;  // in OpenSSL's sorted order
    std::vector<unsigned char> serials;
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
    // The memory of the parsed CRLs kept, as counted against kCrlStoreMemory.
    std::size_t memory() const;
    // How many times the freed memory was handed back (a seam for tests).
    std::uint64_t memoryHandBacks() const;

private:
    struct Slot {
        bool ready = false;
        ParsedCrlPtr crl;
        std::size_t bytes = 0;  // memoryBytes()
    };
    // Takes the slots over the bounds out of the store into `dropped`, so
    // that what only they held is freed once the lock is let go.
    void dropOverBounds(std::vector<std::shared_ptr<Slot>>& dropped);
    // Under the lock: whether the freed memory is to be handed back now (the
    // count of it starts again).
    bool handBackDue();
    void handBackFreedMemory();

    mutable std::mutex mutex;
    std::condition_variable parsed;
    std::map<std::string, std::shared_ptr<Slot>> slots;
    std::list<std::string> recent;  // most recently used first
    std::size_t heldBytes = 0;
    std::size_t mostHeld = 0;  // the most heldBytes since the last hand-back
    std::uint64_t parseCount = 0;
    // The memoryBytes() of the store's CRLs freed since the last hand-back,
    // added by each CRL as it goes (it may outlive the store).
    const std::shared_ptr<std::atomic<std::size_t>> freedBytes =
        std::make_shared<std::atomic<std::size_t>>(0);
    std::atomic<std::uint64_t> handBacks{0};
};

// CRLs that points gave after the verification that asked stopped waiting,
// each found to be the CRL of an issuer (`issuerKey`, issuerKeyOf), until a
// lookup of that issuer has the cache hold them; the newest kHeld. They are
// held by reference: one the store has dropped (and nobody uses) is gone, and
// the point is asked again. Once closed it takes nothing more.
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
        std::weak_ptr<const ParsedCrl> crl;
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
