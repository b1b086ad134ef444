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
#include <utility>

#include "cryptov2/CryptoV2Internal.h"
#include "platform/crypto/CertContext.h"

using cryptov2_internal::asn1TimeToUnix;

namespace qv::crypto {
namespace {

std::atomic<std::uint64_t> g_signatureChecks{0};

std::string sha256Of(const unsigned char* data, std::size_t size) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data, size, md, &length, EVP_sha256(), nullptr)) {
        ERR_clear_error();
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(md), length);
}

std::string keyIdOf(X509* issuer) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(issuer), &der);
    std::string id = length > 0 ? sha256Of(der, static_cast<std::size_t>(length)) : std::string();
    OPENSSL_free(der);
    ERR_clear_error();
    return id;
}

const char* reasonName(long reason) {
    static const char* const kNames[] = {"unspecified",        "keyCompromise", "cACompromise",
                                         "affiliationChanged", "superseded",    "cessationOfOperation",
                                         "certificateHold",    "unknown",       "removeFromCRL",
                                         "privilegeWithdrawn", "aACompromise"};
    const long count = static_cast<long>(sizeof(kNames) / sizeof(kNames[0]));
    return reason >= 0 && reason < count ? kNames[reason] : "unknown";
}

// Why a critical extension of the CRL, or of one of its entries, is not
// understood here; empty when none is.
std::string unknownCriticalExtensionOf(X509_CRL* crl) {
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
    const STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(crl);
    for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
        const X509_REVOKED* entry = sk_X509_REVOKED_value(entries, i);
        for (int k = 0; k < X509_REVOKED_get_ext_count(entry); ++k) {
            X509_EXTENSION* ext = X509_REVOKED_get_ext(entry, k);
            switch (OBJ_obj2nid(X509_EXTENSION_get_object(ext))) {
                case NID_crl_reason:
                case NID_invalidity_date:
                case NID_hold_instruction_code:
                    continue;
                default:
                    if (X509_EXTENSION_get_critical(ext))
                        return "has an entry with an unsupported critical extension " +
                               oidText(X509_EXTENSION_get_object(ext));
            }
        }
    }
    return std::string();
}

}  // namespace

ParsedCrl::ParsedCrl(X509CrlPtr crl_, binary_data_t der_) : crl(std::move(crl_)), derBytes(std::move(der_)) {
    asn1TimeToUnix(X509_CRL_get0_lastUpdate(crl.get()), lastUpdate);
    // The first lookup sorts the entries by serial; done here, before the CRL
    // is shared, every later lookup is a search of the sorted entries.
    X509_REVOKED* none = nullptr;
    ASN1_INTEGER* zero = ASN1_INTEGER_new();
    if (zero) {
        X509_CRL_get0_by_serial(crl.get(), &none, zero);
        ASN1_INTEGER_free(zero);
    }
    // Read once here, in the sorted order: the scan goes through every entry.
    criticalFault = unknownCriticalExtensionOf(crl.get());
    ERR_clear_error();
}

std::shared_ptr<const ParsedCrl> ParsedCrl::parse(const binary_data_t& bytes) {
    const unsigned char* end = bytes.data();
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &end, static_cast<long>(bytes.size())));
    binary_data_t der;
    if (crl) {
        // The DER of the CRL alone, without what may follow it.
        der.assign(bytes.data(), end);
    } else {
        const BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (bio) crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
        unsigned char* out = nullptr;
        const int length = crl ? i2d_X509_CRL(crl.get(), &out) : -1;
        if (length > 0) der.assign(out, out + length);
        OPENSSL_free(out);
    }
    ERR_clear_error();
    if (!crl || der.empty()) return nullptr;
    return std::make_shared<const ParsedCrl>(std::move(crl), std::move(der));
}

std::string ParsedCrl::notTheIssuers(X509* issuer) const {
    if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0)
        return "it names another issuer";
    if ((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) && !(X509_get_key_usage(issuer) & KU_CRL_SIGN))
        return "the issuer's key usage does not allow CRL signing";
    const std::string key = keyIdOf(issuer);
    // Checked under the lock: two callers with the same key check it once.
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = key.empty() ? verifiedWith.end() : verifiedWith.find(key);
    bool verified = false;
    if (known != verifiedWith.end()) {
        verified = known->second;
    } else {
        EVP_PKEY* pkey = X509_get0_pubkey(issuer);
        ++g_signatureChecks;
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
    X509_REVOKED* listed = nullptr;
    if (X509_CRL_get0_by_cert(crl.get(), &listed, cert) != 1 || !listed) {
        ERR_clear_error();
        return out;
    }
    out.listed = true;
    asn1TimeToUnix(X509_REVOKED_get0_revocationDate(listed), out.revokedOn);
    int critical = 0;
    const Asn1StringPtr reason(
        static_cast<ASN1_STRING*>(X509_REVOKED_get_ext_d2i(listed, NID_crl_reason, &critical, nullptr)));
    const long code = reason ? ASN1_ENUMERATED_get(reason.get()) : -1;
    out.reason = reason ? reasonName(code) : "not given";
    out.onHold = code == CRL_REASON_CERTIFICATE_HOLD || code == CRL_REASON_REMOVE_FROM_CRL;
    out.removed = code == CRL_REASON_REMOVE_FROM_CRL;
    const Asn1StringPtr invalidity(
        static_cast<ASN1_STRING*>(X509_REVOKED_get_ext_d2i(listed, NID_invalidity_date, &critical, nullptr)));
    time_t invalidSince = 0;
    if (invalidity && asn1TimeToUnix(invalidity.get(), invalidSince) && invalidSince < out.revokedOn)
        out.invalidSince = invalidSince;
    ERR_clear_error();
    return out;
}

ParsedCrlPtr CrlStore::get(const binary_data_t& bytes) {
    if (bytes.empty()) return nullptr;
    const std::string key = sha256Of(bytes.data(), bytes.size());
    if (key.empty()) return ParsedCrl::parse(bytes);
    std::shared_ptr<Slot> slot;
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto it = slots.find(key);
        if (it == slots.end()) {
            slot = std::make_shared<Slot>();
            slots.emplace(key, slot);
            ++parseCount;
        } else {
            slot = it->second;
            parsed.wait(lock, [&slot] { return slot->ready; });
            // Dropped meanwhile over the bounds (the key may hold another
            // slot since): it is not put back.
            const auto held = slots.find(key);
            if (held != slots.end() && held->second == slot) {
                recent.remove(key);
                recent.push_front(key);
            }
            return slot->crl;
        }
    }
    ParsedCrlPtr crl;
    try {
        crl = ParsedCrl::parse(bytes);
    } catch (...) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        slot->crl = crl;
        slot->bytes = crl ? crl->der().size() : 0;
        slot->ready = true;
        heldBytes += slot->bytes;
        recent.push_front(key);
        dropOverBounds();
    }
    parsed.notify_all();
    return crl;
}

void CrlStore::dropOverBounds() {
    while (recent.size() > 1 && (recent.size() > kCrlStoreEntries || heldBytes > kCrlStoreBytes)) {
        const auto it = slots.find(recent.back());
        if (it != slots.end()) {
            heldBytes -= it->second->bytes;
            slots.erase(it);
        }
        recent.pop_back();
    }
}

std::uint64_t CrlStore::parses() const {
    std::lock_guard<std::mutex> lock(mutex);
    return parseCount;
}

void CrlArrivals::put(const std::string& url, const std::string& issuerKey, ParsedCrlPtr crl) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed || !crl) return;
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->url == url && it->issuerKey == issuerKey && it->crl == crl) {
            held.erase(it);
            break;
        }
    }
    held.push_back(Held{url, issuerKey, std::move(crl)});
    while (held.size() > kHeld) held.pop_front();
}

std::vector<ParsedCrlPtr> CrlArrivals::of(const std::string& url, const std::string& issuerKey) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<ParsedCrlPtr> out;
    for (const Held& h : held)
        if (h.url == url && h.issuerKey == issuerKey) out.push_back(h.crl);
    return out;
}

void CrlArrivals::drop(const std::string& url, const std::string& issuerKey, const ParsedCrlPtr& crl) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->url == url && it->issuerKey == issuerKey && it->crl == crl) {
            held.erase(it);
            return;
        }
    }
}

void CrlArrivals::close() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    held.clear();
}

std::uint64_t crlSignatureChecks() { return g_signatureChecks.load(); }

std::string issuerKeyOf(X509* issuer) {
    unsigned char* name = nullptr;
    unsigned char* key = nullptr;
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
