#pragma once
// The PIN prompt through which a request's TLS client certificate gets its
// private key unlocked (CurlHttpRequest::setSslCert). The cryptography layer
// installs its own with its prompts; with none installed, a key that needs a
// PIN cannot be presented.
#include <functional>
#include <string>

namespace qv::net {

// The PIN typed, or "" when the user cancels; `again` is set after a PIN that
// did not open the key. Called on the thread that sets the certificate.
typedef std::function<std::string(bool again)> ClientKeyPinPrompt;

void installClientKeyPinPrompt(ClientKeyPinPrompt prompt);
ClientKeyPinPrompt clientKeyPinPrompt();

}  // namespace qv::net
