/*
 * Connects the cryptography layer's prompt interface to the FLTK windows. An adapter forwards each
 * prompt to the matching dialog, and installCryptoGui registers one shared instance of it for the
 * process.
 */
#include "CryptoGui/CryptoGui.h"

#include <memory>

#include "CryptoGui/CertificateViewer.h"
#include "CryptoGui/FltkCertSelectDialog.h"
#include "UtilsGui/StandardDialogs.h"
#include "cryptov2/CryptoPrompts.h"

namespace qv::crypto {
namespace {

// Holds no state, so one instance can serve all prompts.
class FltkCryptoPrompts : public CryptoPrompts {
public:
    bool confirm(const std::string& title, const std::string& text) override { return confirmDialog(title, text); }
    std::string askPassword(const std::string& title, const std::string& prompt) override {
        return ::askPassword(title, prompt);
    }
    bool showCertificate(const CERT_CONTEXT& cert, HWND owner) override { return showCertificateWindow(cert, owner); }
    const CERT_CONTEXT* selectCertificate(const std::wstring& title,
                                          const std::vector<const CERT_CONTEXT*>& offered) override {
        return selectCertificateWindow(title, offered);
    }
};

}  // namespace

void installCryptoGui() {
    installCryptoPrompts(std::make_shared<FltkCryptoPrompts>());
}

}  // namespace qv::crypto
