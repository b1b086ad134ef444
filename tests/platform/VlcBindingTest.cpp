// The libvlc binding against the installed libvlc: null objects, log lines,
// playlists and the events the player relies on, with real Ogg/Theora clips
// and no display (dummy video output).
#include "platform/vlc/Vlc.h"
#include "support/OggFixture.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

VLC::Instance headlessInstance(bool verbose = false) {
    std::vector<const char*> args = {"--quiet", "--no-plugins-scan", "--vout=dummy", "--aout=dummy"};
    if (verbose) args = {"--verbose=3", "--no-plugins-scan", "--vout=dummy", "--aout=dummy"};
    return VLC::Instance(static_cast<int>(args.size()), args.data());
}

// Three one-colour clips and a playlist listing them with plain titles.
fs::path writeClips(const fs::path& dir, int frames = 5) {
    const unsigned char colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    std::ofstream m3u(dir / "playlist.m3u");
    m3u << "#EXTM3U\n";
    for (int i = 0; i < 3; ++i) {
        const std::string name = "clip" + std::to_string(i) + ".ogg";
        EXPECT_TRUE(qvtest::writeSolidOggVideo(dir / name, colours[i][0], colours[i][1], colours[i][2], 64,
                                               48, frames, 10));
        m3u << "#EXTINF:0,title" << i << "\n" << name << "\n";
    }
    return dir / "playlist.m3u";
}

std::shared_ptr<VLC::MediaList> parsePlaylist(VLC::Instance& instance, const fs::path& m3u) {
    VLC::Media media(instance, m3u.string(), VLC::Media::FromPath);
    EXPECT_TRUE(media.parseWithOptions(0, 0));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (media.parsedStatus() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return media.subitems();
}

// Records events from libvlc's threads; waits for them on the test thread.
class EventLog {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        cv.notify_all();
    }
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout,
                           [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    bool waitForCount(const std::string& event, long count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout,
                           [&] { return std::count(events.begin(), events.end(), event) >= count; });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> events;
};

}  // namespace

TEST(VlcBinding, NullObjectsThrowWrappingANullInstance) {
    const char* bad[] = {"--no-such-option-of-ours"};
    try {
        VLC::Instance instance(1, bad);
        FAIL() << "libvlc accepted an unknown option";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Wrapping a NULL instance", e.what());
    }

    VLC::Instance empty;
    EXPECT_FALSE(empty);
    for (auto make : std::vector<std::function<void()>>{
             [&] { VLC::MediaPlayer player(empty); }, [&] { VLC::MediaListPlayer player(empty); },
             [&] { VLC::MediaList list(empty); }, [] { VLC::Media media(nullptr, false); }}) {
        try {
            make();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Wrapping a NULL instance", e.what());
        }
    }
}

TEST(VlcBinding, LogLinesCarryModuleFileAndLine) {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    const fs::path dir = qvtest::freshDir();
    ASSERT_TRUE(qvtest::writeSolidOggVideo(dir / "a.ogg", 10, 20, 30, 64, 48, 3, 10));

    std::mutex mutex;
    std::vector<std::string> lines;
    {
        VLC::Instance instance = headlessInstance(true);
        instance.logSet([&](int, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        });
        VLC::MediaPlayer player(instance);
        VLC::Media media(instance, (dir / "a.ogg").string(), VLC::Media::FromPath);
        EventLog log;
        player.eventManager().onEndReached([&] { log.add("end"); });
        VLC::MediaList list(instance);
        ASSERT_TRUE(list.addMedia(media));
        VLC::MediaListPlayer listPlayer(instance);
        listPlayer.setMediaPlayer(player);
        listPlayer.setMediaList(list);
        listPlayer.play();
        EXPECT_TRUE(log.waitFor("end"));
        listPlayer.stop();
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(lines.empty());
    const std::regex form(R"(^\[[^\]]*\] \([^:]*:[0-9]+\) .*)");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        EXPECT_LT(line.size(), 1024u);
    }
}

TEST(VlcBinding, PlaylistBecomesItsEntries) {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    VLC::Instance instance = headlessInstance();
    const auto list = parsePlaylist(instance, writeClips(qvtest::freshDir()));
    ASSERT_EQ(3, list->count());
    for (int i = 0; i < 3; ++i) {
        const auto item = list->itemAtIndex(i);
        ASSERT_TRUE(item);
        EXPECT_EQ("title" + std::to_string(i), item->meta(VLC::Meta::Title));
        EXPECT_EQ(i, list->indexOfItem(*item));
    }
    EXPECT_EQ(nullptr, list->itemAtIndex(3));
    VLC::Media stranger(instance, "/nowhere.ogg", VLC::Media::FromPath);
    EXPECT_EQ(-1, list->indexOfItem(stranger));
}

// The events the controller follows: MediaChanged names the item that really
// plays (also for play_item_at_index), a video output appears, the list
// advances by itself, and stop is synchronous.
TEST(VlcBinding, ListPlayerEventsFollowTheItemThatPlays) {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    VLC::Instance instance = headlessInstance();
    const auto list = parsePlaylist(instance, writeClips(qvtest::freshDir()));
    ASSERT_EQ(3, list->count());

    // Handlers never call back into libvlc (it holds its locks): items are
    // told apart by their handles, taken beforehand.
    std::vector<libvlc_media_t*> items;
    for (int i = 0; i < 3; ++i) items.push_back(list->itemAtIndex(i)->get());
    EventLog log;
    VLC::MediaPlayer player(instance);
    // A handler that throws must not disturb the others nor libvlc.
    player.eventManager().onPlaying([] { throw std::runtime_error("handler failure"); });
    player.eventManager().onPlaying([&] { log.add("playing"); });
    player.eventManager().onVout([&] { log.add("vout"); });
    player.eventManager().onStopped([&] { log.add("stopped"); });
    player.eventManager().onEndReached([&] { log.add("end"); });
    player.eventManager().onMediaChanged([&](const std::shared_ptr<VLC::Media>& media) {
        const auto at = std::find(items.begin(), items.end(), media->get());
        log.add("media " + std::to_string(at == items.end() ? -1 : at - items.begin()));
    });
    VLC::MediaListPlayer listPlayer(instance);
    listPlayer.setMediaPlayer(player);
    listPlayer.setMediaList(*list);
    listPlayer.eventManager().onPlayed([&] { log.add("list played"); });

    EXPECT_EQ(VLC::State::NothingSpecial, listPlayer.state());
    listPlayer.playItemAtIndex(1);
    ASSERT_TRUE(log.waitFor("media 1"));
    ASSERT_TRUE(log.waitFor("playing"));
    EXPECT_TRUE(log.waitFor("vout"));
    // Item 1 ends and the list moves on to item 2 by itself.
    EXPECT_TRUE(log.waitFor("media 2"));
    const auto events = log.snapshot();
    EXPECT_EQ("media 1", events.front());
    EXPECT_EQ(events.end(), std::find(events.begin(), events.end(), "media 0"));

    // After the last item's end the player stops by itself: Stopped, as the
    // newer interface reports it (libvlc 3.0 says "Ended").
    ASSERT_TRUE(log.waitForCount("end", 2));
    ASSERT_TRUE(log.waitFor("stopped"));
    // The list player's own thread has handled the last end (it found no
    // next item) before the list is started again; otherwise that late
    // step could move the new start on to the next item.
    ASSERT_TRUE(log.waitFor("list played"));
    EXPECT_EQ(VLC::State::Stopped, listPlayer.state());
    log.clear();

    listPlayer.playItemAtIndex(0);
    ASSERT_TRUE(log.waitFor("media 0"));
    ASSERT_TRUE(log.waitFor("playing"));
    player.stop();
    EXPECT_EQ(VLC::State::Stopped, listPlayer.state());
    EXPECT_TRUE(log.waitFor("stopped", 0ms));
    EXPECT_EQ(VLC::State::Stopped, player.state());
}
