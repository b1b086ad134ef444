// What the status boxes say must be about the entry on screen: the file that
// plays is the file verified, and a verification's results never outlive its
// entry (switch, stop, close). The real player in a virtual X server, a signed
// archive, libvlc and the stand-in server, slowed down where the case needs a
// verification that is still running.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Output.H>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "Utils/ActionExecutorThread.h"
#include "PlayerWaits.h"
#include "PlayerWindowSetUp.h"
#include "VerifyFragmentFixture.h"
#include "qv_player/widgets/ArchiveSelectionWindow.h"
#include "qv_player/widgets/FileSystemDataAccessor.h"
#include "qv_player/app/MainWindow.h"
#include "qv_player/widgets/PlaylistTable.h"
#include "qv_player/widgets/VideoInfoWindow.h"
#include "qv_player/widgets/VideoPlayerWindow.h"
#include "qv_player/app/VlcQvPlayer.h"
#include "PlayerTestPeer.h"
#include "qv_player/app/VlcQvPlayerStartup.h"
#include "Utils/ProductConstants.h"
#include "support/ArchiveFixture.h"
#include "support/GuiTestSupport.h"
#include "support/LogCapture.h"
#include "support/OggFixture.h"

namespace fs = std::filesystem;
using namespace verifytest;

// libvlc's plugins load and unload libraries that leak small blocks (see
// VerifyPlayerTest.cpp); the verification itself runs under the leak check in
// player_verify_test.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

constexpr const char* kRootCrl = "/crl/root.crl";
constexpr const char* kCrlGate = "crls";
constexpr const char* kIntermediateCrl = "/crl/intermediate.crl";

qvtest::HttpAnswer slowAnswer(qvtest::HttpAnswer answer, std::chrono::milliseconds delay) {
    answer.delay = delay;
    return answer;
}

std::string label(const Fl_Widget* w) { return w && w->label() ? w->label() : ""; }

// Archives of small one-colour clips signed by the fixture's PKI.
class EntryFixture : public FragmentFixture {
public:
    void sign(qvtest::RecordedFragment& f) {
        f.signature = qvtest::toString(stampedSignature(qvtest::toBinary(f.video)));
    }
    // A genuine fragment and a tampered one (the signature of other bytes).
    std::vector<qvtest::RecordedFragment> genuineAndTampered() {
        std::vector<qvtest::RecordedFragment> f{fragment("genuine.ogg", 0), fragment("tampered.ogg", 1)};
        sign(f[0]);
        f[1].signature = f[0].signature;
        return f;
    }
    // The CRL fetch of the signer's chain takes `delay`: the verification
    // sits in its signature check meanwhile.
    void slowCrls(std::chrono::milliseconds delay) {
        server.setAnswer(kRootCrl, slowAnswer(answer(200, qvtest::toString(pki->crl(pki->root))), delay));
        server.setAnswer(kIntermediateCrl,
                         slowAnswer(answer(200, qvtest::toString(pki->crl(pki->intermediate))), delay));
    }
    // The CRL fetches of the signer's chain are not answered until the test
    // opens their gate (server.openGate(kCrlGate)): the verification sits in
    // its signature check until then.
    void holdCrls() {
        qvtest::HttpAnswer root = answer(200, qvtest::toString(pki->crl(pki->root)));
        qvtest::HttpAnswer intermediate = answer(200, qvtest::toString(pki->crl(pki->intermediate)));
        root.heldBy = intermediate.heldBy = kCrlGate;
        server.setAnswer(kRootCrl, root);
        server.setAnswer(kIntermediateCrl, intermediate);
    }
    void slowServer(std::chrono::milliseconds delay) {
        server.setAnswer(kHashPath, slowAnswer(answer(200, R"({"status":"OK"})"), delay));
        server.setAnswer(kTelemetryPath, slowAnswer(answer(200, "[]"), delay));
    }
    bool crlRequested() const {
        return !server.requestsTo(kRootCrl).empty() || !server.requestsTo(kIntermediateCrl).empty();
    }
    size_t serverRequests() const {
        return server.requestsTo(kHashPath).size() + server.requestsTo(kTelemetryPath).size();
    }
    fs::path writeArchive(const std::vector<qvtest::ZipMember>& members) {
        const fs::path archive = qvtest::freshDir("archive") / "signed.zip";
        qvtest::writeZip(archive, members);
        return archive;
    }
};

// The player's main window shown, its players made.
class EntryVerdict : public EntryFixture {
public:
    void SetUp() override {
        EntryFixture::SetUp();
        ASSERT_TRUE(qvtest::haveOggEncoder());
        player = playertest::showPlayer();
        ASSERT_NE(player, nullptr);
    }

    void TearDown() override { playertest::releasePlayer(player); }

    std::string signature() const { return label(viewOf(player).signatureStatus); }
    std::string timestamp() const { return label(viewOf(player).timestampStatus); }
    std::string hash() const { return label(viewOf(player).hashStatus); }
    bool certificateActive() const { return viewOf(player).menuBar->find_item("Сертификат")->active(); }
    std::string sender() const { return viewOf(player).videoInfoWindow->senderOutput->value(); }

    // Pumps until every verification queued so far has ended and what it
    // posted has been applied.
    bool verificationsEnded(double seconds = 30) {
        return playertest::queuedWorkShown(*ActionExecutorThread::Instance(), seconds);
    }

    VlcQvPlayer* player = nullptr;
};

// ---- The entry plays only the file its title names ----

struct LocationCase {
    const char* name;
    // The location line of the entry titled "… -- genuine.ogg".
    std::string (*location)(EntryVerdict& test);
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class EntryLocation : public EntryVerdict, public ::testing::WithParamInterface<LocationCase> {
public:
    // A copy of the genuine clip outside the archive, for an absolute location.
    fs::path outside;
};

// Entry 0 is titled as the signed "genuine.ogg" but its location names some
// other file. The row stays, nothing of it plays, its statuses are errors with
// the reason in the log, and the server hears nothing of it.
TEST_P(EntryLocation, OnlyTheTitlesOwnFilePlays) {
    std::vector<qvtest::RecordedFragment> fragments{fragment("genuine.ogg", 0), fragment("other.ogg", 1)};
    sign(fragments[0]);
    fragments[1].signature.reset();
    outside = qvtest::freshDir("outside") / "genuine.ogg";
    std::ofstream(outside, std::ios::binary) << fragments[0].video;
    server.setAnswer("/media/genuine.ogg", answer(200, fragments[0].video));

    const std::string location = GetParam().location(*this);
    std::vector<qvtest::ZipMember> members = qvtest::recordedMembers(fragments);
    members[0].data = "#EXTM3U\n#EXTINF:60," + qvtest::playlistTitle(fragments[0]) + "\n" + location + "\n" +
                      "#EXTINF:60," + qvtest::playlistTitle(fragments[1]) + "\n" + fragments[1].fileName + "\n";
    ASSERT_TRUE(player->extractAndPlayArchive(writeArchive(members)));
    ASSERT_EQ(inside(player).mediaList()->count(), 2) << "the row stays in the table";

    server.clearRequests();
    player->playEntry(0);
    EXPECT_TRUE(guitest::pumpUntil([&] { return !hash().empty(); }, 20)) << "no verdict";
    EXPECT_TRUE(verificationsEnded());
    EXPECT_EQ(signature(), "ОШИБКА");
    EXPECT_EQ(timestamp(), "ОШИБКА");
    EXPECT_EQ(hash(), "НЕТ ДАННЫХ");
    EXPECT_FALSE(certificateActive());
    EXPECT_TRUE(log.anyContains("не воспроизводится")) << location;

    // libvlc gives up on the entry: it never plays, neither the named file nor
    // the title's.
    EXPECT_TRUE(guitest::pumpUntil(
        [&] {
            const VLC::State s = player->playbackState();
            return s == VLC::State::Error || s == VLC::State::Stopped || s == VLC::State::Stopping;
        },
        20))
        << static_cast<int>(player->playbackState());
    EXPECT_EQ(serverRequests(), 0u);
    EXPECT_TRUE(server.requestsTo("/media/genuine.ogg").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EntryLocation,
    ::testing::Values(LocationCase{"title_names_another_file", [](EntryVerdict&) { return std::string("other.ogg"); }},
                      LocationCase{"http_url",
                                   [](EntryVerdict& t) { return t.server.baseUrl() + "/media/genuine.ogg"; }},
                      LocationCase{"parent_folder", [](EntryVerdict&) { return std::string("../video/genuine.ogg"); }},
                      LocationCase{"absolute_path",
                                   [](EntryVerdict& t) {
                                       return static_cast<EntryLocation&>(t).outside.u8string();
                                   }}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

// ---- Only the verified file plays, as an Ogg video ----

struct ContentCase {
    const char* name;
    // The bytes of the file of entry 0 ("genuine.ogg"); the archive also holds
    // an unsigned clip "evil.ogg" and the server serves it at /media/evil.ogg.
    std::string (*content)(EntryVerdict& test, const std::string& title0, const std::string& title1);
    // The bytes start as an Ogg file: libvlc is given them (as Ogg only).
    bool oggMagic;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class EntryContent : public EntryVerdict, public ::testing::WithParamInterface<ContentCase> {};

// The file of a genuine entry is doctored. libvlc opens nothing but that
// file (no playlist it holds is expanded, no URL fetched, no other file
// read), the server hears nothing of a file that is not Ogg, and the row's
// error statuses stay once everything queued has run.
TEST_P(EntryContent, NothingButTheEntrysOwnFileIsOpened) {
    std::vector<qvtest::RecordedFragment> fragments{fragment("genuine.ogg", 0), fragment("next.ogg", 1)};
    sign(fragments[0]);
    sign(fragments[1]);
    const qvtest::RecordedFragment evil = fragment("evil.ogg", 2);
    server.setAnswer("/media/evil.ogg", answer(200, evil.video));
    std::vector<qvtest::ZipMember> members = qvtest::recordedMembers(fragments);
    for (qvtest::ZipMember& m : members)
        if (m.name == "video/genuine.ogg")
            m.data = GetParam().content(*this, qvtest::playlistTitle(fragments[0]),
                                        qvtest::playlistTitle(fragments[1]));
    members.push_back({"video/evil.ogg", evil.video});
    ASSERT_TRUE(player->extractAndPlayArchive(writeArchive(members)));
    server.clearRequests();

    player->playEntry(0);
    ASSERT_TRUE(guitest::pumpUntil([&] { return !hash().empty(); }, 30)) << "no verdict";
    // The list stays on the entry, stopped: it neither plays it nor moves on.
    ASSERT_TRUE(guitest::pumpUntil([&] { return player->playbackState() == VLC::State::Stopped; }, 30))
        << static_cast<int>(player->playbackState());
    ASSERT_TRUE(verificationsEnded());
    ASSERT_TRUE(playertest::queuedWorkShown(inside(player).executor()));
    ASSERT_TRUE(verificationsEnded());
    EXPECT_EQ(inside(player).listPlayer()->currentIndex(), 0);
    EXPECT_EQ(viewOf(player).playlistTable->selectedRow(), 0);
    EXPECT_EQ(signature(), "ОШИБКА");
    if (!GetParam().oggMagic) {
        EXPECT_EQ(timestamp(), "ОШИБКА");
        EXPECT_EQ(hash(), "НЕТ ДАННЫХ");
        EXPECT_EQ(serverRequests(), 0u);
        EXPECT_TRUE(log.anyContains("not an Ogg file"));
    }
    EXPECT_TRUE(server.requestsTo("/media/evil.ogg").empty());
    // What libvlc logged: it opened nothing that the doctored file names.
    bool givenTheDescriptor = false;
    for (const qvtest::LoggedMessage& m : log.messages()) {
        if (m.logName != VLC_LOG_NAME) continue;
        EXPECT_EQ(m.message.find("evil"), std::string::npos) << m.message;
        if (m.message.find("fd://") != std::string::npos) givenTheDescriptor = true;
    }
    EXPECT_EQ(givenTheDescriptor, GetParam().oggMagic);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EntryContent,
    ::testing::Values(
        ContentCase{"playlist_naming_an_unsigned_file",
                    [](EntryVerdict&, const std::string&, const std::string& title1) {
                        return "#EXTM3U\n#EXTINF:60," + title1 + "\nevil.ogg\n";
                    },
                    false},
        ContentCase{"playlist_naming_a_url",
                    [](EntryVerdict& t, const std::string&, const std::string&) {
                        return "#EXTM3U\n#EXTINF:60,evil\n" + t.server.baseUrl() + "/media/evil.ogg\n";
                    },
                    false},
        ContentCase{"playlist_naming_itself",
                    [](EntryVerdict&, const std::string& title0, const std::string&) {
                        return "#EXTM3U\n#EXTINF:60," + title0 + "\ngenuine.ogg\n";
                    },
                    false},
        ContentCase{"not_ogg", [](EntryVerdict&, const std::string&, const std::string&) {
                        return std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(4096, '\x55');
                    },
                    false},
        ContentCase{"ogg_capture_pattern_then_a_playlist",
                    [](EntryVerdict& t, const std::string&, const std::string& title1) {
                        return "OggS\n#EXTM3U\n#EXTINF:60," + title1 + "\nevil.ogg\n" + t.server.baseUrl() +
                               "/media/evil.ogg\n";
                    },
                    true}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

// ---- A verification's results never outlive its entry ----

// The genuine entry is verified against a slow server; the tampered one is
// started while that verification still waits for its answer. From the switch
// on, the statuses are loading or the tampered entry's own, never the genuine
// entry's OK and signer.
TEST_F(EntryVerdict, SwitchDuringASlowVerificationShowsOnlyTheNewEntry) {
    ASSERT_TRUE(player->extractAndPlayArchive(writeArchive(qvtest::recordedMembers(genuineAndTampered()))));
    slowServer(std::chrono::seconds(15));

    player->playEntry(0);
    ASSERT_TRUE(guitest::pumpUntil(
        [&] { return signature() == "OK" && !server.requestsTo(kHashPath).empty(); }, 30));
    ASSERT_EQ(sender(), "ООО \"Ромашка\"");

    player->playEntry(1);
    // Sampled from the moment the tampered entry is the current one; the
    // first sample that shows anything of the genuine entry is kept.
    int samples = 0;
    std::string firstStale;
    std::vector<std::string> seen;
    const bool shown = guitest::pumpUntil(
        [&] {
            const std::shared_ptr<DbVideoMetaData> current = player->currentFragment();
            if (!current || current->fileName != "tampered.ogg") return false;
            ++samples;
            if (seen.empty() || seen.back() != signature()) seen.push_back(signature());
            const bool stale = signature() == "OK" || (signature().empty() && timestamp() == "OK") ||
                               !sender().empty() || certificateActive();
            if (stale && firstStale.empty())
                firstStale = "sample " + std::to_string(samples) + ": signature '" + signature() +
                             "', timestamp '" + timestamp() + "', sender '" + sender() + "'";
            return signature() == "ОШИБКА" && timestamp() == "OK";
        },
        30);
    EXPECT_EQ(firstStale, "") << "the genuine entry's results shown for the tampered one";
    EXPECT_TRUE(shown) << "the tampered entry's verdict never came";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "") << "statuses reset to loading at the switch";
    EXPECT_EQ(label(viewOf(player).loadingLabel), "Загрузка данных");
    // The genuine entry's hash request was cancelled and its telemetry
    // request never sent.
    EXPECT_TRUE(log.anyContains("Запрос проверки хеша был отменен"));
    EXPECT_EQ(server.requestsTo(kTelemetryPath).size(), 0u);
}

// Stop while the verification is in its crypto steps (the timestamp's CRL
// fetch is not answered until the stop has run): nothing of it is drawn
// afterwards and it asks the server nothing.
TEST_F(EntryVerdict, StopDuringTheCryptoStepsDropsItsResults) {
    ASSERT_TRUE(player->extractAndPlayArchive(writeArchive(qvtest::recordedMembers(genuineAndTampered()))));
    holdCrls();

    player->playEntry(0);
    ASSERT_TRUE(guitest::pumpUntil([&] { return crlRequested(); }, 60));
    ASSERT_EQ(timestamp(), "");
    player->stopVideo();
    // The stop has run on the player's executor (libvlc may take long on a
    // busy machine); only then does the CRL answer come.
    ASSERT_TRUE(playertest::queuedWorkDone(inside(player).executor(), 60));
    server.openGate(kCrlGate);
    ASSERT_TRUE(verificationsEnded(60));

    EXPECT_EQ(signature(), "");
    EXPECT_EQ(timestamp(), "");
    EXPECT_EQ(hash(), "");
    EXPECT_EQ(label(viewOf(player).loadingLabel), "");
    EXPECT_TRUE(sender().empty());
    EXPECT_FALSE(certificateActive());
    EXPECT_EQ(serverRequests(), 0u);
    EXPECT_EQ(inside(player).signerCertificate(), nullptr);
}

// The list plays on (each entry ends, the next starts) while the CRL point
// that the signer's and the TSA's certificates name hangs. A fragment's wait
// ends when it ends; the download goes on to its own time-out, after which
// the point is left alone, so every fragment that starts after it shows its
// verdict while it plays, and the point hears one request.
TEST_F(EntryVerdict, ListPlayingOnAgainstAHangingCrlPointShowsLaterVerdicts) {
    // Shorter than a download's time-out: each wait ends with its fragment.
    constexpr int kFragments = 7;
    constexpr int kSeconds = 3;
    std::vector<qvtest::RecordedFragment> fragments;
    for (int i = 0; i < kFragments; ++i) {
        fragments.push_back(fragment("part" + std::to_string(i) + ".ogg", i, kSeconds));
        sign(fragments.back());
    }
    ASSERT_TRUE(player->extractAndPlayArchive(writeArchive(qvtest::recordedMembers(fragments))));
    server.setAnswer(kIntermediateCrl, slowAnswer(answer(200, "late"), std::chrono::hours(1)));
    server.clearRequests();

    // Per fragment: when it became the current entry and when its signature
    // status was first shown while it was.
    using Clock = std::chrono::steady_clock;
    std::map<std::string, Clock::time_point> started, judged;
    player->playEntry(0);
    const std::string last = fragments.back().fileName;
    guitest::pumpUntil(
        [&] {
            const std::shared_ptr<DbVideoMetaData> current = player->currentFragment();
            if (!current) return false;
            const std::string name = current->fileName;
            started.emplace(name, Clock::now());
            if (!signature().empty()) judged.emplace(name, Clock::now());
            return judged.count(last) > 0 ||
                   (started.count(last) > 0 && player->playbackState() == VLC::State::Stopped);
        },
        kFragments * kSeconds + 30);

    // How long an entry was the current one (until the next one started).
    const auto playedFor = [&](const std::string& name) {
        Clock::time_point end = Clock::now();
        for (const auto& e : started)
            if (e.second > started[name] && e.second < end) end = e.second;
        return std::chrono::duration<double>(end - started[name]).count();
    };
    for (const qvtest::RecordedFragment& f : fragments) {
        const bool shown = judged.count(f.fileName) > 0;
        const double seconds =
            shown ? std::chrono::duration<double>(judged[f.fileName] - started[f.fileName]).count() : -1;
        std::printf("%s (current for %.2f s): %s\n", f.fileName.c_str(), playedFor(f.fileName),
                    shown ? ("verdict after " + std::to_string(seconds) + " s").c_str()
                          : "no verdict while it played");
    }
    // The download ends at its own time-out whatever the fragments do; every
    // fragment that starts after it (a margin for a busy machine) is judged
    // at once.
    const Clock::time_point settled = started[fragments.front().fileName] + std::chrono::seconds(7);
    int after = 0;
    for (const qvtest::RecordedFragment& f : fragments) {
        if (started.count(f.fileName) == 0 || started[f.fileName] < settled) continue;
        ++after;
        EXPECT_EQ(judged.count(f.fileName), 1u) << f.fileName << " showed no verdict while it played";
    }
    EXPECT_GE(after, 1) << "no fragment started after the point's time-out";
    EXPECT_EQ(server.requestsTo(kIntermediateCrl).size(), 1u);
}

// Rows played in turn while the CRL points answer after 3 seconds: the
// entries left after a second stop waiting, the downloads go on, and the
// entry played next shows its verdict from the CRLs they brought; no point
// is asked twice or taken for down.
TEST_F(EntryVerdict, RowsPlayedInTurnAgainstASlowCrlPointShowOk) {
    std::vector<qvtest::RecordedFragment> fragments;
    for (int i = 0; i < 3; ++i) {
        fragments.push_back(fragment("turn" + std::to_string(i) + ".ogg", i, 30));
        sign(fragments.back());
    }
    ASSERT_TRUE(player->extractAndPlayArchive(writeArchive(qvtest::recordedMembers(fragments))));
    slowCrls(std::chrono::seconds(3));
    server.clearRequests();

    using Clock = std::chrono::steady_clock;
    for (int row : {1, 2}) {
        player->playEntry(row);
        ASSERT_TRUE(guitest::pumpUntil([&] { return crlRequested(); }, 30));
        const Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        guitest::pumpUntil([&] { return Clock::now() >= next; }, 10);
    }
    player->playEntry(0);
    ASSERT_TRUE(guitest::pumpUntil(
        [&] {
            const std::shared_ptr<DbVideoMetaData> current = player->currentFragment();
            return current && current->fileName == "turn0.ogg" && !signature().empty() && !timestamp().empty();
        },
        60));
    EXPECT_EQ(signature(), "OK");
    EXPECT_EQ(timestamp(), "OK");
    EXPECT_EQ(server.requestsTo(kRootCrl).size(), 1u);
    EXPECT_EQ(server.requestsTo(kIntermediateCrl).size(), 1u);
    EXPECT_FALSE(log.anyContains("Недоступны URLы скачивания CRL"));
    EXPECT_FALSE(log.anyContains("gave nothing"));
}

// The window title names the fragment as the playlist titles it: a name that
// is not ASCII is already UTF-8 and shows as it is.
TEST_F(EntryVerdict, WindowTitleShowsANonAsciiFileNameAsItIs) {
    std::vector<qvtest::RecordedFragment> fragments{fragment("фрагмент_1.ogg", 0)};
    sign(fragments[0]);
    ASSERT_TRUE(player->extractAndPlayArchive(writeArchive(qvtest::recordedMembers(fragments))));
    player->playEntry(0);
    const std::string expected = " - фрагмент_1.ogg - 21.08.2023";
    EXPECT_TRUE(guitest::pumpUntil(
        [&] { return label(viewOf(player).mainWindow).find(expected) != std::string::npos; }, 30))
        << label(viewOf(player).mainWindow);
}

// ---- Closing the window during a verification ----

struct CloseSession {
    EntryFixture* test = nullptr;
    fs::path archive;
    int step = 0;
    std::chrono::steady_clock::time_point closed;
};

void closeEveryWindow();

// The first two steps of a run driven from the toolkit's loop: step 0 closes
// a start-up warning (no GOST provider) and then the archive selection
// window; step 1 opens the archive and plays its first entry (when it does
// not open, every window is closed and the step becomes -1: the run ends
// without reaching its later steps). False at a later step.
bool openAndPlayFirstEntry(int& step, const fs::path& archive) {
    if (step < 0) return true;
    if (step == 0) {
        for (Fl_Window* win = Fl::first_window(); win; win = Fl::next_window(win)) {
            if (!win->shown()) continue;
            if (guitest::findWidget(win, [](Fl_Widget* w) {
                    return w->label() && std::string(w->label()).find("ВНИМАНИЕ") == 0;
                })) {
                win->hide();
                break;
            }
            if (dynamic_cast<ArchiveSelectWindow*>(win)) {
                win->hide();
                step = 1;
                break;
            }
        }
        return true;
    }
    if (step == 1) {
        VlcQvPlayer* player = VlcQvPlayer::Instance();
        if (player->extractAndPlayArchive(archive)) {
            player->playEntry(0);
            step = 2;
        } else {
            closeEveryWindow();
            step = -1;
        }
        return true;
    }
    return false;
}

// Closes every window as the user would.
void closeEveryWindow() {
    for (Fl_Window* win = Fl::first_window(); win; win = Fl::first_window()) {
        win->do_callback();
        if (win == Fl::first_window()) win->hide();
    }
}

// Opens the archive, plays its genuine entry and, once the verification waits
// in its crypto steps for the CRLs, closes every window as the user would.
void driveClose(void* data) {
    auto* session = static_cast<CloseSession*>(data);
    if (!openAndPlayFirstEntry(session->step, session->archive) && session->test->crlRequested()) {
        session->closed = std::chrono::steady_clock::now();
        closeEveryWindow();
        session->step = 3;
        return;
    }
    Fl::repeat_timeout(0.05, driveClose, data);
}

// The program closed while the verification is in its crypto steps, against
// a slow server: it ends within seconds, the server hears nothing after the
// close, and no signing error is logged for the archive's removed files.
TEST_F(EntryFixture, CloseDuringAVerificationEndsAtOnceAndAsksNothingMore) {
    ASSERT_TRUE(qvtest::haveOggEncoder());
    // The CRL downloads of the crypto steps take a second each (the close cancels them).
    slowCrls(std::chrono::seconds(1));
    slowServer(std::chrono::seconds(30));
    const fs::path run = qvtest::freshDir("run");
    CloseSession session;
    session.test = this;
    session.archive = run / "archive.zip";
    qvtest::writeZip(session.archive, qvtest::recordedMembers(genuineAndTampered()));
    fs::current_path(run);

    Fl::add_timeout(0.1, driveClose, &session);
    char program[] = "qv_player";
    char logArg[] = "/log";
    char* argv[] = {program, logArg, nullptr};
    EXPECT_EQ(0, runPlayer(2, argv));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - session.closed).count();
    Fl::remove_timeout(driveClose, &session);

    ASSERT_EQ(session.step, 3) << "the window was never closed";
    RecordProperty("SecondsAfterClose", std::to_string(seconds));
    std::printf("runPlayer returned %.2f s after the close\n", seconds);
    EXPECT_LT(seconds, 8.0);
    EXPECT_EQ(serverRequests(), 0u);
    const std::string text = qvtest::logFilesText();
    EXPECT_EQ(text.find("SignError"), std::string::npos);
    EXPECT_NE(text.find("Show archive select window"), std::string::npos);
}

// ---- Closing while a libvlc call never returns ----

struct StuckSession {
    fs::path archive;
    fs::path closedAtFile;
    int step = 0;
};

// Opens the archive, plays it and, once it plays, makes the player's
// executor hang as in a libvlc call that never returns; then closes every
// window as the user would and notes when (monotonic clock, nanoseconds).
void driveStuckClose(void* data) {
    auto* session = static_cast<StuckSession*>(data);
    VlcQvPlayer* player = VlcQvPlayer::Instance();
    if (session->step == 3) {
        // A window shown after the close (a late alert) is closed too.
        for (Fl_Window* win = Fl::first_window(); win; win = Fl::first_window()) {
            std::fprintf(stderr, "closing a window shown after the close: '%s'\n", win->label() ? win->label() : "");
            win->hide();
        }
    } else if (!openAndPlayFirstEntry(session->step, session->archive) &&
               player->playbackState() == VLC::State::Playing) {
        inside(player).executor().add([] { std::this_thread::sleep_for(std::chrono::hours(1)); });
        std::ofstream(session->closedAtFile)
            << std::chrono::steady_clock::now().time_since_epoch().count();
        closeEveryWindow();
        session->step = 3;
    }
    Fl::repeat_timeout(0.05, driveStuckClose, data);
}

// The child of the test below: the player's run, which ends the process.
void runClosedWhileStuck(StuckSession& session, const fs::path& run) {
    // A hang is ended here rather than by the test's time-out.
    alarm(120);
    fs::current_path(run);
    Fl::add_timeout(0.1, driveStuckClose, &session);
    char program[] = "qv_player";
    char logArg[] = "/log";
    char* argv[] = {program, logArg, nullptr};
    runPlayer(2, argv);
    // Not reached: the player ends the process itself.
    std::_Exit(3);
}

// The program is closed while a call on the player's executor never returns:
// the process still ends, within seconds of the close, and says why.
TEST_F(EntryFixture, CloseWithACallThatNeverReturnsEndsTheProcess) {
    ASSERT_TRUE(qvtest::haveOggEncoder());
    // The child runs this test again from its start: it takes the parent's
    // folder from the environment.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    if (!std::getenv("QV_STUCK_CLOSE_RUN")) setenv("QV_STUCK_CLOSE_RUN", qvtest::freshDir("run").c_str(), 1);
    const fs::path run = std::getenv("QV_STUCK_CLOSE_RUN");
    StuckSession session;
    session.archive = run / "archive.zip";
    session.closedAtFile = run / "closed_at";
    qvtest::writeZip(session.archive, qvtest::recordedMembers(genuineAndTampered()));
    EXPECT_EXIT(runClosedWhileStuck(session, run), ::testing::ExitedWithCode(0), "has not returned");
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    long long closedAt = 0;
    std::ifstream(session.closedAtFile) >> closedAt;
    ASSERT_GT(closedAt, 0) << "the window was never closed";
    const double seconds = static_cast<double>(now - closedAt) / 1e9;
    RecordProperty("SecondsAfterClose", std::to_string(seconds));
    std::printf("the process ended %.2f s after the close\n", seconds);
    // The goal is 5 s; the bound leaves room for a loaded machine.
    EXPECT_LT(seconds, 20.0);
}

}  // namespace
