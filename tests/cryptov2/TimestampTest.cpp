/*
 * Tests of timestamp checks on detached signatures. Each test signs one fixed fragment with the
 * test PKI. It then stamps the signature with a token from a time-stamping authority, or strips,
 * damages or swaps that token, and checks three things: the code returned by pkcs7VerifyTimestamp
 * or verifyTimestamp, the time written back, and the error lines logged. The fixture installs the
 * test trust and serves the CRLs before each test, so chain building can reach revocation data.
 * The last tests send a timestamp request to the test server and add its reply to the signature
 * through pkcs7AddTimeStamp.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "CryptoTestUtil.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Providers.h"

using qv::crypto::CRYPT_E_ASN1_BADTAG;
using qv::crypto::CRYPT_E_ATTRIBUTES_MISSING;
using qv::crypto::CRYPT_E_HASH_VALUE;
using qv::crypto::ERROR_NOT_FOUND_CODE;
using qv::crypto::NTE_BAD_SIGNATURE;
using qvtest::LogCapture;

namespace {

const time_t kStamp = 1700000000;  // 2023-11-14 22:13:20 UTC

// Members are initialised in declaration order, and the order matters: env must precede pki, which
// binds to *env.pki, and data must precede signature, which signs it; reordering them would read
// members not yet built.
class Timestamps : public ::testing::Test {
protected:
    cryptotest::PkiWithCrlServer env;
    qvtest::TestPki& pki = *env.pki;
    LogCapture log;
    binary_data_t data = qvtest::toBinary("fragment");
    binary_data_t signature = pki.signDetached(data, pki.signer);

    void SetUp() override {
        pki.installTrust();
        env.serveCrls();
    }

    // Keeps the level-2 messages, the level the error lines are checked at (as in
    // TokenWithoutCertificates), so an empty result means nothing was logged as an error.
    std::vector<qvtest::LoggedMessage> errors() {
        std::vector<qvtest::LoggedMessage> out;
        for (const auto& l : log.messages())
            if (l.level == 2) out.push_back(l);
        return out;
    }
};

TEST_F(Timestamps, ValidTokenWithTrustedService) {
    const binary_data_t stamped = pki.addTimestamp(signature, pki.tsa, kStamp);
    // Starts nonzero so that the expectation below proves the call writes the token's time rather
    // than leaving the value it was given.
    time_t when = 12345;
    EXPECT_EQ(CryptoV2::pkcs7VerifyTimestamp(stamped, data, when), 0u);
    EXPECT_EQ(when, kStamp);
    // A success leaves a level-4 entry naming pkcs7VerifyTimestamp and no error line.
    EXPECT_TRUE(log.contains("pkcs7VerifyTimestamp", 4));
    EXPECT_TRUE(errors().empty());
    // The stamped signature still verifies as a detached signature.
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(stamped, data, nullptr), 0u);
}

TEST_F(Timestamps, NoUnsignedAttributes) {
    time_t when = 12345;
    EXPECT_EQ(CryptoV2::pkcs7VerifyTimestamp(signature, data, when), CRYPT_E_ATTRIBUTES_MISSING);
    // On failure the time is reset to 0, not left at 12345.
    EXPECT_EQ(when, 0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Timestamps, UnsignedAttributesWithoutTimestampAreNotAValidTimestamp) {
    // An unsigned attribute that is not a timestamp still gives CRYPT_E_ATTRIBUTES_MISSING, as if
    // no attributes were there.
    const binary_data_t other =
        qvtest::TestPki::addUnsignedAttribute(signature, "1.2.840.113549.1.9.16.2.12", qvtest::toBinary("x"));
    time_t when = 12345;
    EXPECT_EQ(CryptoV2::pkcs7VerifyTimestamp(other, data, when), CRYPT_E_ATTRIBUTES_MISSING);
    EXPECT_EQ(when, 0);
}

TEST_F(Timestamps, UntrustedServiceRootGivesNoTime) {
    const qvtest::PkiCertPtr otherRoot = pki.makeRoot("otherroot", "Other Root");
    qvtest::CertSpec spec;
    spec.name = "othertsa";
    spec.commonName = "Other TSA";
    spec.timeStamping = true;
    spec.noCrlUrls = true;
    // The TSA hangs under a root that goes only into the CA store; noCrlUrls keeps CRL fetching
    // out of the result.
    const qvtest::PkiCertPtr otherTsa = pki.issue(spec, otherRoot);
    // The other root is known, but not trusted.
    HCERTSTORE ca = qv::crypto::CertOpenSystemStoreByName("CA");
    const CERT_CONTEXT* rootCtx = cryptotest::contextOf(otherRoot);
    ASSERT_TRUE(
        qv::crypto::CertAddCertificateContextToStore(ca, rootCtx, qv::crypto::CERT_STORE_ADD_NEW, nullptr));
    qv::crypto::CertFreeCertificateContext(rootCtx);
    binary_data_t token = pki.timestampToken(qvtest::TestPki::signatureValue(signature), otherTsa, kStamp);
    const binary_data_t stamped = qvtest::TestPki::addTimestampAttribute(signature, token);
    time_t when = 0;
    const DWORD result = CryptoV2::pkcs7VerifyTimestamp(stamped, data, when);
    // Only one bit of the result is checked, printed in hex on failure; the error line must begin
    // with the getCertificateChain prefix and carry the untrusted-root reason.
    EXPECT_TRUE(result & 0x20) << std::hex << result;
    EXPECT_EQ(when, 0);
    bool found = false;
    for (const auto& l : errors())
        found |= l.utf8().find("Timestamp verify error (getCertificateChain): '") == 0 &&
                 l.utf8().find(
                     "CERT_TRUST_IS_UNTRUSTED_ROOT: Корневой сертификат цепочки не является доверенным") !=
                     std::string::npos;
    EXPECT_TRUE(found);
}

TEST_F(Timestamps, TokenWithoutCertificates) {
    // The trailing false makes a token without embedded certificates, so the TSA certificate
    // cannot be found and the code is ERROR_NOT_FOUND_CODE.
    const binary_data_t stamped = pki.addTimestamp(signature, pki.tsa, kStamp, false);
    time_t when = 0;
    EXPECT_EQ(CryptoV2::pkcs7VerifyTimestamp(stamped, data, when), ERROR_NOT_FOUND_CODE);
    EXPECT_TRUE(log.contains("Timestamp verify error (certificate not found in the timestamp)", 2));
}

TEST_F(Timestamps, OnlyTheFirstTimestampAttributeCounts) {
    const binary_data_t value = qvtest::TestPki::signatureValue(signature);
    const binary_data_t good = pki.timestampToken(value, pki.tsa, kStamp);
    // A second token, 60 seconds later and without certificates; getting its ERROR_NOT_FOUND_CODE
    // rather than success shows the attribute sorted first is the one judged.
    const binary_data_t noCerts = pki.timestampToken(value, pki.tsa, kStamp + 60, false);
    const binary_data_t both = qvtest::TestPki::addTimestampAttribute(
        qvtest::TestPki::addTimestampAttribute(signature, good), noCerts);
    // Attributes are a DER SET OF: the shorter encoding (the token without certificates) comes first.
    const auto posGood = std::search(both.begin(), both.end(), good.begin(), good.end());
    const auto posNoCerts = std::search(both.begin(), both.end(), noCerts.begin(), noCerts.end());
    // Guards the premise: if the good token were encoded first, the expected failure would prove
    // nothing.
    ASSERT_TRUE(posNoCerts < posGood);
    time_t when = 0;
    EXPECT_EQ(CryptoV2::pkcs7VerifyTimestamp(both, data, when), ERROR_NOT_FOUND_CODE);
    EXPECT_EQ(when, 0);
}

TEST_F(Timestamps, DamagedTokenBuildsNoChain) {
    binary_data_t token = pki.timestampToken(qvtest::TestPki::signatureValue(signature), pki.tsa, kStamp);
    // Flipping a byte three from the end gives NTE_BAD_SIGNATURE with no error line and no "cert
    // chain=" entry, so the token's signature is checked before any chain is built.
    token[token.size() - 3] ^= 0x55;  // inside the token's signature value
    const binary_data_t stamped = qvtest::TestPki::addTimestampAttribute(signature, token);
    time_t when = 0;
    EXPECT_EQ(CryptoV2::pkcs7VerifyTimestamp(stamped, data, when), NTE_BAD_SIGNATURE);
    EXPECT_EQ(when, 0);
    EXPECT_TRUE(errors().empty());
    for (const auto& l : log.messages()) EXPECT_EQ(l.utf8().find("cert chain="), std::string::npos);
}

TEST_F(Timestamps, TokenCopiedFromAnotherSignatureFails) {
    const binary_data_t otherSignature = pki.signDetached(qvtest::toBinary("another fragment"), pki.signer);
    const binary_data_t token =
        pki.timestampToken(qvtest::TestPki::signatureValue(otherSignature), pki.tsa, kStamp);
    const binary_data_t stamped = qvtest::TestPki::addTimestampAttribute(signature, token);
    time_t when = 0;
    // The token's imprint is over another signature's value, so the hash does not match:
    // CRYPT_E_HASH_VALUE, and it is logged as an error.
    EXPECT_EQ(CryptoV2::pkcs7VerifyTimestamp(stamped, data, when), CRYPT_E_HASH_VALUE);
    EXPECT_FALSE(errors().empty());
}

TEST_F(Timestamps, SystemErrorOfChainBuildingIsReportedAsThatError) {
    const binary_data_t stamped = pki.addTimestamp(signature, pki.tsa, kStamp);
    // The trusted root store cannot be opened: a file stands where its directory should be.
    const std::filesystem::path rootDir = qv::crypto::storesRoot() / "ROOT";
    // Replacing the directory with a file makes opening the trusted root store fail with a system
    // error; the result must be that code, 3, and the log line must hold its system message and
    // 0x00000003 with no CERT_TRUST_ reason.
    std::filesystem::remove_all(rootDir);
    std::ofstream(rootDir) << "not a directory";
    time_t when = 0;
    const DWORD result = CryptoV2::pkcs7VerifyTimestamp(stamped, data, when);
    EXPECT_EQ(result, 3u);
    bool found = false;
    for (const auto& l : errors()) {
        EXPECT_EQ(l.utf8().find("CERT_TRUST_"), std::string::npos) << l.utf8();
        found |= l.utf8() ==
                 "Timestamp verify error (getCertificateChain): 'Системе не удается найти указанный путь. "
                 "(0x00000003)'";
    }
    EXPECT_TRUE(found);
}

TEST_F(Timestamps, VerifyTimestampOfTheTokenAlone) {
    // verifyTimestamp checks the token alone, with no signature to match, so any imprint serves;
    // on success it hands back the TSA certificate context, which the caller must free.
    const binary_data_t token = pki.timestampToken(qvtest::toBinary("anything"), pki.tsa, kStamp);
    time_t when = 0;
    const CERT_CONTEXT* tsa = nullptr;
    EXPECT_EQ(CryptoV2::verifyTimestamp(token, when, tsa), 0u);
    EXPECT_EQ(when, kStamp);
    ASSERT_NE(tsa, nullptr);
    EXPECT_EQ(tsa->encoded, pki.tsa->der());
    qv::crypto::CertFreeCertificateContext(tsa);
    // Bytes that are not a token give CRYPT_E_ASN1_BADTAG and reset tsa to nullptr, leaving
    // nothing to free.
    EXPECT_EQ(CryptoV2::verifyTimestamp({0x04, 0x02, 'h', 'i'}, when, tsa), CRYPT_E_ASN1_BADTAG);
    EXPECT_EQ(tsa, nullptr);
}

TEST_F(Timestamps, CreateTimestampAndAddItToASignature) {
    const binary_data_t value = qvtest::TestPki::signatureValue(signature);
    // The server's reply is built from the very request pkcs7AddTimeStamp is expected to send, and
    // the recorded body is later compared with that request byte for byte.
    const binary_data_t response =
        pki.timestampResponse(qvtest::TestPki::timestampRequest(value), pki.tsa, kStamp);
    env.server.setAnswer("/tsp",
                         cryptotest::answer(200, qvtest::toString(response), "application/timestamp-reply"));
    binary_data_t stamped;
    CryptoV2::pkcs7AddTimeStamp(signature, env.server.baseUrl() + "/tsp", stamped);
    const auto requests = env.server.requestsTo("/tsp");
    // Exactly one POST with the timestamp-query content type must reach /tsp.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/timestamp-query");
    EXPECT_EQ(qvtest::toBinary(requests[0].body), qvtest::TestPki::timestampRequest(value));
    time_t when = 0;
    EXPECT_EQ(CryptoV2::pkcs7VerifyTimestamp(stamped, data, when), 0u);
    EXPECT_EQ(when, kStamp);
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(stamped, data, nullptr), 0u);
}

TEST_F(Timestamps, CreateTimestampAgainstDeadAddress) {
    binary_data_t token{1, 2, 3};
    // With nothing answering, createTimestamp returns false and clears the token it was given ({1,
    // 2, 3} before), while pkcs7AddTimeStamp reports the same failure by throwing CryptoException.
    EXPECT_FALSE(CryptoV2::createTimestamp("http://127.0.0.1:9/tsp", data, token));
    EXPECT_TRUE(token.empty());
    EXPECT_THROW(
        {
            binary_data_t out;
            CryptoV2::pkcs7AddTimeStamp(signature, "http://127.0.0.1:9/tsp", out);
        },
        CryptoException);
}

TEST_F(Timestamps, AddTimestampToDamagedSignature) {
    binary_data_t out;
    try {
        // Input that is not a signed message fails at decoding; the message names the
        // open-to-decode step and the ASN.1 error with its code.
        CryptoV2::pkcs7AddTimeStamp({0x04, 0x02, 'h', 'i'}, "http://127.0.0.1:9/tsp", out);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(cryptotest::u8(e.what()),
                  "Крипто: Failed to open messsage to decode: ASN1 неправильный тег. (0x8009310b)");
    }
}

}  // namespace
