#pragma once
// Certificate stores of the current user: directories of DER files under
// <crypto home>/stores/<NAME>/<SHA1 upper hex>.der. The key-provider property
// (CERT_KEY_PROV_INFO_PROP_ID) of a certificate in a store is kept beside it
// as <SHA1>.keyprov.json, written and read as opaque bytes; the purposes a
// copy is restricted to (CERT_ENHKEY_USAGE_PROP_ID) as <name>.usage beside
// the <name>.der it applies to. A store may hold one certificate in several
// files (one an operator put there under a name of their own, one the store
// wrote under its thumbprint); each file is its own copy with its own
// restriction. Memory stores hold contexts only (the certificates carried in
// a message). Directories are created 0700 and files 0600.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/BinaryData.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CryptoTypes.h"

struct CERT_STORE {
    std::filesystem::path directory;  // empty for a memory store
    std::mutex mutex;
    qv::crypto::CertContextList certs;  // filled from the directory at open
    std::vector<std::string> fileNames;           // file of each certificate, "" in a memory store
    std::multimap<binary_data_t, size_t> bySha1;  // thumbprint -> index in certs
};
typedef std::shared_ptr<CERT_STORE> HCERTSTORE;

namespace qv::crypto {

constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;

// Opens (creating when missing) a system store of the current user by name
// ("MY", "ROOT", "CA", ...). Null with E_INVALIDARG for a name that is not a
// plain file name, or the file-system error as last error.
HCERTSTORE CertOpenSystemStoreByName(const std::string& name);
HCERTSTORE CertOpenMemoryStore();
// Returns TRUE; the handle may be reset by the caller afterwards.
BOOL CertCloseStore(HCERTSTORE& store, DWORD flags);

// Snapshot of the store's certificates, each duplicated (caller frees every one).
std::vector<const CERT_CONTEXT*> certStoreList(const HCERTSTORE& store);
// The same snapshot, each reference held.
CertContextList certStoreSnapshot(const HCERTSTORE& store);

// Windows-style enumeration: frees prev, returns the next certificate (caller
// owns it) or null at the end.
const CERT_CONTEXT* CertEnumCertificatesInStore(const HCERTSTORE& store, const CERT_CONTEXT* prev);

// Adds a certificate (file written for a system store). CERT_STORE_ADD_NEW
// fails with CRYPT_E_EXISTS when the store holds it. added (optional)
// receives the store's context, owned by the caller.
BOOL CertAddCertificateContextToStore(const HCERTSTORE& store, const CERT_CONTEXT* cert, DWORD disposition,
                                      const CERT_CONTEXT** added);

// Makes the store's own copy (<SHA1>.der) of the certificate trusted for the
// purposes listed only (<SHA1>.usage), writing it when missing (`existed`,
// when given, tells whether it was there). Copies of the same certificate
// under other file names keep their own trust.
BOOL CertAddRestrictedCertificateToStore(const HCERTSTORE& store, const CERT_CONTEXT* cert,
                                         const std::vector<std::string>& usageOids, bool* existed = nullptr);

// Purposes the copy is restricted to; false when it is not restricted.
bool certUsageRestriction(const CERT_CONTEXT& cert, std::vector<std::string>& usageOids);

// The certificate whose SHA-1 equals the hash (caller frees); null with CRYPT_E_NOT_FOUND.
const CERT_CONTEXT* CertFindCertificateBySha1(const HCERTSTORE& store, const binary_data_t& sha1);

std::filesystem::path storesRoot();

// Creates the directory and its missing parents 0700 whatever the umask.
bool createOwnerOnlyDirectories(const std::filesystem::path& dir, std::error_code& ec);
// Replaces the file with the bytes through a temporary file created 0600.
bool writeOwnerOnlyFile(const std::filesystem::path& path, const binary_data_t& data);

}  // namespace qv::crypto
