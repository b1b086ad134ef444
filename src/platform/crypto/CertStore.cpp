/*
 * Keeps certificate stores: an in-memory list guarded by the store's mutex, with a thumbprint
 * multimap and a parallel file-name list, optionally mirrored in a directory under the stores
 * root. A directory store loads its .der files on open, each with optional .keyprov.json and
 * .usage side files. Adds write files before changing memory, each through a temporary file
 * renamed into place with owner-only permissions. Contexts handed out carry a reference the caller
 * frees; stored ones are fresh contexts made from the encoded bytes.
 */
#include "platform/crypto/CertStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/SysError.h"
#include "platform/UniqueFd.h"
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

// False only when the file cannot be opened.
bool readAll(const fs::path& path, binary_data_t& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

const char* const kUsageExtension = ".usage";

// One OID per line, each ending in a newline; an empty list gives an empty value, which
// certUsageRestriction still reads as a restriction.
binary_data_t usageValue(const std::vector<std::string>& oids) {
    std::string text;
    for (const std::string& oid : oids) text += oid + "\n";
    return binary_data_t(text.begin(), text.end());
}

// Falls back to hashing the DER when the property is missing or was replaced by one not 20 bytes
// long.
binary_data_t thumbprintOf(const CERT_CONTEXT& cert) {
    binary_data_t h;
    if (!CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, h) || h.size() != 20)
        h = sha1Of(cert.encoded);
    return h;
}

// Keeps a store name to one path component under the stores root.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void indexCertificate(CERT_STORE& store, CertContextPtr cert, const std::string& fileName) {
    // The index is the position before the push, which keeps certs, fileNames and bySha1 in step.
    store.bySha1.emplace(thumbprintOf(*cert), store.certs.size());
    store.certs.push_back(std::move(cert));
    store.fileNames.push_back(fileName);
}

// Index of the first certificate with the thumbprint (and the file name when
// one is given); certs.size() when there is none.
size_t findIndex(const CERT_STORE& store, const binary_data_t& sha1, const std::string* fileName = nullptr) {
    // Several entries may share a thumbprint, under different file names; the lowest index wins,
    // so entries at 4 and 1 give 1.
    const auto range = store.bySha1.equal_range(sha1);
    size_t found = store.certs.size();
    for (auto it = range.first; it != range.second; ++it)
        if ((!fileName || store.fileNames[it->second] == *fileName) && it->second < found) found = it->second;
    return found;
}

void loadDirectory(CERT_STORE& store) {
    std::error_code ec;
    std::vector<fs::path> files;
    // An iteration error ends the listing quietly with what was found so far.
    for (fs::directory_iterator it(store.directory, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".der") files.push_back(it->path());
    // Sorted by name, so load order does not depend on directory order.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        binary_data_t der;
        if (!readAll(f, der)) continue;
        CertContextPtr c(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), der.size()));
        // Unreadable or unparseable files are skipped without a report.
        if (!c) continue;
        binary_data_t prov;
        fs::path provFile = f;
        provFile.replace_extension(".keyprov.json");
        if (readAll(provFile, prov)) CertSetCertificateContextProperty(*c, CERT_KEY_PROV_INFO_PROP_ID, &prov);
        binary_data_t usage;
        fs::path usageFile = f;
        usageFile.replace_extension(kUsageExtension);
        if (readAll(usageFile, usage))
            CertSetCertificateContextProperty(*c, CERT_ENHKEY_USAGE_PROP_ID, &usage);
        indexCertificate(store, std::move(c), f.filename().string());
    }
}

}  // namespace

fs::path storesRoot() { return cryptoHomeDir() / "stores"; }

// Creates missing parents first, each 0700; directories that already exist keep their mode.
bool createOwnerOnlyDirectories(const fs::path& dir, std::error_code& ec) {
    ec.clear();
    if (fs::is_directory(dir, ec)) return true;
    ec.clear();
    if (dir.has_parent_path() && dir.parent_path() != dir &&
        !createOwnerOnlyDirectories(dir.parent_path(), ec))
        return false;
    if (::mkdir(dir.c_str(), 0700) != 0) {
        // Another process may have created it meanwhile; an existing directory counts as success.
        if (errno == EEXIST && fs::is_directory(dir, ec)) return true;
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    // The umask may have taken owner bits away.
    if (::chmod(dir.c_str(), 0700) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    return true;
}

bool writeOwnerOnlyFile(const fs::path& path, const binary_data_t& data) {
    // A name of its own: another writer of the same file does not meet it.
    std::string tmp = path.string() + ".tmp.XXXXXX";
    // mkostemp fills in the Xs and creates the file exclusively, beside the target so the rename
    // stays within one directory.
    qv::UniqueFd fd(::mkostemp(&tmp[0], O_CLOEXEC));
    if (!fd.valid()) return false;
    bool ok = ::fchmod(fd.get(), 0600) == 0;
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd.get(), p, left);
        // Interrupted writes retry and short writes resume; a zero-byte write counts as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // A close error can mean unwritten data, so it fails the write.
    if (fd.close() != 0) ok = false;
    std::error_code ec;
    if (ok) fs::rename(tmp, path, ec);
    if (!ok || ec) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Each call makes a new store loaded from disk, so two opens of one name share files but not
// memory.
HCERTSTORE CertOpenSystemStoreByName(const std::string& name) {
    if (!isPlainName(name)) {
        SetLastError(E_INVALIDARG_CODE);
        return nullptr;
    }
    auto store = std::make_shared<CERT_STORE>();
    store->directory = storesRoot() / name;
    std::error_code ec;
    if (!createOwnerOnlyDirectories(store->directory, ec)) {
        // Only EACCES is reported as access denied; every other failure becomes path not found.
        SetLastError(ec.value() == EACCES ? qv::syserr::ERROR_ACCESS_DENIED
                                          : qv::syserr::ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    loadDirectory(*store);
    return store;
}

// No directory, so adds never touch disk.
HCERTSTORE CertOpenMemoryStore() { return std::make_shared<CERT_STORE>(); }

// Drops only this handle; the store lives while other handles share it. Flags are ignored.
BOOL CertCloseStore(HCERTSTORE& store, DWORD) {
    store.reset();
    return TRUE;
}

// The caller frees each pointer's reference with CertFreeCertificateContext.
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

// Finds prev by pointer, so only contexts from this store's list continue the walk; any other prev
// ends it. prev's reference is consumed either way.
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
    // Released after the lock is dropped, since the last release deletes the context.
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
    const size_t existing = findIndex(*store, hash);
    if (existing != store->certs.size()) {
        // With an existing entry, ADD_NEW fails, REPLACE_EXISTING goes on to replace it, and any
        // other disposition returns the stored copy without writing.
        if (disposition == CERT_STORE_ADD_NEW) {
            SetLastError(CRYPT_E_EXISTS);
            return FALSE;
        }
        if (disposition != CERT_STORE_ADD_REPLACE_EXISTING) {
            if (added) *added = CertDuplicateCertificateContext(store->certs[existing].get());
            return TRUE;
        }
    }
    // Of the caller's properties only key provider info is carried over.
    CertContextPtr copy(
        CertCreateCertificateContext(X509_ASN_ENCODING, cert->encoded.data(), cert->encoded.size()));
    if (!copy) return FALSE;
    binary_data_t prov;
    const bool hasProv = CertGetCertificateContextProperty(*cert, CERT_KEY_PROV_INFO_PROP_ID, prov);
    if (hasProv) CertSetCertificateContextProperty(*copy, CERT_KEY_PROV_INFO_PROP_ID, &prov);
    std::string fileName;
    if (!store->directory.empty()) {
        fileName = hexUpper(hash) + ".der";
        const fs::path file = store->directory / fileName;
        // Files go first, so a failed certificate write leaves memory unchanged; a failed provider
        // file write is ignored.
        if (!writeOwnerOnlyFile(file, cert->encoded)) {
            SetLastError(qv::syserr::ERROR_ACCESS_DENIED);
            return FALSE;
        }
        fs::path provFile = file;
        provFile.replace_extension(".keyprov.json");
        if (hasProv) writeOwnerOnlyFile(provFile, prov);
    }
    const CERT_CONTEXT* stored = copy.get();
    // Replacing keeps the slot, its file name and its index entry, as the thumbprint is the same.
    if (existing != store->certs.size())
        store->certs[existing] = std::move(copy);
    else
        indexCertificate(*store, std::move(copy), fileName);
    if (added) *added = CertDuplicateCertificateContext(stored);
    return TRUE;
}

BOOL CertAddRestrictedCertificateToStore(const HCERTSTORE& store, const CERT_CONTEXT* cert,
                                         const std::vector<std::string>& usageOids, bool* existed) {
    if (existed) *existed = false;
    if (!store || !cert) {
        SetLastError(E_INVALIDARG_CODE);
        return FALSE;
    }
    const binary_data_t hash = thumbprintOf(*cert);
    const binary_data_t usage = usageValue(usageOids);
    // A memory store uses an empty name, matching entries added there without files.
    const std::string fileName = store->directory.empty() ? std::string() : hexUpper(hash) + ".der";
    std::lock_guard<std::mutex> lock(store->mutex);
    // Only an entry under this file name counts, so a copy stored under another name is left
    // alone.
    size_t own = findIndex(*store, hash, &fileName);
    if (existed) *existed = own != store->certs.size();
    if (!store->directory.empty()) {
        const fs::path file = store->directory / fileName;
        fs::path usageFile = file;
        usageFile.replace_extension(kUsageExtension);
        // The restriction is in place before the certificate can be read without it.
        if (!writeOwnerOnlyFile(usageFile, usage) ||
            (own == store->certs.size() && !writeOwnerOnlyFile(file, cert->encoded))) {
            SetLastError(qv::syserr::ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    if (own == store->certs.size()) {
        CertContextPtr copy(
            CertCreateCertificateContext(X509_ASN_ENCODING, cert->encoded.data(), cert->encoded.size()));
        if (!copy) return FALSE;
        indexCertificate(*store, std::move(copy), fileName);
        own = store->certs.size() - 1;
    }
    // Sets the property on the store's copy only; the caller's context is unchanged.
    CertSetCertificateContextProperty(*store->certs[own], CERT_ENHKEY_USAGE_PROP_ID, &usage);
    return TRUE;
}

// True whenever the property exists, even with no OIDs; CR and LF end lines, spaces and tabs are
// dropped, blank lines skipped. Example: a, CR, LF, space, b, LF, LF gives a and b.
bool certUsageRestriction(const CERT_CONTEXT& cert, std::vector<std::string>& usageOids) {
    usageOids.clear();
    binary_data_t value;
    if (!CertGetCertificateContextProperty(cert, CERT_ENHKEY_USAGE_PROP_ID, value)) return false;
    std::string line;
    for (const uint8_t c : value) {
        if (c == '\n' || c == '\r') {
            if (!line.empty()) usageOids.push_back(line);
            line.clear();
        } else if (c != ' ' && c != '\t') {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty()) usageOids.push_back(line);
    return true;
}

const CERT_CONTEXT* CertFindCertificateBySha1(const HCERTSTORE& store, const binary_data_t& sha1) {
    if (store) {
        std::lock_guard<std::mutex> lock(store->mutex);
        // The lowest index among matching entries is returned, duplicated.
        const size_t found = findIndex(*store, sha1);
        if (found != store->certs.size()) return CertDuplicateCertificateContext(store->certs[found].get());
    }
    SetLastError(CRYPT_E_NOT_FOUND);
    return nullptr;
}

}  // namespace qv::crypto
