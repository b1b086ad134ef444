#pragma once
// The open private key of one key container: what a provider handle of a
// certificate's key stands for. The PIN set on it unlocks the key lazily on
// first use; setting another PIN locks the key again. Thread-safe.
#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/keys/KeyContainer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::crypto::keys {

// Key-provider property of a certificate: which container holds its key.
struct KeyProvInfo {
    std::wstring containerName;
    std::wstring providerName;
    uint32_t provType = 0;
    uint32_t flags = 0;
    uint32_t keySpec = 0;
};

// JSON form of the property (UTF-8 names).
std::string keyProvInfoToJson(const KeyProvInfo& info);
bool keyProvInfoFromJson(const std::string& json, KeyProvInfo& info);

class PrivateKeyHandle {
public:
    // Opens a container without asking for anything. With `certSpki` the
    // container's public key must equal it (kErrKeyMismatch otherwise).
    static uint32_t open(const std::string& container, const std::vector<uint8_t>* certSpki,
                         std::shared_ptr<PrivateKeyHandle>& out);

    ~PrivateKeyHandle();
    PrivateKeyHandle(const PrivateKeyHandle&) = delete;
    PrivateKeyHandle& operator=(const PrivateKeyHandle&) = delete;

    void setPin(const std::string& pin);

    // The unlocked key, with a reference of its own for the caller to free.
    // kErrSilentContext when the key needs a PIN and none is set, kErrWrongPin
    // when the PIN set does not unlock it.
    uint32_t privateKey(EVP_PKEY*& key);

    const ContainerInfo& container() const { return info_; }

private:
    explicit PrivateKeyHandle(ContainerInfo info) : info_(std::move(info)) {}

    ContainerInfo info_;
    std::mutex mutex_;
    std::string pin_;
    EvpPkeyPtr key_;
};

}  // namespace qv::crypto::keys
