#include <algorithm>
#include <filesystem>
#include <fstream>

#include "StoreFixture.h"
#include "platform/crypto/Providers.h"
#include "platform/crypto/keys/CertKey.h"
#include "platform/crypto/keys/KeyContainer.h"

using namespace qvtest;
namespace keys = qv::crypto::keys;

namespace {

class ContainerImport : public ::testing::Test {
protected:
    // The certificate of "MY" with that thumbprint and its key-provider property.
    bool storedProperty(X509* cert, keys::KeyProvInfo& info) {
        ContextPtr stored(CryptoV2::findCertByThumbprint(sha1Hex(cert)));
        return stored && keys::getKeyProvInfo(*stored, info);
    }
    LogCapture log;
};

TEST_F(ContainerImport, CertificatesGoToMyByKeySizeOfTheProviderType) {
    KeyPtr k256 = makeKey(KeyKind::Gost256);
    KeyPtr k512 = makeKey(KeyKind::Gost512);
    CertPtr c256 = issue(containerSignerSpec("c256"), k256.get(), nullptr, nullptr);
    CertPtr c512 = issue(containerSignerSpec("c512"), k512.get(), nullptr, nullptr);
    writeContainer("box256", k256.get(), "", c256.get(), 80);
    writeContainer("box512", k512.get(), "9999", c512.get(), 81, 1, 0x21, "box512-unique");

    CryptoV2::importCertificatesFromContainers();

    std::vector<std::string> my = storeThumbprints("MY");
    std::sort(my.begin(), my.end());
    std::vector<std::string> expected = {sha1Hex(c256.get()), sha1Hex(c512.get())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, my);

    keys::KeyProvInfo info;
    ASSERT_TRUE(storedProperty(c256.get(), info));
    EXPECT_EQ(L"box256", info.containerName);
    EXPECT_EQ(80u, info.provType);
    EXPECT_EQ(2u, info.keySpec);
    EXPECT_EQ(0u, info.flags);
    ASSERT_TRUE(storedProperty(c512.get(), info));
    EXPECT_EQ(L"box512-unique", info.containerName);
    EXPECT_EQ(81u, info.provType);
    EXPECT_EQ(1u, info.keySpec);   // only an exchange key
    EXPECT_EQ(0x20u, info.flags);  // machine key set; other bits dropped

    EXPECT_TRUE(log.contains("CryptEnumProviderTypes dwTypeProvider=80", 4));
    EXPECT_TRUE(log.contains("CryptEnumProviderTypes dwTypeProvider=81", 4));
    EXPECT_TRUE(
        log.contains("dwLength='7' strContainer='box256' dwTypeProvider='81' algOid='1.2.643.7.1.1.1.2'", 4));
    EXPECT_EQ(2, log.count("pstCertContext != NULL && algOid is correct"));
    EXPECT_FALSE(log.anyContains("Error adding certificate to store"));

    // The imported certificate signs with its container's key.
    ContextPtr stored(CryptoV2::findCertByThumbprint(sha1Hex(c256.get())));
    std::string pin, container;
    EXPECT_NO_THROW(CryptoV2::acquirePrivateKey(*stored, nullptr, pin, container));
    EXPECT_EQ("box256", container);
}

TEST_F(ContainerImport, AlreadyPresentCertificateKeepsItsProperty) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertPtr cert = issue(containerSignerSpec(), key.get(), nullptr, nullptr);
    {
        ContextPtr ctx = context(cert.get());
        keys::KeyProvInfo original;
        original.containerName = L"elsewhere";
        original.provType = 80;
        keys::setKeyProvInfo(*ctx, original);
        HCERTSTORE my = qv::crypto::CertOpenSystemStoreByName("MY");
        ASSERT_TRUE(
            qv::crypto::CertAddCertificateContextToStore(my, ctx.get(), qv::crypto::CERT_STORE_ADD_NEW, nullptr));
    }
    writeContainer("again", key.get(), "", cert.get());
    CryptoV2::importCertificatesFromContainers();
    EXPECT_TRUE(log.contains("Certificate already exists in store", 4));
    EXPECT_FALSE(log.anyContains("Error adding certificate to store"));
    keys::KeyProvInfo info;
    ASSERT_TRUE(storedProperty(cert.get(), info));
    EXPECT_EQ(L"elsewhere", info.containerName);
}

TEST_F(ContainerImport, ContainerWithoutCertificateOnlyLogsItsName) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    writeContainer("bare", key.get(), "", nullptr);
    CryptoV2::ImportCertificatesWithAlgorithm(80, "1.2.643.7.1.1.1.1");
    EXPECT_TRUE(
        log.contains("dwLength='5' strContainer='bare' dwTypeProvider='80' algOid='1.2.643.7.1.1.1.1'", 4));
    int errors = 0;
    for (const LoggedMessage& m : log.messages()) errors += m.level == 2;
    EXPECT_EQ(0, errors);
    EXPECT_TRUE(storeThumbprints("MY").empty());
}

TEST_F(ContainerImport, DamagedCertificateIsLoggedAndSkipped) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    writeContainer("broken_cert", key.get(), "", nullptr);
    keys::storeContainerCertificate("broken_cert", {0x30, 0x03, 0x02, 0x01, 0x01});
    const CERT_CONTEXT* cert = nullptr;
    DWORD keySpec = 0;
    CryptoV2::GetCertificateFromContainer(80, "broken_cert", cert, keySpec);
    EXPECT_EQ(nullptr, cert);
    EXPECT_EQ(2u, keySpec);
    EXPECT_TRUE(log.anyContains("CertCreateCertificateContext failed: 0x"));
    CryptoV2::GetCertificateFromContainer(80, "missing", cert, keySpec);
    EXPECT_TRUE(log.contains("Failed to acquire dwTypeProvider='80' containerId='missing'", 2));
    EXPECT_EQ(0u, keySpec);
}

TEST_F(ContainerImport, UnknownProviderTypeIsNotAcquired) {
    CryptoV2::ImportCertificatesWithAlgorithm(75, "1.2.643.7.1.1.1.1");
    EXPECT_TRUE(log.contains("Failed to acquire dwTypeProvider=75", 2));
}

}  // namespace
