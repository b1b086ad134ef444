/*
 * Tests which certificates CryptoV2 treats as usable for signing and how it finds, imports and
 * offers them. A parameterised suite fixes the chain clock and checks that pfnCMFilterProc and
 * iterateCertificates agree on validity and key-usage-period boundaries and on key types. Other
 * tests cover key-usage-period extraction, thumbprint lookup in MY, base64 and PEM parsing,
 * duplicate adds to a local store, and certificate selection. Selection goes through
 * CryptoPrompts: ScriptedDialog is installed to record what was offered and choose by index, and
 * is reinstalled as nullptr afterwards.
 */
#include <algorithm>
#include <cctype>

#include "StoreFixture.h"
#include "cryptov2/CryptoPrompts.h"

using namespace qvtest;

namespace {

constexpr time_t kNow = 1750000000;  // fixed chain clock of these tests
// Seconds in a day, used to place validity and key-usage bounds around kNow.
constexpr time_t kDay = 86400;

// One row of the usability table: the key type, certificate validity, optional key-usage bounds
// and the expected verdict.
struct UsableCase {
    const char* name;
    KeyKind key;
    time_t notBefore;
    time_t notAfter;
    // An empty optional means that bound is absent; when both are empty the certificate carries no
    // key-usage period.
    std::optional<time_t> usageStart;
    std::optional<time_t> usageEnd;
    bool usable;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const UsableCase& c, std::ostream* os) { *os << c.name; }

class UsableSigningCertificate : public ::testing::TestWithParam<UsableCase> {
protected:
    void SetUp() override {
        // Every chain check inside the test then sees kNow as the current time, so the boundary
        // cases are exact.
        qv::crypto::setChainClock([] { return kNow; });
    }
    // Resetting to nullptr returns later tests to the real clock.
    void TearDown() override { qv::crypto::setChainClock(nullptr); }
};

TEST_P(UsableSigningCertificate, FilterAndEnumerationAgree) {
    const UsableCase& c = GetParam();
    KeyPtr key = makeKey(c.key);
    CertSpec spec = containerSignerSpec();
    spec.notBefore = c.notBefore;
    spec.notAfter = c.notAfter;
    // The period extension is added when either bound is given; a missing bound is written as 0.
    spec.keyUsagePeriod = c.usageStart || c.usageEnd;
    spec.keyUsageNotBefore = c.usageStart.value_or(0);
    spec.keyUsageNotAfter = c.usageEnd.value_or(0);
    CertPtr cert = issue(spec, key.get(), nullptr, nullptr);
    ContextPtr ctx = context(cert.get());

    // The filter result is compared with TRUE, so only that exact value counts as usable.
    EXPECT_EQ(c.usable, CryptoV2::pfnCMFilterProc(ctx.get(), 0, 0, 0) == TRUE);

    // The count below assumes MY holds nothing but this certificate at this point.
    addToStore("MY", cert.get());
    int seen = 0;
    CryptoV2::iterateCertificates([&](const CERT_CONTEXT&) { ++seen; }, "MY");
    EXPECT_EQ(c.usable ? 1 : 0, seen);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, UsableSigningCertificate,
    ::testing::Values(
        UsableCase{"gost256_inside_validity", KeyKind::Gost256, kNow - kDay, kNow + kDay, {}, {}, true},
        UsableCase{"gost512_inside_validity", KeyKind::Gost512, kNow - kDay, kNow + kDay, {}, {}, true},
        UsableCase{"validity_ends_now", KeyKind::Gost256, kNow - kDay, kNow, {}, {}, true},
        UsableCase{"validity_starts_now", KeyKind::Gost256, kNow, kNow + kDay, {}, {}, true},
        UsableCase{"validity_ended", KeyKind::Gost256, kNow - 2 * kDay, kNow - 1, {}, {}, false},
        UsableCase{"key_usage_ended_yesterday", KeyKind::Gost256, kNow - 10 * kDay, kNow + 10 * kDay,
                   kNow - 5 * kDay, kNow - kDay, false},
        UsableCase{"key_usage_ends_now", KeyKind::Gost256, kNow - 10 * kDay, kNow + 10 * kDay,
                   kNow - 5 * kDay, kNow, true},
        UsableCase{"key_usage_starts_now", KeyKind::Gost256, kNow - 10 * kDay, kNow + 10 * kDay, kNow,
                   kNow + kDay, true},
        UsableCase{"key_usage_not_started", KeyKind::Gost256, kNow - 10 * kDay, kNow + 10 * kDay, kNow + 1,
                   kNow + kDay, false},
        UsableCase{"key_usage_beyond_validity", KeyKind::Gost256, kNow - 10 * kDay, kNow - kDay,
                   kNow - 5 * kDay, kNow + kDay, true},
        UsableCase{"key_usage_without_end",
                   KeyKind::Gost256,
                   kNow - 10 * kDay,
                   kNow + 10 * kDay,
                   kNow - kDay,
                   {},
                   true},
        UsableCase{"gost2001_signature", KeyKind::Gost2001, kNow - kDay, kNow + kDay, {}, {}, false},
        UsableCase{"rsa_signature", KeyKind::Rsa, kNow - kDay, kNow + kDay, {}, {}, false}),
    [](const ::testing::TestParamInfo<UsableCase>& info) { return std::string(info.param.name); });

// A null context is rejected rather than dereferenced.
TEST(CertificateStores, NullCertificateIsNotUsable) {
    EXPECT_EQ(FALSE, CryptoV2::pfnCMFilterProc(nullptr, 0, 0, 0));
}

TEST(CertificateStores, KeyUsagePeriodIsOneFreeableBlock) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertSpec spec = containerSignerSpec();
    spec.keyUsagePeriod = true;
    spec.keyUsageNotBefore = kNow - kDay;
    spec.keyUsageNotAfter = kNow + kDay;
    ContextPtr ctx = context(issue(spec, key.get(), nullptr, nullptr).get());
    // The period comes back as one malloc'd block whose bound pointers point into it, so a single
    // free releases everything.
    CERT_PRIVATE_KEY_USAGE_PERIOD* period = CryptoV2::GetKeyUsagePeriod(ctx.get());
    ASSERT_NE(nullptr, period);
    ASSERT_NE(nullptr, period->pNotBefore);
    ASSERT_NE(nullptr, period->pNotAfter);
    const uint64_t start = qv::systime::toU64(*period->pNotBefore);
    // Expected FILETIME value: Unix seconds times 10,000,000 for 100-nanosecond ticks, plus the
    // tick offset from 1601 to 1970.
    EXPECT_EQ(static_cast<uint64_t>(kNow - kDay) * 10000000ULL + 116444736000000000ULL, start);
    free(period);

    ContextPtr plain = context(issue(containerSignerSpec(), key.get(), nullptr, nullptr).get());
    // A certificate without the extension yields nullptr.
    EXPECT_EQ(nullptr, CryptoV2::GetKeyUsagePeriod(plain.get()));
}

// Both certificates are otherwise equal, and only the one with a non-empty inn is passed to the
// callback; names are read from the common name attribute.
TEST(CertificateStores, EnumerationSkipsCertificatesWithoutInn) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertSpec withInn = containerSignerSpec("with inn");
    CertSpec withoutInn = containerSignerSpec("without inn");
    withoutInn.inn.clear();
    CertPtr a = issue(withInn, key.get(), nullptr, nullptr);
    CertPtr b = issue(withoutInn, key.get(), nullptr, nullptr);
    addToStore("MY", a.get());
    addToStore("MY", b.get());
    std::vector<std::string> names;
    CryptoV2::iterateCertificates(
        [&](const CERT_CONTEXT& c) { names.push_back(CryptoV2::getCertificateNameString(c, "2.5.4.3")); },
        "MY");
    EXPECT_EQ(std::vector<std::string>{"with inn"}, names);
}

// The empty std::function is only invoked because MY holds a usable certificate, and that call
// throws bad_function_call.
TEST(CertificateStores, EnumerationWithEmptyCallbackThrows) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertPtr a = issue(containerSignerSpec(), key.get(), nullptr, nullptr);
    addToStore("MY", a.get());
    EXPECT_THROW(CryptoV2::iterateCertificates(std::function<void(const CERT_CONTEXT&)>(), "MY"),
                 std::bad_function_call);
}

TEST(CertificateStores, FindByThumbprintInEitherCase) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertPtr cert = issue(containerSignerSpec(), key.get(), nullptr, nullptr);
    addToStore("MY", cert.get());
    const std::string upper = sha1Hex(cert.get());
    std::string lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });

    // Lookup must match the thumbprint in both upper and lower case.
    for (const std::string& text : {upper, lower}) {
        ContextPtr found(CryptoV2::findCertByThumbprint(text));
        ASSERT_NE(nullptr, found) << text;
        EXPECT_EQ(der(cert.get()), found->encoded);
    }
    // A well-formed thumbprint that matches nothing, an empty string and non-hex text all give
    // nullptr.
    EXPECT_EQ(nullptr, CryptoV2::findCertByThumbprint(std::string(40, 'A')));
    EXPECT_EQ(nullptr, CryptoV2::findCertByThumbprint(""));
    EXPECT_EQ(nullptr, CryptoV2::findCertByThumbprint("not hex"));
}

TEST(CertificateStores, FindByThumbprintLooksOnlyInMy) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertPtr cert = issue(containerSignerSpec(), key.get(), nullptr, nullptr);
    // The certificate exists only in ROOT, so the lookup, which searches MY, finds nothing.
    addToStore("ROOT", cert.get());
    EXPECT_EQ(nullptr, CryptoV2::findCertByThumbprint(sha1Hex(cert.get())));
}

TEST(CertificateStores, Base64ToCertContext) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertPtr cert = issue(containerSignerSpec(), key.get(), nullptr, nullptr);
    ContextPtr ok(CryptoV2::base64ToCertContext(base64(cert.get())));
    ASSERT_NE(nullptr, ok);
    EXPECT_EQ(der(cert.get()), ok->encoded);
    // PEM armour around the same base64 is also accepted.
    ContextPtr armoured(CryptoV2::base64ToCertContext("-----BEGIN CERTIFICATE-----\n" + base64(cert.get()) +
                                                      "\n-----END CERTIFICATE-----\n"));
    EXPECT_NE(nullptr, armoured);
    // Valid base64 whose bytes are not a certificate gives nullptr, as does an empty string.
    EXPECT_EQ(nullptr, CryptoV2::base64ToCertContext("bm90IGEgY2VydGlmaWNhdGU="));
    EXPECT_EQ(nullptr, CryptoV2::base64ToCertContext(""));
}

TEST(CertificateStores, AddingTwiceSucceedsAndSaysItExists) {
    LogCapture log;
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertPtr cert = issue(containerSignerSpec(), key.get(), nullptr, nullptr);
    ContextPtr ctx = context(cert.get());

    EXPECT_EQ(0u, CryptoV2::addCertificateToLocalStore(*ctx, "ROOT"));
    EXPECT_FALSE(log.contains("Certificate already exists in store"));
    EXPECT_TRUE(log.contains("Adding certificate '" + base64(cert.get()) + "' to store 'ROOT'", 4));
    // A second add still returns 0 but logs that the certificate exists, and the store ends up
    // with one entry.
    EXPECT_EQ(0u, CryptoV2::addCertificateToLocalStore(*ctx, "ROOT"));
    EXPECT_TRUE(log.contains("Certificate already exists in store", 4));
    EXPECT_EQ(std::vector<std::string>{sha1Hex(cert.get())}, storeThumbprints("ROOT"));
}

TEST(CertificateStores, AddingToAnUnopenableStoreGivesItsError) {
    KeyPtr key = makeKey(KeyKind::Gost256);
    ContextPtr ctx = context(issue(containerSignerSpec(), key.get(), nullptr, nullptr).get());
    // A store name that cannot be opened returns a nonzero error code instead of throwing.
    EXPECT_NE(0u, CryptoV2::addCertificateToLocalStore(*ctx, "../escape"));
}

TEST(CertificateStores, SelectionWithoutDialogReturnsNothing) {
    LogCapture log;
    // With no prompts installed, selectCert has no dialog, returns nullptr and logs no chosen
    // certificate.
    qv::crypto::installCryptoPrompts(nullptr);
    KeyPtr key = makeKey(KeyKind::Gost256);
    CertPtr cert = issue(containerSignerSpec(), key.get(), nullptr, nullptr);
    addToStore("MY", cert.get());
    EXPECT_EQ(nullptr, CryptoV2::Instance()->selectCert(L"Выбор"));
    EXPECT_FALSE(log.anyContains("cert="));
}

// A selection that records what it was offered and picks by index.
class ScriptedDialog : public qv::crypto::CryptoPrompts {
public:
    // A pick of -1, or any other index outside the offered list, stands for a cancelled dialog.
    explicit ScriptedDialog(int pick) : pick(pick) {}
    // Every prompt except selection declines or returns empty, so the tests fail visibly if
    // another prompt is reached.
    bool confirm(const std::string&, const std::string&) override { return false; }
    std::string askPassword(const std::string&, const std::string&) override { return std::string(); }
    bool showCertificate(const CERT_CONTEXT&, HWND) override { return false; }
    const CERT_CONTEXT* selectCertificate(const std::wstring& t,
                                          const std::vector<const CERT_CONTEXT*>& offered) override {
        title = t;
        for (const CERT_CONTEXT* c : offered)
            names.push_back(CryptoV2::getCertificateNameString(*c, "2.5.4.3"));
        if (pick < 0 || pick >= static_cast<int>(offered.size())) return nullptr;
        // A duplicate is returned because the caller takes ownership of the chosen context and
        // frees it.
        return qv::crypto::CertDuplicateCertificateContext(offered[static_cast<size_t>(pick)]);
    }
    int pick;
    std::wstring title;
    std::vector<std::string> names;
};

TEST(CertificateStores, SelectionOffersOnlyUsableCertificates) {
    LogCapture log;
    KeyPtr key = makeKey(KeyKind::Gost256);
    KeyPtr rsa = makeKey(KeyKind::Rsa);
    CertSpec expired = containerSignerSpec("expired");
    // This test does not fix the chain clock, so the expiry is set relative to the real time.
    expired.notBefore = time(nullptr) - 10 * kDay;
    expired.notAfter = time(nullptr) - kDay;
    CertPtr good = issue(containerSignerSpec("good"), key.get(), nullptr, nullptr);
    CertPtr old = issue(expired, key.get(), nullptr, nullptr);
    CertPtr other = issue(containerSignerSpec("rsa"), rsa.get(), nullptr, nullptr);
    // The expired certificate and the RSA certificate are filtered out before the dialog, so only
    // "good" is offered and index 0 picks it.
    for (X509* c : {good.get(), old.get(), other.get()}) addToStore("MY", c);

    auto dialog = std::make_shared<ScriptedDialog>(0);
    qv::crypto::installCryptoPrompts(dialog);
    ContextPtr chosen(CryptoV2::Instance()->selectCert(L"Выбор сертификата"));
    // The prompts are reset before any ASSERT, so a failed assertion cannot leave the scripted
    // dialog installed for later tests.
    qv::crypto::installCryptoPrompts(nullptr);
    ASSERT_NE(nullptr, chosen);
    EXPECT_EQ(der(good.get()), chosen->encoded);
    EXPECT_EQ(std::vector<std::string>{"good"}, dialog->names);
    EXPECT_EQ(L"Выбор сертификата", dialog->title);
    EXPECT_TRUE(log.contains("cert=" + base64(good.get()), 4));
}

TEST(CertificateStores, CancelledSelectionReturnsNothingAndLogsNothing) {
    LogCapture log;
    KeyPtr key = makeKey(KeyKind::Gost256);
    addToStore("MY", issue(containerSignerSpec(), key.get(), nullptr, nullptr).get());
    qv::crypto::installCryptoPrompts(std::make_shared<ScriptedDialog>(-1));
    // A cancelled selection returns nullptr and logs no chosen certificate.
    EXPECT_EQ(nullptr, CryptoV2::Instance()->selectCert(L"Выбор"));
    qv::crypto::installCryptoPrompts(nullptr);
    EXPECT_FALSE(log.anyContains("cert="));
}

}  // namespace
