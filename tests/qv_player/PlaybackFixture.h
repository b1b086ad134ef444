#pragma once
// The whole player controller in a virtual X server: the stand-in server
// behind every endpoint, archives of one-colour fragments made at run time,
// the main window shown, and pixel samples of the drawn video that tell
// which fragment is on screen.
#include "qv_player/app/VlcQvPlayer.h"
#include "PlayerTestPeer.h"
#include "support/StandInServer.h"
#include "ScreenPixel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace playtest {

extern const Colour RED, GREEN, BLUE, YELLOW, CYAN, MAGENTA;

class PlayerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An archive in the test's directory whose fragments are clips of the
    // colours, `frames` frames at 10 per second each.
    std::filesystem::path makeArchive(const std::vector<Colour>& colours, int frames,
                                      const std::string& name = "archive.zip");
    // Shows the player (closing the archive selection window it opens; with
    // no archive in the test's directory it would run the file chooser).
    void show();
    // show() and opens the archive.
    void showAndOpen(const std::filesystem::path& archive);

    // Runs the toolkit's loop until `done` holds or the time is up.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 10.0);

    VLC::State state();
    // The colour at the centre of the video window, as the screen shows it.
    Colour videoPixel();
    bool videoShows(const Colour& colour) { return near(videoPixel(), colour); }

    // The playing fragment's time in ms as libvlc has it; -1 without one.
    int64_t timeNow();
    // Waits (bounded) until the fragment's time has reached `ms` while the
    // state told is Playing and the video shows `colour`.
    bool playsOn(int64_t ms, const Colour& colour);
    // Expects the fragment to play on a second further with `colour` shown,
    // and to stay Playing while a fault would show.
    void expectPlayingOn(const Colour& colour);

    // Screen position of the centre of playlist row `row`.
    void rowPosition(int row, int& x, int& y);
    void clickRow(int row, int clicks);

    // Runs `action` and closes the message box that it (or work it posted to
    // the GUI thread) shows; the message's text, empty when none showed up
    // once that work has run. `seconds` bounds the wait.
    std::string closeMessageOf(const std::function<void()>& action, double seconds = 5.0);

    // The frame size of the clips makeArchive makes.
    int clipWidth = 64, clipHeight = 48;

    qvtest::StandInServer server;
    std::filesystem::path dir;
    VlcQvPlayer* player = nullptr;
};

}  // namespace playtest
