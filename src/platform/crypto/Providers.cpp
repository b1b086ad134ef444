/*
 * Lists the installed GOST providers and hands out verification contexts over them.
 * installedProviders rebuilds the list from the crypto home on every call, so enumeration and
 * context acquisition see edits to the file at once. A context handle is the address of a heap
 * copy of one ProviderInfo, kept in a mutex-guarded registry until it is released.
 */
#include "platform/crypto/Providers.h"

#include <openssl/opensslv.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/crypto/GostEngine.h"
#include "platform/crypto/LastError.h"
#include "platform/RegularFile.h"
#include "platform/Utf8.h"

namespace fs = std::filesystem;

namespace qv::crypto {
namespace {

// False when the key is absent or not an integer, leaving out unchanged; a present integer is
// narrowed to DWORD.
bool readDword(const nlohmann::json& j, const char* key, DWORD& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    out = static_cast<DWORD>(it->get<int64_t>());
    return true;
}

std::vector<ProviderInfo> defaultProviders() {
    std::vector<ProviderInfo> list;
    for (DWORD type : {PROV_GOST_2012_256, PROV_GOST_2012_512}) {
        ProviderInfo p;
        p.type = type;
        p.name = qv::utf8::utf8ToUtf16(type == PROV_GOST_2012_256 ? "GOST R 34.10-2012 (256) engine provider"
                                                      : "GOST R 34.10-2012 (512) engine provider");
        p.hasVersion = true;
        // Computed as (major << 8) | minor: a major of 3 and a minor of 2 give 770.
        p.version = (OPENSSL_VERSION_MAJOR << 8) | OPENSSL_VERSION_MINOR;
        p.hasVersionRecord = true;
        p.versionRecord[3] = 4;  // AMD64
        p.versionRecord[4] = 3;  // Linux
        list.push_back(p);
    }
    return list;
}

}  // namespace

fs::path cryptoHomeDir() {
    // An empty variable counts as unset and falls through to the next choice; without HOME the
    // path is built under /tmp.
    if (const char* home = std::getenv("QV_CRYPTO_HOME"); home && *home) return fs::path(home);
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return fs::path(data) / "VELMORE" / "crypto";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / ".local" / "share" / "VELMORE" / "crypto";
}

std::vector<ProviderInfo> installedProviders() {
    // Without the engine no provider is listed, even when the file names some.
    if (!gostEngineLoaded()) return {};
    const fs::path file = cryptoHomeDir() / "providers.json";
    std::error_code ec;
    // A failed existence check reads as a missing file and yields the built-in pair.
    if (!fs::exists(file, ec)) return defaultProviders();
    std::vector<ProviderInfo> list;
    // The crypto home belongs to the user: a named pipe or a device put there
    // in place of the list reads as an unreadable list, without waiting.
    std::string text;
    // From here on, an unreadable or malformed file yields an empty list, not the built-in pair.
    if (qv::readRegularFile(file, text) != 0) return list;
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return list;
    auto it = doc.find("providers");
    if (it == doc.end() || !it->is_array()) return list;
    for (const auto& entry : *it) {
        if (!entry.is_object()) continue;
        ProviderInfo p;
        // Entries without an integer type are dropped; a missing name stays empty.
        if (!readDword(entry, "type", p.type)) continue;
        auto name = entry.find("name");
        if (name != entry.end() && name->is_string()) p.name = qv::utf8::utf8ToUtf16(name->get<std::string>());
        p.hasVersion = readDword(entry, "version", p.version);
        static const char* const kRecord[5] = {"pkzi_build", "skzi_build", "type_deb_rel", "architecture",
                                               "os"};
        bool any = false;
        // Each of the five fields is optional and a missing one stays 0. The record counts as
        // present when at least one is found.
        for (int i = 0; i < 5; ++i) any |= readDword(entry, kRecord[i], p.versionRecord[i]);
        p.hasVersionRecord = any;
        list.push_back(p);
    }
    return list;
}

BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* type, char16_t* name,
                         DWORD* nameSize) {
    if (reserved || flags || !type || !nameSize) {
        SetLastError(ERROR_INVALID_PARAMETER_CODE);
        return FALSE;
    }
    const std::vector<ProviderInfo> list = installedProviders();
    if (index >= list.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS_CODE);
        return FALSE;
    }
    const ProviderInfo& p = list[index];
    // This is the byte size of the UTF-16 name with its terminating zero: a 5-character name needs
    // 12.
    const DWORD needed = static_cast<DWORD>((p.name.size() + 1) * sizeof(char16_t));
    *type = p.type;
    // With a null buffer only the size is reported and the call succeeds. The type is set even
    // when the buffer is too small.
    if (name && *nameSize < needed) {
        *nameSize = needed;
        SetLastError(ERROR_MORE_DATA_CODE);
        return FALSE;
    }
    if (name) std::memcpy(name, p.name.c_str(), needed);
    *nameSize = needed;
    return TRUE;
}

namespace {
std::mutex g_ctxMutex;
std::vector<ProviderInfo*> g_contexts;
}  // namespace

HCRYPTPROV acquireVerifyContext(DWORD providerType) {
    for (const ProviderInfo& p : installedProviders()) {
        if (p.type != providerType) continue;
        // The first listed provider of the type wins. The handle is this copy's address, so it
        // stays valid after the list is dropped.
        auto* copy = new ProviderInfo(p);
        std::lock_guard<std::mutex> lock(g_ctxMutex);
        g_contexts.push_back(copy);
        return reinterpret_cast<HCRYPTPROV>(copy);
    }
    SetLastError(NTE_PROV_TYPE_NOT_DEF);
    return 0;
}

void releaseContext(HCRYPTPROV prov) {
    auto* p = reinterpret_cast<ProviderInfo*>(prov);
    std::lock_guard<std::mutex> lock(g_ctxMutex);
    // Only a handle found in the registry is deleted, so releasing 0, an unknown handle or one
    // already released does nothing.
    for (auto it = g_contexts.begin(); it != g_contexts.end(); ++it) {
        if (*it == p) {
            g_contexts.erase(it);
            delete p;
            return;
        }
    }
}

bool getProviderVersion(HCRYPTPROV prov, DWORD& version) {
    auto* p = reinterpret_cast<const ProviderInfo*>(prov);
    // A null handle fails the same way as a provider without a version.
    if (!p || !p->hasVersion) {
        SetLastError(NTE_NOT_SUPPORTED);
        return false;
    }
    version = p->version;
    return true;
}

bool getProviderVersionRecord(HCRYPTPROV prov, DWORD record[5]) {
    auto* p = reinterpret_cast<const ProviderInfo*>(prov);
    if (!p || !p->hasVersionRecord) {
        SetLastError(NTE_NOT_SUPPORTED);
        return false;
    }
    for (int i = 0; i < 5; ++i) record[i] = p->versionRecord[i];
    return true;
}

}  // namespace qv::crypto
