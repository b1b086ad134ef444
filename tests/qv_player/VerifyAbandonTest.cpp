// A verification abandoned while it reads a large fragment stops reading at
// the next block: run() returns without a verdict on the fragment, asks the
// server nothing and logs no failure. Abandoned while a CRL download of its
// timestamp check hangs, it stops waiting at once and leaves the download to
// its own end.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/ProcessSandbox.h"
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "VerifyFragmentFixture.h"

using namespace verifytest;

namespace {

constexpr off_t kFragmentSize = 300LL * 1024 * 1024;  // sparse: zeros without the disk behind them
constexpr size_t kBlock = 256 * 1024;
// Calls of the abandonment predicate after which the work is abandoned: a
// few steps of the verification and a few blocks of the fragment.
constexpr int kAbandonAtCall = 8;

using qvtest::bytesReadByProcess;

struct AbandonCase {
    const char* name;
    bool signingError;  // the title's signing error: no signature check, the hash pass reads the file
    std::string signatureStatus;
    std::vector<std::string> errorLog;
};
void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }

class AbandonedVerification : public FragmentFixture, public ::testing::WithParamInterface<AbandonCase> {};

TEST_P(AbandonedVerification, StopsReadingWithoutVerdict) {
    const AbandonCase& c = GetParam();
    // The CRLs at hand: no download asks the predicate while the fragment is read.
    pki->cacheCrls();
    const std::string name = "large.ogg";
    // A genuine signature, of other bytes: the check reads the whole file before it could judge.
    writeFragment(name, {}, stampedSignature(content));
    {
        const int fd = ::open((dir / name).c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kFragmentSize), 0);
        ::close(fd);
    }
    auto record = std::make_shared<DbVideoMetaData>(
        name, 1692600000, 1692600060, "ETP-01", "007701234567_7701234567;1027700132195",
        std::vector<unsigned char>(), c.signingError ? "Ошибка подписания" : "", "");

    int calls = 0;
    slots.abandoned = [&calls] { return ++calls >= kAbandonAtCall; };
    const long long before = bytesReadByProcess();
    ASSERT_GE(before, 0);
    verify(record);
    const long long read = bytesReadByProcess() - before;

    // Each call after the first steps comes before one block is read.
    EXPECT_LE(calls, kAbandonAtCall + 2);
    EXPECT_LT(static_cast<long long>(calls) * static_cast<long long>(kBlock), kFragmentSize);
    EXPECT_LT(read, kFragmentSize / 4) << "bytes read: " << read;

    const VerificationDisplay& shown = view.shown();
    EXPECT_EQ(shown.signatureStatus.text, c.signatureStatus);
    EXPECT_EQ(shown.timestampStatus.text, c.signatureStatus);
    EXPECT_TRUE(shown.hashStatus.text.empty());
    EXPECT_FALSE(shown.certificateActive);
    EXPECT_EQ(view.certificate, nullptr);
    // Nothing of the fragment reached the server.
    EXPECT_TRUE(server.requestsTo(kHashPath).empty());
    EXPECT_TRUE(server.requestsTo(kTelemetryPath).empty());
    EXPECT_EQ(view.telemetryShown, 0);
    EXPECT_EQ(log.messagesAt(2), c.errorLog);
    EXPECT_EQ((std::vector<std::string>{"on", "off"}), view.loadingStates);
}

INSTANTIATE_TEST_SUITE_P(
    LargeFragment, AbandonedVerification,
    ::testing::Values(AbandonCase{"DuringTheSignatureCheck", false, "", {}},
                      AbandonCase{"DuringTheHashPass", true, "ОШИБКА", {"SignError: Ошибка подписания"}}),
    [](const ::testing::TestParamInfo<AbandonCase>& info) { return std::string(info.param.name); });

class AbandonedDownload : public FragmentFixture {};

TEST_F(AbandonedDownload, EndsTheVerificationWithoutVerdict) {
    qvtest::HttpAnswer hanging = answer(200, "late");
    hanging.delay = std::chrono::seconds(120);
    server.setAnswer("/crl/intermediate.crl", hanging);
    const auto record = writeFragment("hanging.ogg", content, stampedSignature(content));
    std::atomic<bool> abandon{false};
    slots.abandoned = [&abandon] { return abandon.load(); };

    auto verification = std::async(std::launch::async, [&] { verify(record); });
    // The timestamp authority's CRL is the first thing asked.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(30)));
    abandon = true;
    ASSERT_EQ(verification.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // The verification stopped waiting; the download went on to its own time-out.
    EXPECT_EQ(log.count("Waiting for the CRL download stopped after"), 1);
    EXPECT_EQ(log.count("the verification was abandoned; the download goes on: " + server.baseUrl() +
                        "/crl/intermediate.crl"),
              1);
    EXPECT_TRUE(log.waitFor("gave nothing (time-out after 5000 ms)", std::chrono::seconds(60)));
    EXPECT_EQ(server.requestsTo("/crl/intermediate.crl").size(), 1u);
    EXPECT_TRUE(server.requestsTo(kHashPath).empty());
    EXPECT_TRUE(server.requestsTo(kTelemetryPath).empty());
    EXPECT_TRUE(view.shown().signatureStatus.text.empty());
    EXPECT_TRUE(view.shown().timestampStatus.text.empty());
    EXPECT_EQ((std::vector<std::string>{"on", "off"}), view.loadingStates);
}

}  // namespace
