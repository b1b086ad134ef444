#pragma once
// The windows through which a GUI program answers the cryptography layer's
// prompts: the standard dialogs for confirmations and PINs, the certificate
// viewer and the certificate selection window.

namespace qv::crypto {

// Installs them for the whole process; a GUI program calls it once at start,
// after the standard dialogs are set up.
void installCryptoGui();

}  // namespace qv::crypto
