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
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

struct libvlc_instance_t;
struct libvlc_media_t;
struct libvlc_media_list_t;
struct libvlc_media_player_t;
struct libvlc_media_list_player_t;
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

private:
    libvlc_media_t* media;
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

    using RawHandler = std::function<void(const libvlc_event_t*)>;

protected:
    void attach(int eventType, RawHandler handler);

private:
    struct Registration {
        EventManager* owner;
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

class MediaListPlayerEventManager : public EventManager {
public:
    using EventManager::EventManager;
    using MediaHandler = std::function<void(const std::shared_ptr<Media>&)>;

    // libvlc 3.0 sends this with the previous item for play_item_at_index
    // (and not at all on its first call): use the media player's
    // MediaChanged to follow the current item.
    void onNextItemSet(MediaHandler handler);
    void onPlayed(std::function<void()> handler);
    void onStopped(std::function<void()> handler);
};

class MediaListPlayer {
public:
    // Throws "Wrapping a NULL instance".
    explicit MediaListPlayer(Instance& instance);
    ~MediaListPlayer();
    MediaListPlayer(const MediaListPlayer&) = delete;
    MediaListPlayer& operator=(const MediaListPlayer&) = delete;

    libvlc_media_list_player_t* get() const { return player; }
    MediaListPlayerEventManager& eventManager() { return *events; }

    void setMediaPlayer(MediaPlayer& mediaPlayer);
    void setMediaList(MediaList& list);
    void play();
    // Toggles between playing and paused.
    void pause();
    // false: playing, true: paused; nothing when neither applies.
    void setPause(bool paused);
    // Plays the item at `index` (nothing when out of range). libvlc 3.0's
    // result is not reliable here (-1 on its first call although it plays).
    void playItemAtIndex(int index);
    bool next();
    bool previous();
    // Synchronous with libvlc 3.0; never from a libvlc event thread.
    void stop();
    State state() const;
    bool isPlaying() const;

private:
    libvlc_media_list_player_t* player;
    std::unique_ptr<MediaListPlayerEventManager> events;
};

}  // namespace VLC
