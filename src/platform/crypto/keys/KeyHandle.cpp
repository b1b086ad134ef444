/*
 * Converts the key-provider property to and from JSON and implements PrivateKeyHandle, which is
 * bound to one container and loads its key on demand. open checks that the container exists and,
 * optionally, that its stored public key matches. privateKey loads the key with the current PIN
 * under the mutex and keeps it. setPin replaces the PIN and drops the kept key, so the next
 * privateKey loads it again with the new PIN.
 */
#include "platform/crypto/keys/KeyHandle.h"

#include "platform/Utf8.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace qv::crypto::keys {

std::string keyProvInfoToJson(const KeyProvInfo& info) {
    // Names are stored as UTF-8; the keys match those read by keyProvInfoFromJson.
    nlohmann::json j = {{"containerName", qv::utf8::wideToUtf8(info.containerName)},
                        {"providerName", qv::utf8::wideToUtf8(info.providerName)},
                        {"providerType", info.provType},
                        {"flags", info.flags},
                        {"keySpec", info.keySpec}};
    return j.dump(2) + "\n";
}

bool keyProvInfoFromJson(const std::string& json, KeyProvInfo& info) {
    // Missing fields become empty names and zeros. A field of the wrong type throws and gives
    // false, and `info` is left unchanged.
    nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
    if (!j.is_object()) return false;
    try {
        KeyProvInfo r;
        r.containerName = qv::utf8::utf8ToWide(j.value("containerName", std::string()));
        r.providerName = qv::utf8::utf8ToWide(j.value("providerName", std::string()));
        r.provType = j.value("providerType", 0u);
        r.flags = j.value("flags", 0u);
        r.keySpec = j.value("keySpec", 0u);
        info = r;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

uint32_t PrivateKeyHandle::open(const std::string& container, const std::vector<uint8_t>* certSpki,
                                std::shared_ptr<PrivateKeyHandle>& out) {
    out.reset();
    ContainerInfo info;
    // Takes a directory name or a unique name. The handle keeps the directory name, which every
    // later load uses.
    if (uint32_t rc = findContainer(container, info)) return rc;
    if (certSpki) {
        std::vector<uint8_t> spki;
        if (uint32_t rc = readContainerPublicKey(info.name, spki)) return rc;
        // The stored SPKI and the certificate's SPKI are compared as DER bytes.
        if (spki != *certSpki) return kErrKeyMismatch;
    }
    out.reset(new PrivateKeyHandle(std::move(info)));
    return kOk;
}

// Wipes the stored PIN before the string frees it.
PrivateKeyHandle::~PrivateKeyHandle() { OPENSSL_cleanse(pin_.data(), pin_.size()); }

void PrivateKeyHandle::setPin(const std::string& pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old PIN is wiped before it is replaced. Dropping key_ stops a key unlocked with the old
    // PIN from being handed out.
    OPENSSL_cleanse(pin_.data(), pin_.size());
    pin_ = pin;
    key_.reset();
}

uint32_t PrivateKeyHandle::privateKey(EVP_PKEY*& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    key = nullptr;
    // A failed load leaves key_ empty, so the next call tries again. A key already loaded is
    // returned without reading any file.
    if (!key_) {
        EVP_PKEY* loaded = nullptr;
        if (uint32_t rc = loadPrivateKey(info_.name, pin_, &loaded)) return rc;
        key_.reset(loaded);
    }
    // The extra reference is the caller's, so freeing it leaves the key kept here intact.
    EVP_PKEY_up_ref(key_.get());
    key = key_.get();
    return kOk;
}

}  // namespace qv::crypto::keys
