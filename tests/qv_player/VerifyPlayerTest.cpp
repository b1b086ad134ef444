// The verification as the real player runs it in a virtual X server: a signed
// archive opened by the controller, libvlc moving to each entry, and the
// status boxes, title and log that the user sees afterwards.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Output.H>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "Utils/ActionExecutorThread.h"
#include "PlayerWaits.h"
#include "PlayerWindowSetUp.h"
#include "VerifyFragmentFixture.h"
#include "cryptov2/CryptoV2.h"
#include "platform/crypto/CertContext.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/widgets/IndicatorsWindow.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "PlayerTestPeer.h"
#include "support/ArchiveFixture.h"
#include "support/GuiTestSupport.h"
#include "support/OggFixture.h"

namespace fs = std::filesystem;
using namespace verifytest;

// libvlc's metadata and video output plugins load and unload libraries of
// their own (TagLib, the GL stack) that leak small blocks; once unloaded their
// frames cannot be matched by a suppression. The leak check is off for this
// program only: the same verification without libvlc runs under the leak
// check in player_verify_test.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

struct Shown {
    std::string signature, timestamp, hash;
    Fl_Color signatureColour;
};

class PlayerVerification : public FragmentFixture {
public:
    void SetUp() override {
        FragmentFixture::SetUp();
        player = playertest::showPlayer();
        ASSERT_NE(player, nullptr);
    }

    // The players are released before the process ends.
    void TearDown() override { playertest::releasePlayer(player); }


    static std::string signatureOf(const binary_data_t& bytes) { return qvtest::toString(bytes); }

    // Plays entry `index` and waits until its verification has shown its results.
    Shown verifyEntry(int index) {
        viewOf(player).hashStatus->label("");
        server.clearRequests();
        player->playEntry(index);
        const bool done = guitest::pumpUntil(
            [&] {
                return !server.requestsTo(kTelemetryPath).empty() && viewOf(player).hashStatus->label() &&
                       *viewOf(player).hashStatus->label() && viewOf(player).loadingLabel->label() &&
                       !*viewOf(player).loadingLabel->label();
            },
            20);
        EXPECT_TRUE(done) << "entry " << index;
        // The verification has ended and what it posted has been applied.
        EXPECT_TRUE(playertest::queuedWorkShown(*ActionExecutorThread::Instance())) << "entry " << index;
        return {viewOf(player).signatureStatus->label(), viewOf(player).timestampStatus->label(),
                viewOf(player).hashStatus->label(), viewOf(player).signatureStatus->labelcolor()};
    }

    VlcQvPlayer* player = nullptr;
};

TEST_F(PlayerVerification, StatusBoxesFollowEachEntryOfASignedArchive) {
    ASSERT_TRUE(qvtest::haveOggEncoder());
    std::vector<qvtest::RecordedFragment> fragments{fragment("good.ogg", 0), fragment("tampered.ogg", 1),
                                                    fragment("nosig.ogg", 2), fragment("titled.ogg", 3)};
    fragments[0].signature = signatureOf(stampedSignature(qvtest::toBinary(fragments[0].video)));
    fragments[1].signature = signatureOf(stampedSignature(qvtest::toBinary(fragments[0].video)));
    fragments[2].signature.reset();
    fragments[2].marketPlaceCode = "1C";
    // libvlc would cut this title at the comma.
    fragments[3].signError = "Ошибка, подпись не создана";
    fragments[3].signature = signatureOf(stampedSignature(qvtest::toBinary(fragments[3].video)));
    const fs::path archive = qvtest::freshDir("archive") / "signed.zip";
    qvtest::writeZip(archive, qvtest::recordedMembers(fragments));
    ASSERT_TRUE(player->extractAndPlayArchive(archive));

    const Shown good = verifyEntry(0);
    EXPECT_EQ(good.signature, "OK");
    EXPECT_EQ(good.signatureColour, 0x0061D900u);
    EXPECT_EQ(good.timestamp, "OK");
    EXPECT_EQ(good.hash, "OK");
    EXPECT_STREQ(viewOf(player).videoInfoWindow->senderOutput->value(), "ООО \"Ромашка\"");
    EXPECT_STREQ(viewOf(player).videoInfoWindow->timestampText->label(),
                 "Проверка успешна, 2023-08-21 14:05:09");
    EXPECT_TRUE(viewOf(player).menuBar->find_item("Сертификат")->active());
    EXPECT_NE(std::string(viewOf(player).mainWindow->label()).find(" - good.ogg - 21.08.2023"),
              std::string::npos)
        << viewOf(player).mainWindow->label();
    const auto posted = server.requestsTo(kHashPath);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].body.find(opensslDigest(player->getTmpPath() / "video" / "good.ogg")),
              std::string::npos);
    guitest::screenshot("player_verified_fragment");

    // The certificate command's reading of the signer, over and over while the
    // next entries replace and free the certificate on the executor.
    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::thread certificateReader([&] {
        while (reading) {
            const CERT_CONTEXT* copy = inside(player).signerCertificate();
            if (copy) {
                if (!CryptoV2::getCertificateNameString(*copy, "2.5.4.10").empty()) ++reads;
                qv::crypto::CertFreeCertificateContext(copy);
            }
        }
    });

    const Shown tampered = verifyEntry(1);
    EXPECT_EQ(tampered.signature, "ОШИБКА");
    EXPECT_EQ(tampered.signatureColour, 0xE52E2E00u);
    EXPECT_EQ(tampered.timestamp, "OK");
    EXPECT_FALSE(viewOf(player).menuBar->find_item("Сертификат")->active());

    EXPECT_TRUE(viewOf(player).indicatorTitles->visible());
    const Shown missing = verifyEntry(2);
    EXPECT_EQ(missing.signature, "ОШИБКА");
    EXPECT_EQ(missing.timestamp, "ОШИБКА");
    EXPECT_EQ(missing.hash, "OK");
    EXPECT_TRUE(log.anyContains("SignError: Подпись отсутствует"));
    // Platform "1C": no indicator rows, titles or legend.
    EXPECT_FALSE(viewOf(player).indicatorTitles->visible());
    EXPECT_FALSE(viewOf(player).legend->visible());
    EXPECT_FALSE(viewOf(player).indicatorsWindow->rows[0]->visible());

    // The telemetry request fails: the rows turn grey.
    server.setAnswer(kTelemetryPath, answer(500, "boom"));

    const Shown titled = verifyEntry(3);
    EXPECT_EQ(titled.signature, "ОШИБКА");
    EXPECT_EQ(titled.timestamp, "ОШИБКА");
    EXPECT_EQ(titled.hash, "OK");
    EXPECT_TRUE(log.anyContains("SignError: Ошибка, подпись не создана"));
    EXPECT_TRUE(viewOf(player).indicatorTitles->visible());
    EXPECT_TRUE(viewOf(player).indicatorsWindow->rows[0]->visible());
    EXPECT_EQ(viewOf(player).indicatorsWindow->rows[0]->colours, std::vector<Fl_Color>{0xA7A8AB00u});
    reading = false;
    certificateReader.join();
    EXPECT_GT(reads, 0);
}

}  // namespace

namespace {

TEST_F(PlayerVerification, BannerShowsTheTextAndItsButtonCancelsTheRequest) {
    auto request = std::make_shared<CurlHttpGetRequest>(server.baseUrl() + "/slow", 10, false, false, true);
    inside(player).setBannerText("Отправка данных");
    player->showBanner(request.get());
    Fl_Window* banner = viewOf(player).bannerWin;
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(guitest::pumpUntil([&] { return banner->visible(); }, 5));
    EXPECT_EQ(banner->w(), 420);
    EXPECT_EQ(banner->h(), 100);
    EXPECT_STREQ(viewOf(player).bannerBox->label(), "Отправка данных");
    // Shown again while shown: nothing changes.
    inside(player).setBannerText("другой");
    player->showBanner(request.get());
    EXPECT_STREQ(viewOf(player).bannerBox->label(), "Отправка данных");
    EXPECT_FALSE(request->cancelled);
    viewOf(player).cancelButton->do_callback();
    EXPECT_TRUE(request->cancelled);
    player->hideBanner();
    EXPECT_TRUE(guitest::pumpUntil([&] { return !banner->visible(); }, 5));
    // The same widgets serve the next request.
    player->showBanner(request.get());
    EXPECT_EQ(viewOf(player).bannerWin, banner);
    EXPECT_STREQ(viewOf(player).bannerBox->label(), "другой");
    player->hideBanner();
}

}  // namespace
