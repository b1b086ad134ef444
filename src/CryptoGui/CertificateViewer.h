#pragma once
// The certificate viewer window. The user can neither edit the certificate
// nor add it to a store here.
#include "platform/crypto/CryptoTypes.h"

namespace qv::crypto {

// Runs the modal window on the calling (GUI) thread until the user closes
// it. False when no display is available.
bool showCertificateWindow(const CERT_CONTEXT& cert, HWND owner);

}  // namespace qv::crypto
