/*
 * Every installer pause goes through installerPause. It counts the pause, sleeps its length scaled
 * by the stored percent, then runs the hold function if one is set.
 */
#include "install_helper/Pauses.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {
std::atomic<long> g_pausesTaken{0};
std::atomic<int> g_pausePercent{100};
std::mutex g_holdMutex;
std::function<void()> g_hold;
}  // namespace

void setInstallerPausePercent(int percent) {
    // Clamped to 0..100: 150 is stored as 100, and -5 as 0.
    g_pausePercent.store(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

int installerPauseLength(int ms) {
    // Computed in long long: 5000 ms at 50 percent gives 5000*50/100 = 2500.
    return static_cast<int>(static_cast<long long>(ms) * g_pausePercent.load() / 100);
}

void installerPause(int ms) {
    g_pausesTaken.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(installerPauseLength(ms)));
    std::function<void()> hold;
    {
        std::lock_guard<std::mutex> lock(g_holdMutex);
        // Copied under the lock and called outside it, so a hold may block or replace itself
        // without deadlock.
        hold = g_hold;
    }
    if (hold) hold();
}

void setInstallerPauseHold(std::function<void()> hold) {
    std::lock_guard<std::mutex> lock(g_holdMutex);
    g_hold = std::move(hold);
}

long installerPausesTaken() { return g_pausesTaken.load(); }
