/*
 * Checks what is read from certificates issued by the suite's PKI: subject attributes by OID, the
 * SHA-1 thumbprint, the printable summary and the viewer description. Details issues each
 * certificate under the intermediate CA and frees every context it or a test put in owned when the
 * test ends, so tests never free contexts themselves. Strings come back in the ANSI code page and
 * are turned into UTF-8 with u8 before comparing.
 */
#include <gtest/gtest.h>

#include "CryptoTestUtil.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoV2.h"
#include "cryptov2/CertificateView.h"
#include "platform/crypto/CertContext.h"

using cryptotest::u8;
using qv::crypto::CRYPT_E_NOT_FOUND;

namespace {

class Details : public cryptotest::SuitePkiTest {
protected:
    // Contexts are recorded so TearDown frees them; callers must not free the returned pointer.
    const CERT_CONTEXT* make(const qvtest::CertSpec& spec) {
        const CERT_CONTEXT* ctx = cryptotest::contextOf(pki->issue(spec, pki->intermediate));
        owned.push_back(ctx);
        return ctx;
    }
    void TearDown() override {
        for (const CERT_CONTEXT* c : owned) qv::crypto::CertFreeCertificateContext(c);
    }
    std::vector<const CERT_CONTEXT*> owned;
};

struct StringTypeCase {
    const char* name;
    bool numeric;
};

// Runs the same reads with the numeric identifiers stored as NumericString and as UTF8String.
class InnStringTypes : public Details, public ::testing::WithParamInterface<StringTypeCase> {};

TEST_P(InnStringTypes, InnOgrnAndLegalEntityInnAreRead) {
    qvtest::CertSpec spec = pki->signerSpec();
    spec.numericStrings = GetParam().numeric;
    const CERT_CONTEXT* cert = make(spec);
    // Both encodings must give the same text; the 12-digit INN keeps its leading zeros.
    EXPECT_EQ(CryptoV2::getCertificateNameString(*cert, "1.2.643.3.131.1.1"), "007701234567");
    EXPECT_EQ(CryptoV2::getCertificateNameString(*cert, "1.2.643.100.4"), "7701234567");
    EXPECT_EQ(CryptoV2::getCertificateNameString(*cert, "1.2.643.100.1"), "1027700132195");
    // The given name comes back in the ANSI code page, hence the conversion before comparing with
    // a UTF-8 literal.
    EXPECT_EQ(u8(CryptoV2::getCertificateNameString(*cert, "2.5.4.42")), "Иван Иванович");
}

INSTANTIATE_TEST_SUITE_P(Types, InnStringTypes,
                         ::testing::Values(StringTypeCase{"NumericString", true},
                                           StringTypeCase{"Utf8String", false}),
                         [](const ::testing::TestParamInfo<StringTypeCase>& info) {
                             // The names become test-name suffixes, so they must stay valid
                             // identifiers.
                             return info.param.name;
                         });

// Two CN values are present, one from commonName and one from subject, and the expected result is
// the subject's. Absent attributes give an empty string rather than an exception.
TEST_F(Details, LastOccurrenceWinsAndMissingIsEmpty) {
    qvtest::CertSpec spec;
    spec.commonName = "First";
    spec.subject = {{"CN", "Second"}};
    const CERT_CONTEXT* cert = make(spec);
    EXPECT_EQ(CryptoV2::getCertificateNameString(*cert, "2.5.4.3"), "Second");
    EXPECT_EQ(CryptoV2::getCertificateNameString(*cert, "2.5.4.10"), "");
    EXPECT_EQ(CryptoV2::getCertificateNameString(*cert, "1.2.840.113549.1.9.1"), "");
}

TEST_F(Details, ThumbprintIsSha1OfTheCertificate) {
    const CERT_CONTEXT* cert = make(pki->signerSpec());
    binary_data_t thumbprint;
    CryptoV2::getCertificateThumbprint(*cert, thumbprint);
    // Twenty bytes is the size of a SHA-1 digest, computed over the DER encoding.
    EXPECT_EQ(thumbprint.size(), 20u);
    EXPECT_EQ(qv::crypto::sha1Of(cert->encoded), thumbprint);
}

TEST_F(Details, ThumbprintWithoutThePropertyThrows) {
    const CERT_CONTEXT* cert = make(pki->signerSpec());
    // Clearing the hash property removes the stored thumbprint, which getCertificateThumbprint
    // then cannot find.
    qv::crypto::CertSetCertificateContextProperty(*cert, qv::crypto::CERT_HASH_PROP_ID, nullptr);
    binary_data_t thumbprint;
    try {
        CryptoV2::getCertificateThumbprint(*cert, thumbprint);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(e.errorCode, CRYPT_E_NOT_FOUND);
        // The message is the "Крипто:" prefix, the failing call, the system text and the code as
        // eight hex digits.
        EXPECT_EQ(
            u8(e.what()),
            "Крипто: CertGetCertificateContextProperty: Не удается найти объект или свойство. (0x80092004)");
    }
}

TEST_F(Details, PrintableInfoOfAFullSigner) {
    qvtest::CertSpec spec = pki->signerSpec();
    // The serial 0x012A is expected to print as "012A"; in the next test 0x80 prints as "0080",
    // matching the two bytes DER needs for a positive integer with its top bit set.
    spec.serial = 0x012A;
    const CERT_CONTEXT* cert = make(spec);
    binary_data_t thumbprint;
    CryptoV2::getCertificateThumbprint(*cert, thumbprint);
    EXPECT_EQ(
        u8(CryptoV2::getCertPrintableInfo(*cert)),
        "Выдан: Иванов\nCN: Иванов Иван Иванович\nОрганизация: ООО \"Ромашка\"\nE-mail: ivanov@example.test\n"
        "ИНН: 007701234567\nОГРН: 1027700132195\nКПП: 7701234567\nСерийный номер: 012A\nОтпечаток: " +
            BufferToHex(thumbprint) + "\n");
}

// Missing fields print as "н.д.", and a missing thumbprint leaves an empty line instead of
// throwing as getCertificateThumbprint does.
TEST_F(Details, PrintableInfoFillsGapsAndKeepsEmptyThumbprint) {
    qvtest::CertSpec spec;
    spec.commonName = "Bare";
    spec.serial = 0x80;
    const CERT_CONTEXT* cert = make(spec);
    qv::crypto::CertSetCertificateContextProperty(*cert, qv::crypto::CERT_HASH_PROP_ID, nullptr);
    EXPECT_EQ(u8(CryptoV2::getCertPrintableInfo(*cert)),
              "Выдан: н.д.\nCN: Bare\nОрганизация: н.д.\nE-mail: н.д.\nИНН: н.д.\nОГРН: н.д.\nКПП: н.д.\n"
              "Серийный номер: 0080\nОтпечаток: \n");
}

TEST_F(Details, ViewerDescribesTheCertificateAndItsPath) {
    const binary_data_t sig = pki->signDetached(qvtest::toBinary("x"), pki->signer);
    const CERT_CONTEXT* signer = nullptr;
    ASSERT_EQ(CryptoV2::pkcs7VerifyDetached(sig, qvtest::toBinary("x"), &signer), 0u);
    // The signer from verification is handed to owned so TearDown frees it.
    owned.push_back(signer);
    const qv::crypto::CertificateView view = qv::crypto::describeCertificateForViewer(*signer);
    ASSERT_GE(view.fields.size(), 6u);
    EXPECT_EQ(view.fields[0], std::make_pair(std::string("Кому выдан"), std::string("Иванов Иван Иванович")));
    EXPECT_EQ(view.fields[1], std::make_pair(std::string("Кем выдан"), std::string("Test Intermediate CA")));
    // The path runs from the root down to the certificate itself.
    EXPECT_EQ(view.path,
              (std::vector<std::string>{"Test Root CA", "Test Intermediate CA", "Иванов Иван Иванович"}));
}

}  // namespace
