#pragma once
// What the cryptography layer asks of the user: a confirmation, a PIN, a
// look at a certificate and a choice among certificates. A GUI program
// installs its windows for them at start; with none installed every prompt
// gives the cancel answer, as a dialog does where there is no display.
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

class CryptoPrompts {
public:
    virtual ~CryptoPrompts() = default;
    // Texts in the ANSI code page. True when the user agrees.
    virtual bool confirm(const std::string& title, const std::string& text) = 0;
    // The entered text, or "" when the user cancels.
    virtual std::string askPassword(const std::string& title, const std::string& prompt) = 0;
    // Shows the certificate until the user closes it; false when it cannot be shown.
    virtual bool showCertificate(const CERT_CONTEXT& cert, HWND owner) = 0;
    // Shows the offered certificates; returns one of them, duplicated (the
    // caller owns it), or null when the user cancels.
    virtual const CERT_CONTEXT* selectCertificate(const std::wstring& title,
                                                  const std::vector<const CERT_CONTEXT*>& offered) = 0;
};

// Also makes them the PIN prompt of requests' TLS client keys (askKeyPin).
void installCryptoPrompts(std::shared_ptr<CryptoPrompts> prompts);

// The installed prompts, or ones that always cancel.
std::shared_ptr<CryptoPrompts> cryptoPrompts();

// Asks for the PIN of a private key through the installed prompts, under the
// product's name: "Введите пин-код", or after a wrong PIN "Неверный пин.
// Введите пин-код". "" when cancelled.
std::string askKeyPin(bool again);

}  // namespace qv::crypto
