/*
 * Holds the process-wide user prompts behind a mutex. When none are installed, it hands out
 * prompts that always cancel. Installing prompts also installs or removes the TLS client key PIN
 * prompt, depending on whether any were given.
 */
#include "cryptov2/CryptoPrompts.h"

#include <mutex>

#include "Utils/ProductConstants.h"
#include "Utils/StringUtils.h"
#include "UtilsNet/ClientKeyPin.h"

namespace qv::crypto {
namespace {

class CancellingPrompts : public CryptoPrompts {
public:
    bool confirm(const std::string&, const std::string&) override { return false; }
    std::string askPassword(const std::string&, const std::string&) override { return std::string(); }
    bool showCertificate(const CERT_CONTEXT&, HWND) override { return false; }
    const CERT_CONTEXT* selectCertificate(const std::wstring&, const std::vector<const CERT_CONTEXT*>&) override {
        return nullptr;
    }
};

// Allocated once and never deleted, so the mutex stays usable even in calls made during program
// exit.
std::mutex& promptsMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::shared_ptr<CryptoPrompts>& installed() {
    static auto* p = new std::shared_ptr<CryptoPrompts>;
    return *p;
}

}  // namespace

void installCryptoPrompts(std::shared_ptr<CryptoPrompts> prompts) {
    // Read before `prompts` is moved from.
    const bool any = prompts != nullptr;
    {
        std::lock_guard<std::mutex> lock(promptsMutex());
        installed() = std::move(prompts);
    }
    // Called after the lock is released, so the network hook runs outside promptsMutex.
    qv::net::installClientKeyPinPrompt(any ? qv::net::ClientKeyPinPrompt(askKeyPin) : nullptr);
}

std::shared_ptr<CryptoPrompts> cryptoPrompts() {
    std::lock_guard<std::mutex> lock(promptsMutex());
    // Returns a copy of the shared pointer, so a caller keeps its prompts alive even if others are
    // installed meanwhile.
    if (installed()) return installed();
    static auto* cancelling = new std::shared_ptr<CryptoPrompts>(std::make_shared<CancellingPrompts>());
    return *cancelling;
}

std::string askKeyPin(bool again) {
    static const std::string first = convertFromUtf8("Введите пин-код");
    static const std::string retry = convertFromUtf8("Неверный пин. Введите пин-код");
    return cryptoPrompts()->askPassword(PRODUCT_NAME, again ? retry : first);
}

}  // namespace qv::crypto
