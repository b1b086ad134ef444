#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/BinaryData.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertChain.h"
#include "platform/crypto/CertContext.h"

class CurlHttpRequest;

// The signer: one certificate of a trading participant with its chain, the
// handle of its private key, the PIN that unlocked the key and the key
// container's name. `mutex` guards the certificate, chain, key handle and
// `verified`; the PIN cache shared by all profiles has a lock of its own.
class CryptoProfile {
public:
    CryptoProfile();
    // Takes over `cert` without adding a reference.
    explicit CryptoProfile(const CERT_CONTEXT* cert);
    CryptoProfile(const CryptoProfile& other);
    CryptoProfile(CryptoProfile&& other) noexcept;
    CryptoProfile& operator=(const CryptoProfile& other);
    CryptoProfile& operator=(CryptoProfile&& other) noexcept;
    ~CryptoProfile();

    void clearCert();

    // Throws std::logic_error "Certificate not selected" when empty.
    const CERT_CONTEXT* cert() const;
    // "<INN>_<1.2.643.100.4 or na>;<OGRN>"; throws when empty.
    std::string memberId() const;
    static bool parseMemberId(const std::string& memberId, std::string& inn, std::string& innLe,
                              std::string& ogrn);
    // The INN and the second part of the member identifier that a verified
    // signer's certificate gives (its memberId() read back by parseMemberId);
    // logs when `claimedMemberId` (a playlist title's, which nothing signs)
    // names another member.
    static void signerMember(const CERT_CONTEXT& signer, const std::string& claimedMemberId, std::string& inn,
                             std::string& innLe);

    void execCertificateLocked(const std::function<void()>& fn) const;

    std::string pin() const;
    std::string thumbprint() const;
    binary_data_t thumbprintHash() const;
    void useForSslAuth(CurlHttpRequest& request) const;

    void acquireAndVerifyCert(const std::string* pin, bool checkInn);
    void selectCert(const std::wstring& title, bool confirm, bool checkInn);
    void setCert(const std::string& thumbprint, const std::string& pin);

    bool isVerified() const { return verified; }
    const std::string& getContainerName() const { return containerName; }
    HCRYPTPROV getProvider() const { return provider; }
    const CERT_CHAIN_CONTEXT* getChain() const { return chainContext.get(); }

private:
    void takeFrom(CryptoProfile& other) noexcept;
    void copyFrom(const CryptoProfile& other);
    static void cachePin(const std::string& container, const std::string& pin);
    static bool cachedPin(const std::string& container, std::string& pin);

    qv::crypto::CertContextPtr certContext;
    qv::crypto::CertChainPtr chainContext;
    HCRYPTPROV provider = 0;
    bool verified = false;
    mutable std::recursive_mutex mutex;
    std::string pinCode;
    std::string containerName;

    static std::map<std::string, std::string> PIN_CACHE;
    static std::mutex PIN_CACHE_MUTEX;
};
