#pragma once
// Helpers of the crypto tests: UTF-8 ↔ Windows-1251 shortcuts, and a PKI
// with a CRL server on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Utils/Log.h"
#include "support/LogCapture.h"
#include "support/StandInServer.h"
#include "support/TestPki.h"
#include "platform/crypto/CryptoTypes.h"

namespace cryptotest {

qvtest::HttpAnswer answer(int status, const std::string& body, const std::string& contentType = "");

// Windows-1251 text as UTF-8.
std::string u8(const std::string& ansi);
std::string ansi(const std::string& utf8);

// Certificate context of a test certificate (caller frees).
const CERT_CONTEXT* contextOf(const qvtest::PkiCertPtr& cert);

// A test PKI made once for the whole suite (making keys is slow).
class SuitePkiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new qvtest::TestPki(); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    inline static qvtest::TestPki* pki = nullptr;
};

// A server that answers the PKI's CRL URLs, and the PKI made for it.
struct PkiWithCrlServer {
    qvtest::StandInServer server;
    std::unique_ptr<qvtest::TestPki> pki;
    PkiWithCrlServer();
    // Serves the current CRLs of root and intermediate.
    void serveCrls();
    std::string crlPath(const qvtest::PkiCertPtr& issuer) const;
};

}  // namespace cryptotest
