#pragma once
// The TLS side of the loopback servers of the network tests: a fresh P-256
// key, a self-signed certificate for 127.0.0.1 (valid an hour either side of
// now), a server context with both, and a socket listening on an unused
// loopback port. A client trusts it only when told to (caFile()).
#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class LoopbackTls {
public:
    LoopbackTls();
    ~LoopbackTls();
    LoopbackTls(const LoopbackTls&) = delete;
    LoopbackTls& operator=(const LoopbackTls&) = delete;

    SSL_CTX* context() const { return ctx; }
    int listeningSocket() const { return listenFd; }
    uint16_t port() const { return port_; }
    // The certificate as a PEM file (written on first use), for a client
    // that is to trust this server.
    const std::string& caFile();

    // Accepts connections until `stop`; each one whose handshake succeeds is
    // handed to `answer`, then shut down and closed. Reads wait at most 5 s.
    void serveUntil(const std::atomic<bool>& stop, const std::function<void(SSL*)>& answer);
    // One request, headers and the body its Content-Length announces; false
    // when the connection ends first.
    static bool readRequest(SSL* ssl, std::string& request);

private:
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    uint16_t port_ = 0;
    std::string pemFile;
};
