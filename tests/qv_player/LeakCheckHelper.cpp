// Helper of the leak check test, built as the player is in AddressSanitizer
// builds (libvlc's modules kept mapped, the project's leak suppressions):
// plays the clip given for a moment in a window of libvlc's own and lets
// libvlc go, as the player does before it exits; with a second argument
// "leak" it also leaks a block of its own.
#include <vlc/vlc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

char* volatile g_sink = nullptr;

__attribute__((noinline)) void leakOnPurpose() {
    g_sink = new char[64];
    std::memset(g_sink, 1, 64);
    g_sink = nullptr;
}

bool waitForState(libvlc_media_player_t* player, libvlc_state_t wanted, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const libvlc_state_t state = libvlc_media_player_get_state(player);
        if (state == wanted) return true;
        if (state == libvlc_Error) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* const args[] = {"--quiet", "--no-plugins-scan"};
    libvlc_instance_t* vlc = libvlc_new(2, args);
    if (!vlc) return 3;
    libvlc_media_t* media = libvlc_media_new_path(vlc, argv[1]);
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    libvlc_media_release(media);
    libvlc_media_player_play(player);
    const bool played = waitForState(player, libvlc_Playing, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    libvlc_release(vlc);
    if (!played) {
        std::fprintf(stderr, "the clip did not play\n");
        return 4;
    }
    if (argc > 2 && std::strcmp(argv[2], "leak") == 0) leakOnPurpose();
    return 0;
}
