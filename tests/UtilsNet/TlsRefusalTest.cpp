// A TLS server on loopback with a self-signed certificate: the request must
// refuse it, so no HTTP exchange takes place.

#include "UtilsNet/CurlHttpRequest.h"

#include "LoopbackTls.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

struct SelfSignedTlsServer {
    LoopbackTls tls;
    std::atomic<bool> handshakeDone{false};
    std::thread thread;

    SelfSignedTlsServer() {
        thread = std::thread([this] {
            pollfd p{tls.listeningSocket(), POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return;
            int fd = ::accept(tls.listeningSocket(), nullptr, nullptr);
            if (fd < 0) return;
            timeval tv{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(tls.context());
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                handshakeDone = true;
                const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                SSL_write(ssl, answer, sizeof answer - 1);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        });
    }

    ~SelfSignedTlsServer() { thread.join(); }
};

TEST(TlsVerification, SelfSignedServerIsRefused) {
    SelfSignedTlsServer server;
    CurlHttpGetRequest r("https://127.0.0.1:" + std::to_string(server.tls.port()) + "/plugin-data/v1/traders", 5,
                         true, false, true);
    r.perform();
    EXPECT_EQ(-1, r.responseCode());
    EXPECT_FALSE(r.isOk());
    EXPECT_EQ("", r.response());
    EXPECT_FALSE(server.handshakeDone);
}

}  // namespace
