// The controller's rules that need no window: placement, slider position,
// seek targets, bounded waits and posting work to the GUI thread.
#include "qv_player/widgets/VlcQvPlayerSupport.h"

#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;

// One placement case: the screen's origin and size (X, Y, W, H), the window's size (w, h), and the
// origin (x, y) that centredOrigin is expected to return.
struct CentreCase {
    const char* name;
    int X, Y, W, H, w, h;
    int x, y;
};
void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.name; }

class ControllerCentre : public ::testing::TestWithParam<CentreCase> {};

// Checks both coordinates of the origin. A failing case prints only its name, through the PrintTo
// overload above.
TEST_P(ControllerCentre, PlacesTheWindow) {
    const CentreCase& c = GetParam();
    const WindowOrigin origin = centeredOrigin(c.X, c.Y, c.W, c.H, c.w, c.h);
    EXPECT_EQ(c.x, origin.x);
    EXPECT_EQ(c.y, origin.y);
}

// The expected origins round half a pixel up. On the 1280 by 1024 screen, y is (1024 - 715) / 2 =
// 154.5, which gives 155. On the second screen, x is 1280 + (1920 - 1200) / 2 = 1640 and y is 100
// + 182.5, which gives 283. A window larger than the screen is placed at the screen's own origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerCentre,
    ::testing::Values(CentreCase{"Centred", 0, 0, 1280, 1024, 1200, 715, 40, 155},
                      CentreCase{"OddHalves", 0, 0, 1281, 1025, 1201, 715, 40, 155},
                      CentreCase{"SecondScreen", 1280, 100, 1920, 1080, 1200, 715, 1280 + 360, 100 + 183},
                      CentreCase{"SmallerScreenGoesTopLeft", 100, 50, 1024, 600, 1200, 715, 100, 50}),
    [](const ::testing::TestParamInfo<CentreCase>& info) { return std::string(info.param.name); });

struct SliderCase {
    const char* name;
    int64_t ms;
    VLC::State state;
    double expected;
};
void PrintTo(const SliderCase& c, std::ostream* os) { *os << c.name; }

class ControllerSlider : public ::testing::TestWithParam<SliderCase> {};

TEST_P(ControllerSlider, PositionForPlayingTime) {
    const SliderCase& c = GetParam();
    // The slider counts seconds and 60.0 is its maximum. Playing times round to the nearest
    // second: 151 ms gives 0, 1500 ms gives 2 and 2499 ms gives 2. While stopping, a time of 0
    // puts the slider at the maximum, but a real time such as 5000 ms still shows 5.
    EXPECT_DOUBLE_EQ(c.expected, sliderPositionFor(c.ms, c.state, 60.0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerSlider,
    ::testing::Values(SliderCase{"NoMedia", -1, VLC::State::NothingSpecial, 0},
                      SliderCase{"At150msStillZero", 150, VLC::State::Playing, 0},
                      SliderCase{"Above150msRounds", 151, VLC::State::Playing, 0},
                      SliderCase{"HalfRoundsAwayFromZero", 1500, VLC::State::Playing, 2},
                      SliderCase{"BelowHalfRoundsDown", 2499, VLC::State::Paused, 2},
                      SliderCase{"StoppingShowsMaximum", 0, VLC::State::Stopping, 60},
                      SliderCase{"StoppingWithTimeShowsTime", 5000, VLC::State::Stopping, 5},
                      SliderCase{"StoppedShowsStart", 0, VLC::State::Stopped, 0}),
    [](const ::testing::TestParamInfo<SliderCase>& info) { return std::string(info.param.name); });

// Seek targets are truncated to whole milliseconds, so 2.9999 s gives 2999 ms. A target of zero
// becomes 1 ms instead of 0.
TEST(ControllerSeek, ZeroSeeksToOneMillisecondOthersTruncate) {
    EXPECT_EQ(1, seekMilliseconds(0.0));
    EXPECT_EQ(2999, seekMilliseconds(2.9999));
    EXPECT_EQ(10000, seekMilliseconds(10.0));
}

TEST(ControllerWait, EndsWhenDoneOrAtItsLimit) {
    auto start = std::chrono::steady_clock::now();
    // A predicate that is never true makes waitUntil return false, and only after its full 60 ms
    // limit.
    EXPECT_FALSE(waitUntil([] { return false; }, 60ms));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 60ms);
    EXPECT_LT(elapsed, 5s);  // a wait that ignored its limit would never end

    int polls = 0;
    start = std::chrono::steady_clock::now();
    // The third poll returns true, so waitUntil returns true long before its 10 s limit.
    EXPECT_TRUE(waitUntil([&] { return ++polls == 3; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // not the whole 10 s
}

// Work posted from several threads runs on the GUI thread, each thread's in
// its posting order, and none is lost.
TEST(ControllerPost, WorkFromOtherThreadsRunsOnTheGuiThreadInOrder) {
    // The test thread takes the toolkit lock, which makes it the GUI thread whose id the posted
    // work compares against.
    Fl::lock();
    const auto gui = std::this_thread::get_id();
    // Each of the 4 threads gets its own list, so the order of one thread's work can be checked
    // apart from how the threads interleave.
    std::vector<int> seen[4];
    bool offThread = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                postToGui([&, t, i] {
                    if (std::this_thread::get_id() != gui) offThread = true;
                    seen[t].push_back(i);
                });
        });
    // All 2000 items are posted once the threads are joined. Fl::wait then runs them in 50 ms
    // slices, for up to 10 s in all.
    for (auto& thread : threads) thread.join();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto total = [&] { return seen[0].size() + seen[1].size() + seen[2].size() + seen[3].size(); };
    while (total() < 2000 && std::chrono::steady_clock::now() < deadline) Fl::wait(0.05);
    Fl::unlock();
    ASSERT_EQ(2000u, total());
    EXPECT_FALSE(offThread);
    for (auto& list : seen)
        for (int i = 0; i < 500; ++i) ASSERT_EQ(i, list[static_cast<size_t>(i)]);
}
