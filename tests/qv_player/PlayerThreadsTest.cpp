// The player's threads meeting while a fragment is verified: the GUI thread
// opens another archive or stops playback while the verification of a
// signed fragment still waits for the server. Run under ThreadSanitizer by
// scripts/tsan.sh; here they check that nothing hangs and the player goes on.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <gtest/gtest.h>

#include <chrono>

#include "Utils/ActionExecutorThread.h"
#include "PlayerWindowSetUp.h"
#include "VerifyFragmentFixture.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/widgets/PlaylistTable.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "PlayerTestPeer.h"
#include "support/ArchiveFixture.h"
#include "support/GuiTestSupport.h"
#include "support/OggFixture.h"

namespace fs = std::filesystem;
using namespace verifytest;
using namespace std::chrono_literals;

// libvlc's plug-ins leak what they load (see VerifyPlayerTest.cpp).
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

class PlayerThreads : public FragmentFixture {
public:
    void SetUp() override {
        FragmentFixture::SetUp();
        if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
        player = playertest::showPlayer();
        ASSERT_NE(player, nullptr);
        // The server takes its time over the hash check: the verification
        // is still running when the GUI thread acts.
        qvtest::HttpAnswer slow = answer(200, R"({"status":"OK"})");
        slow.headers = {{"Content-Type", "application/json"}};
        slow.delay = 2000ms;
        server.setAnswer(kHashPath, slow);
    }

    void TearDown() override { playertest::releasePlayer(player); }

    // A signed archive of `count` ten-second clips.
    fs::path signedArchive(const std::string& name, int count) {
        std::vector<qvtest::RecordedFragment> fragments;
        for (int i = 0; i < count; ++i) {
            qvtest::RecordedFragment f;
            f.fileName = name + std::to_string(i) + ".ogg";
            f.startTime = 1692600000 + 60 * i;
            f.endTime = f.startTime + 60;
            f.pluginGuid = guid;
            f.video = qvtest::makeSolidOggVideo(static_cast<unsigned char>(60 * i), 200, 100, 64, 48, 100, 10);
            f.signature = qvtest::toString(stampedSignature(qvtest::toBinary(f.video)));
            fragments.push_back(f);
        }
        const fs::path archive = qvtest::freshDir("archive") / (name + ".zip");
        qvtest::writeZip(archive, qvtest::recordedMembers(fragments));
        return archive;
    }

    // Plays entry 0 and returns once its verification asked the server.
    void playAndWaitForTheVerification() {
        server.clearRequests();
        viewOf(player).playButton->do_callback();
        ASSERT_TRUE(guitest::pumpUntil([&] { return !server.requestsTo(kHashPath).empty(); }, 30))
            << "the verification did not reach the server";
    }

    VLC::State state() { return player->playbackState(); }

    VlcQvPlayer* player = nullptr;
};

TEST_F(PlayerThreads, OpeningASecondArchiveWhileAFragmentIsVerified) {
    ASSERT_TRUE(player->extractAndPlayArchive(signedArchive("first", 2)));
    playAndWaitForTheVerification();

    ASSERT_TRUE(player->extractAndPlayArchive(signedArchive("second", 3)));
    EXPECT_EQ(3, viewOf(player).playlistTable->rows());
    // The stop's wait is bounded; the state follows once libvlc has stopped.
    EXPECT_TRUE(guitest::pumpUntil([&] { return state() == VLC::State::Stopped; }, 30))
        << static_cast<int>(state());
    // The first verification ends (its answer comes); the player still
    // plays the second archive.
    viewOf(player).playlistTable->SetMediaPos(1);
    viewOf(player).playButton->do_callback();
    EXPECT_TRUE(guitest::pumpUntil([&] { return state() == VLC::State::Playing; }, 20))
        << static_cast<int>(state());
    EXPECT_TRUE(guitest::pumpUntil([&] { return server.requestsTo(kHashPath).size() >= 2; }, 30));
}

TEST_F(PlayerThreads, StopWhileAFragmentIsVerified) {
    ASSERT_TRUE(player->extractAndPlayArchive(signedArchive("only", 2)));
    playAndWaitForTheVerification();

    player->stopVideo();
    // The stop's wait is bounded; the state follows once libvlc has stopped.
    EXPECT_TRUE(guitest::pumpUntil([&] { return state() == VLC::State::Stopped; }, 30))
        << static_cast<int>(state());
    // Played again, the fragment is verified again.
    server.clearRequests();
    viewOf(player).playButton->do_callback();
    EXPECT_TRUE(guitest::pumpUntil([&] { return state() == VLC::State::Playing; }, 20));
    EXPECT_TRUE(guitest::pumpUntil([&] { return !server.requestsTo(kHashPath).empty(); }, 30));
}

}  // namespace
