#include <thread>

#include "StoreFixture.h"
#include "SignerFixture.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "cryptov2/CryptoException.h"
#include "cryptov2/CryptoProfile.h"
#include "cryptov2/CryptoPrompts.h"

using namespace qvtest;

namespace {

struct MemberCase {
    const char* name;
    const char* inn;
    const char* innLe;
    const char* ogrn;
    bool numeric;
    const char* expected;
};

void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.name; }

class MemberIdOfCertificate : public ::testing::TestWithParam<MemberCase> {};

TEST_P(MemberIdOfCertificate, IsInnLegalEntityInnAndOgrn) {
    const MemberCase& c = GetParam();
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertSpec spec;
    spec.inn = c.inn;
    spec.innLe = c.innLe;
    spec.ogrn = c.ogrn;
    spec.numericStrings = c.numeric;
    CryptoProfile profile(qv::crypto::certContextFromX509(issue(spec, key.get(), nullptr, nullptr).get()));
    EXPECT_EQ(c.expected, profile.memberId());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, MemberIdOfCertificate,
    ::testing::Values(MemberCase{"all_three", "007701234567", "7701234567", "1027700132195", true,
                                 "007701234567_7701234567;1027700132195"},
                      MemberCase{"utf8_strings", "007701234567", "7701234567", "1027700132195", false,
                                 "007701234567_7701234567;1027700132195"},
                      MemberCase{"no_legal_entity_inn", "007701234567", "", "1027700132195", true,
                                 "007701234567_na;1027700132195"},
                      MemberCase{"none", "", "", "", true, "_na;"}),
    [](const ::testing::TestParamInfo<MemberCase>& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    const char* text;
    bool ok;
    const char* inn;
    const char* innLe;
    const char* ogrn;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseMemberId : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseMemberId, SplitsGreedily) {
    const ParseCase& c = GetParam();
    std::string inn = "x", innLe = "x", ogrn = "x";
    EXPECT_EQ(c.ok, CryptoProfile::parseMemberId(c.text, inn, innLe, ogrn));
    EXPECT_EQ(c.inn, inn);
    EXPECT_EQ(c.innLe, innLe);
    EXPECT_EQ(c.ogrn, ogrn);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, ParseMemberId,
    ::testing::Values(ParseCase{"full", "007701234567_7701234567;1027700132195", true, "007701234567",
                                "7701234567", "1027700132195"},
                      ParseCase{"na_becomes_n_a", "1_na;2", true, "1", "n/a", "2"},
                      ParseCase{"only_separators", "_na;", true, "", "n/a", ""},
                      ParseCase{"n_a_stays", "1_n/a;2", true, "1", "n/a", "2"},
                      ParseCase{"upper_NA_stays", "1_NA;2", true, "1", "NA", "2"},
                      ParseCase{"greedy_groups", "a_b_c;d;e", true, "a_b", "c;d", "e"},
                      ParseCase{"no_underscore", "abc;def", false, "n/a", "n/a", "n/a"},
                      ParseCase{"no_semicolon_after", "a;b_c", false, "n/a", "n/a", "n/a"},
                      ParseCase{"empty", "", false, "n/a", "n/a", "n/a"},
                      ParseCase{"line_break", "1_2\n;3", false, "n/a", "n/a", "n/a"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(CryptoProfile, EmptyProfileThrowsLogicError) {
    CryptoProfile profile;
    EXPECT_THROW(profile.cert(), std::logic_error);
    EXPECT_THROW(profile.memberId(), std::logic_error);
    EXPECT_THROW(profile.thumbprint(), std::logic_error);
    EXPECT_THROW(profile.thumbprintHash(), std::logic_error);
    try {
        profile.memberId();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ("Certificate not selected", e.what());
    }
    EXPECT_THROW(profile.execCertificateLocked(std::function<void()>()), std::bad_function_call);
}

TEST(CryptoProfile, ThumbprintAndItsHash) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertPtr cert = issue(containerSignerSpec(), key.get(), nullptr, nullptr);
    CryptoProfile profile(qv::crypto::certContextFromX509(cert.get()));
    EXPECT_EQ(sha1Hex(cert.get()), profile.thumbprint());
    EXPECT_EQ(32u, profile.thumbprintHash().size());
    binary_data_t expected;
    CryptoV2::hashData(HexToBuffer(sha1Hex(cert.get())), expected, qv::crypto::CALG_GR3411_2012_256);
    EXPECT_EQ(expected, profile.thumbprintHash());
    // The lock is recursive: the profile's own readers work inside it.
    std::string inside;
    profile.execCertificateLocked([&] { inside = profile.memberId() + profile.thumbprint(); });
    EXPECT_FALSE(inside.empty());
}

TEST(CryptoProfile, ThumbprintWithoutHashPropertyIsEmptyAndLogged) {
    LogCapture log;
    KeyPtr key = makeKey(KeyKind::Gost256);
    const CERT_CONTEXT* ctx =
        qv::crypto::certContextFromX509(issue(containerSignerSpec(), key.get(), nullptr, nullptr).get());
    qv::crypto::CertSetCertificateContextProperty(*ctx, qv::crypto::CERT_HASH_PROP_ID, nullptr);
    CryptoProfile profile(ctx);
    EXPECT_EQ("", profile.thumbprint());
    EXPECT_TRUE(profile.thumbprintHash().empty());
    int errors = 0;
    for (const LoggedMessage& m : log.messages()) errors += m.level == 2;
    EXPECT_EQ(2, errors);
}

class VerifiedProfile : public ::testing::Test {
protected:
    TestPki pki = TestPki::trustedRoot();
    LogCapture log;
};

TEST_F(VerifiedProfile, SetCertByThumbprintVerifiesAndCachesThePin) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "prof", "7777");
    // The store's copy keeps the key-provider property, as the import writes it.
    HCERTSTORE my = qv::crypto::CertOpenSystemStoreByName("MY");
    ASSERT_TRUE(qv::crypto::CertAddCertificateContextToStore(my, s.context.get(), qv::crypto::CERT_STORE_ADD_NEW,
                                                           nullptr));

    CryptoProfile profile;
    profile.setCert(sha1Hex(s.cert.get()), "7777");
    EXPECT_TRUE(profile.isVerified());
    EXPECT_EQ("7777", profile.pin());
    EXPECT_EQ("prof", profile.getContainerName());
    EXPECT_NE(0u, profile.getProvider());
    EXPECT_EQ("007701234567_7701234567;1027700132195", profile.memberId());

    // A copy shares the certificate and the verification, not the key or the PIN.
    CryptoProfile copy(profile);
    EXPECT_TRUE(copy.isVerified());
    EXPECT_EQ(profile.cert(), copy.cert());
    EXPECT_EQ(0u, copy.getProvider());
    EXPECT_EQ("", copy.getContainerName());
    EXPECT_NE(nullptr, copy.getChain());

    // A moved-from profile is empty but keeps its PIN and container name.
    CryptoProfile moved(std::move(profile));
    EXPECT_TRUE(moved.isVerified());
    EXPECT_EQ("", moved.getContainerName());
    EXPECT_THROW(profile.cert(), std::logic_error);
    EXPECT_FALSE(profile.isVerified());
    EXPECT_EQ("prof", profile.getContainerName());
    EXPECT_EQ("7777", profile.pin());

    CryptoProfile assigned;
    assigned = moved;
    EXPECT_TRUE(assigned.isVerified());
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.isVerified());
    EXPECT_THROW(moved.cert(), std::logic_error);

    for (const LoggedMessage& m : log.messages()) EXPECT_EQ(std::string::npos, m.message.find("7777")) << m.message;
}

TEST_F(VerifiedProfile, PinCacheServesOtherProfilesOfTheContainer) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "shared-box", "1357");
    CryptoProfile first(qv::crypto::CertDuplicateCertificateContext(s.context.get()));
    const std::string pin = "1357";
    first.acquireAndVerifyCert(&pin, true);

    // A second profile over a certificate of the same container, without a PIN of its own.
    const CERT_CONTEXT* again = qv::crypto::certContextFromX509(s.cert.get());
    qv::crypto::keys::KeyProvInfo info;
    info.containerName = L"shared-box";
    ASSERT_TRUE(qv::crypto::keys::setKeyProvInfo(*again, info));
    CryptoProfile second(again);
    EXPECT_EQ("", second.pin());
    // Without a display the prompt is cancelled: the acquisition fails, but it
    // has learnt the container's name, and the cache answers for it.
    unsetenv("DISPLAY");
    EXPECT_THROW(second.acquireAndVerifyCert(nullptr, true), CryptoException);
    EXPECT_EQ("shared-box", second.getContainerName());
    EXPECT_EQ("1357", second.pin());
}

TEST_F(VerifiedProfile, PinCacheIsSafeUnderConcurrentProfiles) {
    Signer s = makeSigner(pki, KeyKind::Gost256, "busy", "2020");
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            const CERT_CONTEXT* ctx = qv::crypto::certContextFromX509(s.cert.get());
            qv::crypto::keys::KeyProvInfo info;
            info.containerName = L"busy";
            qv::crypto::keys::setKeyProvInfo(*ctx, info);
            CryptoProfile p(ctx);
            const std::string pin = "2020";
            p.acquireAndVerifyCert(&pin, false);
            EXPECT_EQ("2020", p.pin());
        });
    for (auto& t : threads) t.join();
}

TEST_F(VerifiedProfile, MissingInnIsRefusedWhenRequired) {
    CertSpec spec = containerSignerSpec();
    spec.inn.clear();
    Signer s = makeSigner(pki, KeyKind::Gost256, "noinn", "", spec);
    CryptoProfile profile(qv::crypto::CertDuplicateCertificateContext(s.context.get()));
    try {
        profile.acquireAndVerifyCert(nullptr, true);
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(convertFromUtf8("Крипто: Отсутствует поле ИНН в сертификате"), e.what());
        EXPECT_EQ(0u, e.errorCode);
    }
    EXPECT_FALSE(profile.isVerified());
    EXPECT_NE(nullptr, profile.getChain());
    profile.acquireAndVerifyCert(nullptr, false);
    EXPECT_TRUE(profile.isVerified());
}

TEST_F(VerifiedProfile, UnknownThumbprintLeavesTheProfileEmpty) {
    CryptoProfile profile;
    try {
        profile.setCert(std::string(40, '0'), "1");
        FAIL() << "no exception";
    } catch (const CryptoException& e) {
        EXPECT_EQ(convertFromUtf8("Крипто: Сертификат не найден"), e.what());
    }
    EXPECT_THROW(profile.cert(), std::logic_error);
    EXPECT_EQ("", profile.pin());
}

TEST_F(VerifiedProfile, UnverifiedProfileDoesNotAuthenticateRequests) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CryptoProfile profile(
        qv::crypto::certContextFromX509(pki.issueFor(key.get(), containerSignerSpec(), pki.root).get()));
    CurlHttpGetRequest request("http://127.0.0.1:9/", 1, false, false, true);
    profile.useForSslAuth(request);  // nothing happens: not verified
    EXPECT_FALSE(profile.isVerified());
}

TEST_F(VerifiedProfile, CancelledSelectionLeavesTheProfileEmpty) {
    qv::crypto::installCryptoPrompts(nullptr);
    CryptoProfile profile;
    profile.selectCert(L"Выбор", true, true);
    EXPECT_THROW(profile.cert(), std::logic_error);
}

}  // namespace
