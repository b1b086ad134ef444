/*
 * Tests encrypting to a recipient certificate and decrypting with the key that "MY" holds for it,
 * including how the installed CryptoPrompts are asked for a PIN. Recipients are made from the
 * fixture's trusted-root PKI and added to "MY", which is where decryption is expected to find the
 * key. ScriptedPin answers PIN prompts from a list and records every title and prompt, and the
 * fixture's LogCapture lets tests count error lines and check that no PIN was logged. Prompts must
 * be uninstalled after each test so later ones do not meet scripted answers.
 */
#include "StoreFixture.h"
#include "SignerFixture.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoPrompts.h"
#include "UtilsNet/ClientKeyPin.h"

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
    // The plaintext's leading "secret" must not appear in the output.
    EXPECT_EQ(encrypted.end(),
              std::search(encrypted.begin(), encrypted.end(), data.begin(), data.begin() + 6));
    // GOST 28147-89 is the content cipher.
    const std::vector<unsigned char> gost89 = {0x06, 0x06, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x15};
    EXPECT_NE(encrypted.end(), std::search(encrypted.begin(), encrypted.end(), gost89.begin(), gost89.end()));
    // Decryption is given no certificate; it has to find the recipient key itself.
    CryptoV2::decrypt(encrypted, decrypted);
    EXPECT_EQ(data, decrypted);

    std::vector<unsigned char> empty;
    // Empty plaintext still encrypts, and decrypting replaces the old contents with nothing.
    CryptoV2::encrypt({}, *me.context, encrypted);
    decrypted = {1, 2, 3};
    CryptoV2::decrypt(encrypted, decrypted);
    EXPECT_TRUE(decrypted.empty());
}

// Answers the PIN prompts in turn ("" once the answers run out), recording
// each title and prompt text.
class ScriptedPin : public qv::crypto::CryptoPrompts {
public:
    explicit ScriptedPin(std::vector<std::string> answers) : answers(std::move(answers)) {}
    // Every prompt except the PIN one declines or returns nothing.
    bool confirm(const std::string&, const std::string&) override { return false; }
    std::string askPassword(const std::string& title, const std::string& prompt) override {
        titles.push_back(title);
        prompts.push_back(prompt);
        // An empty answer once the list runs out is what the cases treat as a cancelled prompt.
        return next < answers.size() ? answers[next++] : std::string();
    }
    bool showCertificate(const CERT_CONTEXT&, HWND) override { return false; }
    const CERT_CONTEXT* selectCertificate(const std::wstring&,
                                          const std::vector<const CERT_CONTEXT*>&) override {
        return nullptr;
    }
    std::vector<std::string> answers, titles, prompts;
    size_t next = 0;
};

// PINs of characters that base64, hex and the log's own text never hold
// together: a log line holding one has logged the PIN itself.
const std::string kPin = "~Pin!2468~";
// The wrong PIN uses the same markers, so the log check catches it as well.
const std::string kWrongPin = "~Pin!1111~";

// prompts is the expected number of askPassword calls, and error is the expected CryptoException
// code.
struct PinDecryptCase {
    const char* name;
    std::vector<std::string> answers;  // the PIN is kPin
    uint32_t error;                    // 0: decrypted
    size_t prompts;
};
void PrintTo(const PinDecryptCase& c, std::ostream* os) { *os << c.name; }

class PinProtectedDecryption : public MessageEncryption,
                               public ::testing::WithParamInterface<PinDecryptCase> {
protected:
    // Uninstalls the scripted prompts so later tests do not receive its answers.
    void TearDown() override { qv::crypto::installCryptoPrompts(nullptr); }
};

TEST_P(PinProtectedDecryption, AsksForThePinOfTheRecipientKey) {
    const PinDecryptCase& c = GetParam();
    Signer me = recipient("locked", kPin);
    const std::vector<unsigned char> data = {'f', 'o', 'r', ' ', 'm', 'e'};
    std::vector<unsigned char> encrypted;
    CryptoV2::encrypt(data, *me.context, encrypted);

    // The test keeps its own reference to read the recorded prompts after decryption.
    auto pin = std::make_shared<ScriptedPin>(c.answers);
    qv::crypto::installCryptoPrompts(pin);
    // Pre-filled so a failed decryption can be shown to leave the output untouched.
    std::vector<unsigned char> decrypted = {'o', 'l', 'd'};
    try {
        CryptoV2::decrypt(encrypted, decrypted);
        EXPECT_EQ(0u, c.error) << "decrypted";
        EXPECT_EQ(data, decrypted);
    } catch (const CryptoException& e) {
        EXPECT_EQ(c.error, e.errorCode) << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find("decrypt error"));
        EXPECT_EQ((std::vector<unsigned char>{'o', 'l', 'd'}), decrypted);
        // Exactly one log line carries the error, formatted as eight hex digits.
        EXPECT_EQ(1, log.count(composeString("CryptDecryptMessage dwError = 0x%.8x", c.error)));
    }
    ASSERT_EQ(c.prompts, pin->prompts.size());
    // Only the first prompt is plain; each later one starts by saying the previous PIN was wrong.
    EXPECT_EQ(convertFromUtf8("Введите пин-код"), pin->prompts[0]);
    for (size_t i = 1; i < c.prompts; ++i)
        EXPECT_EQ(convertFromUtf8("Неверный пин. Введите пин-код"), pin->prompts[i]);
    for (const std::string& title : pin->titles) EXPECT_EQ(convertFromUtf8("Плагин RUR IZ"), title);
    // No captured message may contain any non-empty answer given to the prompts.
    for (const LoggedMessage& m : log.messages())
        for (const std::string& answer : c.answers)
            EXPECT_TRUE(answer.empty() || m.message.find(answer) == std::string::npos) << m.message;
}

// A wrong PIN followed by a cancel fails with the wrong-PIN code, SCARD_W_WRONG_CHV, while
// cancelling at once fails with ERROR_CANCELLED_CODE.
INSTANTIATE_TEST_SUITE_P(
    Encrypt, PinProtectedDecryption,
    ::testing::Values(PinDecryptCase{"right_pin", {kPin}, 0, 1},
                      PinDecryptCase{"wrong_then_right_pin", {kWrongPin, kPin}, 0, 2},
                      PinDecryptCase{"wrong_pin_then_cancel", {kWrongPin, ""}, qv::crypto::SCARD_W_WRONG_CHV, 2},
                      PinDecryptCase{"cancelled", {""}, qv::crypto::ERROR_CANCELLED_CODE, 1}),
    [](const ::testing::TestParamInfo<PinDecryptCase>& info) { return std::string(info.param.name); });

// The PIN lasts as long as the certificate context it was set on, which is
// "MY"'s for one decryption: the next decryption asks again.
TEST_F(MessageEncryption, EachDecryptionAsksForThePinAgain) {
    Signer me = recipient("locked", "2468");
    std::vector<unsigned char> encrypted, decrypted;
    CryptoV2::encrypt({'x'}, *me.context, encrypted);
    auto pin = std::make_shared<ScriptedPin>(std::vector<std::string>{"2468", "2468"});
    qv::crypto::installCryptoPrompts(pin);
    CryptoV2::decrypt(encrypted, decrypted);
    CryptoV2::decrypt(encrypted, decrypted);
    qv::crypto::installCryptoPrompts(nullptr);
    EXPECT_EQ(std::vector<unsigned char>{'x'}, decrypted);
    // Two decryptions with the same recipient make two prompts, one per decryption.
    EXPECT_EQ(2u, pin->prompts.size());
}

// The same prompts unlock the keys of requests' TLS client certificates.
TEST(KeyPinPrompt, InstalledPromptsAlsoAskForTlsClientKeys) {
    auto pin = std::make_shared<ScriptedPin>(std::vector<std::string>{"1357"});
    qv::crypto::installCryptoPrompts(pin);
    const qv::net::ClientKeyPinPrompt ask = qv::net::clientKeyPinPrompt();
    ASSERT_TRUE(ask);
    // Passing true gives the wrong-PIN prompt text and returns the scripted answer.
    EXPECT_EQ("1357", ask(true));
    EXPECT_EQ(std::vector<std::string>{convertFromUtf8("Неверный пин. Введите пин-код")}, pin->prompts);
    qv::crypto::installCryptoPrompts(nullptr);
    // Once the prompts are uninstalled no TLS key prompt is offered.
    EXPECT_FALSE(qv::net::clientKeyPinPrompt());
}

TEST_F(MessageEncryption, ForeignRecipientCannotBeDecrypted) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    // The stranger's key is never put in "MY": encryption to it works but decryption finds no key.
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
    // The failure is logged exactly once.
    EXPECT_EQ(1, log.count("CryptDecryptMessage dwError = 0x"));
}

TEST_F(MessageEncryption, DamagedMessageIsADecryptError) {
    std::vector<unsigned char> data;
    // Malformed input throws and logs the decode error code.
    EXPECT_THROW(CryptoV2::decrypt({0x30, 0x80, 0x01}, data), CryptoException);
    EXPECT_TRUE(log.anyContains("CryptDecryptMessage dwError = 0x8009310b"));
}

TEST_F(MessageEncryption, UnsupportedRecipientKeyHasItsOwnCode) {
    // An RSA recipient is refused with NTE_BAD_ALGID before any output is written.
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
    // A recipient whose chain does not reach a trusted root makes encrypt throw
    // CryptoGetChainException and leave the output empty.
    EXPECT_THROW(CryptoV2::encrypt({'x'}, *self, encrypted), CryptoGetChainException);
    EXPECT_TRUE(encrypted.empty());
}

}  // namespace
