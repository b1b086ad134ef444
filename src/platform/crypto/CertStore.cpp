#include "platform/crypto/CertStore.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/SysError.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/Providers.h"

namespace fs = std::filesystem;

namespace qv::crypto {
namespace {

std::string hexUpper(const binary_data_t& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : data) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

bool readAll(const fs::path& path, binary_data_t& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeAll(const fs::path& path, const binary_data_t& data) {
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!out) return false;
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

binary_data_t thumbprintOf(const CERT_CONTEXT& cert) {
    binary_data_t h;
    if (!CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, h) || h.size() != 20)
        h = sha1Of(cert.encoded);
    return h;
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void loadDirectory(CERT_STORE& store) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(store.directory, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".der") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        binary_data_t der;
        if (!readAll(f, der)) continue;
        CertContextPtr c(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), der.size()));
        if (!c) continue;
        binary_data_t prov;
        fs::path provFile = f;
        provFile.replace_extension(".keyprov.json");
        if (readAll(provFile, prov)) CertSetCertificateContextProperty(*c, CERT_KEY_PROV_INFO_PROP_ID, &prov);
        store.certs.push_back(std::move(c));
    }
}

}  // namespace

fs::path storesRoot() { return cryptoHomeDir() / "stores"; }

HCERTSTORE CertOpenSystemStoreByName(const std::string& name) {
    if (!isPlainName(name)) {
        SetLastError(E_INVALIDARG_CODE);
        return nullptr;
    }
    auto store = std::make_shared<CERT_STORE>();
    store->directory = storesRoot() / name;
    std::error_code ec;
    fs::create_directories(store->directory, ec);
    if (ec) {
        SetLastError(ec.value() == EACCES ? qv::syserr::ERROR_ACCESS_DENIED
                                          : qv::syserr::ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    loadDirectory(*store);
    return store;
}

HCERTSTORE CertOpenMemoryStore() { return std::make_shared<CERT_STORE>(); }

BOOL CertCloseStore(HCERTSTORE& store, DWORD) {
    store.reset();
    return TRUE;
}

std::vector<const CERT_CONTEXT*> certStoreList(const HCERTSTORE& store) {
    std::vector<const CERT_CONTEXT*> out;
    if (!store) return out;
    std::lock_guard<std::mutex> lock(store->mutex);
    for (const CertContextPtr& c : store->certs) out.push_back(CertDuplicateCertificateContext(c.get()));
    return out;
}

CertContextList certStoreSnapshot(const HCERTSTORE& store) {
    CertContextList out;
    if (!store) return out;
    std::lock_guard<std::mutex> lock(store->mutex);
    for (const CertContextPtr& c : store->certs) {
        CertContextPtr held(CertDuplicateCertificateContext(c.get()));
        out.push_back(std::move(held));
    }
    return out;
}

const CERT_CONTEXT* CertEnumCertificatesInStore(const HCERTSTORE& store, const CERT_CONTEXT* prev) {
    if (!store) {
        SetLastError(E_INVALIDARG_CODE);
        return nullptr;
    }
    const CERT_CONTEXT* next = nullptr;
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        size_t index = 0;
        if (prev) {
            auto it = std::find_if(store->certs.begin(), store->certs.end(),
                                   [prev](const CertContextPtr& c) { return c.get() == prev; });
            index = it == store->certs.end() ? store->certs.size()
                                             : static_cast<size_t>(it - store->certs.begin()) + 1;
        }
        if (index < store->certs.size()) next = CertDuplicateCertificateContext(store->certs[index].get());
    }
    if (prev) CertFreeCertificateContext(prev);
    if (!next) SetLastError(CRYPT_E_NOT_FOUND);
    return next;
}

BOOL CertAddCertificateContextToStore(const HCERTSTORE& store, const CERT_CONTEXT* cert, DWORD disposition,
                                      const CERT_CONTEXT** added) {
    if (added) *added = nullptr;
    if (!store || !cert) {
        SetLastError(E_INVALIDARG_CODE);
        return FALSE;
    }
    const binary_data_t hash = thumbprintOf(*cert);
    std::lock_guard<std::mutex> lock(store->mutex);
    auto existing = std::find_if(store->certs.begin(), store->certs.end(),
                                 [&](const CertContextPtr& c) { return thumbprintOf(*c) == hash; });
    if (existing != store->certs.end()) {
        if (disposition == CERT_STORE_ADD_NEW) {
            SetLastError(CRYPT_E_EXISTS);
            return FALSE;
        }
        if (disposition != CERT_STORE_ADD_REPLACE_EXISTING) {
            if (added) *added = CertDuplicateCertificateContext(existing->get());
            return TRUE;
        }
    }
    CertContextPtr copy(
        CertCreateCertificateContext(X509_ASN_ENCODING, cert->encoded.data(), cert->encoded.size()));
    if (!copy) return FALSE;
    binary_data_t prov;
    const bool hasProv = CertGetCertificateContextProperty(*cert, CERT_KEY_PROV_INFO_PROP_ID, prov);
    if (hasProv) CertSetCertificateContextProperty(*copy, CERT_KEY_PROV_INFO_PROP_ID, &prov);
    if (!store->directory.empty()) {
        const fs::path file = store->directory / (hexUpper(hash) + ".der");
        if (!writeAll(file, cert->encoded)) {
            SetLastError(qv::syserr::ERROR_ACCESS_DENIED);
            return FALSE;
        }
        fs::path provFile = file;
        provFile.replace_extension(".keyprov.json");
        if (hasProv) writeAll(provFile, prov);
    }
    const CERT_CONTEXT* stored = copy.get();
    if (existing != store->certs.end())
        *existing = std::move(copy);
    else
        store->certs.push_back(std::move(copy));
    if (added) *added = CertDuplicateCertificateContext(stored);
    return TRUE;
}

const CERT_CONTEXT* CertFindCertificateBySha1(const HCERTSTORE& store, const binary_data_t& sha1) {
    if (store) {
        std::lock_guard<std::mutex> lock(store->mutex);
        for (const CertContextPtr& c : store->certs)
            if (thumbprintOf(*c) == sha1) return CertDuplicateCertificateContext(c.get());
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

}  // namespace qv::crypto
