#pragma once
// The TLS side of the loopback servers of the network tests: a fresh P-256
// key, a self-signed certificate for 127.0.0.1 (valid an hour either side of
// now), a server context with both, and a socket listening on an unused
// loopback port. A client trusts it only when told to (caFile()).
#include <openssl/types.h>

#include <cstdint>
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

private:
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    uint16_t port_ = 0;
    std::string pemFile;
};
