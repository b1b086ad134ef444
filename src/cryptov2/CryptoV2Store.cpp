// Certificate stores of the current user and the certificate selection.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>

#include "Utils/Log.h"
#include "Utils/StringUtils.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"
#include "cryptov2/CryptoPrompts.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/OpenSslHandles.h"

using namespace qv::crypto;

namespace {

// Subject attribute OID that iterateCertificates requires; a certificate without it is not passed
// to the callback.
const char* const OID_INN = "1.2.643.3.131.1.1";

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t EPOCH_DIFFERENCE = 116444736000000000ULL;

// Converts Unix seconds to 100 ns FILETIME ticks: multiply by 10^7, then add the epoch difference.
// t=0 gives 116444736000000000 and t=1 gives 116444736010000000.
FILETIME fileTimeFromUnix(time_t t) {
    return qv::systime::fromU64(
        static_cast<uint64_t>(static_cast<int64_t>(t) * 10000000LL + EPOCH_DIFFERENCE));
}

// The ASN.1 time is read into broken-down time and turned into UTC seconds by timegm. Anything
// before -11644473600 s (the epoch difference divided by 10^7) would fall before tick 0 and is
// rejected.
bool fileTimeFromAsn1(const ASN1_TIME* time, FILETIME& out) {
    struct tm tm {};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return false;
    const int64_t seconds = static_cast<int64_t>(timegm(&tm));
    if (seconds < -11644473600LL) return false;
    out = qv::systime::fromU64(
        static_cast<uint64_t>(seconds * 10000000LL + static_cast<int64_t>(EPOCH_DIFFERENCE)));
    return true;
}

// Three-way comparison of the 64-bit tick counts: -1, 0 or 1.
int compareFileTime(const FILETIME& a, const FILETIME& b) {
    const uint64_t x = qv::systime::toU64(a), y = qv::systime::toU64(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The base-64 text of a certificate for the log.
std::string certBase64(const CERT_CONTEXT& cert) { return fast_base64encode(cert.encoded); }

}  // namespace

// Returns one malloc'd block that the caller must release with std::free, as pfnCMFilterProc does.
// It is null when there is no certificate, no extension or no memory. A bound that is absent or
// cannot be converted leaves its pointer null.
CERT_PRIVATE_KEY_USAGE_PERIOD* CryptoV2::GetKeyUsagePeriod(const CERT_CONTEXT* cert) {
    if (!cert || !cert->x509) return nullptr;
    int critical = 0;
    const KeyUsagePeriodPtr period(static_cast<PKEY_USAGE_PERIOD*>(
        X509_get_ext_d2i(cert->x509, NID_private_key_usage_period, &critical, nullptr)));
    if (!period) return nullptr;
    // One block: the record followed by the two bounds it points to.
    const size_t size = sizeof(CERT_PRIVATE_KEY_USAGE_PERIOD) + 2 * sizeof(FILETIME);
    void* block = std::malloc(size);
    if (!block) return nullptr;
    auto* record = static_cast<CERT_PRIVATE_KEY_USAGE_PERIOD*>(block);
    auto* bounds =
        reinterpret_cast<FILETIME*>(static_cast<char*>(block) + sizeof(CERT_PRIVATE_KEY_USAGE_PERIOD));
    // Placement new starts the lifetime of the two FILETIME objects in the raw malloc memory
    // before they are written.
    new (&bounds[0]) FILETIME();
    new (&bounds[1]) FILETIME();
    record->pNotBefore = fileTimeFromAsn1(period->notBefore, bounds[0]) ? &bounds[0] : nullptr;
    record->pNotAfter = fileTimeFromAsn1(period->notAfter, bounds[1]) ? &bounds[1] : nullptr;
    return record;
}

// A missing bound of the key usage period leaves that side open.
BOOL WINAPI CryptoV2::pfnCMFilterProc(const CERT_CONTEXT* cert, DWORD, DWORD, DWORD) {
    // Accepts only certificates whose signature algorithm is one of the two listed OIDs and which
    // are in force at chainClockNow.
    if (!cert || !cert->x509) return FALSE;
    const std::string algorithm = certSignatureAlgorithmOid(*cert);
    if (algorithm != "1.2.643.7.1.1.3.2" && algorithm != "1.2.643.7.1.1.3.3") return FALSE;

    const FILETIME now = fileTimeFromUnix(chainClockNow());
    // When the private key usage period is present, it alone decides. When it is absent, the
    // certificate's validity period decides, and either bound being unreadable rejects the
    // certificate.
    if (CERT_PRIVATE_KEY_USAGE_PERIOD* period = GetKeyUsagePeriod(cert)) {
        const bool afterStart = !period->pNotBefore || compareFileTime(now, *period->pNotBefore) >= 0;
        const bool beforeEnd = !period->pNotAfter || compareFileTime(now, *period->pNotAfter) <= 0;
        std::free(period);
        return afterStart && beforeEnd ? TRUE : FALSE;
    }
    FILETIME notBefore, notAfter;
    if (!fileTimeFromAsn1(X509_get0_notBefore(cert->x509), notBefore) ||
        !fileTimeFromAsn1(X509_get0_notAfter(cert->x509), notAfter))
        return FALSE;
    return compareFileTime(now, notBefore) >= 0 && compareFileTime(now, notAfter) <= 0 ? TRUE : FALSE;
}

void CryptoV2::iterateCertificates(const std::function<void(const CERT_CONTEXT&)>& callback,
                                   const std::string& storeName) {
    // A store that cannot be opened means the callback is called zero times.
    HCERTSTORE store = CertOpenSystemStoreByName(storeName);
    if (!store) return;
    // The callback gets a reference to a context owned by the snapshot, which lives only until
    // this function returns.
    const CertContextList certificates = certStoreSnapshot(store);
    for (const CertContextPtr& cert : certificates) {
        if (!pfnCMFilterProc(cert.get(), 0, 0, 0)) continue;
        if (getCertificateNameString(*cert, OID_INN).empty()) continue;
        callback(*cert);
    }
    CertCloseStore(store, 0);
}

const CERT_CONTEXT* CryptoV2::findCertByThumbprint(const std::string& thumbprint) {
    HCERTSTORE store = CertOpenSystemStoreByName("MY");
    if (!store) return nullptr;
    // The hex thumbprint is turned into bytes and matched as a SHA-1 hash in the personal store.
    // The result is null when nothing matches.
    const binary_data_t hash = HexToBuffer(thumbprint);
    const CERT_CONTEXT* found = CertFindCertificateBySha1(store, hash);
    CertCloseStore(store, 0);
    return found;
}

const CERT_CONTEXT* CryptoV2::base64ToCertContext(const std::string& base64) {
    const binary_data_t der = base64decode(base64);
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), der.size());
}

DWORD CryptoV2::addCertificateToLocalStore(const CERT_CONTEXT& cert, const std::string& storeName) {
    LOG_INFO("Adding certificate '%s' to store '%s'", certBase64(cert).c_str(), storeName.c_str());
    HCERTSTORE store = CertOpenSystemStoreByName(storeName);
    if (!store) return GetLastError();
    DWORD result = 0;
    // CERT_STORE_ADD_NEW refuses duplicates. Its CRYPT_E_EXISTS result is turned into success
    // below, so adding the same certificate again returns 0.
    if (CertAddCertificateContextToStore(store, &cert, CERT_STORE_ADD_NEW, nullptr)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
        result = GetLastError();
        if (result == CRYPT_E_EXISTS) {
            LOG_INFO("Certificate already exists in store");
            result = 0;
        }
    }
    // A failed close is reported only when the add succeeded, so an earlier add error takes
    // precedence.
    if (!CertCloseStore(store, 0)) {
        const DWORD closeError = GetLastError();
        LOG_INFO("Certificate store close error: 0x%.8x", closeError);
        if (result == 0) result = closeError;
    }
    return result;
}

const CERT_CONTEXT* CryptoV2::selectCert(const std::wstring& title) {
    HCERTSTORE store = CertOpenSystemStoreByName("MY");
    if (!store) return nullptr;
    // The selection window is the GUI program's; without one nothing is chosen.
    const CertContextList certificates = certStoreSnapshot(store);
    // Offered certificates pass pfnCMFilterProc only; unlike iterateCertificates, certificates
    // without the INN attribute are not dropped here.
    std::vector<const CERT_CONTEXT*> offered;
    for (const CertContextPtr& cert : certificates)
        if (pfnCMFilterProc(cert.get(), 0, 0, 0)) offered.push_back(cert.get());
    const CERT_CONTEXT* chosen = cryptoPrompts()->selectCertificate(title, offered);
    CertCloseStore(store, 0);
    // When the prompt chooses nothing, including when no selection window exists, the result is
    // null and nothing is logged.
    if (!chosen) return nullptr;
    LOG_INFO("cert=%s", certBase64(*chosen).c_str());
    return chosen;
}
