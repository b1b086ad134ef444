/*
 * Builds a certificate chain with libcrypto and records each verification error as a trust bit on
 * its element instead of stopping. CertGetCertificateChain fills a fresh trusted store from ROOT
 * (only roots allowed for the purpose) and an untrusted stack from the other roots, CA and the
 * certificate's own store. It runs one verification whose callback collects bits per depth, and
 * only for a faultless chain asks the caller's CRL source about each non-top element. The rest
 * ranks bits into one policy error, reads CRL distribution points, parses CRLs and keeps CRL cache
 * files.
 */
#include "platform/crypto/CertChain.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "platform/SysError.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/Providers.h"

namespace fs = std::filesystem;

// Each element holds one context reference taken when the chain was built, so this releases
// exactly those.
CERT_CHAIN_CONTEXT::~CERT_CHAIN_CONTEXT() {
    for (auto& chain : chains)
        for (auto& el : chain.elements) qv::crypto::CertFreeCertificateContext(el.pCertContext);
}

namespace qv::crypto {
namespace {

// Guards g_clock; chainClockNow calls the clock while holding it, so a clock function must not
// call setChainClock or chainClockNow itself.
std::mutex g_clockMutex;
// Empty until setChainClock installs one; empty means time(nullptr).
std::function<time_t()> g_clock;

// Filled by verifyCallback and keyed by the depth OpenSSL reports, where depth 0 is the end
// certificate and each depth is the element's index in the built chain.
struct VerifyState {
    std::map<int, DWORD> bits;  // by depth
};

// Codes not listed fall to CERT_TRUST_IS_NOT_VALID_FOR_USAGE, so an unmapped error still marks its
// element as faulty.
DWORD trustBitOf(int err) {
    switch (err) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return CERT_TRUST_IS_NOT_TIME_VALID;
        case X509_V_ERR_CERT_REVOKED:
            return CERT_TRUST_IS_REVOKED;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        case X509_V_ERR_INVALID_PURPOSE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
            return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_REJECTED:
            return CERT_TRUST_IS_UNTRUSTED_ROOT;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return CERT_TRUST_IS_PARTIAL_CHAIN;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
        case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
        case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
        case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
        case X509_V_ERR_DIFFERENT_CRL_SCOPE:
        case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
            // A CRL failure inside libcrypto counts as revocation that could not be checked, not
            // as revoked.
            return CERT_TRUST_REVOCATION_OFFLINE_BITS;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_INVALID_NON_CA:
            return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
            return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
        case X509_V_ERR_PERMITTED_VIOLATION:
        case X509_V_ERR_EXCLUDED_VIOLATION:
        case X509_V_ERR_SUBTREE_MINMAX:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
        case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
        case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
            return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
        case X509_V_ERR_INVALID_EXTENSION:
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
            return CERT_TRUST_INVALID_EXTENSION;
        default:
            return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    }
}

// Returning 1 on every check lets verification continue past each error, so the whole chain is
// still built. Example: an expired intermediate at depth 1 sets bits[1] |=
// CERT_TRUST_IS_NOT_TIME_VALID.
int verifyCallback(int ok, X509_STORE_CTX* ctx) {
    auto* state = static_cast<VerifyState*>(X509_STORE_CTX_get_app_data(ctx));
    // Without app data there is nowhere to record, and the error is still passed over.
    if (ok || !state) return 1;
    const int err = X509_STORE_CTX_get_error(ctx);
    const int depth = X509_STORE_CTX_get_error_depth(ctx);
    state->bits[depth] |= trustBitOf(err);
    return 1;
}

// Two lowercase digits per byte, high nibble first: bytes 0x0A 0xFF give "0aff".
std::string hexLower(const binary_data_t& data) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : data) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

fs::path crlCacheDir() { return cryptoHomeDir() / "crl"; }

// 40 hex characters whatever the URL, so any URL yields a plain file name.
std::string urlKey(const std::string& url) { return hexLower(sha1Of(binary_data_t(url.begin(), url.end()))); }

// The earlier layout's file of a URL, one CRL whatever its issuer.
fs::path legacyCrlCacheFile(const std::string& url) { return crlCacheDir() / (urlKey(url) + ".crl"); }

// The entry of a URL and an issuer: the hashes of the URL and of the
// issuer's subject name and public key (DER, one after the other); empty
// when the issuer cannot be encoded.
fs::path crlCacheFile(const std::string& url, const X509* issuer) {
    // Subject name and key are hashed together, so a CA that keeps its name under a new key gets a
    // separate entry.
    binary_data_t name, key;
    if (!issuer || !encodeDer(i2d_X509_NAME, X509_get_subject_name(issuer), name) ||
        !encodeDer(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(issuer), key)) {
        // Failed encodings leave queued errors; clearing them leaves the empty path as the only
        // sign, which crlCacheGet and crlCachePut treat as no entry.
        ERR_clear_error();
        return fs::path();
    }
    name.insert(name.end(), key.begin(), key.end());
    // The name is <url hash>-<issuer hash>.crl, two 40-digit hex parts.
    return crlCacheDir() / (urlKey(url) + "-" + hexLower(sha1Of(name)) + ".crl");
}

// Either member is null when allocation fails, which CertGetCertificateChain checks before use.
struct StoreCtx {
    X509StorePtr store{X509_STORE_new()};
    X509StackPtr untrusted{sk_X509_new_null()};
};

// Runs one verification; returns the chain (new reference) and the bits per depth.
X509StackPtr runVerify(StoreCtx& sc, X509* leaf, time_t when, ChainPurpose purpose, VerifyState& state) {
    X509StoreCtxPtr holder(X509_STORE_CTX_new());
    X509_STORE_CTX* ctx = holder.get();
    // A null result here is reported by the caller as CERT_E_CHAINING.
    if (!ctx || !X509_STORE_CTX_init(ctx, sc.store.get(), leaf, sc.untrusted.get())) return nullptr;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_time(param, when);
    // Only time stamping sets a purpose; other purposes keep OpenSSL's default checks.
    if (purpose == ChainPurpose::TimeStamping)
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_TIMESTAMP_SIGN);
    X509_STORE_CTX_set_verify_cb(ctx, verifyCallback);
    X509_STORE_CTX_set_app_data(ctx, &state);
    // The result is not needed: every failure is already in state through the callback.
    X509_verify_cert(ctx);
    // May be partial when no anchor was found; get1 gives the stack its own references.
    X509StackPtr chain(X509_STORE_CTX_get1_chain(ctx));
    // Freed before clearing the queue; the chain does not depend on the context.
    holder.reset();
    ERR_clear_error();
    return chain;
}

// Whether the root store's copy of a certificate may anchor a chain built for the purpose.
bool anchorsFor(const CERT_CONTEXT& root, ChainPurpose purpose) {
    std::vector<std::string> usages;
    // True whenever the copy carries a usage property, even one with no OIDs; such a copy anchors
    // neither FragmentSigner nor TimeStamping chains. Example: a copy restricted to the
    // time-stamping OID anchors TimeStamping and Any chains, and an unrestricted one anchors
    // FragmentSigner and Any.
    const bool restricted = certUsageRestriction(root, usages);
    switch (purpose) {
        case ChainPurpose::FragmentSigner:
            return !restricted;
        case ChainPurpose::TimeStamping:
            return restricted &&
                   std::find(usages.begin(), usages.end(), kTimeStampingUsageOid) != usages.end();
        case ChainPurpose::Any:
        default:
            return true;
    }
}

}  // namespace

void setChainClock(std::function<time_t()> clock) {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

time_t chainClockNow() {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    return g_clock ? g_clock() : time(nullptr);
}

BOOL CertGetCertificateChain(const CERT_CONTEXT& cert, const ChainBuildPara& para,
                             const CERT_CHAIN_CONTEXT** out) {
    // Reset first so a failed call never leaves a stale chain in *out.
    if (out) *out = nullptr;
    if (!out || !cert.x509) {
        SetLastError(E_INVALIDARG_CODE);
        return FALSE;
    }
    gostEngineLoaded();
    StoreCtx sc;
    if (!sc.store || !sc.untrusted) {
        SetLastError(qv::syserr::ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    HCERTSTORE root = CertOpenSystemStoreByName("ROOT");
    HCERTSTORE ca = CertOpenSystemStoreByName("CA");
    if (!root || !ca) return FALSE;
    // The reference is taken before the push and dropped again through X509Ptr if the push fails;
    // on success the stack owns it.
    auto addUntrusted = [&](const CertContextPtr& c) {
        X509_up_ref(c->x509);
        X509Ptr reference(c->x509);
        if (sk_X509_push(sc.untrusted.get(), reference.get())) reference.release();
    };
    // A root kept for another purpose is known, but not trusted, here.
    for (const CertContextPtr& c : certStoreSnapshot(root)) {
        // X509_STORE_add_cert takes its own reference; the snapshot's references end with the
        // loop.
        if (anchorsFor(*c, para.purpose))
            X509_STORE_add_cert(sc.store.get(), c->x509);
        else
            addUntrusted(c);
    }
    auto addStore = [&](const HCERTSTORE& s) {
        for (const CertContextPtr& c : certStoreSnapshot(s)) addUntrusted(c);
    };
    addStore(ca);
    // Adds the certificates that came with the end certificate, such as those of a signed message.
    if (cert.hCertStore) addStore(cert.hCertStore);
    // Verification starts with an empty error queue.
    ERR_clear_error();

    // 0 means the chain clock, so a time of 0 cannot be asked for itself.
    const time_t when = para.verifyTime ? para.verifyTime : chainClockNow();
    VerifyState state;
    X509StackPtr chain = runVerify(sc, cert.x509, when, para.purpose, state);
    // Null only when the context could not be set up; a chain with errors still comes back.
    if (!chain) {
        SetLastError(CERT_E_CHAINING);
        return FALSE;
    }
    // Revocation is looked up only for a chain that holds without it: for one
    // with a fault (untrusted or missing root, bad signature, wrong usage...)
    // no CRL is asked for and its faults are the result.
    DWORD faults = 0;
    // Example: a chain whose only fault is an untrusted root has faults =
    // CERT_TRUST_IS_UNTRUSTED_ROOT, so no CRL is asked for and no revocation bit is added.
    for (const auto& kv : state.bits) faults |= kv.second;
    if (para.revocationCheckChain && faults == 0) {
        // Every certificate but the root (or a top whose issuer is unknown),
        // with its issuer, judged by the CRL the source found for it.
        std::vector<std::pair<CertContextPtr, CertContextPtr>> judged;
        const int n = sk_X509_num(chain.get());
        // For n = 3 (leaf, intermediate, root) this pairs 0 with 1 and 1 with 2, and index 2 is
        // never judged; a lone self-signed certificate gives no pairs.
        for (int i = 0; i + 1 < n; ++i) {
            // A context that cannot be made stays null and its element gets Unknown below.
            CertContextPtr ctx(certContextFromX509(sk_X509_value(chain.get(), i)));
            CertContextPtr issuer(certContextFromX509(sk_X509_value(chain.get(), i + 1)));
            judged.emplace_back(std::move(ctx), std::move(issuer));
        }
        // crlsAhead runs only when a CRL source is set, for every pair before the first crls call.
        if (para.crls && para.crlsAhead)
            for (const auto& [ctx, issuer] : judged)
                if (ctx && issuer) para.crlsAhead(*ctx, *issuer);
        // Index i equals the depth, so these bits join the callback's entries for the same
        // element.
        for (int i = 0; i < static_cast<int>(judged.size()); ++i) {
            const auto& [ctx, issuer] = judged[static_cast<size_t>(i)];
            // Unknown, whether from the source or from a missing source or context, records both
            // offline bits; NotRevoked records nothing.
            const CrlVerdict verdict =
                para.crls && ctx && issuer ? para.crls(*ctx, *issuer) : CrlVerdict::Unknown;
            if (verdict == CrlVerdict::Revoked)
                state.bits[i] |= CERT_TRUST_IS_REVOKED;
            else if (verdict == CrlVerdict::Unknown)
                state.bits[i] |= CERT_TRUST_REVOCATION_OFFLINE_BITS;
        }
        ERR_clear_error();
    }

    // The caller owns it until CertFreeCertificateChain; it always holds a single simple chain.
    auto* result = new CERT_CHAIN_CONTEXT();
    result->chains.emplace_back();
    CERT_SIMPLE_CHAIN& simple = result->chains.back();
    const int n = sk_X509_num(chain.get());
    for (int i = 0; i < n; ++i) {
        X509* x = sk_X509_value(chain.get(), i);
        CERT_CHAIN_ELEMENT el;
        // Element 0 shares the caller's context, keeping its encoding, store and properties; the
        // others are new contexts, each one reference owned by the chain.
        el.pCertContext = i == 0 ? CertDuplicateCertificateContext(&cert) : certContextFromX509(x);
        auto it = state.bits.find(i);
        el.dwErrorStatus = it == state.bits.end() ? 0 : it->second;
        if (X509_check_issued(x, x) == X509_V_OK)
            el.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED | CERT_TRUST_HAS_NAME_MATCH_ISSUER;
        // Each element but the top has the next as issuer. Example: a lone self-signed root gets
        // only the self-signed bits, and the simple chain's info stays 0.
        if (i + 1 < n) el.dwInfoStatus |= CERT_TRUST_HAS_EXACT_MATCH_ISSUER | CERT_TRUST_HAS_PREFERRED_ISSUER;
        simple.dwErrorStatus |= el.dwErrorStatus;
        // Only the preferred-issuer bit is carried up; self-signed bits stay on their element.
        simple.dwInfoStatus |= el.dwInfoStatus & CERT_TRUST_HAS_PREFERRED_ISSUER;
        simple.elements.push_back(el);
    }
    // Drops the stack's references; the elements hold their own.
    chain.reset();
    // Errors recorded beyond the chain's end (none expected) still count.
    for (const auto& kv : state.bits)
        if (kv.first >= n) simple.dwErrorStatus |= kv.second;
    result->dwErrorStatus = simple.dwErrorStatus;
    result->dwInfoStatus = simple.dwInfoStatus;
    *out = result;
    return TRUE;
}

void CertFreeCertificateChain(const CERT_CHAIN_CONTEXT* chain) { delete chain; }

// Reads the chain's combined bits, and the first kOrder row with a bit set decides, so table order
// is the priority. Example: expired and revoked gives CERT_E_EXPIRED; the offline pair alone gives
// CRYPT_E_REVOCATION_OFFLINE, as that row comes before the unknown-status row.
DWORD verifyChainPolicyBase(const CERT_CHAIN_CONTEXT& chain) {
    static const struct {
        DWORD bits;
        DWORD error;
    } kOrder[] = {
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
        {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
        {CERT_TRUST_IS_CYCLIC, CERT_E_CHAINING},
        {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS},
        {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, CERT_E_CRITICAL},
        {CERT_TRUST_INVALID_EXTENSION, CERT_E_CRITICAL},
        {CERT_TRUST_INVALID_NAME_CONSTRAINTS, CERT_E_INVALID_NAME},
        {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
        {CERT_TRUST_IS_OFFLINE_REVOCATION, CRYPT_E_REVOCATION_OFFLINE},
        {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, CRYPT_E_NO_REVOCATION_CHECK},
    };
    for (const auto& row : kOrder)
        if (chain.dwErrorStatus & row.bits) return row.error;
    return 0;
}

// Copies bits 1 to 8 to the same positions, so masks line up with kAllCrlReasons. Example:
// keyCompromise and cACompromise (bits 1 and 2) give 0x6; a present but empty string gives 0,
// unlike null.
unsigned crlReasonsOf(const ASN1_STRING* flags) {
    if (!flags) return kAllCrlReasons;
    unsigned mask = 0;
    for (int bit = 1; bit <= 8; ++bit)
        if (ASN1_BIT_STRING_get_bit(flags, bit)) mask |= 1u << bit;
    return mask;
}

std::vector<CrlPointUrl> crlDistributionPoints(const CERT_CONTEXT& cert) {
    std::vector<CrlPointUrl> out;
    if (!cert.x509) return out;
    // Null when the extension is absent or does not decode; both give no points.
    const DistPointsPtr points(static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(cert.x509, NID_crl_distribution_points, nullptr, nullptr)));
    ERR_clear_error();
    for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* dp = sk_DIST_POINT_value(points.get(), i);
        // Type 0 is a full name; relative names and points with only a CRL issuer are skipped.
        if (!dp->distpoint || dp->distpoint->type != 0) continue;
        const GENERAL_NAMES* names = dp->distpoint->name.fullname;
        for (int k = 0; k < sk_GENERAL_NAME_num(names); ++k) {
            const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, k);
            // Only URI names are kept; the string's stored length is used, not a terminator.
            if (gn->type != GEN_URI || !gn->d.uniformResourceIdentifier) continue;
            const ASN1_IA5STRING* s = gn->d.uniformResourceIdentifier;
            out.push_back({std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                       static_cast<size_t>(ASN1_STRING_length(s))),
                           crlReasonsOf(dp->reasons)});
        }
    }
    return out;
}

// Same order as crlDistributionPoints, reasons dropped.
std::vector<std::string> crlDistributionPointUrls(const CERT_CONTEXT& cert) {
    std::vector<std::string> urls;
    for (CrlPointUrl& point : crlDistributionPoints(cert)) urls.push_back(std::move(point.url));
    return urls;
}

X509CrlPtr crlFromDer(const binary_data_t& der) {
    const unsigned char* p = der.data();
    return X509CrlPtr(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
}

// DER is tried first, then PEM through a memory BIO; der receives a fresh DER encoding of the
// parsed CRL, not the input bytes.
bool parseCrl(const binary_data_t& bytes, binary_data_t& der) {
    X509CrlPtr crl = crlFromDer(bytes);
    if (!crl) {
        const BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (bio) crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    }
    if (!crl || !encodeDer(i2d_X509_CRL, crl.get(), der)) {
        ERR_clear_error();
        return false;
    }
    return true;
}

// A missing, empty or short-read file is a miss, and der changes only on success; the bytes are
// not checked to be a CRL.
bool crlCacheGet(const std::string& url, const X509* issuer, binary_data_t& der) {
    const fs::path file = crlCacheFile(url, issuer);
    if (file.empty()) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size <= 0 || !in) return false;
    binary_data_t bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size) || in.gcount() != size) return false;
    der = std::move(bytes);
    return true;
}

// Failures to form the path, create the folder or write are silent; the entry stays as it was.
void crlCachePut(const std::string& url, const X509* issuer, const binary_data_t& der) {
    const fs::path file = crlCacheFile(url, issuer);
    std::error_code ec;
    if (file.empty() || !createOwnerOnlyDirectories(file.parent_path(), ec)) return;
    // A temporary file renamed over the entry: a reader sees the old CRL or the new one.
    if (writeOwnerOnlyFile(file, der)) fs::remove(legacyCrlCacheFile(url), ec);
}

}  // namespace qv::crypto
