#include "StoreFixture.h"
#include "SignerFixture.h"
#include "cryptov2/CryptoException.h"

using namespace qvtest;

namespace {

class MessageEncryption : public ::testing::Test {
protected:
    // A recipient of the test PKI whose certificate is in "MY" with its key.
    Signer recipient(const std::string& container, const std::string& pin = "") {
        Signer s = makeSigner(pki, KeyKind::Gost256, container, pin);
        HCERTSTORE my = qv::crypto::CertOpenSystemStoreByName("MY");
        EXPECT_TRUE(qv::crypto::CertAddCertificateContextToStore(my, s.context.get(),
                                                               qv::crypto::CERT_STORE_ADD_NEW, nullptr));
        return s;
    }
    TestPki pki = TestPki::trustedRoot();
    LogCapture log;
};

TEST_F(MessageEncryption, OwnCertificateRoundTrip) {
    Signer me = recipient("me");
    const std::vector<unsigned char> data = {'s', 'e', 'c', 'r', 'e', 't', 0, 1, 2};
    std::vector<unsigned char> encrypted, decrypted;
    CryptoV2::encrypt(data, *me.context, encrypted);
    ASSERT_FALSE(encrypted.empty());
    EXPECT_EQ(encrypted.end(),
              std::search(encrypted.begin(), encrypted.end(), data.begin(), data.begin() + 6));
    // GOST 28147-89 is the content cipher.
    const std::vector<unsigned char> gost89 = {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x15};
    EXPECT_NE(encrypted.end(), std::search(encrypted.begin(), encrypted.end(), gost89.begin(), gost89.end()));
    CryptoV2::decrypt(encrypted, decrypted);
    EXPECT_EQ(data, decrypted);

    std::vector<unsigned char> empty;
    CryptoV2::encrypt({}, *me.context, encrypted);
    decrypted = {1, 2, 3};
    CryptoV2::decrypt(encrypted, decrypted);
    EXPECT_TRUE(decrypted.empty());
}

TEST_F(MessageEncryption, ForeignRecipientCannotBeDecrypted) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    ContextPtr stranger = context(pki.issueFor(key.get(), containerSignerSpec("stranger"), pki.root).get());
    std::vector<unsigned char> encrypted, decrypted;
    CryptoV2::encrypt({'x'}, *stranger, encrypted);
    try {
        CryptoV2::decrypt(encrypted, decrypted);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("decrypt error"));
        EXPECT_NE(0u, e.errorCode);
    }
    EXPECT_EQ(1, log.count("CryptDecryptMessage dwError = 0x"));
}

TEST_F(MessageEncryption, DamagedMessageIsADecryptError) {
    std::vector<unsigned char> data;
    EXPECT_THROW(CryptoV2::decrypt({0x30, 0x80, 0x01}, data), CryptoException);
    EXPECT_TRUE(log.anyContains("CryptDecryptMessage dwError = 0x8009310b"));
}

TEST_F(MessageEncryption, UnsupportedRecipientKeyHasItsOwnCode) {
    KeyPtr rsa = makeKey(KeyKind::Rsa);
    ContextPtr ctx = context(issue(containerSignerSpec(), rsa.get(), nullptr, nullptr).get());
    std::vector<unsigned char> encrypted;
    try {
        CryptoV2::encrypt({'x'}, *ctx, encrypted);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(qv::crypto::NTE_BAD_ALGID, e.errorCode);
        EXPECT_NE(std::string::npos, std::string(e.what()).find("encrypt: not supported algorithm"));
    }
    EXPECT_TRUE(encrypted.empty());
}

TEST_F(MessageEncryption, UntrustedRecipientProducesNothing) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertSpec spec = containerSignerSpec();
    spec.crlUrls.clear();
    ContextPtr self = context(issue(spec, key.get(), nullptr, nullptr).get());
    std::vector<unsigned char> encrypted;
    EXPECT_THROW(CryptoV2::encrypt({'x'}, *self, encrypted), CryptoGetChainException);
    EXPECT_TRUE(encrypted.empty());
}

}  // namespace
