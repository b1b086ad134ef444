// A TLS server on loopback that requires a client certificate of the test
// PKI's root: a request presents the certificate of "MY" that setSslCert
// names, with the GOST key of its key container, unlocked with a PIN asked
// through the installed prompt where the container has one.

#include "UtilsNet/ClientKeyPin.h"
#include "UtilsNet/CurlHttpRequest.h"

#include "LoopbackTls.h"

#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/keys/CertKey.h"
#include "support/LogCapture.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>


#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Accepts connections until destroyed; answers 200 "hello" to the request of
// a connection whose client certificate chains to `trusted`.
class ClientCertTlsServer {
public:
    // Only `trusted` is added to the store that checks clients. SSL_VERIFY_FAIL_IF_NO_PEER_CERT
    // makes the handshake fail when no certificate is presented, so answer() never runs and
    // peers() stays empty. The serving thread starts last, after caFile is set.
    explicit ClientCertTlsServer(X509* trusted) {
        SSL_CTX* ctx = tls.context();
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), trusted);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        caFile = tls.caFile();
        thread = std::thread([this] { tls.serveUntil(stop, [this](SSL* ssl) { answer(ssl); }); });
    }

    // serveUntil watches `stop`; join waits for it to return before the members are destroyed.
    ~ClientCertTlsServer() {
        stop = true;
        thread.join();
    }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(tls.port()) + "/private"; }

    // DER of the client certificate of each request answered.
    std::vector<binary_data_t> peers() const {
        // peers() is read from the test thread while answer() appends on the serving thread; both
        // take this mutex.
        std::lock_guard<std::mutex> lock(mutex);
        return answered;
    }

    std::string caFile;

private:
    void answer(SSL* ssl) {
        std::string request;
        // A connection that sends no readable request is neither recorded nor answered.
        if (!LoopbackTls::readRequest(ssl, request)) return;
        // The get1 call returns a new reference, released below. An empty entry is recorded when
        // there is no certificate.
        X509* peer = SSL_get1_peer_certificate(ssl);
        {
            std::lock_guard<std::mutex> lock(mutex);
            answered.push_back(peer ? qvtest::der(peer) : binary_data_t());
        }
        X509_free(peer);
        // Content-Length 5 matches "hello"; sizeof − 1 leaves out the terminating NUL.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        SSL_write(ssl, reply, sizeof reply - 1);
    }

    LoopbackTls tls;
    std::atomic<bool> stop{false};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<binary_data_t> answered;
};

// A GET that trusts the test's server certificate (and nothing else).
class TrustingGet : public CurlHttpGetRequest {
public:
    TrustingGet(const std::string& url, const std::string& caFile)
        : CurlHttpGetRequest(url, 10, false, false, true) {
        // Points curl at the server's CA file, so the loopback server's certificate verifies.
        my_curl_easy_setopt(nativeCurl, curl, CURLOPT_CAINFO, caFile.c_str());
    }
};

struct ClientCertCase {
    const char* name;
    const char* storedPin;                            // the container's PIN ("" none)
    std::optional<std::vector<std::string>> answers;  // the prompt's answers; none: no prompt installed
    bool setCert;                                     // setSslCert with the certificate's thumbprint
    int status;                                       // 200, or -1 when no answer came
    // How many times the PIN prompt is called during setSslCert.
    size_t prompts;
};
void PrintTo(const ClientCertCase& c, std::ostream* os) { *os << c.name; }

class ClientCertificate : public ::testing::TestWithParam<ClientCertCase> {
protected:
    void TearDown() override { qv::net::installClientKeyPinPrompt(nullptr); }

    // A certificate of the PKI's root in "MY", its GOST key in the container "client".
    std::string installClientCertificate(const std::string& pin) {
        // Each test makes a new GOST key and a certificate issued by the PKI's root. The key goes
        // into container "client", with `pin` stored as its PIN.
        key = qvtest::makeKey(qvtest::KeyKind::Gost256);
        cert = pki.issueFor(key.get(), qvtest::containerSignerSpec("Клиент"), pki.root);
        qvtest::writeContainer("client", key.get(), pin, cert.get());
        const CERT_CONTEXT* context = qv::crypto::certContextFromX509(cert.get());
        qv::crypto::keys::KeyProvInfo info;
        info.containerName = L"client";
        info.provType = 80;
        info.keySpec = 2;
        // Links the certificate to container "client", so presenting it can find its key.
        EXPECT_TRUE(qv::crypto::keys::setKeyProvInfo(*context, info));
        HCERTSTORE my = qv::crypto::CertOpenSystemStoreByName("MY");
        EXPECT_TRUE(qv::crypto::CertAddCertificateContextToStore(my, context, qv::crypto::CERT_STORE_ADD_NEW,
                                                                 nullptr));
        qv::crypto::CertFreeCertificateContext(context);
        // The SHA-1 hex thumbprint is the name setSslCert looks the certificate up by.
        return qvtest::sha1Hex(cert.get());
    }

    // The PKI is root-only, and the server trusts its root.
    qvtest::TestPki pki{"", qvtest::TestPki::Layout::RootOnly};
    qvtest::KeyPtr key;
    qvtest::CertPtr cert;
    qvtest::LogCapture log;
};

TEST_P(ClientCertificate, PresentedOnlyWithItsUnlockedKey) {
    const ClientCertCase& c = GetParam();
    const std::string thumbprint = installClientCertificate(c.storedPin);
    std::vector<bool> again;
    if (c.answers)
        qv::net::installClientKeyPinPrompt([&, next = size_t(0)](bool retry) mutable {
            again.push_back(retry);
            return next < c.answers->size() ? (*c.answers)[next++] : std::string();
        });
    ClientCertTlsServer server(pki.root->cert);
    TrustingGet request(server.url(), server.caFile);
    // The prompt runs during setSslCert, so its calls are counted right after it and before
    // perform.
    if (c.setCert) request.setSslCert(thumbprint);
    EXPECT_EQ(c.prompts, again.size());
    // The first prompt has retry false and each later one true. In "wrong_pin_then_right", "1111"
    // is refused and "2468" is asked for with retry true.
    for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(i > 0, again[i]);
    request.perform();

    EXPECT_EQ(c.status, request.responseCode());
    if (c.status == 200) {
        EXPECT_EQ("hello", request.response());
        EXPECT_EQ(std::vector<binary_data_t>{qvtest::der(cert.get())}, server.peers());
    } else {
        EXPECT_TRUE(server.peers().empty());
    }
    // The thumbprint is logged only when a certificate was named and the request got no answer.
    EXPECT_EQ(c.setCert && c.status != 200, log.anyContains("TLS client certificate " + thumbprint));
    for (const qvtest::LoggedMessage& m : log.messages())
        EXPECT_TRUE(!*c.storedPin || m.message.find(c.storedPin) == std::string::npos) << m.message;
}

INSTANTIATE_TEST_SUITE_P(
    Tls, ClientCertificate,
    ::testing::Values(ClientCertCase{"unprotected_key", "", std::nullopt, true, 200, 0},
                      ClientCertCase{"pin_answered", "2468", std::vector<std::string>{"2468"}, true, 200, 1},
                      ClientCertCase{"wrong_pin_then_right", "2468", std::vector<std::string>{"1111", "2468"},
                                     true, 200, 2},
                      ClientCertCase{"pin_prompt_cancelled", "2468", std::vector<std::string>{""}, true, -1,
                                     1},
                      ClientCertCase{"no_prompt_installed", "2468", std::nullopt, true, -1, 0},
                      ClientCertCase{"no_client_certificate", "", std::nullopt, false, -1, 0}),
    [](const ::testing::TestParamInfo<ClientCertCase>& info) { return std::string(info.param.name); });

TEST(ClientCertificateNames, UnknownThumbprintFailsTheConnectionAndNonHexIsRefused) {
    qvtest::LogCapture log;
    qvtest::TestPki pki("", qvtest::TestPki::Layout::RootOnly);
    ClientCertTlsServer server(pki.root->cert);
    TrustingGet request(server.url(), server.caFile);
    // 40 hex digits have the shape of a thumbprint but match no certificate in "MY". The
    // connection then fails with the logged code and no answer.
    const std::string unknown(40, 'A');
    request.setSslCert(unknown);
    request.perform();
    EXPECT_EQ(-1, request.responseCode());
    EXPECT_TRUE(server.peers().empty());
    EXPECT_TRUE(log.anyContains("TLS client certificate " + unknown + " cannot be presented: 0x80092004"));
    // A name that is not hex is refused with an exception before anything is looked up.
    EXPECT_THROW(request.setSslCert("../MY/x"), std::invalid_argument);
}

}  // namespace
