#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Utils/Json.h"
#include "Utils/StringUtils.h"
#include "VerifyFragmentFixture.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertStore.h"

using namespace verifytest;

namespace {

// The text as UTF-8 and as UTF-16BE (a BMPString's bytes).
std::vector<binary_data_t> encodings(const std::string& utf8) {
    // Each UTF-16 unit is pushed high byte first. For example, 'П' (U+041F) becomes 0x04 0x1F.
    binary_data_t bmp;
    for (wchar_t c : utf8ToWide(utf8)) {
        bmp.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
        bmp.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    // Index 0 is UTF-8 and index 1 is BMP. replaceText pairs the two names' encodings by this
    // index.
    return {qvtest::toBinary(utf8), bmp};
}

// Replaces every occurrence of one name by another of the same length, in
// whichever string encoding the certificate carries it.
binary_data_t replaceText(binary_data_t bytes, const std::string& from, const std::string& to) {
    const std::vector<binary_data_t> f = encodings(from), t = encodings(to);
    int replaced = 0;
    for (size_t e = 0; e < f.size(); ++e) {
        // The bytes are overwritten in place, so each encoding of the two names must have the same
        // byte count. "Петров" and "Ветров" are 12 bytes each in both encodings.
        EXPECT_EQ(f[e].size(), t[e].size());
        auto it = bytes.begin();
        // The search resumes at the bytes just replaced, which no longer match `from` as long as
        // the two names differ.
        while ((it = std::search(it, bytes.end(), f[e].begin(), f[e].end())) != bytes.end()) {
            std::copy(t[e].begin(), t[e].end(), it);
            ++replaced;
        }
    }
    // The count covers both encodings. Zero means the name was in neither, and the failure message
    // shows which name was missing.
    EXPECT_GT(replaced, 0) << from;
    return bytes;
}

// A signer of another CA than the timestamp service's, so that trusting or
// not trusting it leaves the timestamp check alone.
class SignerTrust : public FragmentFixture {
public:
    // The base fixture is set up first because pki and the stores are used below.
    void SetUp() override {
        FragmentFixture::SetUp();
        signingRoot = pki->makeRoot("signingroot", "Signing Root CA");
        qvtest::CertSpec spec = pki->signerSpec();
        spec.name = "signingsigner";
        spec.noCrlUrls = true;
        // This personal subject is what the trusted rows expect to be shown as the sender, "Петров
        // Пётр".
        spec.subject = {{"SN", "Петров"}, {"GN", "Пётр"}};
        signer = pki->issue(spec, signingRoot);
        // The signing CA is known to the workstation, though not trusted until a test says so.
        HCERTSTORE ca = qv::crypto::CertOpenSystemStoreByName("CA");
        // The context is freed once it has been added. The result of the add is not checked here,
        // unlike in trustSigningRoot.
        const CERT_CONTEXT* ctx = qv::crypto::certContextFromX509(signingRoot->cert);
        qv::crypto::CertAddCertificateContextToStore(ca, ctx, qv::crypto::CERT_STORE_ADD_NEW, nullptr);
        qv::crypto::CertFreeCertificateContext(ctx);
    }

    // Rows call this from inside their sign function, so the trust change is in place before
    // verify runs.
    void trustSigningRoot() {
        HCERTSTORE root = qv::crypto::CertOpenSystemStoreByName("ROOT");
        const CERT_CONTEXT* ctx = qv::crypto::certContextFromX509(signingRoot->cert);
        // If the add fails, the test fails here instead of later as an unexplained "untrusted
        // root".
        ASSERT_TRUE(
            qv::crypto::CertAddCertificateContextToStore(root, ctx, qv::crypto::CERT_STORE_ADD_NEW, nullptr));
        qv::crypto::CertFreeCertificateContext(ctx);
    }

    qvtest::PkiCertPtr signingRoot, signer;
};

// One case: how to sign the fixture's content and what the display and log must then show.
struct TrustRow {
    const char* name;
    // The fragment's signature (the fixture's content is the fragment).
    std::function<binary_data_t(SignerTrust&)> sign;
    bool trusted;
    std::string sender;  // shown when trusted
    const char* reason;  // logged when not
    // Makes gtest print only the row's name for a parameter.
    friend void PrintTo(const TrustRow& row, std::ostream* os) { *os << row.name; }
};

class SignerTrustRows : public SignerTrust, public ::testing::WithParamInterface<TrustRow> {};

TEST_P(SignerTrustRows, DecideTheSignatureStatusAndTheSenderShown) {
    const TrustRow& row = GetParam();
    // Signing comes first so that any store or server changes a row makes precede the
    // verification.
    const binary_data_t signature = row.sign(*this);
    // The detached check alone accepts every one of them.
    ASSERT_EQ(CryptoV2::pkcs7VerifyDetached(signature, content, nullptr), 0u);
    // The fragment is written with its signature and verified by the player; view.shown() then
    // holds the results.
    verify(writeFragment("frag.ogg", content, signature));
    const VerificationDisplay& shown = view.shown();
    if (row.trusted) {
        EXPECT_EQ(shown.signatureStatus.text, "OK");
        EXPECT_EQ(shown.signatureText, "ЭП в момент подписания видеофрагмента верна.");
        EXPECT_TRUE(shown.certificateActive);
        EXPECT_NE(view.certificate, nullptr);
        EXPECT_EQ(shown.sender, row.sender);
        // Trusted rows share these identifiers, including the row whose sender is the organisation
        // name.
        EXPECT_EQ(shown.inn, "007701234567");
        EXPECT_EQ(shown.kpp, "7701234567");
        EXPECT_FALSE(log.anyContains("Signer certificate not trusted"));
    } else {
        EXPECT_EQ(shown.signatureStatus.text, "ОШИБКА");
        EXPECT_EQ(shown.signatureText, "ЭП в момент подписания видеофрагмента не верна.");
        EXPECT_FALSE(shown.certificateActive);
        EXPECT_EQ(view.certificate, nullptr);
        EXPECT_EQ(shown.sender, "");
        EXPECT_EQ(shown.inn, "");
        EXPECT_EQ(shown.kpp, "");
        EXPECT_TRUE(log.anyContains(std::string("Signer certificate not trusted: ") + row.reason))
            << row.reason;
        // A rejected signer is reported both with its reason and as an exception.
        EXPECT_TRUE(log.anyContains("Exception: "));
    }
    // Timestamp and hash are checked as before.
    EXPECT_EQ(shown.timestampStatus.text, "OK");
    EXPECT_EQ(shown.hashStatus.text, "OK");
}

// The fixture's own signer over the content, with a timestamp.
binary_data_t genuine(SignerTrust& t) { return t.stampedSignature(t.content, t.signer); }

const TrustRow kTrustRows[] = {
    TrustRow{"GenuineWithTrustedCa",
             [](SignerTrust& t) {
                 t.trustSigningRoot();
                 // Trusted root plus the genuine chain is the only fully positive case.
                 return genuine(t);
             },
             true, "Петров Пётр", ""},
    TrustRow{"GenuineWithCaNotTrusted", genuine, false, "", "untrusted root"},
    TrustRow{"SurnameChangedInCarriedCertificate",
             [](SignerTrust& t) {
                 t.trustSigningRoot();
                 // The signed content stays intact, so the detached check passes. The altered
                 // certificate no longer matches its issuer's signature.
                 return replaceText(genuine(t), "Петров", "Ветров");
             },
             false, "", "issuer signature mismatch"},
    TrustRow{"SelfSignedWithTheSameName",
             [](SignerTrust& t) {
                 t.trustSigningRoot();
                 qvtest::CertSpec spec = t.pki->signerSpec();
                 spec.name = "selfsigned";
                 spec.noCrlUrls = true;
                 spec.subject = {{"SN", "Петров"}, {"GN", "Пётр"}};
                 // A null issuer gives a self-signed certificate with the same subject. Trusting
                 // the signing root does not help it.
                 return t.stampedSignature(t.content, t.pki->issue(spec, nullptr));
             },
             false, "", "untrusted root"},
    TrustRow{"IssuerNotCarriedAndUnknown",
             [](SignerTrust& t) {
                 qvtest::CertSpec caSpec;
                 caSpec.name = "hiddenca";
                 caSpec.commonName = "Hidden CA";
                 caSpec.ca = true;
                 caSpec.noCrlUrls = true;
                 // This CA is never added to a store, so nothing can find the signer's issuer.
                 const qvtest::PkiCertPtr hidden = t.pki->issue(caSpec, t.pki->root);
                 qvtest::CertSpec spec = t.pki->signerSpec();
                 spec.name = "hiddensigner";
                 spec.noCrlUrls = true;
                 const binary_data_t signature =
                     t.pki->signDetached(t.content, t.pki->issue(spec, hidden), false);
                 return t.pki->addTimestamp(signature, t.pki->tsa, kStampTime);
             },
             false, "", "no issuer found"},
    TrustRow{"ExpiredSignerWithTrustedCa",
             [](SignerTrust& t) {
                 t.trustSigningRoot();
                 qvtest::CertSpec spec = t.pki->signerSpec();
                 spec.name = "expired";
                 spec.noCrlUrls = true;
                 spec.subject = {{"SN", "Петров"}, {"GN", "Пётр"}};
                 // The validity ran from about three years ago (94,608,000 s) to one year ago. The
                 // row still expects trust and the sender to be shown.
                 spec.notBefore = time(nullptr) - 3 * 365 * 86400;
                 spec.notAfter = time(nullptr) - 365 * 86400;
                 return t.stampedSignature(t.content, t.pki->issue(spec, t.signingRoot));
             },
             true, "Петров Пётр", ""},
    TrustRow{"RevokedSignerWithTrustedCa",
             [](SignerTrust& t) {
                 // Issued by the intermediate, whose CRL the stand-in serves with the revocation.
                 qvtest::CertSpec spec = t.pki->signerSpec();
                 spec.name = "revoked";
                 // This signer keeps the default CRL settings and is issued by the intermediate.
                 const qvtest::PkiCertPtr revoked = t.pki->issue(spec, t.pki->intermediate);
                 // Revoked with no time or reason arguments; the row still expects trust and the
                 // default spec's organisation as sender.
                 t.pki->revoke(revoked, t.pki->intermediate);
                 t.server.setAnswer("/crl/intermediate.crl",
                                    answer(200, qvtest::toString(t.pki->crl(t.pki->intermediate))));
                 return t.stampedSignature(t.content, revoked);
             },
             true, "ООО \"Ромашка\"", ""},
    TrustRow{"RevokedBeforeTheTimestampWithTrustedCa",
             [](SignerTrust& t) {
                 qvtest::CertSpec spec = t.pki->signerSpec();
                 spec.name = "compromised";
                 const qvtest::PkiCertPtr revoked = t.pki->issue(spec, t.pki->intermediate);
                 // Reason code 1 at a fixed time. The timestamp an hour ago (3600 s) falls after
                 // it, so the row expects rejection.
                 t.pki->revoke(revoked, t.pki->intermediate, 1717200000, 1);  // 2024-06-01, keyCompromise
                 t.server.setAnswer("/crl/intermediate.crl",
                                    answer(200, qvtest::toString(t.pki->crl(t.pki->intermediate))));
                 return t.pki->addTimestamp(t.pki->signDetached(t.content, revoked), t.pki->tsa,
                                            time(nullptr) - 3600);
             },
             false, "", "revoked on 2024-06-01 00:00:00 UTC (reason: keyCompromise)"},
    TrustRow{
        "SignerUnderACaRevokedBeforeTheTimestamp",
        [](SignerTrust& t) {
            // A CA of its own under the root, whose CRL the stand-in serves with the revocation.
            qvtest::CertSpec caSpec;
            // This CA keeps CRL URLs, so its revocation can be looked up from the root's served
            // CRL.
            caSpec.name = "revokedca";
            caSpec.commonName = "Revoked CA";
            caSpec.ca = true;
            const qvtest::PkiCertPtr ca = t.pki->issue(caSpec, t.pki->root);
            HCERTSTORE store = qv::crypto::CertOpenSystemStoreByName("CA");
            const CERT_CONTEXT* ctx = qv::crypto::certContextFromX509(ca->cert);
            // Added to the CA store so the chain can be built up to the root.
            qv::crypto::CertAddCertificateContextToStore(store, ctx, qv::crypto::CERT_STORE_ADD_NEW, nullptr);
            qv::crypto::CertFreeCertificateContext(ctx);
            // Reason code 2 for the CA itself. Its signer, with no CRL URLs, is rejected through
            // the CA.
            t.pki->revoke(ca, t.pki->root, 1717200000, 2);  // 2024-06-01, cACompromise
            t.server.setAnswer("/crl/root.crl", answer(200, qvtest::toString(t.pki->crl(t.pki->root))));
            qvtest::CertSpec spec = t.pki->signerSpec();
            spec.name = "undercompromised";
            spec.noCrlUrls = true;
            return t.pki->addTimestamp(t.pki->signDetached(t.content, t.pki->issue(spec, ca)), t.pki->tsa,
                                       time(nullptr) - 3600);
        },
        false, "",
        "its CA certificate \"Revoked CA\" revoked on 2024-06-01 00:00:00 UTC (reason: cACompromise), at or "
        "before the timestamp's time"},
    TrustRow{"OrganisationWithNulWithTrustedCa",
             [](SignerTrust& t) {
                 t.trustSigningRoot();
                 qvtest::CertSpec spec = t.pki->signerSpec();
                 spec.name = "nulname";
                 spec.noCrlUrls = true;
                 // The NUL is appended as a char, so it survives inside the std::string. A single
                 // literal would end there.
                 spec.subject = {{"O", std::string("ООО Ромашка") + '\0' + " fake"}};
                 return t.stampedSignature(t.content, t.pki->issue(spec, t.signingRoot));
             },
             false, "", "ambiguous subject name"}};

// Test names come from row.name, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Rows, SignerTrustRows, ::testing::ValuesIn(kTrustRows),
                         [](const ::testing::TestParamInfo<TrustRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SignerTrust, ForgedNameIsReadBackByTheDetachedCheckButNeverShown) {
    trustSigningRoot();
    const binary_data_t forged = replaceText(genuine(*this), "Петров", "Ветров");
    // Filled by the detached check with the certificate the signature carries; freed further down.
    const CERT_CONTEXT* carried = nullptr;
    ASSERT_EQ(CryptoV2::pkcs7VerifyDetached(forged, content, &carried), 0u);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(CryptoV2::getCertificateNameString(*carried, "2.5.4.4"), convertFromUtf8("Ветров"));
    // Authentication reports the broken issuer signature, which is why the player shows no sender.
    EXPECT_EQ(CryptoV2::authenticateSignerCertificate(*carried), qv::crypto::TRUST_E_CERT_SIGNATURE);
    qv::crypto::CertFreeCertificateContext(carried);
    verify(writeFragment("frag.ogg", content, forged));
    EXPECT_EQ(view.shown().sender, "");
}

// The title's member identifier is signed by nobody: beside a verified
// signature the member shown is the signer certificate's.
class MemberShown : public FragmentFixture {};

TEST_F(MemberShown, ComesFromTheCertificateOfAVerifiedSignerAndAnotherTitleIsLogged) {
    const auto record = writeFragment("frag.ogg", content, stampedSignature(content));
    // The title's member identifier is replaced after writing and before verification.
    record->memberId = "7709999999_770901001;1027700000000";
    verify(record);
    EXPECT_EQ(view.shown().signatureStatus.text, "OK");
    EXPECT_EQ(view.shown().inn, "007701234567");
    EXPECT_EQ(view.shown().kpp, "7701234567");
    // The title's identifier is not used for the display; the mismatch is only logged.
    EXPECT_TRUE(
        log.anyContains("Member identifier of the title '7709999999_770901001;1027700000000' differs "
                        "from the signer certificate's '007701234567_7701234567;1027700132195'"));
}

TEST_F(MemberShown, StaysTheTitlesWhenTheSignatureDoesNotVerify) {
    binary_data_t changed = content;
    // Flipping one bit of byte 100 makes the fragment differ from the content that was signed.
    changed[100] ^= 1;
    const auto record = writeFragment("frag.ogg", changed, stampedSignature(content));
    record->memberId = "7709999999_770901001;1027700000000";
    verify(record);
    EXPECT_EQ(view.shown().signatureStatus.text, "ОШИБКА");
    EXPECT_EQ(view.shown().inn, "7709999999");
    // These come from the title's identifier, split at '_' and ';': "7709999999_770901001;…" gives
    // inn 7709999999 and kpp 770901001.
    EXPECT_EQ(view.shown().kpp, "770901001");
    EXPECT_FALSE(log.anyContains("differs from the signer certificate"));
}

}  // namespace
