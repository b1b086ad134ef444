#pragma once
// A look inside the player controller for the tests: its view, its players,
// its executor and the few pieces of state a test sets up or checks directly.
// Everything else the tests do through the controller's own interface.
#include "platform/crypto/CertContext.h"
#include "qv_player/app/MainWindowView.h"
#include "qv_player/app/VlcQvPlayer.h"

#include <algorithm>
#include <chrono>
#include <thread>

class VlcQvPlayerTestPeer {
public:
    explicit VlcQvPlayerTestPeer(VlcQvPlayer* player) : p(*player) {}

    MainWindowView& view() { return p.view; }
    std::shared_ptr<VLC::MediaListPlayer> listPlayer() { return p.listPlayer; }
    std::shared_ptr<VLC::MediaPlayer> mediaPlayer() { return p.mediaPlayer; }
    std::shared_ptr<VLC::MediaList> mediaList() { return std::atomic_load(&p.mediaList); }
    ActionExecutorThread& executor() { return p.actionExecutor; }

    void initVlc() { p.initVlc(); }
    // After a close: the close waits for libvlc a bounded time, the process
    // then ends without it. A test goes on to the normal exit instead, so a
    // libvlc call still running on a very busy machine, and the players'
    // release queued behind it, are waited for (bounded): no libvlc thread
    // may outlive them into the libraries' exit-time destruction.
    void finishLibvlcWork(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (p.playerStuck() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        p.waitForExecutor(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0))),
                          "Test close");
    }
    void setMediaList(const std::shared_ptr<VLC::MediaList>& list) { p.setMediaList(list); }
    void withPlayers(const std::function<void(VLC::MediaPlayer&, VLC::MediaListPlayer&)>& action) {
        p.withPlayers(action);
    }
    void setBannerText(const std::string& text) { p.bannerText = text; }
    void setCurrentFragment(std::shared_ptr<DbVideoMetaData> record) {
        std::atomic_store(&p.currentMetaData, record);
    }
    bool timerEnabled() const { return p.timerEnabled; }
    // A single click's start is to stop on its first picture and its Playing
    // has not taken that yet.
    bool pauseOnStartPending() const { return p.pauseOnStart; }
    // Read it on the controller's executor only.
    bool pausedByModal() const { return p.pausedByModal; }
    // A copy of the signer's certificate held, or null; the caller frees it.
    const CERT_CONTEXT* signerCertificate() {
        std::lock_guard<std::mutex> lock(p.certMutex);
        return p.signerCertificate ? qv::crypto::CertDuplicateCertificateContext(p.signerCertificate)
                                   : nullptr;
    }

private:
    VlcQvPlayer& p;
};

inline VlcQvPlayerTestPeer inside(VlcQvPlayer* player) { return VlcQvPlayerTestPeer(player); }
inline MainWindowView& viewOf(VlcQvPlayer* player) { return inside(player).view(); }
