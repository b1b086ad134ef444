#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "StoreFixture.h"
#include "SignerFixture.h"
#include "cryptov2/CryptoException.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Providers.h"
#include "platform/crypto/keys/CertKey.h"
#include "platform/crypto/keys/KeyContainer.h"

using namespace qvtest;
namespace keys = qv::crypto::keys;
namespace fs = std::filesystem;

namespace {

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct PinCase {
    const char* name;
    const char* stored;  // PIN the container was written with
    const char* given;   // PIN offered when opening
    uint32_t expected;
};

void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }

class ContainerPin : public ::testing::TestWithParam<PinCase> {};

TEST_P(ContainerPin, OpensOnlyWithTheRightPin) {
    const PinCase& c = GetParam();
    KeyPtr key = makeKey(KeyKind::Gost256);
    writeContainer("box", key.get(), c.stored, nullptr);
    EVP_PKEY* loaded = nullptr;
    EXPECT_EQ(c.expected, keys::loadPrivateKey("box", c.given, &loaded));
    if (c.expected == 0) {
        ASSERT_NE(nullptr, loaded);
        EXPECT_EQ(1, EVP_PKEY_eq(loaded, key.get()));
    } else {
        EXPECT_EQ(nullptr, loaded);
    }
    EVP_PKEY_free(loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ContainerPin,
    ::testing::Values(PinCase{"unprotected_no_pin", "", "", 0}, PinCase{"unprotected_any_pin", "", "1234", 0},
                      PinCase{"protected_right_pin", "1234", "1234", 0},
                      PinCase{"protected_empty_pin_is_silent", "1234", "", keys::kErrSilentContext},
                      PinCase{"protected_wrong_pin", "1234", "4321", keys::kErrWrongPin}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

TEST(KeyContainers, PinNeverStoredInTheClear) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    const std::string pin = "S3cr3t-PIN-7781";
    writeContainer("guarded", key.get(), pin, nullptr);
    const fs::path dir = keys::containersRoot() / "guarded";
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(std::string::npos, fileText(entry.path()).find(pin)) << entry.path();
        EXPECT_EQ(fs::perms::none,
                  fs::status(entry.path()).permissions() & (fs::perms::group_all | fs::perms::others_all));
    }
    EXPECT_NE(std::string::npos, fileText(dir / "private.pem").find("ENCRYPTED PRIVATE KEY"));
}

TEST(KeyContainers, NamesThatLeaveTheDirectoryAreRefused) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    keys::ContainerInfo info;
    for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
        info.name = bad;
        EXPECT_NE(0u, keys::createContainer(info, key.get(), "", nullptr)) << bad;
        keys::ContainerInfo out;
        EXPECT_EQ(keys::kErrBadKeyset, keys::readContainerInfo(bad, out)) << bad;
    }
}

TEST(KeyContainers, DamagedContainerIsAnErrorNotACrash) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    writeContainer("broken_box", key.get(), "", nullptr);
    const fs::path dir = keys::containersRoot() / "broken_box";
    std::ofstream(dir / "container.json") << "{not json";
    keys::ContainerInfo info;
    EXPECT_EQ(keys::kErrBadKeyset, keys::readContainerInfo("broken_box", info));
    EVP_PKEY* loaded = nullptr;
    EXPECT_NE(0u, keys::loadPrivateKey("broken_box", "", &loaded));

    writeContainer("broken_key", key.get(), "", nullptr);
    std::ofstream(keys::containersRoot() / "broken_key" / "private.pem")
        << "-----BEGIN PRIVATE KEY-----\nAAAA\n";
    EXPECT_EQ(keys::kErrBadKey, keys::loadPrivateKey("broken_key", "", &loaded));
    EXPECT_EQ(nullptr, loaded);
}

TEST(KeyContainers, ListedSortedAndFoundByUniqueName) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    writeContainer("b", key.get(), "", nullptr);
    writeContainer("a", key.get(), "", nullptr, 80, 2, 0, "unique-a");
    fs::create_directories(keys::containersRoot() / "not-a-container");
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), keys::listContainers());
    keys::ContainerInfo info;
    ASSERT_EQ(0u, keys::findContainer("unique-a", info));
    EXPECT_EQ("a", info.name);
    EXPECT_EQ(keys::kErrBadKeyset, keys::findContainer("nothing", info));
}

class PrivateKeyAccess : public ::testing::Test {
protected:
    TestPki pki = TestPki::trustedRoot();
    LogCapture log;
};

TEST_F(PrivateKeyAccess, UnprotectedKeyNeedsNoPin) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "open");
    EXPECT_FALSE(CryptoV2::checkIfPinIsRequired(*s.context));
    std::string usedPin = "x", container = "y";
    const HCRYPTPROV prov = CryptoV2::acquirePrivateKey(*s.context, nullptr, usedPin, container);
    EXPECT_NE(0u, prov);
    EXPECT_EQ("", usedPin);
    EXPECT_EQ("open", container);
    // One check above, two inside the acquisition.
    EXPECT_EQ(3, log.count("Checking if PIN is required by performing test sign"));
    EXPECT_TRUE(
        log.contains("CERT_KEY_PROV_INFO_PROP_ID pwszContainerName='open' pwszProvName='Test GOST provider' "
                     "dwProvType=80 dwFlags=0 dwKeySpec=2",
                     4));
    // The handle is cached on the certificate: a second acquisition gives the same one.
    EXPECT_EQ(prov, CryptoV2::acquirePrivateKey(*s.context, nullptr, usedPin, container));
}

TEST_F(PrivateKeyAccess, ProtectedKeyWithThePinPassed) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "locked", "2468");
    EXPECT_TRUE(CryptoV2::checkIfPinIsRequired(*s.context));
    EXPECT_TRUE(log.contains("PIN checking error: 0x80090022", 4));
    const std::string pin = "2468";
    std::string usedPin, container;
    EXPECT_NE(0u, CryptoV2::acquirePrivateKey(*s.context, &pin, usedPin, container));
    EXPECT_EQ(pin, usedPin);
    EXPECT_EQ("locked", container);
    // Later signatures with the same context use the unlocked key.
    EXPECT_FALSE(CryptoV2::checkIfPinIsRequired(*s.context));
    for (const LoggedMessage& m : log.messages()) EXPECT_EQ(std::string::npos, m.message.find(pin)) << m.message;
}

TEST_F(PrivateKeyAccess, WrongPinPassedIsRefusedWithoutPrompt) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "locked", "2468");
    const std::string pin = "1111";
    std::string usedPin, container;
    try {
        CryptoV2::acquirePrivateKey(*s.context, &pin, usedPin, container);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(0u, e.errorCode);
        EXPECT_EQ(convertFromUtf8("Крипто: Неверный пин-код"), e.what());
    }
    EXPECT_TRUE(log.contains("PIN checking error: 0x8010006B", 4));
    EXPECT_EQ(pin, usedPin);
}

TEST_F(PrivateKeyAccess, ProtectedKeyWithoutDisplayEndsWithNoPinEntered) {
    // Without a GUI the prompt gives the cancel answer.
    unsetenv("DISPLAY");
    Signer s = makeSigner(pki, KeyKind::Gost256, "locked", "2468");
    const std::optional<CryptoException> e = acquireWithoutPin(*s.context);
    ASSERT_TRUE(e) << "no exception";
    EXPECT_EQ(convertFromUtf8("Крипто: Не введен пин-код"), e->what());
}

TEST_F(PrivateKeyAccess, CertificateWithoutKeyProviderProperty) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    ContextPtr root = context(pki.root->cert);
    std::string usedPin, container;
    try {
        CryptoV2::acquirePrivateKey(*root, nullptr, usedPin, container);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(convertFromUtf8(
                                         "Ошибка обращения к закрытому ключу CERT_KEY_PROV_INFO_PROP_ID")));
        EXPECT_EQ(qv::crypto::CRYPT_E_NOT_FOUND, e.errorCode);
    }
}

TEST_F(PrivateKeyAccess, KeyOfAnotherCertificateIsRefused) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "mine");
    KeyPtr otherKey = makeKey(KeyKind::Gost256);
    ContextPtr other = context(pki.issueFor(otherKey.get(), containerSignerSpec("other"), pki.root).get());
    keys::KeyProvInfo info;
    info.containerName = L"mine";
    info.provType = 80;
    info.keySpec = 2;
    ASSERT_TRUE(keys::setKeyProvInfo(*other, info));
    std::string usedPin, container;
    try {
        CryptoV2::acquirePrivateKey(*other, nullptr, usedPin, container);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(keys::kErrKeyMismatch, e.errorCode);
        EXPECT_NE(std::string::npos,
                  std::string(e.what()).find(convertFromUtf8("Ошибка обращения к закрытому ключу:")));
    }
}

TEST_F(PrivateKeyAccess, ChainFailureDoesNotLookLikeAPinRequest) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertSpec spec = containerSignerSpec();
    spec.crlUrls.clear();
    CertPtr self = issue(spec, key.get(), nullptr, nullptr);
    writeContainer("selfsigned", key.get(), "1234", self.get());
    ContextPtr ctx = context(self.get());
    keys::KeyProvInfo info;
    info.containerName = L"selfsigned";
    ASSERT_TRUE(keys::setKeyProvInfo(*ctx, info));
    EXPECT_FALSE(CryptoV2::checkIfPinIsRequired(*ctx));
    EXPECT_TRUE(log.contains("PIN checking error: 0x00000000", 4));
}

}  // namespace
