#pragma once
// Certificate selection dialog that a GUI program installs; with none
// installed the selection offers nothing and returns nothing.
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

class CertSelectDialog {
public:
    virtual ~CertSelectDialog() = default;
    // Shows the offered certificates; returns one of them, duplicated (the
    // caller owns it), or null when the user cancels.
    virtual const CERT_CONTEXT* select(const std::wstring& title,
                                       const std::vector<const CERT_CONTEXT*>& offered) = 0;
};

void installCertSelectDialog(std::shared_ptr<CertSelectDialog> dialog);
std::shared_ptr<CertSelectDialog> installedCertSelectDialog();

}  // namespace qv::crypto
