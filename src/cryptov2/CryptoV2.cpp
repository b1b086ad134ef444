/*
 * Gathers process-wide crypto helpers: detecting installed GOST providers by enumerating them, a
 * CryptoPro version report, hashing through OpenSSL digests, and UTC time conversions. CryptoV2
 * itself is a function-local static singleton.
 */
#include "cryptov2/CryptoV2.h"
#include "cryptov2/CryptoV2Internal.h"

#include "Utils/StringUtils.h"

#include <openssl/asn1.h>

#include <cstring>
#include <ctime>
#include "cryptov2/CryptoException.h"
#include "cryptov2/CmsSupport.h"
#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/Providers.h"

using namespace qv::crypto;

// When true, haveGostCrypto stops counting the VipNet provider types.
bool G_useRezer = false;

namespace {

constexpr DWORD kProviderNameBytes = 2048;

// Walks the provider list until the predicate matches; any failure ends it.
template <typename Pred>
bool anyProvider(Pred pred) {
    // Any failed enumeration call ends the walk with false, including the normal end of the list,
    // so an error reads as "no matching provider".
    for (DWORD index = 0;; ++index) {
        char16_t name[kProviderNameBytes / sizeof(char16_t)];
        // Reset each pass because the call overwrites it with the length it wrote.
        DWORD nameSize = kProviderNameBytes;
        DWORD type = 0;
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, name, &nameSize)) return false;
        if (pred(type)) return true;
    }
}

const char* architectureName(DWORD value) {
    static const char* const names[] = {"VER_ARCH_IA32",    "VER_ARCH_IA64",  "VER_ARCH_SPARC32",
                                        "VER_ARCH_SPARC64", "VER_ARCH_AMD64", "VER_ARCH_ARM",
                                        "VER_ARCH_PPC32",   "VER_ARCH_PPC64", "VER_ARCH_ARM64"};
    // Indexes the table by value; out-of-range values give "Unknown". Example: 4 gives
    // "VER_ARCH_AMD64".
    return value < sizeof(names) / sizeof(names[0]) ? names[value] : "Unknown";
}

const char* osName(DWORD value) {
    static const char* const names[] = {"VER_OS_WINDOWS", "VER_OS_SOLARIS", "VER_OS_FREEBSD", "VER_OS_LINUX",
                                        "VER_OS_AIX"};
    return value < sizeof(names) / sizeof(names[0]) ? names[value] : "Unknown";
}

}  // namespace

CryptoV2* CryptoV2::Instance() {
    static CryptoV2 instance;
    return &instance;
}

CryptoV2::CryptoV2() = default;

CryptoV2::~CryptoV2() = default;

bool CryptoV2::haveVipnet() {
    return anyProvider([](DWORD type) { return type == PROV_VIPNET_256 || type == PROV_VIPNET_512; });
}

bool CryptoV2::haveCryptopro() {
    return anyProvider([](DWORD type) { return type == PROV_GOST_2012_256 || type == PROV_GOST_2012_512; });
}

bool CryptoV2::haveGostCrypto() {
    return anyProvider([](DWORD type) {
        if (type == PROV_GOST_2012_256 || type == PROV_GOST_2012_512) return true;
        return !G_useRezer && (type == PROV_VIPNET_256 || type == PROV_VIPNET_512);
    });
}

std::string CryptoV2::cryptoProVersion() {
    const ProviderContext prov(acquireVerifyContext(PROV_GOST_2012_256));
    if (!prov) return "No CryptoPro found";
    DWORD version = 0;
    DWORD record[5] = {0, 0, 0, 0, 0};
    // Failed queries report zeros instead of throwing.
    if (!getProviderVersion(prov.get(), version)) version = 0;
    if (!getProviderVersionRecord(prov.get(), record))
        for (DWORD& v : record) v = 0;
    return composeString("VER=0x%x, PKZI_Build=%d, SKZI_Build=%d, TypeDebRel=%d, Architecture=%s, OS=%s",
                         version, static_cast<int>(record[0]), static_cast<int>(record[1]),
                         static_cast<int>(record[2]), architectureName(record[3]), osName(record[4]));
}

void CryptoV2::hashData(const binary_data_t& data, binary_data_t& hash, unsigned int algId) {
    // The error is recorded inside the block, so the provider context is released before the
    // exception is thrown.
    DWORD error = 0;
    binary_data_t value;
    {
        const ProviderContext prov = acquireGost256Context();
        if (!prov) throw CryptoException(convertFromUtf8("Ошибка CryptAcquireContext"));
        const EVP_MD* md = digestForAlg(algId);
        if (!md) {
            error = NTE_BAD_ALGID;
        } else if (!digestOf(data, md, value)) {
            // Clears the OpenSSL error queue so stale errors don't show up in later calls.
            clearOpensslErrors();
            error = NTE_BAD_HASH;
        }
    }
    if (error) {
        SetLastError(error);
        throw CryptoException(convertFromUtf8("Ошибка подсчета значения хеша"), error);
    }
    // `hash` is assigned only on success, so a throw leaves the caller's buffer untouched.
    hash = std::move(value);
}

std::string cryptov2_internal::utcText(time_t t) {
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    gmtime_r(&t, &tm);
    char buf[32];
    // Example: 0 gives "1970-01-01 00:00:00 UTC"; the 23 characters fit the 32-byte buffer.
    strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

bool cryptov2_internal::asn1TimeToUnix(const ASN1_STRING* t, time_t& out) {
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    // A null or unparseable time returns false and leaves `out` unchanged; timegm reads the
    // broken-down time as UTC.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    out = timegm(&tm);
    return true;
}
