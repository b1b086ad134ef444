/*
 * Runs FragmentVerification through the fixture and checks what RecordingView was shown, what the
 * server received and what was logged. One test covers a fully good fragment, and a parameterised
 * table maps each prepared situation to the three status boxes and a log text. The other tests
 * cover a missing record, a deleted file, a throwing accessor, a hash check cancelled while the
 * server holds its answer, failed telemetry, the platform code that hides indicators, and how the
 * sender is built. Each test prepares files and server answers before verify, since the
 * verification reads them during the run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Utils/StringUtils.h"
#include "VerifyFragmentFixture.h"
#include "cryptov2/CryptoV2.h"
#include "qv_player/logic/PlayerStatuses.h"

using namespace verifytest;

namespace {

// The texts a status box can show in these tests, apart from the empty text left by a cancelled
// hash check.
const std::string kOk = "OK";
const std::string kError = "ОШИБКА";
const std::string kNoData = "НЕТ ДАННЫХ";

class Verification : public FragmentFixture {};

TEST_F(Verification, GoodFragmentShowsEveryCheckPassedAndSendsItsDigest) {
    const auto record = writeFragment("good.ogg", content, stampedSignature(content));
    verify(record);
    const VerificationDisplay& shown = view.shown();
    EXPECT_EQ(shown.signatureStatus.text, kOk);
    // The colour is compared as a raw value; Statuses below expects this value only for an OK box.
    EXPECT_EQ(shown.signatureStatus.color, 0x0061D900u);
    EXPECT_EQ(shown.signatureText, "ЭП в момент подписания видеофрагмента верна.");
    EXPECT_EQ(shown.timestampStatus.text, kOk);
    EXPECT_EQ(shown.timestampText, "Проверка успешна, 2023-08-21 14:05:09");
    EXPECT_EQ(view.timestampTime, kStampTime);
    EXPECT_EQ(shown.hashStatus.text, kOk);
    EXPECT_EQ(shown.hashStatus.color, 0x0061D900u);
    EXPECT_EQ(shown.authenticityText, PlayerStatus::kHashMatches);
    EXPECT_EQ(shown.sender, "ООО \"Ромашка\"");
    // Both come from the record's field "007701234567_7701234567;1027700132195": the part before
    // "_" is the INN, and the part from there up to ";" is the KPP.
    EXPECT_EQ(shown.inn, "007701234567");
    EXPECT_EQ(shown.kpp, "7701234567");
    EXPECT_TRUE(shown.certificateActive);
    EXPECT_TRUE(shown.detailMenusActive);
    EXPECT_TRUE(shown.indicatorsShown);
    ASSERT_NE(view.certificate, nullptr);
    EXPECT_EQ(CryptoV2::getCertificateNameString(*view.certificate, "2.5.4.4"), convertFromUtf8("Иванов"));
    EXPECT_EQ(view.bookmarkLoads, 1);
    // The loading flag must be switched on once and then off once, in that order.
    EXPECT_EQ((std::vector<std::string>{"on", "off"}), view.loadingStates);

    // The body carries the fragment's Streebog-256 as the openssl command prints it.
    const auto posted = server.requestsTo(kHashPath);
    ASSERT_EQ(posted.size(), 1u);
    const std::string digest = opensslDigest(dir / "good.ogg");
    // 64 hex characters are the 32 bytes of a 256-bit digest; an empty result means openssl could
    // not compute it.
    ASSERT_EQ(digest.size(), 64u);
    // The posted digest must equal openssl's upper-case output exactly, so a lower-case or
    // differently computed hash fails here.
    EXPECT_NE(posted[0].body.find("\"hashValue\":\"" + digest + "\""), std::string::npos) << posted[0].body;
    EXPECT_NE(posted[0].body.find("\"pluginGuid\":\"" + guid + "\""), std::string::npos);
    EXPECT_NE(posted[0].body.find("\"startTime\":1692600000"), std::string::npos);

    // The telemetry of the period reached the view.
    const auto asked = server.requestsTo(kTelemetryPath);
    ASSERT_EQ(asked.size(), 1u);
    // endTime is the record's end, 1692600000 + 60.
    EXPECT_EQ(asked[0].queryParam("endTime"), "1692600060");
    EXPECT_EQ(view.telemetryShown, 1);
    EXPECT_FALSE(view.telemetry.empty());
    EXPECT_TRUE(view.telemetryInternetOk);
    // The fragment is read once, for both the signature and the hash.
    EXPECT_EQ(accessor.dataReads, 1);
}

// One row per situation of the status table: what is prepared, what the
// three status boxes show and what the log says.
struct StatusRow {
    const char* name;
    // Writes the files and sets any server answers for the row, then returns the record to verify.
    std::function<std::shared_ptr<DbVideoMetaData>(Verification&)> prepare;
    std::string signature, timestamp, hash;
    const char* logged;  // a logged text; empty: none required
    // Lets gtest print the row's name instead of its bytes.
    friend void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }
};

class Statuses : public Verification, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(Statuses, FollowTheChecksOfTheFragment) {
    const StatusRow& row = GetParam();
    verify(row.prepare(*this));
    const VerificationDisplay& shown = view.shown();
    EXPECT_EQ(shown.signatureStatus.text, row.signature);
    EXPECT_EQ(shown.timestampStatus.text, row.timestamp);
    EXPECT_EQ(shown.hashStatus.text, row.hash);
    // Only an OK hash gets the OK colour; both the error and the no-data texts get the other one.
    EXPECT_EQ(shown.hashStatus.color, row.hash == kOk ? 0x0061D900u : 0xE52E2E00u);
    EXPECT_EQ(shown.certificateActive, row.signature == kOk);
    // The view receives a certificate only when the signature is OK.
    EXPECT_EQ(view.certificate != nullptr, row.signature == kOk);
    if (row.signature != kOk) {
        EXPECT_EQ(shown.signatureText, PlayerStatus::kSignatureInvalid);
    }
    if (row.timestamp != kOk) {
        EXPECT_EQ(shown.timestampText, PlayerStatus::kTimestampInvalid);
    }
    // An empty logged text means the row requires no log line.
    if (*row.logged) {
        EXPECT_TRUE(log.anyContains(row.logged)) << row.logged;
    }
    // The hash is always sent and the telemetry always loaded.
    EXPECT_EQ(server.requestsTo(kHashPath).size(), row.name == std::string("NoAnswer") ? 0u : 1u);
    EXPECT_EQ(view.telemetryShown, 1);
    EXPECT_EQ((std::vector<std::string>{"on", "off"}), view.loadingStates);
}

std::shared_ptr<DbVideoMetaData> good(Verification& t) {
    return t.writeFragment("frag.ogg", t.content, t.stampedSignature(t.content));
}

// A good fragment whose hash check the server answers so.
std::function<std::shared_ptr<DbVideoMetaData>(Verification&)> goodWithHashAnswer(
    qvtest::HttpAnswer hashAnswer) {
    // The answer is captured by value and set before the files are written, so it is in place when
    // the verification posts the hash.
    return [hashAnswer](Verification& t) {
        t.server.setAnswer(kHashPath, hashAnswer);
        return good(t);
    };
}

// Besides the rows with prepared files, a FAIL status gives an error, while a lower-case "ok", a
// 500 answer and no answer all give no data.
INSTANTIATE_TEST_SUITE_P(
    Rows, Statuses,
    ::testing::Values(StatusRow{"TamperedFragment",
                                [](Verification& t) {
                                    const binary_data_t signature = t.stampedSignature(t.content);
                                    binary_data_t changed = t.content;
                                    // The lowest bit of byte 1000 is flipped after signing, so the
                                    // signature covers the unchanged content.
                                    changed[1000] ^= 0x01;
                                    // The server knows the original's hash only.
                                    binary_data_t original;
                                    CryptoV2::hashData(t.content, original, 0x8021);
                                    // The server marks only the unchanged content's hash as OK, so
                                    // the changed file's hash gets an error.
                                    t.server.setHashStatus(BufferToHex(original), "OK");
                                    return t.writeFragment("frag.ogg", changed, signature);
                                },
                                kError, kOk, kError, "Exception: "},
                      StatusRow{"MissingSignature",
                                [](Verification& t) { return t.writeFragment("frag.ogg", t.content, {}); },
                                kError, kError, kOk, "SignError: Подпись отсутствует"},
                      StatusRow{"SigningErrorInTitle",
                                [](Verification& t) {
                                    auto record = good(t);
                                    // A sign error on the record gives error in both signature and
                                    // timestamp, even though the files themselves are valid.
                                    record->signError = "Ошибка подписи, сертификат недоступен";
                                    return record;
                                },
                                kError, kError, kOk, "SignError: Ошибка подписи, сертификат недоступен"},
                      StatusRow{"NoTimestamp",
                                [](Verification& t) {
                                    // A detached signature without a timestamp keeps the signature
                                    // OK but fails the timestamp.
                                    return t.writeFragment("frag.ogg", t.content,
                                                           t.pki->signDetached(t.content, t.pki->signer));
                                },
                                kOk, kError, kOk, "Ошибка проверки штампа времени: '"},
                      StatusRow{"TimestampOfAnotherSignature",
                                [](Verification& t) {
                                    const binary_data_t other =
                                        t.pki->signDetached(qvtest::toBinary("other"), t.pki->signer);
                                    // The token is valid but covers the other signature's value,
                                    // so it does not match the signature it is attached to.
                                    const binary_data_t token = t.pki->timestampToken(
                                        qvtest::TestPki::signatureValue(other), t.pki->tsa, kStampTime);
                                    const binary_data_t own = t.pki->signDetached(t.content, t.pki->signer);
                                    return t.writeFragment(
                                        "frag.ogg", t.content,
                                        qvtest::TestPki::addTimestampAttribute(own, token));
                                },
                                kOk, kError, kOk, "Ошибка проверки штампа времени: '"},
                      StatusRow{"ServerFail", goodWithHashAnswer(answer(200, "{\"status\":\"FAIL\"}")), kOk,
                                kOk, kError, ""},
                      StatusRow{"ServerLowerCaseOk", goodWithHashAnswer(answer(200, "{\"status\":\"ok\"}")),
                                kOk, kOk, kNoData, ""},
                      StatusRow{"Server500", goodWithHashAnswer(answer(500, "boom")), kOk, kOk, kNoData,
                                "Отправили на проверку хеш с ошибкой. ответ (500) boom"},
                      StatusRow{"NoAnswer",
                                [](Verification& t) {
                                    // The hash request fails before reaching the server, which the
                                    // log reports as answer code -1.
                                    ServerFixture::pointAtNothing("QV_HASH_VERIFY_URL");
                                    return good(t);
                                },
                                kOk, kOk, kNoData, "Отправили на проверку хеш с ошибкой. ответ (-1)"}),
    [](const ::testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

// A null record is checked without reading the fragment or contacting the server.
TEST_F(Verification, EntryWithoutMetadataIsUnverifiableWithoutReadingOrAsking) {
    verify(nullptr);
    const VerificationDisplay& shown = view.shown();
    EXPECT_EQ(shown.signatureStatus.text, kError);
    EXPECT_EQ(shown.timestampStatus.text, kError);
    EXPECT_EQ(shown.hashStatus.text, kNoData);
    EXPECT_EQ(shown.authenticityText, PlayerStatus::kHashNotConfirmed);
    EXPECT_FALSE(shown.detailMenusActive);
    EXPECT_FALSE(shown.certificateActive);
    EXPECT_EQ(accessor.dataReads, 0);
    EXPECT_EQ(view.telemetryShown, 0);
    // No request at all is made: no hash, no telemetry and no CRL.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ((std::vector<std::string>{"on", "off"}), view.loadingStates);
}

TEST_F(Verification, UnreadableFragmentLoadsTelemetryButSendsNoHash) {
    auto record = writeFragment("gone.ogg", content, stampedSignature(content));
    // The .sig file is left in place; only the fragment is removed.
    std::filesystem::remove(dir / "gone.ogg");
    verify(record);
    EXPECT_EQ(view.shown().signatureStatus.text, kError);
    EXPECT_EQ(view.shown().timestampStatus.text, kError);
    EXPECT_EQ(view.shown().hashStatus.text, kNoData);
    EXPECT_TRUE(server.requestsTo(kHashPath).empty());
    EXPECT_EQ(server.requestsTo(kTelemetryPath).size(), 1u);
    EXPECT_EQ(view.telemetryShown, 1);
}

TEST_F(Verification, FailureInsideIsLoggedShownUnverifiableAndEndsTheLoading) {
    // The accessor's exception text, 'store unreadable', is expected in the logged message.
    accessor.throwOnRead = true;
    verify(writeFragment("frag.ogg", content, stampedSignature(content)));
    EXPECT_TRUE(log.anyContains("Ошибка проверки видеофрагмента: 'store unreadable'"));
    EXPECT_EQ(view.shown().signatureStatus.text, kError);
    EXPECT_EQ(view.shown().timestampStatus.text, kError);
    EXPECT_EQ(view.shown().hashStatus.text, kNoData);
    EXPECT_EQ((std::vector<std::string>{"on", "off"}), view.loadingStates);
    // Run once, never again on its own.
    EXPECT_EQ(accessor.dataReads, 1);
}

TEST_F(Verification, CancelledHashCheckLeavesTheHashStatusAndAsksNoTelemetry) {
    qvtest::HttpAnswer slow = answer(200, "{\"status\":\"OK\"}");
    // The 8-second delay is longer than the 6 seconds the test allows, so only the cancel can end
    // the wait in time.
    slow.delay = std::chrono::seconds(8);
    server.setAnswer(kHashPath, slow);
    const auto record = writeFragment("frag.ogg", content, stampedSignature(content));
    // The next entry starts while the server holds the hash check's answer.
    std::thread next([&] {
        // The thread gives up after 10 seconds if the hash request never arrives, so join cannot
        // hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.requestsTo(kHashPath).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Cancels from another thread while verify is still waiting for the hash answer.
        cancelHttpRequests(slots);
    });
    const auto start = std::chrono::steady_clock::now();
    verify(record);
    next.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_EQ(view.shown().signatureStatus.text, kOk);
    // The cancelled check leaves the hash box empty rather than showing no data.
    EXPECT_TRUE(view.shown().hashStatus.text.empty());
    EXPECT_TRUE(server.requestsTo(kTelemetryPath).empty());
    EXPECT_EQ(view.telemetryShown, 0);
}

TEST_F(Verification, TelemetryFailureHandsTheGreyFlag) {
    server.setAnswer(kTelemetryPath, answer(500, "boom"));
    verify(writeFragment("frag.ogg", content, stampedSignature(content)));
    EXPECT_EQ(view.telemetryShown, 1);
    EXPECT_TRUE(view.telemetry.empty());
    EXPECT_FALSE(view.telemetryInternetOk);
    // The failure also clears the fixture's internetOk flag, not only the flag passed to the view.
    EXPECT_FALSE(internetOk);
}

TEST_F(Verification, OnlyThePlatformCode1CHidesTheIndicators) {
    const struct {
        const char* code;
        bool shown;
    } rows[] = {{"1C", false}, {"1c", true}, {"1C ", true}, {"ETP-01", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        auto record = writeFragment("frag.ogg", content, stampedSignature(content));
        record->marketPlaceCode = row.code;
        // Clearing the requests makes each row count only its own telemetry request.
        server.clearRequests();
        verify(record);
        EXPECT_EQ(view.shown().indicatorsShown, row.shown);
        // The telemetry is requested either way.
        EXPECT_EQ(server.requestsTo(kTelemetryPath).size(), 1u);
    }
}

TEST_F(Verification, UnsignedFragmentDoesNotKeepThePreviousSender) {
    verify(writeFragment("good.ogg", content, stampedSignature(content)));
    ASSERT_EQ(view.shown().sender, "ООО \"Ромашка\"");
    // The second, unsigned fragment must clear the sender left by the first.
    verify(writeFragment("nosig.ogg", content, {}));
    EXPECT_EQ(view.shown().signatureStatus.text, kError);
    EXPECT_EQ(view.shown().sender, "");
    EXPECT_FALSE(view.shown().certificateActive);
}

TEST_F(Verification, SignerNameWithoutOrganisation) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> subject;
        const char* shown;
    } rows[] = {{"SurnameAndGivenName", {{"SN", "Петров"}, {"GN", "Пётр"}}, "Петров Пётр"},
                {"NoneOfThem", {}, " "}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qvtest::CertSpec spec = pki->signerSpec();
        spec.name = row.name;
        spec.subject = row.subject;
        // The signer is issued by the intermediate with the changed subject and otherwise the
        // default signer's spec, so the chain still verifies.
        const qvtest::PkiCertPtr signer = pki->issue(spec, pki->intermediate);
        verify(writeFragment("frag.ogg", content, stampedSignature(content, signer)));
        EXPECT_EQ(view.shown().signatureStatus.text, kOk);
        EXPECT_EQ(view.shown().sender, row.shown);
    }
}

}  // namespace
