#pragma once
// The player controller: one process-wide object reached through Instance().
// It owns the libvlc objects, the data accessor, the main window with its
// widgets, the state of the fragment being played and its own executor.
// Widgets are touched on the GUI thread only; other threads post their work
// there. libvlc is called on actionExecutor only (the list player's commands
// and the position reads and seeks), never on the GUI thread; libvlc event
// handlers never take a lock and never call libvlc: they post to the GUI
// thread or queue on an executor.
#include "Database/DbBookmark.h"
#include "Database/DbVideoMetaData.h"
#include "Utils/ActionExecutorThread.h"
#include "Utils/Wait.h"
#include "platform/crypto/CryptoTypes.h"
#include "platform/vlc/Vlc.h"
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
class Fl_Box;
class Fl_Button;
class Fl_Group;
class Fl_Menu_Bar;
class Fl_Menu_Button;
class Fl_Widget;
class Fl_Window;
class CurlHttpRequest;
class CurlHttpGetRequest;
class CurlHttpPostRequest;
class IndicatorsWindow;
class MyWindow;
class PlaylistTable;
class VideoDataAccessorAbstract;
class VideoInfoWindow;
class VideoPlayerWindow;
class ViewBookmarksWindow;
struct FileSystemAccessorContext;
struct TelemetryData;
struct VerificationEntry;

// x, y, w, h of a window; all -1 when nothing is saved.
struct WindowGeometry {
    int x = -1, y = -1, w = -1, h = -1;
};

class VlcQvPlayer {
public:
    static VlcQvPlayer* Instance();

    virtual ~VlcQvPlayer();
    VlcQvPlayer(const VlcQvPlayer&) = delete;
    VlcQvPlayer& operator=(const VlcQvPlayer&) = delete;

    // ---- State, in declaration order ----

    // The playlist's single-click action waits on it for the double-click
    // time; a double click notifies it.
    Wait clickWait;
    // Archive last given to extractAndPlayArchive, also when it failed.
    std::filesystem::path archivePath;
    // Set by a single click in the playlist: the next start of playback
    // stops on its first frame. Cleared by a double click and by Stopped.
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
    // Geometry before full-screen mode.
    WindowGeometry savedWindowGeometry;
    WindowGeometry savedVideoGeometry;
    // Unix seconds of the fragment's verified timestamp; 0 when none.
    std::atomic<int32_t> timestampTime{0};

    // Widgets of the main window, built by drawMainWindow; owned by their windows.
    Fl_Menu_Bar* menuBar = nullptr;
    Fl_Button* playButton = nullptr;
    Fl_Button* fullscreenButton = nullptr;
    Fl_Button* prevButton = nullptr;
    Fl_Button* nextButton = nullptr;
    PlaylistTable* playlistTable = nullptr;
    MyWindow* mainWindow = nullptr;
    VideoPlayerWindow* videoWindow = nullptr;
    Fl_Menu_Button* popupMenu = nullptr;
    Fl_Group* controlsGroup = nullptr;
    Fl_Group* statusGroup = nullptr;
    Fl_Group* playlistPanel = nullptr;
    Fl_Group* indicatorTitles = nullptr;
    Fl_Group* legend = nullptr;
    Fl_Box* signatureStatus = nullptr;
    Fl_Box* timestampStatus = nullptr;
    Fl_Box* hashStatus = nullptr;
    Fl_Box* loadingLabel = nullptr;
    IndicatorsWindow* indicatorsWindow = nullptr;
    // Null until showPlayer.
    ViewBookmarksWindow* bookmarksWindow = nullptr;

    // Sixth field of the current playlist entry's title.
    std::string pluginGuid;
    // Metadata of the fragment being played; null when none. Replaced while
    // the verification may read it: use std::atomic_load / std::atomic_store.
    std::shared_ptr<DbVideoMetaData> currentMetaData;
    // Bookmarks of the current fragment.
    std::set<DbBookmark> bookmarks;
    // Null until showPlayer.
    VideoInfoWindow* videoInfoWindow = nullptr;
    // Set by showPlayer, cleared by hidePlayer.
    std::atomic<bool> playerShown{false};
    // The last telemetry request reached the server.
    std::atomic<bool> internetOk{true};
    // Guards hashRequest and telemetryRequest; never held during a transfer.
    std::mutex httpMutex;
    std::shared_ptr<CurlHttpPostRequest> hashRequest;
    std::shared_ptr<CurlHttpGetRequest> telemetryRequest;
    // Text given to showPlayer; the title shows it as a document when not empty.
    std::string documentId;
    // Guards signerCertificate: the verification replaces it on the global
    // executor while the "Сертификат" command may show it.
    std::mutex certMutex;
    // The controller's own worker: position reads, seeks, play and pause.
    ActionExecutorThread actionExecutor;

    // Banner of a running server request.
    static Fl_Window* g_bannerWin;
    static Fl_Box* g_bannerBox;
    static Fl_Button* g_cancelButton;

    // ---- Controller ----

    // Deletes the accessor held so far and takes ownership of `accessor`.
    VideoDataAccessorAbstract* dataAccessor(VideoDataAccessorAbstract* accessor);
    VideoDataAccessorAbstract* dataAccessor() const { return dataAccessor_; }
    // The accessor of the current archive (see archiveAccessor_); without one,
    // a non-owning handle of dataAccessor(), or null.
    std::shared_ptr<VideoDataAccessorAbstract> archiveAccessor();
    // The accessor's cause text, or empty without an accessor.
    std::string getCause();
    VLC::Instance& vlcInstance() { return vlcInstance_; }

    // Shows the main window, creates the libvlc players, checks for an update
    // and opens the archive selection window. GUI thread.
    void showPlayer(const std::string& document);
    // Stops playback, hides the main window and releases the players.
    void hidePlayer();
    // Bodies of the menu commands "Сертификат", "Сведения о видео", "Метки".
    void showCert();
    void showVideoInfo();
    void showBookmarks();

    // ---- Main window layout ----
    void drawMainWindow();
    // Brings buttons, strip and popup menu into line with the list player's
    // state as its events told it; GUI thread.
    void redrawButtons();
    static void loadImages();
    // File names of the playlist items whose check box is ticked.
    std::set<std::string> getMediaListFileNames();

    // ---- Playback ----
    void initVlc();
    // `refusals`: per entry, why it is not played; `files`: per entry, the
    // fragment it plays (see GetMediaList). An entry without a file plays the
    // local file its list item names.
    void setMediaList(const std::shared_ptr<VLC::MediaList>& list, std::vector<std::string> refusals = {},
                      std::vector<std::filesystem::path> files = {});
    // Stops playback, whatever libvlc is doing; returns when the list player
    // stopped or a bounded wait ended (a shorter one when `closing`: the
    // process is to end within seconds). GUI thread; the libvlc calls run on
    // actionExecutor, after the commands queued before.
    void stopVideo(bool closing = false);
    // Whether a libvlc call on actionExecutor did not return within a
    // bounded wait and still has not.
    bool playerStuck();
    // Any thread (the list player's commands are queued).
    void pause();
    void unpause();
    // Queue the pause and the resume on actionExecutor and return at once.
    void modalPause();
    void modalUnpause();
    // Queues the play/pause action on actionExecutor.
    static void playPauseVideo();
    // Seek request (bookmarks window): any value, 0 becomes 1 ms.
    void sliderValueChanged(double seconds);
    // Seek request of the strip's slider: ignored at or beyond the media's end.
    static void seekFromStrip(double seconds);
    void switchFullscreenMode(bool force);
    static int keyHandler(int event);
    static void g_timer_cb(void*);
    // Clears the display of the fragment after playback stopped; GUI thread.
    void stoppedPlayingMedia();
    void loadBookmarks();
    // Worker threads (the buttons queue them on actionExecutor).
    void next();
    void prev();
    void destroyVlc();

    // ---- Opening an archive ----
    // Extracts the archive into a fresh directory and installs its media list.
    // True on success; otherwise an alert is posted to the GUI thread.
    bool extractAndPlayArchive(const std::filesystem::path& archive);
    const std::filesystem::path& getTmpPath() const { return tmpPath; }
    // Removes the current extraction directory, if any, and keeps `dir`.
    void setTmpPath(const std::filesystem::path& dir);
    // Stops playback and removes the current extraction directory, if any.
    void clearTmpDir();

    // ---- Update check and banner ----
    void checkUpdate();
    void showBanner(CurlHttpRequest* request);
    static void hideBanner();

    // ---- Verification, hash check and telemetry ----
    // Per-entry work when the list player moved to entry `index`; `media` is
    // what plays, null when the entry cannot be played. Runs on the GUI
    // thread, posted by the list player's NextItemSet handler.
    void nextItemSet(int index, const std::shared_ptr<VLC::Media>& media);
    // The verification of the entry; runs on the global executor. Its results
    // are drawn on the GUI thread while its number is the current one.
    void startedPlayingMedia(const VerificationEntry& entry);
    // Ends the display's service of the entry: results of the verification
    // running now are dropped, its server requests (also those it has yet to
    // make) cancelled. Any thread; returns at once.
    void abandonVerification();
    // Whether the display still serves the entry of this number.
    bool entryCurrent(unsigned number) const { return number == entryNumber.load(); }
    // Every status, verdict, the sender, INN/KPP, "Сертификат" and the strip
    // emptied, "Загрузка данных" shown while `loading`. GUI thread.
    void resetVerificationDisplay(bool loading);
    // GUI thread.
    void updateTitle();
    VeryfyHashResult::Value verifyHashOnRemote(int32_t startTime, const std::string& hash, bool& cancelled);
    std::vector<TelemetryData> loadTelemetry(int32_t startTime, int32_t endTime, bool& cancelled);
    // Cancels the running server requests; returns at once. Any thread.
    void stopHttpRequests();

    // Runs `action` with both players on the calling (worker) thread while
    // they cannot be released; nothing when they do not exist. Every read of
    // the players off the GUI thread goes through it.
    void withPlayers(const std::function<void(VLC::MediaPlayer&, VLC::MediaListPlayer&)>& action);

private:
    VlcQvPlayer();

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
    // Queues the pause that shows a fragment stopped on its first frame.
    void pauseOnFirstFrame();
    void playPauseAction(int selectedRow);

    // The number of the playlist entry the display serves; every start, stop
    // and close moves it on.
    std::atomic<unsigned> entryNumber{0};
    // A start with pauseOnStart waits for its first picture, then pauses.
    std::atomic<bool> pausePending{false};
    // The playback generation: a fallback pause of an older start is ignored.
    std::atomic<unsigned> startCount{0};
    // Guards mediaPlayer and listPlayer while they are replaced; never held
    // around a libvlc call.
    std::mutex playersMutex;
    // The end of work queued on actionExecutor that a bounded wait gave up
    // on; GUI thread.
    std::shared_future<void> stuckWork;
    // The archive selection window of the last showPlayer.
    std::unique_ptr<ArchiveSelectWindow> archiveSelectWindow;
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
