#pragma once
// Installed GOST providers: read from <crypto home>/providers.json
//   {"providers": [{"name": "...", "type": 80, "version": 1280,
//                   "pkzi_build": 1, "skzi_build": 2, "type_deb_rel": 0,
//                   "architecture": 4, "os": 3}, ...]}
// ("version" and the five build fields are optional). Without the file the
// list is one provider pair (80, 81) when the GOST engine loads, else empty.
// A provider counts only while the engine loads.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

struct ProviderInfo {
    std::u16string name;
    DWORD type = 0;
    bool hasVersion = false;
    DWORD version = 0;
    bool hasVersionRecord = false;
    DWORD versionRecord[5] = {0, 0, 0, 0, 0};  // PKZI_Build, SKZI_Build, TypeDebRel, Architecture, OS
};

// $QV_CRYPTO_HOME, else $XDG_DATA_HOME/VELMORE/crypto, else ~/.local/share/VELMORE/crypto.
std::filesystem::path cryptoHomeDir();

std::vector<ProviderInfo> installedProviders();

// Enumerates providers by index. nameSize is in bytes (UTF-16 with the
// terminating zero); a name that does not fit fails with ERROR_MORE_DATA,
// the end of the list with ERROR_NO_MORE_ITEMS.
BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, char16_t* name,
                         DWORD* nameSize);

// A verification context of a provider type: non-zero handle, or 0 with
// NTE_PROV_TYPE_NOT_DEF as last error.
HCRYPTPROV acquireVerifyContext(DWORD providerType);
void releaseContext(HCRYPTPROV prov);

// Holds a verification context and releases it when dropped; empty (false)
// when none was acquired.
class ProviderContext {
public:
    explicit ProviderContext(HCRYPTPROV prov = 0) : prov_(prov) {}
    ~ProviderContext() {
        if (prov_) releaseContext(prov_);
    }
    ProviderContext(ProviderContext&& other) noexcept : prov_(other.prov_) { other.prov_ = 0; }
    ProviderContext(const ProviderContext&) = delete;
    ProviderContext& operator=(const ProviderContext&) = delete;
    ProviderContext& operator=(ProviderContext&&) = delete;

    HCRYPTPROV get() const { return prov_; }
    explicit operator bool() const { return prov_ != 0; }

private:
    HCRYPTPROV prov_;
};

// Provider parameters 5 (version) and 138 (the 20-byte version record).
bool getProviderVersion(HCRYPTPROV prov, DWORD& version);
bool getProviderVersionRecord(HCRYPTPROV prov, DWORD record[5]);

}  // namespace qv::crypto
