#include "install_helper/Pauses.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {
std::atomic<long> g_pausesTaken{0};

int pausePercent() {
    const char* text = std::getenv("QV_INSTALL_PAUSE_PERCENT");
    if (!text || !*text) return 100;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 100) return 100;
    return static_cast<int>(value);
}
}  // namespace

int installerPauseLength(int ms) {
    return static_cast<int>(static_cast<long long>(ms) * pausePercent() / 100);
}

void installerPause(int ms) {
    g_pausesTaken.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(installerPauseLength(ms)));
}

long installerPausesTaken() { return g_pausesTaken.load(); }
