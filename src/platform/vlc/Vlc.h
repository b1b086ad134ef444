#pragma once
// A thin C++ binding over the libvlc C interface, covering what the player
// uses. Objects hold one libvlc reference each and release it when destroyed.
// A libvlc call that gives no object throws std::runtime_error "Wrapping a
// NULL instance". The calls follow the libvlc interface the player was
// written for; where the installed libvlc (3.0) differs, the difference is
// bridged here and nowhere else (see each call).
//
// Event handlers run on libvlc's own threads while libvlc holds its locks:
// a handler must not call back into libvlc objects nor wait for another
// thread that might. Exceptions never leave a handler.
//
// libvlc's own list player is not used: its commands and its auto-advance
// thread take its list lock and the media player's callback lock in opposite
// orders. MediaListPlayer below is this binding's own: every libvlc call it
// makes runs on the one worker it posts to, and libvlc's event threads only
// record states and post.
#include <atomic>
#include <cstdint>
#include <vector>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

struct libvlc_instance_t;
struct libvlc_media_t;
struct libvlc_media_list_t;
struct libvlc_media_player_t;
struct libvlc_event_manager_t;
struct libvlc_event_t;

namespace VLC {

// Player states in the numbering of the interface the player was written
// for. libvlc 3.0 has no Stopping; it reports the end of a media (and of the
// whole list) as "Ended", given here as Stopped, as the newer interface
// reports a player that reached the end.
enum class State {
    NothingSpecial = 0,
    Opening = 1,
    Buffering = 2,
    Playing = 3,
    Paused = 4,
    Stopped = 5,
    Stopping = 6,
    Error = 7,
};

// Media metadata keys used here (libvlc's numbers).
enum class Meta { Title = 0, Artist = 1 };

class MediaList;

// The libvlc instance. Copies share one instance.
class Instance {
public:
    // An empty handle (no instance).
    Instance() = default;
    // libvlc_new with the arguments.
    Instance(int argc, const char* const* argv);

    libvlc_instance_t* get() const;
    explicit operator bool() const { return get() != nullptr; }

    // Receives every libvlc log message as "[module] (file:line) text" with
    // libvlc's level. The text is formatted into 512 bytes and the line into
    // 1024; a message that does not fit is dropped. Runs on libvlc's threads.
    using LogCallback = std::function<void(int level, const std::string& line)>;
    void logSet(LogCallback callback);
    void logUnset();
    // Called when libvlc wants the application to exit.
    void setExitHandler(std::function<void()> handler);

    // libvlc_get_version.
    static std::string version();

private:
    struct Shared;
    std::shared_ptr<Shared> d;
};

class Media {
public:
    enum FromType { FromPath, FromLocation };
    // A media of a local path or a location. Throws std::runtime_error
    // "Failed to construct a media" when libvlc gives none.
    Media(Instance& instance, const std::string& mrl, FromType type);
    // Wraps `media`, taking a new reference when `retain`, else adopting the
    // caller's. Throws "Wrapping a NULL instance" for null.
    Media(libvlc_media_t* media, bool retain);
    // A media reading the open file descriptor `fd` (libvlc_media_new_fd):
    // libvlc reads the file through its own duplicate, so `fd` must stay
    // open as long as the media may be played (see attach). Throws "Failed to
    // construct a media".
    static std::shared_ptr<Media> fromFd(Instance& instance, int fd);
    ~Media();
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    libvlc_media_t* get() const { return media; }

    // The metadata text; empty when there is none.
    std::string meta(Meta key) const;
    // Sets the metadata text in memory (nothing is written to the file).
    void setMeta(Meta key, const std::string& value);
    std::string mrl() const;
    // libvlc_media_parse_with_options: flags (0: local) and time-out in ms
    // (0: none of libvlc's own). False when parsing could not start.
    bool parseWithOptions(int flags, int timeoutMs);
    // 0 while not parsed; then libvlc's outcome (skipped, failed, timeout, done).
    int parsedStatus() const;
    // The sub-items (entries of a playlist). Throws "Wrapping a NULL instance".
    std::shared_ptr<MediaList> subitems();
    // An input option for every playback of this media (":demux=ogg").
    void addOption(const std::string& option);
    // Something kept alive with this wrapper (the open file behind fromFd).
    void attach(std::shared_ptr<void> owned) { attachment_ = std::move(owned); }
    const std::shared_ptr<void>& attachment() const { return attachment_; }

private:
    libvlc_media_t* media;
    std::shared_ptr<void> attachment_;
};

class MediaList {
public:
    // A new empty list. Throws "Wrapping a NULL instance".
    explicit MediaList(Instance& instance);
    // Wraps `list` as Media does.
    MediaList(libvlc_media_list_t* list, bool retain);
    ~MediaList();
    MediaList(const MediaList&) = delete;
    MediaList& operator=(const MediaList&) = delete;

    libvlc_media_list_t* get() const { return list; }

    // These take the list's own lock around the call.
    int count();
    // Null when the index is out of range.
    std::shared_ptr<Media> itemAtIndex(int index);
    // -1 when absent.
    int indexOfItem(const Media& media);
    bool addMedia(const Media& media);

private:
    libvlc_media_list_t* list;
};

// Keeps handlers attached to one libvlc event manager; detaches them all
// when destroyed (waiting for a handler that is running).
class EventManager {
public:
    explicit EventManager(libvlc_event_manager_t* manager);
    virtual ~EventManager();
    EventManager(const EventManager&) = delete;
    EventManager& operator=(const EventManager&) = delete;

    void detachAll();
    // Detaches the handlers attached with this owner tag (waiting for one
    // that is running). Never from a handler.
    void detachOwner(const void* owner);

    using RawHandler = std::function<void(const libvlc_event_t*)>;

    // Any event type of the manager; `owner` tags it for detachOwner.
    void attach(int eventType, RawHandler handler, const void* owner = nullptr);

private:
    struct Registration {
        EventManager* manager;
        const void* owner;
        int type;
        RawHandler handler;
    };
    static void trampoline(const libvlc_event_t* event, void* data);

    libvlc_event_manager_t* manager;
    std::mutex mutex;
    std::list<Registration> registrations;
};

class MediaPlayerEventManager : public EventManager {
public:
    using EventManager::EventManager;
    using Handler = std::function<void()>;
    using MediaHandler = std::function<void(const std::shared_ptr<Media>&)>;

    void onOpening(Handler handler);
    void onPlaying(Handler handler);
    void onPaused(Handler handler);
    void onStopped(Handler handler);
    void onEndReached(Handler handler);
    void onEncounteredError(Handler handler);
    // A video output was created (the first picture is about to be drawn).
    void onVout(Handler handler);
    // The player took another media; the handler gets it (never null).
    void onMediaChanged(MediaHandler handler);
    // The media's length became known (milliseconds).
    void onLengthChanged(std::function<void(int64_t)> handler);
};

class MediaPlayer {
public:
    // Throws "Wrapping a NULL instance".
    explicit MediaPlayer(Instance& instance);
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    libvlc_media_player_t* get() const { return player; }
    MediaPlayerEventManager& eventManager() { return *events; }

    // The native window to draw in (set_hwnd of the newer interface; an X11
    // window id here). Call after the window is shown.
    void setXwindow(uint32_t window);
    void setMouseInput(bool on);
    void setKeyInput(bool on);

    // The media to play next; closes the one playing (synchronous: libvlc
    // joins its input). Never from a libvlc event thread.
    void setMedia(Media& media);
    void play();
    // Pauses (true) or resumes (false).
    void setPause(bool paused);
    // While paused: decodes and shows the next picture.
    void nextFrame();
    // Stops and returns when stopped (stop_async of the newer interface is
    // synchronous in 3.0). Never call it from a libvlc event thread.
    void stop();
    // Milliseconds; -1 without a media.
    int64_t time() const;
    // `fast` has no effect with libvlc 3.0.
    void setTime(int64_t milliseconds, bool fast);
    int64_t length() const;
    // The player's full-screen flag. The application makes its own window
    // full screen: libvlc 3.0 would act on the embedded window itself (and
    // lose it), so the flag is only kept here.
    bool fullscreen() const { return fullscreenOn; }
    void setFullscreen(bool on) { fullscreenOn = on; }
    State state() const;
    bool isPlaying() const;

private:
    libvlc_media_player_t* player;
    std::unique_ptr<MediaPlayerEventManager> events;
    std::atomic<bool> fullscreenOn{false};
};

// Handlers of the list player's events. Attach them before the first command;
// they run on the list player's worker or on a libvlc event thread and follow
// the same rules as libvlc's handlers (no libvlc call, no waiting).
class MediaListPlayerEventManager {
public:
    using MediaHandler = std::function<void(int index, const std::shared_ptr<Media>& media)>;
    using Handler = std::function<void()>;

    // The list player moved to entry `index`: `media` is what it plays, null
    // when the entry cannot be played (the player then stays on it, stopped).
    // Sent on the worker, before the entry's Playing.
    void onNextItemSet(MediaHandler handler);
    void onPlaying(Handler handler);
    void onPaused(Handler handler);
    // The list stopped: stop(), or the end of the last entry.
    void onStopped(Handler handler);
    // The entry's first picture is about to be drawn: it has a video output
    // and libvlc has finished buffering it.
    void onVout(Handler handler);
    // The entry at `index` cannot be played or decoded (libvlc failed on it,
    // or it ended without a picture): the list stays on it stopped, the
    // picture cleared; no Stopped follows.
    void onEntryFailed(std::function<void(int index)> handler);

private:
    friend class MediaListPlayer;
    std::mutex mutex;
    std::vector<MediaHandler> nextItemSet;
    std::vector<Handler> playing, paused, stopped, vout;
    std::vector<std::function<void(int)>> entryFailed;
};

// Plays the entries of a media list one after another on one media player.
// Commands may be given on any thread: each is handed to `post` (the
// application's worker) and runs there in order, the only place where this
// class calls libvlc; given on the worker itself, it runs at once. The end of an entry, signalled on libvlc's thread, is
// posted the same way and starts the next playable entry; an end that comes
// after another command moved on is ignored. State and length are what the
// events told: reading them calls nothing.
class MediaListPlayer {
public:
    // Runs the action on the application's worker, in posting order; may
    // drop it when the worker no longer runs.
    using Post = std::function<void(std::function<void()>)>;
    // The media to play for entry `index` of the list, made on the worker;
    // null when the entry cannot be played. Without an opener the list's own
    // item is played.
    using Opener = std::function<std::shared_ptr<Media>(int index)>;

    // Throws "Wrapping a NULL instance" without a player or worker.
    MediaListPlayer(std::shared_ptr<MediaPlayer> player, Post post);
    // Detaches from the player's events; commands still queued run on
    // (the player lives as long as they do).
    ~MediaListPlayer();
    MediaListPlayer(const MediaListPlayer&) = delete;
    MediaListPlayer& operator=(const MediaListPlayer&) = delete;

    MediaListPlayerEventManager& eventManager();

    // Takes the list for the next commands; what plays goes on.
    void setMediaList(std::shared_ptr<MediaList> list, Opener opener = nullptr);
    // Resumes a paused entry (or takes back a pause given that has not
    // landed yet); when stopped, plays the list from entry 0.
    void play();
    // Toggles the entry playing, opening or paused between playing and
    // paused: the opposite of the last pause or resume given to it (its start
    // counts as a resume), whether libvlc has told that one yet or not. A
    // pause given before the entry's first picture is held until that
    // picture is on its way and pauses on it (pauseOnPicture).
    void pause();
    // true: pause when playing, or take back a resume given while it is
    // paused that has not landed yet; false: resume when paused, or take
    // back a pause given while it plays that has not landed yet.
    void setPause(bool paused);
    // Pauses the entry that opens or plays with a picture on screen: the
    // pause waits for its first picture, and the entry's first pause has the
    // next picture decoded and shown. A resume before that picture takes the
    // pause back.
    void pauseOnPicture();
    // Plays the entry at `index` (nothing when out of range).
    void playItemAtIndex(int index);
    // The entry after / before the current one (nothing at the ends).
    void next();
    void previous();
    // Stops playback; Stopped follows.
    void stop();

    // NothingSpecial before the first entry; Opening while an entry starts;
    // Stopping once an entry ended until the next starts; Stopped after
    // stop(), the end of the list or an entry that cannot play.
    State state() const;
    bool isPlaying() const { return state() == State::Playing; }
    // The entry shown; -1 before any.
    int currentIndex() const;
    // Length of the entry playing in ms as libvlc told it; 0 when unknown.
    int64_t length() const;

private:
    struct Core;
    std::shared_ptr<Core> core;
};

}  // namespace VLC
