#pragma once
// The player controller: one process-wide object reached through Instance().
// It owns the libvlc objects, the data accessor, the main window's view, the
// state of the fragment being played and its own executor. Its state is
// private: others give it commands, read what it shows and subscribe to its
// changes. Widgets are touched on the GUI thread only; other threads post
// their work there. libvlc is called on actionExecutor only (the list
// player's commands and the position reads and seeks), never on the GUI
// thread; libvlc event handlers never take a lock and never call libvlc: they
// post to the GUI thread or queue on an executor.
#include "Database/DbBookmark.h"
#include "Database/DbVideoMetaData.h"
#include "Utils/ActionExecutorThread.h"
#include "Utils/Wait.h"
#include "platform/crypto/CryptoTypes.h"
#include "platform/vlc/Vlc.h"
#include "qv_player/app/MainWindowView.h"
#include "qv_player/logic/VeryfyHashResult.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ArchiveSelectWindow;
class CurlHttpRequest;
class Fl_Widget;
class Fl_Window;
class VideoDataAccessorAbstract;
struct FileSystemAccessorContext;
struct HttpRequestState;
struct TelemetryData;
struct VerificationEntry;

class VlcQvPlayer {
public:
    static VlcQvPlayer* Instance();

    virtual ~VlcQvPlayer();
    VlcQvPlayer(const VlcQvPlayer&) = delete;
    VlcQvPlayer& operator=(const VlcQvPlayer&) = delete;

    // ---- Commands ----

    // Deletes the accessor held so far and takes ownership of `accessor`.
    VideoDataAccessorAbstract* dataAccessor(VideoDataAccessorAbstract* accessor);
    // Shows the main window, creates the libvlc players, checks for an update
    // and opens the archive selection window. GUI thread.
    void showPlayer(const std::string& document);
    // Stops playback, hides the main window and releases the players.
    void hidePlayer();
    // Bodies of the menu commands "Сертификат", "Сведения о видео", "Метки".
    void showCert();
    void showVideoInfo();
    void showBookmarks();
    // Extracts the archive into a fresh directory and installs its media list.
    // True on success; otherwise an alert is posted to the GUI thread.
    bool extractAndPlayArchive(const std::filesystem::path& archive);
    // Stops playback and removes the current extraction directory, if any.
    void clearTmpDir();
    // Stops playback, whatever libvlc is doing; returns when the list player
    // stopped or a bounded wait ended (a shorter one when `closing`: the
    // process is to end within seconds). GUI thread; the libvlc calls run on
    // actionExecutor, after the commands queued before. The verification
    // running is abandoned at once.
    void stopVideo(bool closing = false);
    // Any thread (the list player's commands are queued).
    void pause();
    void unpause();
    // Queue the pause and the resume on actionExecutor and return at once.
    void modalPause();
    void modalUnpause();
    // Queues the play/pause action on actionExecutor (the play button).
    static void playPauseVideo();
    // Starts the entry of this index (the playlist's double click); queued.
    void playEntry(int index);
    // Worker threads (the buttons queue them on actionExecutor).
    void next();
    void prev();
    // Seek request (bookmarks window): any value, 0 becomes 1 ms.
    void sliderValueChanged(double seconds);
    void switchFullscreenMode(bool force);
    // Ends the display's service of the entry: results of the verification
    // running now are dropped, its server requests (also those it has yet to
    // make) cancelled. Any thread; returns at once.
    void abandonVerification();
    // The banner of a running server request, its button cancelling it.
    void showBanner(CurlHttpRequest* request);
    void hideBanner();

    // ---- State, read only ----

    VideoDataAccessorAbstract* dataAccessor() const { return dataAccessor_; }
    // The accessor of the current archive (see archiveAccessor_); without one,
    // a non-owning handle of dataAccessor(), or null.
    std::shared_ptr<VideoDataAccessorAbstract> archiveAccessor();
    // The accessor's cause text, or empty without an accessor.
    std::string getCause();
    VLC::Instance& vlcInstance() { return vlcInstance_; }
    const std::filesystem::path& getTmpPath() const { return tmpPath; }
    // The archive last given to extractAndPlayArchive, also when it failed.
    const std::filesystem::path& archive() const { return archivePath; }
    bool shown() const { return playerShown; }
    // The list player's state as its events told it; NothingSpecial without
    // one. No libvlc call; any thread.
    VLC::State playbackState() const;
    // Metadata of the fragment shown; null when none. Any thread.
    std::shared_ptr<DbVideoMetaData> currentFragment() const { return std::atomic_load(&currentMetaData); }
    // Bookmarks of the current fragment. GUI thread.
    const std::set<DbBookmark>& fragmentBookmarks() const { return bookmarks; }
    // The main window and its menu bar, as parents of the detail windows.
    Fl_Window* window() const;
    Fl_Widget* menu() const;
    // Whether a libvlc call on actionExecutor did not return within a
    // bounded wait and still has not.
    bool playerStuck();

    // ---- Change notifications ----

    // `listener` runs on the GUI thread after each change of the playback
    // state (playing, paused, stopped, an entry that failed, new players).
    // GUI thread.
    void subscribe(std::function<void()> listener);

    // Preloads the images of the buttons and the banner.
    static void loadImages();

private:
    friend class VlcQvPlayerTestPeer;
    class PlayerVerificationView;
    VlcQvPlayer();

    // ---- State, in declaration order ----

    // The playlist's single-click action waits on it for the double-click
    // time; a double click notifies it. Shared with the playlist table.
    const std::shared_ptr<Wait> clickWait;
    // Archive last given to extractAndPlayArchive, also when it failed.
    std::filesystem::path archivePath;
    // Set by a single click in the playlist: the next start of playback
    // stops on its first frame. Cleared by a double click, by a play/pause
    // press and by Stopped.
    std::atomic<bool> pauseOnStart{false};
    // Directory into which the current archive was extracted; empty when none.
    // GUI thread only: work on other threads is handed the accessor made for
    // the archive (archiveAccessor) and never reads this.
    std::filesystem::path tmpPath;
    // modalPause paused playing video and modalUnpause must resume it. Read
    // and written on actionExecutor only.
    bool pausedByModal = false;
    // Position updates run only while set; cleared while a modal window is open.
    std::atomic<bool> timerEnabled{true};
    // Text of the banner; nothing sets it.
    std::string bannerText;
    // Signer of the fragment last verified; owned, freed with
    // CertFreeCertificateContext. Guarded by certMutex.
    const CERT_CONTEXT* signerCertificate = nullptr;
    // Owned; see dataAccessor().
    VideoDataAccessorAbstract* dataAccessor_ = nullptr;
    // The accessor serving the current archive's extraction directory, made
    // when the archive is opened; null when none is open. Replaced on the GUI
    // thread while verifications hold copies: std::atomic_load/atomic_store.
    std::shared_ptr<VideoDataAccessorAbstract> archiveAccessor_;
    // Per playlist entry of the current list: why it is not played, empty
    // when it plays. GUI thread.
    std::vector<std::string> entryRefusals;
    // Per playlist entry: the fragment file it plays (empty when refused).
    // GUI thread; the list player's opener works on a copy.
    std::vector<std::filesystem::path> entryFiles;
    // See vlcInstance().
    VLC::Instance vlcInstance_;
    // Media list of the opened archive; null before the first archive.
    // Replaced on the GUI thread while a stop on actionExecutor may read it:
    // std::atomic_store there, std::atomic_load off the GUI thread.
    std::shared_ptr<VLC::MediaList> mediaList;
    // Null until initVlc; released by hidePlayer and the destructor. Set and
    // reset on the GUI thread under playersMutex; worker threads use them
    // through withPlayers.
    std::shared_ptr<VLC::MediaPlayer> mediaPlayer;
    std::shared_ptr<VLC::MediaListPlayer> listPlayer;
    // Unix seconds of the fragment's verified timestamp; 0 when none.
    std::atomic<int32_t> timestampTime{0};
    // The main window's widgets, the banner and the full-screen geometry.
    MainWindowView view;
    // Sixth field of the current playlist entry's title. Guarded by the
    // requests' mutex.
    std::string pluginGuid;
    // Metadata of the fragment being played; null when none. Replaced while
    // the verification may read it: use std::atomic_load / std::atomic_store.
    std::shared_ptr<DbVideoMetaData> currentMetaData;
    // Bookmarks of the current fragment.
    std::set<DbBookmark> bookmarks;
    // Set by showPlayer, cleared by hidePlayer.
    std::atomic<bool> playerShown{false};
    // The server requests' slots, their mutex and whether the last telemetry
    // request reached the server; shared with the verifications.
    const std::shared_ptr<HttpRequestState> http;
    // Text given to showPlayer; the title shows it as a document when not empty.
    std::string documentId;
    // Guards signerCertificate: the verification replaces it on the global
    // executor while the "Сертификат" command may show it.
    std::mutex certMutex;
    // The controller's own worker: position reads, seeks, play and pause.
    ActionExecutorThread actionExecutor;

    // ---- Main window ----
    void drawMainWindow();
    // Brings buttons, strip and popup menu into line with the list player's
    // state as its events told it; GUI thread.
    void redrawButtons();
    // Runs the listeners; GUI thread.
    void notifyStateChanged();
    // File names of the playlist items whose check box is ticked.
    std::set<std::string> getMediaListFileNames();
    void checkUpdate();
    // GUI thread.
    void updateTitle();

    // ---- Playback ----
    void initVlc();
    // `refusals`: per entry, why it is not played; `files`: per entry, the
    // fragment it plays (see GetMediaList). An entry without a file plays the
    // local file its list item names.
    void setMediaList(const std::shared_ptr<VLC::MediaList>& list, std::vector<std::string> refusals = {},
                      std::vector<std::filesystem::path> files = {});
    // Seek request of the strip's slider: ignored at or beyond the media's end.
    void seekFromStrip(double seconds);
    static int keyHandler(int event);
    static void g_timer_cb(void*);
    // Clears the display of the fragment after playback stopped; GUI thread.
    void stoppedPlayingMedia();
    void loadBookmarks();
    void destroyVlc();
    // Runs `action` with both players on the calling (worker) thread while
    // they cannot be released; nothing when they do not exist. Every read of
    // the players off the GUI thread goes through it.
    void withPlayers(const std::function<void(VLC::MediaPlayer&, VLC::MediaListPlayer&)>& action);
    // Releases the list player and the media player on actionExecutor (on
    // the calling thread when it no longer runs); GUI thread.
    void releasePlayers();
    // Waits at most `limit` for what is queued on actionExecutor so far; false
    // (logged) when it did not end. At once false while an earlier wait's
    // work still has not ended.
    bool waitForExecutor(std::chrono::milliseconds limit, const char* what);
    // The list player's opener for the current list: the fragment file of
    // the entry, opened and checked, as a media restricted to Ogg.
    VLC::MediaListPlayer::Opener entryOpener() const;

    // List player event handlers (actionExecutor or libvlc threads): they
    // only post and queue.
    void onPlaying();
    void onPaused();
    void onStopped();
    void onVout();
    void onNextItem(int index, const std::shared_ptr<VLC::Media>& media);
    void onEntryFailed();
    void playPauseAction(int selectedRow);
    // Leaves full-screen mode when libvlc is in it; GUI thread.
    void leaveFullscreen();

    // ---- Opening an archive ----
    // Removes the current extraction directory, if any, and keeps `dir`.
    void setTmpPath(const std::filesystem::path& dir);

    // ---- Verification, hash check and telemetry ----
    // Per-entry work when the list player moved to entry `index`; `media` is
    // what plays, null when the entry cannot be played. Runs on the GUI
    // thread, posted by the list player's NextItemSet handler.
    void nextItemSet(int index, const std::shared_ptr<VLC::Media>& media);
    // The verification of the entry; runs on the global executor. Its results
    // are drawn on the GUI thread while its number is the current one.
    void startedPlayingMedia(const VerificationEntry& entry);
    // Whether the display still serves the entry of this number.
    bool entryCurrent(unsigned number) const { return number == entryNumber.load(); }
    // Every status, verdict, the sender, INN/KPP, "Сертификат" and the strip
    // emptied, "Загрузка данных" shown while `loading`. GUI thread.
    void resetVerificationDisplay(bool loading);
    // Frees the signer's certificate held; any thread.
    void dropSignerCertificate();
    VeryfyHashResult::Value verifyHashOnRemote(int32_t startTime, const std::string& hash, bool& cancelled);
    std::vector<TelemetryData> loadTelemetry(int32_t startTime, int32_t endTime, bool& cancelled);
    // Cancels the running server requests; returns at once. Any thread.
    void stopHttpRequests();

    // The number of the playlist entry the display serves; every start, stop
    // and close moves it on.
    std::atomic<unsigned> entryNumber{0};
    // The start (a number from startCount) that took pauseOnStart and waits
    // for its first picture to pause on it; 0 when none. A play/pause press,
    // a double click and the end of playback take it back.
    std::atomic<unsigned> firstPicturePause{0};
    std::atomic<unsigned> startCount{0};
    // Guards mediaPlayer and listPlayer while they are replaced; never held
    // around a libvlc call.
    mutable std::mutex playersMutex;
    // The end of work queued on actionExecutor that a bounded wait gave up
    // on; GUI thread.
    std::shared_future<void> stuckWork;
    // The archive selection window of the last showPlayer.
    std::unique_ptr<ArchiveSelectWindow> archiveSelectWindow;
    // Told of every change; GUI thread.
    std::vector<std::function<void()>> listeners;
};

// The player's share in the file-system accessor: the current fragment and
// the libvlc instance, read through the controller when asked.
FileSystemAccessorContext playerAccessorContext();

// Toolkit callbacks of the menu; their arguments are ignored.
// "Открыть видео": asks for a ZIP file and opens it.
void openFileCb(Fl_Widget* widget, void* data);
// "Справка": opens the help document; a missing document is logged and shown.
void showHelpCb(Fl_Widget* widget, void* data);
// "Проверка ЭП": opens the public e-signature check page.
void openGosuslugiCb(Fl_Widget* widget, void* data);
