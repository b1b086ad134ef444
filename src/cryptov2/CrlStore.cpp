/*
 * Parses CRLs into ParsedCrl objects, which keep a compact serial-sorted index of their entries
 * and answer issuer and revocation questions, and caches them in CrlStore keyed by the SHA-256 of
 * the bytes. The ParsedCrl constructor reads every entry into `entries` and `serials` and then
 * empties the OpenSSL object's revoked list. entryOf binary-searches that index with
 * compareSerial, and notTheIssuers memoizes signature checks per issuer key under the object's
 * mutex. CrlStore::get lets the first caller of a key parse while later callers wait on `parsed`,
 * then trims the cache by count and memory, least recently used first. CrlArrivals holds weak
 * references per point and issuer key.
 */
#include "cryptov2/CrlStore.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "cryptov2/CryptoV2Internal.h"
#include "platform/FreedMemory.h"
#include "platform/crypto/CertContext.h"

using cryptov2_internal::asn1TimeToUnix;

namespace qv::crypto {
namespace {

// Counts every X509_CRL_verify call that notTheIssuers makes in the process; crlSignatureChecks
// reads it.
std::atomic<std::uint64_t> g_signatureChecks{0};

// The raw digest bytes (not hex) as a string; empty when the digest fails, which callers take as
// having no key.
std::string sha256Of(const unsigned char* data, std::size_t size) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data, size, md, &length, EVP_sha256(), nullptr)) {
        ERR_clear_error();
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(md), length);
}

// Identifies an issuer key by the SHA-256 of its DER SubjectPublicKeyInfo, the key of
// verifiedWith; empty when the key cannot be encoded.
std::string keyIdOf(X509* issuer) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(issuer), &der);
    std::string id = length > 0 ? sha256Of(der, static_cast<std::size_t>(length)) : std::string();
    OPENSSL_free(der);
    ERR_clear_error();
    return id;
}

// Indexes by CRLReason code, so the array must follow the codes in order; any code out of range,
// such as -1, gives "unknown".
const char* reasonName(long reason) {
    static const char* const kNames[] = {"unspecified",        "keyCompromise", "cACompromise",
                                         "affiliationChanged", "superseded",    "cessationOfOperation",
                                         "certificateHold",    "unknown",       "removeFromCRL",
                                         "privilegeWithdrawn", "aACompromise"};
    const long count = static_cast<long>(sizeof(kNames) / sizeof(kNames[0]));
    return reason >= 0 && reason < count ? kNames[reason] : "unknown";
}

// Why a critical extension of the CRL itself is not understood here; empty
// when none is.
std::string unknownCriticalExtensionOf(X509_CRL* crl) {
    // The four listed kinds pass even when critical, and a non-critical extension of any kind is
    // ignored; the scan stops at the first other critical one.
    for (int i = 0; i < X509_CRL_get_ext_count(crl); ++i) {
        X509_EXTENSION* ext = X509_CRL_get_ext(crl, i);
        switch (OBJ_obj2nid(X509_EXTENSION_get_object(ext))) {
            case NID_issuing_distribution_point:
            case NID_delta_crl:
            case NID_authority_key_identifier:
            case NID_crl_number:
                continue;
            default:
                if (X509_EXTENSION_get_critical(ext))
                    return "has an unsupported critical extension " + oidText(X509_EXTENSION_get_object(ext));
        }
    }
    return std::string();
}

// Whether the entry's extension of that kind, when it has one, cannot be
// read (or is there twice).
bool unreadableExtension(const X509_REVOKED* entry, int nid) {
    // `found` stays -1 when the entry has no such extension; a null value with any other `found`
    // means it is there but failed to decode or occurs more than once.
    int found = -1;
    void* value = X509_REVOKED_get_ext_d2i(entry, nid, &found, nullptr);
    if (!value) return found != -1;
    // The decoded value is only freed, never kept, through the method's ASN.1 item or else its
    // free function.
    const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(nid);
    if (method && method->it)
        ASN1_item_free(static_cast<ASN1_VALUE*>(value), ASN1_ITEM_ptr(method->it));
    else if (method && method->ext_free)
        method->ext_free(value);
    return false;
}

}  // namespace

ParsedCrl::ParsedCrl(X509CrlPtr crl_, binary_data_t der_) : crl(std::move(crl_)), derBytes(std::move(der_)) {
    asn1TimeToUnix(X509_CRL_get0_lastUpdate(crl.get()), lastUpdate);
    criticalFault = unknownCriticalExtensionOf(crl.get());
    int found = -1;
    idp.reset(static_cast<ISSUING_DIST_POINT*>(
        X509_CRL_get_ext_d2i(crl.get(), NID_issuing_distribution_point, &found, nullptr)));
    // An absent point leaves `found` at -1; one present but undecodable leaves idp null with
    // another value.
    idpUnreadable = !idp && found != -1;
    // A relative name names the point below the CRL's issuer; one that cannot
    // be set so stays without a name and matches no point.
    if (idp && idp->distpoint) DIST_POINT_set_dpname(idp->distpoint, X509_CRL_get_issuer(crl.get()));
    // A lookup sorts the entries by serial as OpenSSL orders them (several
    // entries of one serial: the first in that order tells); the index keeps
    // that order.
    X509_REVOKED* none = nullptr;
    // The serial looked up does not matter and the answer is thrown away; the call is made only
    // for the sort it performs before the loops below read the stack.
    ASN1_INTEGER* zero = ASN1_INTEGER_new();
    if (zero) {
        X509_CRL_get0_by_serial(crl.get(), &none, zero);
        ASN1_INTEGER_free(zero);
    }
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
    const int count = sk_X509_REVOKED_num(revoked);
    entries.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    // The serials' bytes, one after another (one of more than 65,535 bytes
    // is kept cut).
    auto serialLengthOf = [](const ASN1_INTEGER* serial) {
        // Both passes use this, so the bytes reserved in the first pass equal the bytes inserted
        // in the second.
        return static_cast<std::uint16_t>(std::min(std::max(ASN1_STRING_length(serial), 0), 0xFFFF));
    };
    std::size_t serialBytes = 0;
    for (int i = 0; i < count; ++i)
        serialBytes += serialLengthOf(X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i)));
    serials.reserve(serialBytes);
    for (int i = 0; i < count; ++i) {
        const X509_REVOKED* entry = sk_X509_REVOKED_value(revoked, i);
        const ASN1_INTEGER* serial = X509_REVOKED_get0_serialNumber(entry);
        Entry e;
        // Offsets into `serials`: a first entry with serial 01 02 and a second with 0A give
        // serialAt 0, then 2.
        e.serialAt = static_cast<std::uint32_t>(serials.size());
        e.serialLength = serialLengthOf(serial);
        // The bytes hold the magnitude and the type holds the sign, so the sign is kept apart for
        // compareSerial.
        e.negative = ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER;
        serials.insert(serials.end(), ASN1_STRING_get0_data(serial),
                       ASN1_STRING_get0_data(serial) + e.serialLength);
        // An entry with an unreadable date is still indexed, so entryOf lists it as revoked.
        e.unreadable = !asn1TimeToUnix(X509_REVOKED_get0_revocationDate(entry), e.revokedOn);
        for (int k = 0; k < X509_REVOKED_get_ext_count(entry); ++k) {
            X509_EXTENSION* ext = X509_REVOKED_get_ext(entry, k);
            switch (OBJ_obj2nid(X509_EXTENSION_get_object(ext))) {
                case NID_crl_reason:
                case NID_invalidity_date:
                case NID_hold_instruction_code:
                    break;
                default:
                    // Only the first unsupported critical extension found, on the CRL or on an
                    // entry, is reported.
                    if (X509_EXTENSION_get_critical(ext) && criticalFault.empty())
                        criticalFault = "has an entry with an unsupported critical extension " +
                                        oidText(X509_EXTENSION_get_object(ext));
            }
        }
        found = -1;
        const Asn1StringPtr reason(
            static_cast<ASN1_STRING*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, &found, nullptr)));
        if (reason) {
            const long code = ASN1_ENUMERATED_get(reason.get());
            // Codes below 0, above aACompromise, or equal to 7 (the slot kNames calls "unknown")
            // mark the entry unreadable and leave its reason at -1.
            if (code < 0 || code > CRL_REASON_AA_COMPROMISE || code == 7)
                e.unreadable = true;
            else
                e.reason = static_cast<std::int8_t>(code);
        } else if (found != -1) {
            e.unreadable = true;
        }
        found = -1;
        const Asn1StringPtr invalidity(
            static_cast<ASN1_STRING*>(X509_REVOKED_get_ext_d2i(entry, NID_invalidity_date, &found, nullptr)));
        time_t invalidSince = 0;
        if (invalidity) {
            // An invalidity date equal to or later than the revocation date is dropped, so
            // effective() falls back to revokedOn.
            if (!asn1TimeToUnix(invalidity.get(), invalidSince))
                e.unreadable = true;
            else if (invalidSince < e.revokedOn)
                e.invalidSince = invalidSince;
        } else if (found != -1) {
            e.unreadable = true;
        }
        // These two extensions are checked only for being readable; their values are not kept.
        if (unreadableExtension(entry, NID_hold_instruction_code) ||
            unreadableExtension(entry, NID_certificate_issuer))
            e.unreadable = true;
        unreadableEntries |= e.unreadable;
        entries.push_back(e);
    }
    // The entries live on in the index alone; what the CRL keeps of its
    // signed bytes is untouched, so its signature still verifies.
    while (sk_X509_REVOKED_num(revoked) > 0) X509_REVOKED_free(sk_X509_REVOKED_pop(revoked));
    sk_X509_REVOKED_reserve(revoked, 0);  // and the room of their pointers
    ERR_clear_error();
}

// A fixed 4096 stands for the OpenSSL object. The result does not change after the constructor, so
// what the store adds to heldBytes at the parse matches what the deleter later adds to freedBytes.
std::size_t ParsedCrl::memoryBytes() const {
    // The DER, the copy of its signed part the OpenSSL object keeps, the
    // index, and the object itself.
    return 2 * derBytes.capacity() + entries.capacity() * sizeof(Entry) + serials.capacity() +
           criticalFault.capacity() + 4096;
}

// Three-way order matching the sorted stack, which lets lower_bound find the first match. For
// example, serial 00 FF (2 bytes) sorts after 7F (1 byte), and of equal magnitudes the positive
// one comes first. The length compared is the clamped serialLength.
int ParsedCrl::compareSerial(const Entry& entry, bool negative, const unsigned char* data,
                             std::size_t length) const {
    // OpenSSL's order of serials: by length, then bytes, then sign.
    if (entry.serialLength != length) return entry.serialLength < length ? -1 : 1;
    // memcmp is skipped for empty serials, where the pointers may be null.
    const int bytes = length ? std::memcmp(serials.data() + entry.serialAt, data, length) : 0;
    if (bytes) return bytes;
    if (entry.negative != negative) return entry.negative ? 1 : -1;
    return 0;
}

std::unique_ptr<ParsedCrl> ParsedCrl::parse(const binary_data_t& bytes) {
    // d2i moves `end` past the bytes it consumed, which marks where the CRL's DER stops.
    const unsigned char* end = bytes.data();
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &end, static_cast<long>(bytes.size())));
    binary_data_t der;
    if (crl) {
        // The DER of the CRL alone, without what may follow it.
        der.assign(bytes.data(), end);
    } else {
        // Input that is not DER is tried as PEM and then re-encoded, so derBytes holds DER in both
        // cases.
        const BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (bio) crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
        unsigned char* out = nullptr;
        const int length = crl ? i2d_X509_CRL(crl.get(), &out) : -1;
        if (length > 0) der.assign(out, out + length);
        OPENSSL_free(out);
    }
    ERR_clear_error();
    // A CRL that cannot be re-encoded is refused too, so every ParsedCrl has non-empty DER.
    if (!crl || der.empty()) return nullptr;
    return std::make_unique<ParsedCrl>(std::move(crl), std::move(der));
}

std::string ParsedCrl::notTheIssuers(X509* issuer) const {
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0)
        return "it names another issuer";
    // Key usage counts only when the issuer carries that extension; both cheap checks run before
    // any signature check or cache entry.
    if ((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) && !(X509_get_key_usage(issuer) & KU_CRL_SIGN))
        return "the issuer's key usage does not allow CRL signing";
    const std::string key = keyIdOf(issuer);
    // Checked under the lock: two callers with the same key check it once.
    std::lock_guard<std::mutex> lock(mutex);
    // An empty key is never looked up or stored, so such an issuer's signature is checked on every
    // call.
    const auto known = key.empty() ? verifiedWith.end() : verifiedWith.find(key);
    bool verified = false;
    if (known != verifiedWith.end()) {
        verified = known->second;
    } else {
        EVP_PKEY* pkey = X509_get0_pubkey(issuer);
        ++g_signatureChecks;
        // A result of 1 is a good signature, 0 a wrong one, and a negative value an error; a
        // missing public key counts as -1.
        const int result = pkey ? X509_CRL_verify(crl.get(), pkey) : -1;
        ERR_clear_error();
        verified = result == 1;
        // A check that could not be made (an error, not a wrong signature) is made again next time.
        if (!key.empty() && result >= 0) verifiedWith[key] = verified;
    }
    return verified ? std::string() : "its signature is not made with the issuer's key";
}

CrlEntryOf ParsedCrl::entryOf(X509* cert) const {
    CrlEntryOf out;
    // Only a certificate of the CRL's own issuer is looked for (no indirect CRL counts).
    if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_CRL_get_issuer(crl.get())) != 0) return out;
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    const bool negative = ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER;
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    const std::size_t length = static_cast<std::size_t>(std::max(ASN1_STRING_length(serial), 0));
    // The searched value is a dummy that the comparator ignores; each entry is compared with the
    // certificate's serial, so `it` is the first entry not below it.
    const auto it = std::lower_bound(entries.begin(), entries.end(), 0, [&](const Entry& e, int) {
        return compareSerial(e, negative, data, length) < 0;
    });
    if (it == entries.end() || compareSerial(*it, negative, data, length) != 0) return out;
    if (it->reason == CRL_REASON_REMOVE_FROM_CRL) return out;
    out.listed = true;
    out.revokedOn = it->revokedOn;
    out.invalidSince = it->invalidSince;
    // An unreadable entry reports "cannot be read" whatever reason it has, and it is never on
    // hold.
    out.reason = it->unreadable ? "cannot be read" : it->reason < 0 ? "not given" : reasonName(it->reason);
    out.onHold = !it->unreadable && it->reason == CRL_REASON_CERTIFICATE_HOLD;
    return out;
}

ParsedCrlPtr CrlStore::get(const binary_data_t& bytes) {
    // When hashing fails, the bytes are parsed without being cached or counted in parseCount.
    if (bytes.empty()) return nullptr;
    const std::string key = sha256Of(bytes.data(), bytes.size());
    if (key.empty()) return ParsedCrl::parse(bytes);
    std::shared_ptr<Slot> slot;
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto it = slots.find(key);
        if (it == slots.end()) {
            // The fresh slot goes in not ready, so other callers of this key wait rather than
            // parse again; the parse itself runs outside the lock.
            slot = std::make_shared<Slot>();
            slots.emplace(key, slot);
            ++parseCount;
        } else {
            slot = it->second;
            // A failed parse leaves a ready slot holding null, and that null is handed to waiters
            // and to later callers alike.
            parsed.wait(lock, [&slot] { return slot->ready; });
            // Dropped meanwhile over the bounds (the key may hold another
            // slot since): it is not put back.
            const auto held = slots.find(key);
            if (held != slots.end() && held->second == slot) {
                recent.remove(key);
                recent.push_front(key);
            }
            ParsedCrlPtr crl = slot->crl;
            const bool handBack = handBackDue();
            lock.unlock();
            if (handBack) handBackFreedMemory();
            return crl;
        }
    }
    ParsedCrlPtr crl;
    // An exception from the parse leaves crl null, so the slot still becomes ready and no waiter
    // stays blocked.
    try {
        // Each CRL counts its memory as freed when its last user lets it go.
        if (std::unique_ptr<ParsedCrl> made = ParsedCrl::parse(bytes))
            crl = ParsedCrlPtr(made.release(), [freed = freedBytes](const ParsedCrl* gone) {
                freed->fetch_add(gone->memoryBytes());
                delete gone;
            });
    } catch (...) {
    }
    std::vector<std::shared_ptr<Slot>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        slot->crl = crl;
        slot->bytes = crl ? crl->memoryBytes() : 0;
        slot->ready = true;
        heldBytes += slot->bytes;
        recent.push_front(key);
        // Dropped slots leave under the lock but are released by dropped.clear() after it, so
        // large CRLs are freed outside the mutex.
        dropOverBounds(dropped);
        mostHeld = std::max(mostHeld, heldBytes);
    }
    // Wakes every waiter on any key; each one rechecks its own slot's ready flag.
    parsed.notify_all();
    dropped.clear();
    std::unique_lock<std::mutex> lock(mutex);
    const bool handBack = handBackDue();
    lock.unlock();
    if (handBack) handBackFreedMemory();
    return crl;
}

void CrlStore::dropOverBounds(std::vector<std::shared_ptr<Slot>>& dropped) {
    // The last key is never dropped, so a single CRL over kCrlStoreMemory is still kept. At 10 MB
    // each, the seventh CRL brings heldBytes to 70 MB and the oldest goes, leaving 60 MB.
    while (recent.size() > 1 && (recent.size() > kCrlStoreEntries || heldBytes > kCrlStoreMemory)) {
        const auto it = slots.find(recent.back());
        if (it != slots.end()) {
            heldBytes -= it->second->bytes;
            dropped.push_back(std::move(it->second));
            slots.erase(it);
        }
        recent.pop_back();
    }
}

bool CrlStore::handBackDue() {
    // Not while the store stays as full: what it freed is taken again by the
    // next CRLs it parses.
    if (heldBytes > mostHeld / 2 || freedBytes->load() < kCrlHandBackAfter) return false;
    freedBytes->store(0);
    mostHeld = heldBytes;
    return true;
}

void CrlStore::handBackFreedMemory() {
    qv::memory::returnFreedMemory();
    ++handBacks;
}

std::uint64_t CrlStore::parses() const {
    std::lock_guard<std::mutex> lock(mutex);
    return parseCount;
}

std::size_t CrlStore::memory() const {
    std::lock_guard<std::mutex> lock(mutex);
    return heldBytes;
}

std::uint64_t CrlStore::memoryHandBacks() const { return handBacks.load(); }

void CrlArrivals::put(const std::string& url, const std::string& issuerKey, ParsedCrlPtr crl) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed || !crl) return;
    // Records whose CRL is gone and an earlier record of this same point, issuer and CRL are
    // removed first, so a repeat moves to the back rather than appearing twice.
    for (auto it = held.begin(); it != held.end();) {
        const ParsedCrlPtr kept = it->crl.lock();
        // Gone with the store, or this very CRL again.
        if (!kept || (it->url == url && it->issuerKey == issuerKey && kept == crl))
            it = held.erase(it);
        else
            ++it;
    }
    held.push_back(Held{url, issuerKey, crl});
    while (held.size() > kHeld) held.pop_front();
}

std::vector<ParsedCrlPtr> CrlArrivals::of(const std::string& url, const std::string& issuerKey) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<ParsedCrlPtr> out;
    // Oldest arrival first; expired references are skipped here, not removed.
    for (const Held& h : held)
        if (h.url == url && h.issuerKey == issuerKey)
            if (ParsedCrlPtr crl = h.crl.lock()) out.push_back(std::move(crl));
    return out;
}

void CrlArrivals::drop(const std::string& url, const std::string& issuerKey, const ParsedCrlPtr& crl) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = held.begin(); it != held.end(); ++it) {
        // Only the first matching record is removed.
        if (it->url == url && it->issuerKey == issuerKey && it->crl.lock() == crl) {
            held.erase(it);
            return;
        }
    }
}

void CrlArrivals::close() {
    std::lock_guard<std::mutex> lock(mutex);
    // After closing, put ignores everything; of and drop keep working on the empty list.
    closed = true;
    held.clear();
}

std::uint64_t crlSignatureChecks() { return g_signatureChecks.load(); }

std::string issuerKeyOf(X509* issuer) {
    unsigned char* name = nullptr;
    unsigned char* key = nullptr;
    // Unlike keyIdOf, this hashes the DER subject name followed by the DER key, so one key under
    // two names gives two ids.
    const int nameLength = i2d_X509_NAME(X509_get_subject_name(issuer), &name);
    const int keyLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(issuer), &key);
    std::string id;
    if (nameLength > 0 && keyLength > 0) {
        binary_data_t both(name, name + nameLength);
        both.insert(both.end(), key, key + keyLength);
        id = sha256Of(both.data(), both.size());
    }
    OPENSSL_free(name);
    OPENSSL_free(key);
    ERR_clear_error();
    return id;
}

}  // namespace qv::crypto
