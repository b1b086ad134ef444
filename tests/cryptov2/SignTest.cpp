/*
 * Exercises CryptoV2's CMS message signing end to end. Each test gets a signer from the fixtures,
 * calls pkcs7Sign, and parses the DER result with OpenSSL. It then checks the embedded
 * certificates, the digest algorithm and the signed attributes. The signature is verified again
 * through CryptoV2's own verify calls and through the openssl command line. The failure tests
 * check which exception type comes out, its errorCode and a fragment of its message for
 * unsupported keys, an untrusted root, unreachable CRLs and a certificate with no usable private
 * key.
 */
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "StoreFixture.h"
#include "SignerFixture.h"
#include "cryptov2/CryptoException.h"
#include "platform/crypto/LastError.h"
#include "platform/crypto/keys/CertKey.h"
#include "support/TestEnv.h"

using namespace qvtest;

namespace {

// Deleter that lets a unique_ptr own a parsed CMS structure and release it with
// CMS_ContentInfo_free.
struct CmsFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};

// Returns a null pointer when the bytes are not a DER ContentInfo, which is why callers assert on
// the result before using it.
std::unique_ptr<CMS_ContentInfo, CmsFree> parse(const std::vector<unsigned char>& der) {
    // d2i_CMS_ContentInfo advances the pointer it is given, so a local copy is passed instead of
    // the vector's own data pointer.
    const unsigned char* p = der.data();
    return std::unique_ptr<CMS_ContentInfo, CmsFree>(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

// The dotted identifier of the signer's digest algorithm.
std::string digestOid(CMS_SignerInfo* si) {
    X509_ALGOR* digest = nullptr;
    // Only the digest algorithm output is requested; the public key and signature algorithm slots
    // are passed as nullptr.
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    char oid[64];
    // The final argument 1 forces the numeric dotted form, so the result can be compared with
    // literal OID strings.
    OBJ_obj2txt(oid, sizeof oid, digest->algorithm, 1);
    return oid;
}

std::vector<unsigned char> signedAttr(CMS_SignerInfo* si, const char* oid) {
    // The flag 1 makes OBJ_txt2obj accept only numeric OIDs, matching how every caller passes
    // them.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    // A last position of -1 starts the search from the first signed attribute and returns the
    // first match.
    const int index = CMS_signed_get_attr_by_OBJ(si, obj, -1);
    ASN1_OBJECT_free(obj);
    // A missing attribute yields an empty vector, so callers test presence with empty().
    if (index < 0) return {};
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, index);
    // Each checked attribute is expected to hold exactly one value; only value 0 is read.
    EXPECT_EQ(1, X509_ATTRIBUTE_count(attr));
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    unsigned char* der = nullptr;
    // i2d_ASN1_TYPE allocates the buffer and writes the full DER of the value, tag and length
    // included, which is why the expected byte vectors start with the tag.
    const int len = i2d_ASN1_TYPE(value, &der);
    std::vector<unsigned char> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

// Shared six-byte content signed by most tests below.
const std::vector<unsigned char> kAbcdef = {'a', 'b', 'c', 'd', 'e', 'f'};

// Only the two key OIDs below map to a digest OID; any other key OID, and an empty string, give an
// empty result.
TEST(MessageSigning, HashOidByKeyOid) {
    EXPECT_EQ("1.2.643.7.1.1.2.2", CryptoV2::GetHashOidByKeyOid("1.2.643.7.1.1.1.1"));
    EXPECT_EQ("1.2.643.7.1.1.2.3", CryptoV2::GetHashOidByKeyOid("1.2.643.7.1.1.1.2"));
    EXPECT_EQ("", CryptoV2::GetHashOidByKeyOid("1.2.643.2.2.19"));
    EXPECT_EQ("", CryptoV2::GetHashOidByKeyOid(""));
}

// Passing 1 as the third argument of pkcs7Sign produces a detached signature, which
// CMS_is_detached confirms below.
TEST(MessageSigning, DetachedSignatureCarriesChainAndAttributes) {
    TestPki pki = TestPki::trustedRoot();
    Signer s = makeSigner(pki, KeyKind::Gost256, "signer256");
    std::vector<unsigned char> signature;
    CryptoV2::pkcs7Sign(*s.context, kAbcdef, 1, L"", L"", signature);
    ASSERT_FALSE(signature.empty());

    auto cms = parse(signature);
    ASSERT_TRUE(cms);
    EXPECT_TRUE(CMS_is_detached(cms.get()));
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    // Exactly two certificates are carried: the signer's own and the test root, so the chain is
    // embedded up to the root.
    ASSERT_EQ(2, sk_X509_num(certs));
    // The certificates are a DER SET: their order is the encoding's.
    const bool signerFirst = X509_cmp(sk_X509_value(certs, 0), s.cert.get()) == 0;
    EXPECT_EQ(0, X509_cmp(sk_X509_value(certs, signerFirst ? 0 : 1), s.cert.get()));
    EXPECT_EQ(0, X509_cmp(sk_X509_value(certs, signerFirst ? 1 : 0), pki.root->cert));
    sk_X509_pop_free(certs, X509_free);

    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    // A Gost256 signer gets the same digest OID that GetHashOidByKeyOid maps its key OID to.
    EXPECT_EQ("1.2.643.7.1.1.2.2", digestOid(si));
    // Only the presence of this attribute is checked, not its value.
    EXPECT_FALSE(signedAttr(si, "1.2.840.113549.1.9.5").empty());
    // Empty document name and description still produce attributes: an OCTET STRING (tag 0x04,
    // length 2) holding just a two-byte zero terminator.
    const std::vector<unsigned char> emptyOctets = {0x04, 0x02, 0x00, 0x00};
    EXPECT_EQ(emptyOctets, signedAttr(si, "1.3.6.1.4.1.311.88.2.1"));
    EXPECT_EQ(emptyOctets, signedAttr(si, "1.3.6.1.4.1.311.88.2.2"));

    const CERT_CONTEXT* signerCert = nullptr;
    // pkcs7VerifyDetached returns 0 on success and hands back the signer's certificate context,
    // which the caller then owns and frees through ContextPtr.
    EXPECT_EQ(0u, CryptoV2::pkcs7VerifyDetached(signature, kAbcdef, &signerCert));
    ContextPtr owned(signerCert);
    ASSERT_NE(nullptr, signerCert);
    EXPECT_EQ(der(s.cert.get()), signerCert->encoded);
    const std::vector<unsigned char> other = {'a', 'b', 'c'};
    // The same signature checked against different content must fail with a nonzero code; passing
    // nullptr skips the certificate output.
    EXPECT_NE(0u, CryptoV2::pkcs7VerifyDetached(signature, other, nullptr));
}

// The document name is encoded as UTF-16 followed by a two-byte terminator. For a two-character
// name that is 4 + 2 = 6 bytes, and a one-character description gives 2 + 2 = 4.
TEST(MessageSigning, DocumentNameIsUtf16WithTerminator) {
    TestPki pki = TestPki::trustedRoot();
    Signer s = makeSigner(pki, KeyKind::Gost256, "docname");
    std::vector<unsigned char> signature;
    CryptoV2::pkcs7Sign(*s.context, kAbcdef, 1, L"Да", L"x", signature);
    auto cms = parse(signature);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    EXPECT_EQ((std::vector<unsigned char>{0x04, 0x06, 0x14, 0x04, 0x30, 0x04, 0x00, 0x00}),
              signedAttr(si, "1.3.6.1.4.1.311.88.2.1"));
    EXPECT_EQ((std::vector<unsigned char>{0x04, 0x04, 'x', 0x00, 0x00, 0x00}),
              signedAttr(si, "1.3.6.1.4.1.311.88.2.2"));
}

TEST(MessageSigning, AttachedSignatureHoldsTheContent) {
    TestPki pki = TestPki::trustedRoot();
    Signer s = makeSigner(pki, KeyKind::Gost256, "attached");
    std::vector<unsigned char> signature;
    // Passing 0 as the third argument embeds the content, and pkcs7VerifyAttached returns it in
    // `content` along with the signer certificate.
    CryptoV2::pkcs7Sign(*s.context, kAbcdef, 0, L"doc", L"desc", signature);
    const CERT_CONTEXT* signerCert = nullptr;
    binary_data_t content;
    EXPECT_EQ(0u, CryptoV2::pkcs7VerifyAttached(signature, signerCert, content));
    ContextPtr owned(signerCert);
    EXPECT_EQ(kAbcdef, content);
}

// A Gost512 key selects the other digest OID, and signing and verifying an empty message both
// succeed.
TEST(MessageSigning, Gost512UsesStreebog512AndEmptyDataSigns) {
    TestPki pki = TestPki::trustedRoot();
    Signer s = makeSigner(pki, KeyKind::Gost512, "signer512");
    std::vector<unsigned char> signature;
    CryptoV2::pkcs7Sign(*s.context, {}, 1, L"", L"", signature);
    auto cms = parse(signature);
    ASSERT_TRUE(cms);
    EXPECT_EQ("1.2.643.7.1.1.2.3", digestOid(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0)));
    EXPECT_EQ(0u, CryptoV2::pkcs7VerifyDetached(signature, {}, nullptr));
}

TEST(MessageSigning, OpensslCommandLineVerifiesTheSignature) {
    TestPki pki = TestPki::trustedRoot();
    Signer s = makeSigner(pki, KeyKind::Gost256, "cli");
    // The payload ends with a newline; -binary below keeps openssl cms from translating line
    // endings, so the bytes verified are the bytes signed.
    const std::vector<unsigned char> data = {'p', 'a', 'y', 'l', 'o', 'a', 'd', '\n'};
    std::vector<unsigned char> signature;
    CryptoV2::pkcs7Sign(*s.context, data, 1, L"name", L"description", signature);

    const auto dir = qvtest::freshDir("cli");
    auto write = [](const std::filesystem::path& p, const std::vector<unsigned char>& bytes) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(dir / "sig.der", signature);
    write(dir / "data.bin", data);
    FILE* f = fopen((dir / "root.pem").c_str(), "w");
    PEM_write_X509(f, pki.root->cert);
    fclose(f);
    // OPENSSL_CONF=/dev/null ignores any local configuration, -engine gost provides the GOST
    // algorithms, and -purpose any skips certificate purpose checks. Output goes to a file so a
    // failure shows it.
    const std::string cmd =
        "OPENSSL_CONF=/dev/null openssl cms -verify -engine gost -binary -inform DER -in " +
        (dir / "sig.der").string() + " -content " + (dir / "data.bin").string() + " -CAfile " +
        (dir / "root.pem").string() + " -purpose any -out /dev/null > " + (dir / "out.txt").string() +
        " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream out(dir / "out.txt");
    const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    // Both the exit status and the success text are required; the captured output is printed with
    // either failure.
    EXPECT_EQ(0, rc) << text;
    EXPECT_NE(std::string::npos, text.find("Verification successful")) << text;
}

// An RSA key is rejected with NTE_BAD_ALGID, while a Gost2001 key only has to throw some
// CryptoException.
TEST(MessageSigning, UnsupportedKeyFailsWithItsOwnCode) {
    KeyPtr rsa = makeKey(KeyKind::Rsa);
    ContextPtr ctx = context(issue(containerSignerSpec(), rsa.get(), nullptr, nullptr).get());
    qv::crypto::SetLastError(qv::crypto::CRYPT_E_EXISTS);  // a stale error must not leak into the report
    try {
        std::vector<unsigned char> signature;
        CryptoV2::pkcs7Sign(*ctx, kAbcdef, 1, L"", L"", signature);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(qv::crypto::NTE_BAD_ALGID, e.errorCode);
        EXPECT_NE(std::string::npos, std::string(e.what()).find("pkcs7Sign not supported algorithm"));
    }
    KeyPtr old = makeKey(KeyKind::Gost2001);
    ContextPtr ctx2001 = context(issue(containerSignerSpec(), old.get(), nullptr, nullptr).get());
    std::vector<unsigned char> signature;
    EXPECT_THROW(CryptoV2::pkcs7Sign(*ctx2001, kAbcdef, 1, L"", L"", signature), CryptoException);
}

// A self-issued certificate with no CRL URLs and no key-provider property fails during chain
// building with errorCode 0. The trust status name appears in the message and no signature bytes
// are written.
TEST(MessageSigning, UntrustedRootNeverReachesTheKey) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertSpec spec = containerSignerSpec();
    spec.crlUrls.clear();
    CertPtr self = issue(spec, key.get(), nullptr, nullptr);
    ContextPtr ctx = context(self.get());  // no key provider property at all
    std::vector<unsigned char> signature;
    try {
        CryptoV2::pkcs7Sign(*ctx, kAbcdef, 1, L"", L"", signature);
        FAIL() << "no exception";
    } catch (const CryptoGetChainException& e) {
        EXPECT_EQ(0u, e.errorCode);
        EXPECT_NE(std::string::npos, std::string(e.what()).find("CERT_TRUST_IS_UNTRUSTED_ROOT"));
    }
    EXPECT_TRUE(signature.empty());
}

// Both unreachable CRL URLs from the certificate must appear in the message in order, separated by
// a newline, with errorCode 0.
TEST(MessageSigning, UnreachableCrlIsListed) {
    TestPki pki = TestPki::trustedRoot();
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertSpec spec = containerSignerSpec();
    spec.crlUrls = {"http://127.0.0.1:9/a.crl", "http://127.0.0.1:9/b.crl"};
    CertPtr cert = pki.issueFor(key.get(), spec, pki.root);
    ContextPtr ctx = context(cert.get());
    std::vector<unsigned char> signature;
    try {
        CryptoV2::pkcs7Sign(*ctx, kAbcdef, 1, L"", L"", signature);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(0u, e.errorCode);
        EXPECT_NE(std::string::npos,
                  std::string(e.what()).find("http://127.0.0.1:9/a.crl\nhttp://127.0.0.1:9/b.crl"));
    }
}

// The chain is valid, but no container was written and no key-provider property was set, so the
// failure comes from the signing call with CRYPT_E_NOT_FOUND.
TEST(MessageSigning, CertificateWithoutKeyFailsAtTheSignature) {
    TestPki pki = TestPki::trustedRoot();
    KeyPtr key = makeKey(KeyKind::Gost256);
    ContextPtr ctx = context(pki.issueFor(key.get(), containerSignerSpec(), pki.root).get());
    std::vector<unsigned char> signature;
    try {
        CryptoV2::pkcs7Sign(*ctx, kAbcdef, 1, L"", L"", signature);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("pkcs7Sign CryptSignMessage 1"));
        EXPECT_EQ(qv::crypto::CRYPT_E_NOT_FOUND, e.errorCode);
    }
}

}  // namespace
