#include <gtest/gtest.h>

#include "CryptoTestUtil.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"

using cryptotest::u8;
using qv::crypto::CRYPT_E_ASN1_BADTAG;
using qv::crypto::CRYPT_E_ASN1_EOD;
using qv::crypto::CRYPT_E_HASH_VALUE;
using qv::crypto::CRYPT_E_NOT_FOUND;
using qv::crypto::CRYPT_E_UNEXPECTED_MSG_TYPE;
using qv::crypto::NTE_BAD_SIGNATURE;

namespace {

class DetachedSignature : public cryptotest::SuitePkiTest {
protected:
    binary_data_t data = qvtest::toBinary("fragment bytes of a recording");
};

TEST_F(DetachedSignature, ValidSignatureGivesZeroAndSignerCertificate) {
    const binary_data_t sig = pki->signDetached(data, pki->signer);
    const CERT_CONTEXT* signer = nullptr;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, &signer), 0u);
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(u8(CryptoV2::getCertificateNameString(*signer, "2.5.4.10")), "ООО \"Ромашка\"");
    EXPECT_EQ(u8(CryptoV2::getCertificateNameString(*signer, "2.5.4.4")), "Иванов");
    EXPECT_EQ(signer->encoded, pki->signer->der());
    qv::crypto::CertFreeCertificateContext(signer);
}

TEST_F(DetachedSignature, SignerPointerIsResetFirstAndEarlierCertificateKept) {
    const CERT_CONTEXT* earlier = cryptotest::contextOf(pki->root);
    const CERT_CONTEXT* out = earlier;
    EXPECT_NE(CryptoV2::pkcs7VerifyDetached({}, data, &out), 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(earlier->refs.load(), 1);
    qv::crypto::CertFreeCertificateContext(earlier);
}

struct BadCase {
    const char* name;
    unsigned int expected;
    // Changes the signature or the data of a valid pair.
    void (*spoil)(binary_data_t& signature, binary_data_t& data);
};

class BadDetachedSignature : public DetachedSignature, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadDetachedSignature, GivesTheCodeAndNoCertificate) {
    binary_data_t sig = pki->signDetached(data, pki->signer);
    binary_data_t changed = data;
    GetParam().spoil(sig, changed);
    const CERT_CONTEXT* signer = nullptr;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, changed, &signer), GetParam().expected);
    EXPECT_EQ(signer, nullptr);
}

void changeLastByteOfSignatureValue(binary_data_t& sig, binary_data_t&) {
    const binary_data_t value = qvtest::TestPki::signatureValue(sig);
    auto it = std::search(sig.begin(), sig.end(), value.begin(), value.end());
    ASSERT_NE(it, sig.end());
    it[value.size() - 1] ^= 0x01;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDetachedSignature,
    ::testing::Values(
        BadCase{"ChangedDataByte", CRYPT_E_HASH_VALUE,
                [](binary_data_t&, binary_data_t& d) { d[3] ^= 0x20; }},
        BadCase{"DataCutShort", CRYPT_E_HASH_VALUE, [](binary_data_t&, binary_data_t& d) { d.pop_back(); }},
        BadCase{"DamagedSignatureValue", NTE_BAD_SIGNATURE, changeLastByteOfSignatureValue},
        BadCase{"EmptySignature", CRYPT_E_ASN1_EOD, [](binary_data_t& s, binary_data_t&) { s.clear(); }},
        BadCase{"TruncatedSignature", CRYPT_E_ASN1_EOD,
                [](binary_data_t& s, binary_data_t&) { s.resize(s.size() / 2); }},
        BadCase{"WrongOuterTag", CRYPT_E_ASN1_BADTAG,
                [](binary_data_t& s, binary_data_t&) {
                    s = {0x04, 0x02, 'h', 'i'};
                }},
        BadCase{
            "Text", CRYPT_E_ASN1_EOD,
            [](binary_data_t& s, binary_data_t&) { s = qvtest::toBinary("definitely not a signature"); }}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST_F(DetachedSignature, WithoutCertificatesTheSignerIsNotFound) {
    const binary_data_t sig = pki->signDetached(data, pki->signer, false, true, false);
    const CERT_CONTEXT* signer = nullptr;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, &signer), CRYPT_E_NOT_FOUND);
    EXPECT_EQ(signer, nullptr);
}

TEST_F(DetachedSignature, AttachedSignatureGivesContent) {
    const binary_data_t msg = pki->signDetached(data, pki->signer, true, true, true, true);
    const CERT_CONTEXT* signer = nullptr;
    binary_data_t content;
    EXPECT_EQ(CryptoV2::pkcs7VerifyAttached(msg, signer, content), 0u);
    EXPECT_EQ(content, data);
    ASSERT_NE(signer, nullptr);
    qv::crypto::CertFreeCertificateContext(signer);
}

TEST_F(DetachedSignature, SignatureWithoutSignedAttributes) {
    const binary_data_t sig = pki->signDetached(data, pki->signer, true, false);
    const CERT_CONTEXT* signer = nullptr;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, &signer), 0u);
    qv::crypto::CertFreeCertificateContext(signer);
    binary_data_t changed = data;
    changed[0] ^= 1;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, changed, &signer), NTE_BAD_SIGNATURE);
}

TEST_F(DetachedSignature, RsaSignatureVerifiesToo) {
    qvtest::CertSpec spec = pki->signerSpec();
    spec.key = qvtest::KeyKind::Rsa2048;
    const qvtest::PkiCertPtr rsa = pki->issue(spec, pki->intermediate);
    const binary_data_t sig = pki->signDetached(data, rsa);
    const CERT_CONTEXT* signer = nullptr;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, &signer), 0u);
    qv::crypto::CertFreeCertificateContext(signer);
}

TEST_F(DetachedSignature, EmptyDataIsVerified) {
    const binary_data_t empty;
    const binary_data_t sig = pki->signDetached(empty, pki->signer);
    const CERT_CONTEXT* signer = nullptr;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, empty, &signer), 0u);
    qv::crypto::CertFreeCertificateContext(signer);
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, data, nullptr), CRYPT_E_HASH_VALUE);
}

TEST_F(DetachedSignature, SameBufferChangedBetweenChecksIsCheckedAgain) {
    binary_data_t buffer(1 << 20, 'q');
    const binary_data_t sig = pki->signDetached(buffer, pki->signer);
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, buffer, nullptr), 0u);
    buffer[777] ^= 1;
    EXPECT_EQ(CryptoV2::pkcs7VerifyDetached(sig, buffer, nullptr), CRYPT_E_HASH_VALUE);
    binary_data_t hash;
    CryptoV2::hashData(buffer, hash, qv::crypto::CALG_GR3411_2012_256);
    binary_data_t expected;
    buffer[777] ^= 1;
    CryptoV2::hashData(buffer, expected, qv::crypto::CALG_GR3411_2012_256);
    EXPECT_NE(hash, expected);
}

TEST_F(DetachedSignature, AttachedDetachedMismatch) {
    const binary_data_t sig = pki->signDetached(data, pki->signer);
    const CERT_CONTEXT* signer = nullptr;
    binary_data_t content;
    EXPECT_EQ(CryptoV2::pkcs7VerifyAttached(sig, signer, content), CRYPT_E_UNEXPECTED_MSG_TYPE);
    EXPECT_EQ(signer, nullptr);
}

TEST_F(DetachedSignature, RawSignatureOfAnotherKeyThrows) {
    const CERT_CONTEXT* cert = cryptotest::contextOf(pki->root);
    try {
        CryptoV2::verifyRawSignature(data, binary_data_t(64, 0x11), *cert);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(u8(e.what()), "Крипто: Ошибка проверки подписи: Неправильная подпись. (0x80090006)");
    }
    qv::crypto::CertFreeCertificateContext(cert);
}

}  // namespace
