#pragma once
// Key containers of the current user: one directory per container under
// <crypto home>/containers/<name>/ holding
//   container.json   provider type, key spec, key-set flags, unique name
//   private.pem      PKCS#8 private key, encrypted with the PIN when it has one
//   public.der       SubjectPublicKeyInfo of the key
//   certificate.der  the certificate stored with the key (optional)
// PINs never leave memory: they are neither logged nor written.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto/CryptoTypes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace qv::crypto::keys {

// Result codes of the key layer (the HRESULTs the callers print).
constexpr uint32_t kOk = ERROR_SUCCESS_CODE;
constexpr uint32_t kErrBadKeyset = NTE_BAD_KEYSET;                       // container missing or damaged
constexpr uint32_t kErrBadKey = NTE_BAD_KEY;                             // key unreadable
constexpr uint32_t kErrSilentContext = NTE_SILENT_CONTEXT;               // key needs a PIN, none given
constexpr uint32_t kErrWrongPin = SCARD_W_WRONG_CHV;                     // PIN does not unlock the key
constexpr uint32_t kErrNoSuchCertificate = SCARD_E_NO_SUCH_CERTIFICATE;  // container holds no certificate
constexpr uint32_t kErrKeyMismatch = NTE_BAD_KEY_STATE;                  // key does not match the certificate
constexpr uint32_t kErrExists = NTE_EXISTS;                              // container already exists
constexpr uint32_t kErrInvalidParameter = E_INVALIDARG_CODE;

constexpr uint32_t kKeySpecExchange = 1;
constexpr uint32_t kKeySpecSignature = 2;
constexpr uint32_t kMachineKeyset = 0x20;

struct ContainerInfo {
    std::string name;        // directory name; also the fully qualified name
    std::string uniqueName;  // unique name of the container (defaults to name)
    uint32_t providerType = 80;
    uint32_t keySpec = kKeySpecSignature;
    uint32_t keysetType = 0;  // bit 0x20 for a machine-wide key set
    bool pinProtected = false;
};

std::filesystem::path containersRoot();

// A container name is a plain file name: not empty, no '/', not "." or "..".
bool isValidContainerName(const std::string& name);

// Names of the containers present, sorted.
std::vector<std::string> listContainers();

uint32_t readContainerInfo(const std::string& name, ContainerInfo& info);

// The container named by its directory name or, failing that, by its unique name.
uint32_t findContainer(const std::string& nameOrUniqueName, ContainerInfo& info);

// DER of the certificate stored with the key; kErrNoSuchCertificate when none.
uint32_t readContainerCertificate(const std::string& name, std::vector<uint8_t>& der);

// DER SubjectPublicKeyInfo of the container's key.
uint32_t readContainerPublicKey(const std::string& name, std::vector<uint8_t>& spki);

// Opens the private key. A protected key with an empty PIN gives
// kErrSilentContext, a wrong PIN kErrWrongPin; the caller frees *out.
uint32_t loadPrivateKey(const std::string& name, const std::string& pin, EVP_PKEY** out);

// Writes a new container. An empty PIN stores the key unencrypted.
uint32_t createContainer(const ContainerInfo& info, EVP_PKEY* key, const std::string& pin,
                         const std::vector<uint8_t>* certificateDer);

// Replaces (or with an empty buffer removes) the certificate stored with the key.
uint32_t storeContainerCertificate(const std::string& name, const std::vector<uint8_t>& der);

}  // namespace qv::crypto::keys
