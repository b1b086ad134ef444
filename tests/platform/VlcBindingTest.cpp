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
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <future>
#include <unistd.h>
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

// The lines a verbose headless instance logs, gathered from libvlc's threads.
class LoggedLines {
public:
    VLC::Instance verboseInstance() {
        VLC::Instance instance = headlessInstance(true);
        instance.logSet([this](int, const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
        return instance;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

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
             [&] { VLC::MediaPlayer player(empty); },
             [&] { VLC::MediaListPlayer player(nullptr, [](std::function<void()>) {}); },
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

    LoggedLines logged;
    {
        VLC::Instance instance = logged.verboseInstance();
        VLC::MediaPlayer player(instance);
        VLC::Media media(instance, (dir / "a.ogg").string(), VLC::Media::FromPath);
        EventLog log;
        player.eventManager().onEndReached([&] { log.add("end"); });
        player.setMedia(media);
        player.play();
        EXPECT_TRUE(log.waitFor("end"));
        player.stop();
    }
    const std::vector<std::string> lines = logged.lines();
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

// The application's worker of the tests: runs posted work in order on its own
// thread.
class Worker {
public:
    Worker() : thread([this] { run(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        cv.notify_all();
        thread.join();
    }
    VLC::MediaListPlayer::Post post() {
        return [this](std::function<void()> work) {
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back(std::move(work));
            cv.notify_all();
        };
    }
    // Whether everything posted so far ran within the time.
    bool drained(std::chrono::milliseconds timeout = 30s) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> f = done->get_future();
        post()([done] { done->set_value(); });
        return f.wait_for(timeout) == std::future_status::ready;
    }

private:
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return stopping || !queue.empty(); });
                if (queue.empty()) return;
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
        }
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    std::thread thread;
};

// A list of the clips' own paths (never parsed by libvlc).
std::shared_ptr<VLC::MediaList> clipList(VLC::Instance& instance, const fs::path& dir, int count = 3) {
    auto list = std::make_shared<VLC::MediaList>(instance);
    for (int i = 0; i < count; ++i) {
        VLC::Media media(instance, (dir / ("clip" + std::to_string(i) + ".ogg")).string(), VLC::Media::FromPath);
        list->addMedia(media);
    }
    return list;
}

// The list player's events: the entry announced, then Playing and the first
// picture; the list moves on by itself and stops after the last entry.
TEST(VlcListPlayer, PlaysFromTheEntryGivenToTheEndOfTheList) {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    VLC::Instance instance = headlessInstance();
    const fs::path dir = qvtest::freshDir();
    writeClips(dir);
    Worker worker;
    EventLog log;
    auto player = std::make_shared<VLC::MediaPlayer>(instance);
    {
        VLC::MediaListPlayer listPlayer(player, worker.post());
        auto& events = listPlayer.eventManager();
        // A handler that throws must not disturb the others.
        events.onPlaying([] { throw std::runtime_error("handler failure"); });
        events.onPlaying([&] { log.add("playing"); });
        events.onVout([&] { log.add("vout"); });
        events.onStopped([&] { log.add("stopped"); });
        events.onNextItemSet([&](int index, const std::shared_ptr<VLC::Media>& media) {
            log.add("item " + std::to_string(index) + (media ? "" : " unplayable"));
        });
        listPlayer.setMediaList(clipList(instance, dir));
        EXPECT_EQ(VLC::State::NothingSpecial, listPlayer.state());

        listPlayer.playItemAtIndex(1);
        ASSERT_TRUE(log.waitFor("item 1", 30s));
        ASSERT_TRUE(log.waitFor("playing", 30s));
        EXPECT_TRUE(log.waitFor("vout", 30s));
        ASSERT_TRUE(log.waitFor("item 2", 30s));
        ASSERT_TRUE(log.waitFor("stopped", 30s));
        EXPECT_EQ(VLC::State::Stopped, listPlayer.state());
        const auto events1 = log.snapshot();
        EXPECT_EQ("item 1", events1.front());
        EXPECT_EQ(events1.end(), std::find(events1.begin(), events1.end(), "item 0"));
        EXPECT_LT(std::find(events1.begin(), events1.end(), "item 2"),
                  std::find(events1.begin(), events1.end(), "stopped"));
        log.clear();

        listPlayer.playItemAtIndex(0);
        ASSERT_TRUE(log.waitFor("playing", 30s));
        listPlayer.stop();
        ASSERT_TRUE(log.waitFor("stopped", 30s));
        EXPECT_EQ(VLC::State::Stopped, listPlayer.state());
        EXPECT_EQ(0, listPlayer.currentIndex());
    }
    EXPECT_TRUE(worker.drained());
}

// An entry the opener refuses: skipped when the list moves on by itself,
// shown (announced without a media, the list stopped on it) when asked for.
TEST(VlcListPlayer, EntryThatCannotPlayIsSkippedByTheListAndShownWhenAskedFor) {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    VLC::Instance instance = headlessInstance();
    const fs::path dir = qvtest::freshDir();
    writeClips(dir);
    const auto list = clipList(instance, dir);
    Worker worker;
    EventLog log;
    auto player = std::make_shared<VLC::MediaPlayer>(instance);
    VLC::MediaListPlayer listPlayer(player, worker.post());
    listPlayer.eventManager().onNextItemSet([&](int index, const std::shared_ptr<VLC::Media>& media) {
        log.add("item " + std::to_string(index) + (media ? "" : " unplayable"));
    });
    listPlayer.eventManager().onStopped([&] { log.add("stopped"); });
    listPlayer.eventManager().onEntryFailed([&](int index) { log.add("failed " + std::to_string(index)); });
    listPlayer.setMediaList(list, [&](int index) -> std::shared_ptr<VLC::Media> {
        if (index == 1) return nullptr;
        return list->itemAtIndex(index);
    });
    listPlayer.playItemAtIndex(0);
    ASSERT_TRUE(log.waitFor("stopped", 30s));
    EXPECT_EQ((std::vector<std::string>{"item 0", "item 2", "stopped"}), log.snapshot());
    log.clear();

    listPlayer.playItemAtIndex(1);
    ASSERT_TRUE(log.waitFor("failed 1", 30s));
    ASSERT_TRUE(worker.drained());
    EXPECT_EQ((std::vector<std::string>{"item 1 unplayable", "failed 1"}), log.snapshot());
    EXPECT_EQ(VLC::State::Stopped, listPlayer.state());
    EXPECT_EQ(1, listPlayer.currentIndex());
}

// A media made from a descriptor with the Ogg demultiplexer only: a file
// that is a playlist plays nothing it names, and the list stays on it.
TEST(VlcListPlayer, MediaRestrictedToOggOpensNothingAFileNames) {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    const fs::path dir = qvtest::freshDir();
    writeClips(dir);
    // Ogg's capture pattern, then a playlist naming a clip.
    std::ofstream(dir / "doctored.ogg") << "OggS\n#EXTM3U\n#EXTINF:0,evil\n" << (dir / "clip0.ogg").string() << "\n";
    LoggedLines logged;
    VLC::Instance instance = logged.verboseInstance();
    const int fd = ::open((dir / "doctored.ogg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto list = std::make_shared<VLC::MediaList>(instance);
    {
        VLC::Media item(instance, (dir / "doctored.ogg").string(), VLC::Media::FromPath);
        list->addMedia(item);
    }
    Worker worker;
    EventLog log;
    {
        auto player = std::make_shared<VLC::MediaPlayer>(instance);
        VLC::MediaListPlayer listPlayer(player, worker.post());
        listPlayer.eventManager().onPlaying([&] { log.add("playing"); });
        listPlayer.eventManager().onEntryFailed([&](int index) { log.add("failed " + std::to_string(index)); });
        listPlayer.setMediaList(list, [&](int) {
            std::shared_ptr<VLC::Media> media = VLC::Media::fromFd(instance, fd);
            media->addOption(":demux=ogg");
            media->addOption(":no-lua");
            return media;
        });
        listPlayer.eventManager().onStopped([&] { log.add("stopped"); });
        listPlayer.playItemAtIndex(0);
        // The Ogg reader finds no stream in it: the entry fails or ends at
        // once, and the list (of this one entry) stops.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (listPlayer.state() != VLC::State::Stopped && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(VLC::State::Stopped, listPlayer.state());
        EXPECT_TRUE(worker.drained());
    }
    ::close(fd);
    instance.logUnset();
    const std::vector<std::string> lines = logged.lines();
    for (const std::string& line : lines) EXPECT_EQ(line.find("clip0"), std::string::npos) << line;
    bool ogg = false;
    for (const std::string& line : lines) {
        // No playlist reader looks at the bytes; the Ogg reader does.
        EXPECT_EQ(line.find("playlist script"), std::string::npos) << line;
        if (line.find("[ogg]") == 0) ogg = true;
    }
    EXPECT_TRUE(ogg);
    if (HasFailure())
        for (const std::string& line : lines)
            if (line.find("probing") == std::string::npos && line.find("looking") == std::string::npos)
                std::printf("%s\n", line.c_str());
}

// Commands given on libvlc's thread exactly as an entry ends, racing the list
// player's own move to the next entry: next, previous and play-at-index in
// turn, 200 times. Every end is followed by another start and the worker
// stays responsive: no lock cycle between the commands and the auto-advance.
TEST(VlcListPlayer, CommandsAsEntriesEndNeverDeadlock) {
    if (!qvtest::haveOggEncoder()) GTEST_SKIP() << "no Theora encoder";
    // libvlc's read-ahead of a local file is not waited for at each start.
    const char* args[] = {"--quiet", "--no-plugins-scan", "--vout=dummy", "--aout=dummy", "--file-caching=0"};
    VLC::Instance instance(5, args);
    const fs::path dir = qvtest::freshDir();
    writeClips(dir, 2);
    Worker worker;
    auto player = std::make_shared<VLC::MediaPlayer>(instance);
    constexpr int kRounds = 200;
    std::atomic<int> ends{0};
    std::mutex mutex;
    std::condition_variable cv;
    {
        VLC::MediaListPlayer listPlayer(player, worker.post());
        listPlayer.setMediaList(clipList(instance, dir));
        VLC::MediaListPlayer* lp = &listPlayer;
        // On libvlc's event thread, as the entry ends.
        player->eventManager().onEndReached([&, lp] {
            const int n = ++ends;
            if (n <= kRounds) {
                switch (n % 3) {
                    case 0: lp->next(); break;
                    case 1: lp->previous(); break;
                    default: lp->playItemAtIndex(n % 2); break;
                }
            }
            std::lock_guard<std::mutex> lock(mutex);
            cv.notify_all();
        });
        // The list stops at its end: started again from the test thread.
        listPlayer.eventManager().onStopped([&] {
            std::lock_guard<std::mutex> lock(mutex);
            cv.notify_all();
        });
        listPlayer.playItemAtIndex(0);
        int seen = 0;
        while (seen < kRounds) {
            std::unique_lock<std::mutex> lock(mutex);
            // The watchdog: a deadlock stops the ends for good.
            const bool moved = cv.wait_for(lock, 30s, [&] {
                return ends > seen || listPlayer.state() == VLC::State::Stopped;
            });
            lock.unlock();
            if (!moved) {
                ADD_FAILURE() << "no entry ended for 30 s after " << seen << " ends: deadlock";
                std::_Exit(1);
            }
            if (ends > seen) {
                seen = ends;
            } else {
                listPlayer.playItemAtIndex(0);
                // Wait until it left Stopped.
                const auto limit = std::chrono::steady_clock::now() + 30s;
                while (listPlayer.state() == VLC::State::Stopped && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(1ms);
            }
        }
        std::printf("%d entry ends with a command given at each\n", seen);
        RecordProperty("EntryEnds", seen);
        listPlayer.stop();
        if (!worker.drained()) {
            ADD_FAILURE() << "the list player's worker is stuck";
            std::_Exit(1);
        }
        player->eventManager().detachAll();
    }
    EXPECT_GE(ends, kRounds);
}
