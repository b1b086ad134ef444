/*
 * Manages one signer certificate through its life. A certificate is chosen interactively
 * (selectCert) or by thumbprint (setCert), then acquireAndVerifyCert obtains the private key,
 * builds and checks the chain, checks the INN field and signs test data before marking the profile
 * verified. A per-profile recursive mutex guards the certificate, chain, key handle and flag. A
 * static map, under its own mutex, caches PINs by key container name across profiles. Copies share
 * certificate references but never the key handle; moves hand the key handle over.
 */
#include "cryptov2/CryptoProfile.h"

#include <regex>
#include <stdexcept>

#include "UtilsNet/CurlHttpRequest.h"
#include "Utils/Log.h"
#include "cryptov2/CryptoPrompts.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoException.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"

using qv::crypto::CertChainPtr;
using qv::crypto::CertContextPtr;
using qv::crypto::CertDuplicateCertificateContext;

namespace {

// Subject name OIDs read for the member identifier: INN, the value stored as innLe, and OGRN.
const char* const OID_INN = "1.2.643.3.131.1.1";
const char* const OID_INN_LE = "1.2.643.100.4";
const char* const OID_OGRN = "1.2.643.100.1";

// The single %s receives the CRL URL list exactly as getCertificateChain returned it.
const char* const CRL_UNREACHABLE_FORMAT =
    "Недоступны URLы скачивания CRL:\n%s\nПроверьте соединение с интернетом или установите CRL вручную";

// A copy of the chain holding its own reference to every certificate.
CertChainPtr CertDuplicateCertificateChain(const CERT_CHAIN_CONTEXT& chain) {
    // The struct copy shares the source's certificate pointers. Each non-null element then gets an
    // extra reference so the copy holds its own; null elements are skipped.
    CertChainPtr copy(new CERT_CHAIN_CONTEXT(chain));
    for (const CERT_SIMPLE_CHAIN& simple : copy->chains)
        for (const CERT_CHAIN_ELEMENT& element : simple.elements)
            if (element.pCertContext) CertDuplicateCertificateContext(element.pCertContext);
    return copy;
}

// Being [[noreturn]] lets callers use it as a bare guard with no return after it.
[[noreturn]] void throwNotSelected() { throw std::logic_error("Certificate not selected"); }

// The thumbprint of the profile's certificate, read under the profile's lock.
binary_data_t lockedThumbprint(std::recursive_mutex& mutex, const CertContextPtr& cert) {
    // The lock is taken before the presence check, so the check and the thumbprint read see the
    // same certificate.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!cert) throwNotSelected();
    binary_data_t bytes;
    CryptoV2::getCertificateThumbprint(*cert, bytes);
    return bytes;
}

}  // namespace

// Shared by every profile and keyed by container name. It is guarded only by PIN_CACHE_MUTEX,
// never by a profile's own mutex.
std::map<std::string, std::string> CryptoProfile::PIN_CACHE;
std::mutex CryptoProfile::PIN_CACHE_MUTEX;

CryptoProfile::CryptoProfile() = default;

CryptoProfile::CryptoProfile(const CERT_CONTEXT* cert) : certContext(cert) {}

CryptoProfile::CryptoProfile(const CryptoProfile& other) { copyFrom(other); }

CryptoProfile::CryptoProfile(CryptoProfile&& other) noexcept { takeFrom(other); }

// Without the self check, clearCert would drop the certificate before copyFrom reads it.
CryptoProfile& CryptoProfile::operator=(const CryptoProfile& other) {
    if (this != &other) {
        clearCert();
        copyFrom(other);
    }
    return *this;
}

CryptoProfile& CryptoProfile::operator=(CryptoProfile&& other) noexcept {
    if (this != &other) {
        clearCert();
        takeFrom(other);
    }
    return *this;
}

CryptoProfile::~CryptoProfile() { clearCert(); }

// The copy gets its own certificate and chain references and the `verified` flag, but provider is
// set to 0, so it has no key handle. pinCode and containerName are not copied. Only this object's
// mutex is held.
void CryptoProfile::copyFrom(const CryptoProfile& other) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    certContext.reset(other.certContext ? CertDuplicateCertificateContext(other.certContext.get()) : nullptr);
    chainContext = other.chainContext ? CertDuplicateCertificateChain(*other.chainContext) : nullptr;
    provider = 0;
    verified = other.verified;
}

// The key handle moves over and the source's is zeroed, so only one profile holds it. The source
// also loses `verified`, but keeps its pinCode and containerName.
void CryptoProfile::takeFrom(CryptoProfile& other) noexcept {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    certContext = std::move(other.certContext);
    chainContext = std::move(other.chainContext);
    provider = other.provider;
    verified = other.verified;
    other.provider = 0;
    other.verified = false;
}

// pinCode and containerName survive clearing, so pin() can still find a PIN cached for the
// container.
void CryptoProfile::clearCert() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    verified = false;
    certContext.reset();
    chainContext.reset();
    provider = 0;
}

// Reads without the lock.
const CERT_CONTEXT* CryptoProfile::cert() const {
    if (!certContext) throwNotSelected();
    return certContext.get();
}

// Presence is checked before locking and again before each read. Example: INN "123", no innLe
// value and OGRN "456" give "123_na;456".
std::string CryptoProfile::memberId() const {
    if (!certContext) throwNotSelected();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!certContext) throwNotSelected();
    const std::string inn = CryptoV2::getCertificateNameString(*certContext, OID_INN);
    if (!certContext) throwNotSelected();
    std::string innLe = CryptoV2::getCertificateNameString(*certContext, OID_INN_LE);
    if (!certContext) throwNotSelected();
    const std::string ogrn = CryptoV2::getCertificateNameString(*certContext, OID_OGRN);
    if (innLe.empty()) innLe = "na";
    return composeString("%s_%s;%s", inn.c_str(), innLe.c_str(), ogrn.c_str());
}

// Outputs are preset to "n/a", so on a false return they hold "n/a". The first two groups are
// greedy: "a_b_c;d" gives inn "a_b" and innLe "c". "123_na;456" gives inn "123", innLe "n/a" and
// ogrn "456".
bool CryptoProfile::parseMemberId(const std::string& memberId, std::string& inn, std::string& innLe,
                                  std::string& ogrn) {
    inn = "n/a";
    innLe = "n/a";
    ogrn = "n/a";
    // Built once and shared by every call; C++ makes initialisation of a function-local static
    // thread-safe.
    static const std::regex pattern("(.*)_(.*);(.*)", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_match(memberId, match, pattern)) return false;
    inn = match[1].str();
    innLe = match[2].str();
    ogrn = match[3].str();
    if (innLe == "na") innLe = "n/a";
    return true;
}

void CryptoProfile::signerMember(const CERT_CONTEXT& signer, const std::string& claimedMemberId,
                                 std::string& inn, std::string& innLe) {
    // The profile owns the duplicated reference and releases it in its destructor through
    // clearCert.
    const CryptoProfile profile(qv::crypto::CertDuplicateCertificateContext(&signer));
    const std::string certified = profile.memberId();
    std::string ogrn;
    parseMemberId(certified, inn, innLe, ogrn);
    // A mismatch is only logged. inn and innLe always come from the certificate, and the parsed
    // OGRN is dropped.
    if (certified != claimedMemberId)
        LOG_ERROR("Member identifier of the title '%s' differs from the signer certificate's '%s'",
                  claimedMemberId.c_str(), certified.c_str());
}

// The lock is recursive, so `fn` may call methods that lock this profile again, such as
// thumbprint().
void CryptoProfile::execCertificateLocked(const std::function<void()>& fn) const {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    fn();
}

void CryptoProfile::cachePin(const std::string& container, const std::string& pin) {
    std::lock_guard<std::mutex> lock(PIN_CACHE_MUTEX);
    // emplace leaves an existing entry alone, so the first PIN cached for a container stays even
    // if a later call passes another.
    PIN_CACHE.emplace(container, pin);
}

bool CryptoProfile::cachedPin(const std::string& container, std::string& pin) {
    std::lock_guard<std::mutex> lock(PIN_CACHE_MUTEX);
    auto it = PIN_CACHE.find(container);
    if (it == PIN_CACHE.end()) return false;
    pin = it->second;
    return true;
}

// Order of lookup: this profile's own PIN, then the cache by container name, then the empty
// pinCode.
std::string CryptoProfile::pin() const {
    if (!pinCode.empty()) return pinCode;
    std::string cached;
    if (!containerName.empty() && cachedPin(containerName, cached)) return cached;
    return pinCode;
}

// Crypto failures are logged and give an empty string. The logic_error for a missing certificate
// still propagates.
std::string CryptoProfile::thumbprint() const {
    if (!certContext) throwNotSelected();
    try {
        return BufferToHex(lockedThumbprint(mutex, certContext));
    } catch (const CryptoException& e) {
        LOG_ERROR("%s", e.what());
        return std::string();
    }
}

// Hashes the raw thumbprint bytes with GOST R 34.11-2012 (256-bit). Crypto failures give an empty
// result.
binary_data_t CryptoProfile::thumbprintHash() const {
    if (!certContext) throwNotSelected();
    try {
        const binary_data_t bytes = lockedThumbprint(mutex, certContext);
        binary_data_t hash;
        CryptoV2::hashData(bytes, hash, qv::crypto::CALG_GR3411_2012_256);
        return hash;
    } catch (const CryptoException& e) {
        LOG_ERROR("%s", e.what());
        return binary_data_t();
    }
}

void CryptoProfile::useForSslAuth(CurlHttpRequest& request) const {
    // An unverified profile leaves the request without a client certificate.
    if (verified) request.setSslCert(thumbprint());
}

// Key, chain status, chain policy, INN and a test signature are checked in that order, and
// `verified` is set only after all pass. A throw leaves the flag as it was; both callers here
// clear the profile first, so after a failure it stays false.
void CryptoProfile::acquireAndVerifyCert(const std::string* pin, bool checkInn) {
    if (!certContext) throwNotSelected();
    // pinCode and containerName are written through the out parameters. A null `pin` leaves the
    // PIN choice to acquirePrivateKey.
    provider = CryptoV2::acquirePrivateKey(*certContext, pin, pinCode, containerName);
    if (!pinCode.empty()) cachePin(containerName, pinCode);

    DWORD status;
    std::string crlUrls;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The raw pointer is handed out for the call and whatever the variable holds afterwards is
        // owned again, so a chain replaced by the call is not lost.
        const CERT_CHAIN_CONTEXT* chain = chainContext.release();
        status = CryptoV2::getCertificateChain(*certContext, chain, crlUrls);
        chainContext.reset(chain);
    }
    if (status != 0) {
        // An unknown revocation status with CRL URLs gets a message listing them, raised with code
        // 0 so no system text is added. Every other nonzero status gets the per-bit chain text.
        if ((status & qv::crypto::CERT_TRUST_REVOCATION_STATUS_UNKNOWN) && !crlUrls.empty())
            throw CryptoException(
                composeString(convertFromUtf8(CRL_UNREACHABLE_FORMAT).c_str(), crlUrls.c_str()), 0);
        throw CryptoGetChainException(status);
    }

    DWORD policy;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        policy = CryptoV2::verifyCertificateChain(*chainContext);
    }
    if (policy != 0) throw CryptoVerifyChainPolicyException(static_cast<long>(policy));

    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (checkInn && CryptoV2::getCertificateNameString(*certContext, OID_INN).empty())
            throw CryptoException(convertFromUtf8("Отсутствует поле ИНН в сертификате"), 0);
    }

    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Signing these fixed six bytes proves the key can actually sign with the acquired PIN;
        // the signature is discarded.
        const std::vector<unsigned char> testData = {'a', 'b', 'c', 'd', 'e', 'f'};
        std::vector<unsigned char> signature;
        CryptoV2::pkcs7Sign(*certContext, testData, 1, std::wstring(), std::wstring(), signature);
    }
    verified = true;
}

void CryptoProfile::selectCert(const std::wstring& title, bool confirm, bool checkInn) {
    // Each pass clears the previous certificate. A cancelled selection, a declined-but-unneeded
    // confirmation or an accepted confirmation returns. A declined confirmation loops to select
    // again, and an error asks whether to choose another certificate.
    for (;;) {
        try {
            if (certContext) clearCert();
            certContext.reset(CryptoV2::Instance()->selectCert(title));
            if (!certContext) return;
            acquireAndVerifyCert(nullptr, checkInn);
            if (!confirm) return;
            const std::string info = CryptoV2::getCertPrintableInfo(*certContext);
            if (qv::crypto::cryptoPrompts()->confirm(
                    convertFromUtf8("Плагин RUR IZ"),
                    composeString(
                        convertFromUtf8("Я подтверждаю подписание данных сертификатом:\n%s").c_str(),
                        info.c_str())))
                return;
            clearCert();
        } catch (const std::exception& e) {
            LOG_ERROR("Ошибка выбора сертификата: '%s'", e.what());
            // Answering no returns with `verified` false.
            if (!qv::crypto::cryptoPrompts()->confirm(
                    convertFromUtf8("Ошибка сертификата"),
                    composeString(convertFromUtf8("%s\nВыбрать другой сертификат?").c_str(), e.what())))
                return;
        }
    }
}

// Clears first, so a missing certificate leaves an empty profile. On success the given PIN
// overwrites whatever key acquisition stored in pinCode.
void CryptoProfile::setCert(const std::string& thumbprint, const std::string& pin) {
    clearCert();
    CertContextPtr found(CryptoV2::findCertByThumbprint(thumbprint));
    if (!found) throw CryptoException(convertFromUtf8("Сертификат не найден"), 0);
    certContext = std::move(found);
    acquireAndVerifyCert(&pin, true);
    pinCode = pin;
}
