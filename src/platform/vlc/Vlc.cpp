/*
 * Wraps libvlc handles in C++ objects that throw std::runtime_error when libvlc returns null.
 * Instance keeps its libvlc instance and the log and exit callbacks in a shared block, whose
 * address is the user data libvlc hands back to static trampolines. The trampolines copy the
 * callbacks under the block's mutex, run them outside it and swallow their exceptions. Media,
 * MediaList and MediaPlayer each own one reference to their libvlc object. EventManager keeps
 * registrations in a std::list, whose element addresses stay fixed, and gives libvlc those
 * addresses as handler data.
 */
#include "platform/vlc/Vlc.h"

#include <vlc/vlc.h>

#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace VLC {

namespace {

[[noreturn]] void throwNull() { throw std::runtime_error("Wrapping a NULL instance"); }

// Turns a null from a libvlc constructor into the common exception, so each constructor stores
// only a valid pointer.
template <class T>
T* checked(T* object) {
    if (!object) throwNull();
    return object;
}

// Ended maps to Stopped, so callers see no separate end-of-media state. A value outside the switch
// gives Error.
State fromLibvlc(libvlc_state_t state) {
    switch (state) {
        case libvlc_NothingSpecial:
            return State::NothingSpecial;
        case libvlc_Opening:
            return State::Opening;
        case libvlc_Buffering:
            return State::Buffering;
        case libvlc_Playing:
            return State::Playing;
        case libvlc_Paused:
            return State::Paused;
        case libvlc_Stopped:
            return State::Stopped;
        case libvlc_Ended:
            return State::Stopped;
        case libvlc_Error:
            return State::Error;
    }
    return State::Error;
}

// Strings from libvlc are copied before libvlc_free releases them; null gives an empty string.
std::string takeString(char* text) {
    if (!text) return std::string();
    std::string result(text);
    libvlc_free(text);
    return result;
}

}  // namespace

// ---- Instance ----

struct Instance::Shared {
    libvlc_instance_t* instance = nullptr;
    std::mutex mutex;
    LogCallback log;
    std::function<void()> exitHandler;

    // The log and exit callbacks are removed before the release, so libvlc stops calling into this
    // block while it is torn down.
    ~Shared() {
        if (!instance) return;
        libvlc_log_unset(instance);
        libvlc_set_exit_handler(instance, nullptr, nullptr);
        libvlc_release(instance);
    }

    // A message that does not fit the 512-byte buffer is dropped, not cut. So is one whose
    // 1024-byte line with module, file and line number would overflow.
    static void logTrampoline(void* data, int level, const libvlc_log_t* ctx, const char* fmt, va_list args) {
        auto* self = static_cast<Shared*>(data);
        char text[512];
        const int n = vsnprintf(text, sizeof text, fmt, args);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text) return;
        const char* module = nullptr;
        const char* file = nullptr;
        unsigned line = 0;
        libvlc_log_get_context(ctx, &module, &file, &line);
        char full[1024];
        const int m = snprintf(full, sizeof full, "[%s] (%s:%u) %s", module ? module : "", file ? file : "",
                               line, text);
        if (m < 0 || static_cast<size_t>(m) >= sizeof full) return;
        // The callback is copied under the mutex and called after the mutex is released. A
        // concurrent logSet or logUnset cannot change it during the call, and a callback that
        // itself calls logSet does not block on the mutex.
        LogCallback callback;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            callback = self->log;
        }
        if (!callback) return;
        // Exceptions are swallowed so that none unwinds through libvlc's C frames.
        try {
            callback(level, full);
        } catch (...) {
        }
    }

    static void exitTrampoline(void* data) {
        auto* self = static_cast<Shared*>(data);
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            handler = self->exitHandler;
        }
        if (!handler) return;
        try {
            handler();
        } catch (...) {
        }
    }
};

// The arguments go unchanged to libvlc_new. On a null result it throws, and the shared block is
// freed with nothing to release.
Instance::Instance(int argc, const char* const* argv) : d(std::make_shared<Shared>()) {
    d->instance = checked(libvlc_new(argc, argv));
}

libvlc_instance_t* Instance::get() const { return d ? d->instance : nullptr; }

void Instance::logSet(LogCallback callback) {
    if (!get()) throwNull();
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->log = std::move(callback);
    }
    // The raw block pointer stays valid as long as the block lives, because the block's destructor
    // unsets the callback before releasing libvlc.
    libvlc_log_set(d->instance, &Shared::logTrampoline, d.get());
}

void Instance::logUnset() {
    // Without a libvlc instance, unsetting does nothing, while logSet and setExitHandler throw.
    if (!get()) return;
    libvlc_log_unset(d->instance);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->log = nullptr;
}

void Instance::setExitHandler(std::function<void()> handler) {
    if (!get()) throwNull();
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->exitHandler = std::move(handler);
    }
    libvlc_set_exit_handler(d->instance, &Shared::exitTrampoline, d.get());
}

std::string Instance::version() {
    const char* text = libvlc_get_version();
    return text ? text : "";
}

// ---- Media ----

Media::Media(Instance& instance, const std::string& mrl, FromType type) {
    if (!instance.get()) throwNull();
    media = type == FromPath ? libvlc_media_new_path(instance.get(), mrl.c_str())
                             : libvlc_media_new_location(instance.get(), mrl.c_str());
    if (!media) throw std::runtime_error("Failed to construct a media");
}

// With retain false the object adopts a reference the caller already holds; with true it adds one,
// as for a media borrowed from an event. Either way the destructor releases exactly one.
Media::Media(libvlc_media_t* media, bool retain) : media(checked(media)) {
    if (retain) libvlc_media_retain(media);
}

std::shared_ptr<Media> Media::fromFd(Instance& instance, int fd) {
    if (!instance.get()) throwNull();
    libvlc_media_t* media = libvlc_media_new_fd(instance.get(), fd);
    if (!media) throw std::runtime_error("Failed to construct a media");
    return std::make_shared<Media>(media, false);
}

Media::~Media() { libvlc_media_release(media); }

void Media::addOption(const std::string& option) { libvlc_media_add_option(media, option.c_str()); }

std::string Media::meta(Meta key) const {
    return takeString(libvlc_media_get_meta(media, static_cast<libvlc_meta_t>(key)));
}

std::string Media::mrl() const { return takeString(libvlc_media_get_mrl(media)); }

// Returns whether the parse request was accepted; the outcome is read later through parsedStatus.
// flags are libvlc_media_parse_flag_t bits, passed through unchanged.
bool Media::parseWithOptions(int flags, int timeoutMs) {
    return libvlc_media_parse_with_options(media, static_cast<libvlc_media_parse_flag_t>(flags), timeoutMs) ==
           0;
}

int Media::parsedStatus() const { return static_cast<int>(libvlc_media_get_parsed_status(media)); }

std::shared_ptr<MediaList> Media::subitems() {
    return std::make_shared<MediaList>(libvlc_media_subitems(media), false);
}

// ---- MediaList ----

MediaList::MediaList(Instance& instance) {
    if (!instance.get()) throwNull();
    list = checked(libvlc_media_list_new(instance.get()));
}

MediaList::MediaList(libvlc_media_list_t* list, bool retain) : list(checked(list)) {
    if (retain) libvlc_media_list_retain(list);
}

MediaList::~MediaList() { libvlc_media_list_release(list); }

// Each list call holds libvlc's list lock, so a count or index is consistent within the call,
// though it may change between calls.
int MediaList::count() {
    libvlc_media_list_lock(list);
    const int n = libvlc_media_list_count(list);
    libvlc_media_list_unlock(list);
    return n;
}

std::shared_ptr<Media> MediaList::itemAtIndex(int index) {
    libvlc_media_list_lock(list);
    // item_at_index returns a retained media, hence retain false; an out-of-range index gives
    // null.
    libvlc_media_t* media = libvlc_media_list_item_at_index(list, index);
    libvlc_media_list_unlock(list);
    if (!media) return nullptr;
    return std::make_shared<Media>(media, false);
}

int MediaList::indexOfItem(const Media& media) {
    libvlc_media_list_lock(list);
    const int index = libvlc_media_list_index_of_item(list, media.get());
    libvlc_media_list_unlock(list);
    return index;
}

bool MediaList::addMedia(const Media& media) {
    libvlc_media_list_lock(list);
    const int rc = libvlc_media_list_add_media(list, media.get());
    libvlc_media_list_unlock(list);
    return rc == 0;
}

// ---- EventManager ----

EventManager::EventManager(libvlc_event_manager_t* manager) : manager(checked(manager)) {}

EventManager::~EventManager() { detachAll(); }

void EventManager::attach(int eventType, RawHandler handler, const void* owner) {
    std::lock_guard<std::mutex> lock(mutex);
    // The Registration is stored before attaching, so libvlc gets its final address. The mutex
    // stays held until the attach succeeds or the entry is popped again.
    registrations.push_back(Registration{this, owner, eventType, std::move(handler)});
    Registration& reg = registrations.back();
    if (libvlc_event_attach(manager, static_cast<libvlc_event_type_t>(eventType), &EventManager::trampoline,
                            &reg) != 0) {
        registrations.pop_back();
        throw std::runtime_error("Cannot attach a libvlc event handler");
    }
}

void EventManager::detachAll() {
    std::list<Registration> detached;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The list is emptied under the mutex but detached outside it. A running handler that
        // calls attach would otherwise block on the mutex while libvlc_event_detach waits for that
        // handler.
        detached.swap(registrations);
    }
    // libvlc waits for a handler that runs while it detaches.
    for (Registration& reg : detached)
        libvlc_event_detach(manager, static_cast<libvlc_event_type_t>(reg.type), &EventManager::trampoline,
                            &reg);
}

void EventManager::detachOwner(const void* owner) {
    std::list<Registration> detached;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // splice moves each matching node without copying. next is taken first because splice
        // takes the node out of registrations.
        for (auto it = registrations.begin(); it != registrations.end();) {
            auto next = std::next(it);
            if (it->owner == owner) detached.splice(detached.end(), registrations, it);
            it = next;
        }
    }
    // The registrations keep their addresses in the spliced list.
    for (Registration& reg : detached)
        libvlc_event_detach(manager, static_cast<libvlc_event_type_t>(reg.type), &EventManager::trampoline,
                            &reg);
}

// data is the Registration's address from attach. It stays valid until the detach loop finishes
// and the detached list is destroyed.
void EventManager::trampoline(const libvlc_event_t* event, void* data) {
    auto* reg = static_cast<Registration*>(data);
    try {
        reg->handler(event);
    } catch (...) {
    }
}

namespace {

// Adapts a handler that ignores the event data to the raw form used by every plain MediaPlayer
// event.
EventManager::RawHandler plain(std::function<void()> handler) {
    return [handler = std::move(handler)](const libvlc_event_t*) { handler(); };
}

}  // namespace

void MediaPlayerEventManager::onOpening(Handler h) { attach(libvlc_MediaPlayerOpening, plain(std::move(h))); }
void MediaPlayerEventManager::onPlaying(Handler h) { attach(libvlc_MediaPlayerPlaying, plain(std::move(h))); }
void MediaPlayerEventManager::onPaused(Handler h) { attach(libvlc_MediaPlayerPaused, plain(std::move(h))); }
void MediaPlayerEventManager::onStopped(Handler h) { attach(libvlc_MediaPlayerStopped, plain(std::move(h))); }
void MediaPlayerEventManager::onEndReached(Handler h) {
    attach(libvlc_MediaPlayerEndReached, plain(std::move(h)));
}
void MediaPlayerEventManager::onEncounteredError(Handler h) {
    attach(libvlc_MediaPlayerEncounteredError, plain(std::move(h)));
}
void MediaPlayerEventManager::onVout(Handler h) {
    attach(libvlc_MediaPlayerVout, [h = std::move(h)](const libvlc_event_t* e) {
        // Only a Vout event that reports at least one video output calls the handler; a drop to
        // zero outputs does not.
        if (e->u.media_player_vout.new_count > 0) h();
    });
}
void MediaPlayerEventManager::onMediaChanged(MediaHandler h) {
    attach(libvlc_MediaPlayerMediaChanged, [h = std::move(h)](const libvlc_event_t* e) {
        libvlc_media_t* media = e->u.media_player_media_changed.new_media;
        // The event's media is borrowed, so it is retained for the shared Media; a null new media
        // is not reported.
        if (media) h(std::make_shared<Media>(media, true));
    });
}

void MediaPlayerEventManager::onLengthChanged(std::function<void(int64_t)> h) {
    attach(libvlc_MediaPlayerLengthChanged, [h = std::move(h)](const libvlc_event_t* e) {
        // The length is in milliseconds as libvlc reports it, for example 90000 for a 1:30 clip.
        h(static_cast<int64_t>(e->u.media_player_length_changed.new_length));
    });
}

// ---- MediaPlayer ----

MediaPlayer::MediaPlayer(Instance& instance) {
    if (!instance.get()) throwNull();
    player = checked(libvlc_media_player_new(instance.get()));
    try {
        // If creating the event manager throws, the player reference taken above is released
        // before rethrowing, since no destructor runs for a half-built object.
        events = std::make_unique<MediaPlayerEventManager>(libvlc_media_player_event_manager(player));
    } catch (...) {
        libvlc_media_player_release(player);
        throw;
    }
}

MediaPlayer::~MediaPlayer() {
    // Handlers are detached before the player is released, so none can run against a player or
    // event manager that is gone.
    events.reset();
    libvlc_media_player_release(player);
}

void MediaPlayer::setXwindow(uint32_t window) { libvlc_media_player_set_xwindow(player, window); }
void MediaPlayer::setMouseInput(bool on) { libvlc_video_set_mouse_input(player, on ? 1 : 0); }
void MediaPlayer::setKeyInput(bool on) { libvlc_video_set_key_input(player, on ? 1 : 0); }
void MediaPlayer::setMedia(Media& media) { libvlc_media_player_set_media(player, media.get()); }
void MediaPlayer::play() { libvlc_media_player_play(player); }
void MediaPlayer::setPause(bool paused) { libvlc_media_player_set_pause(player, paused ? 1 : 0); }
void MediaPlayer::nextFrame() { libvlc_media_player_next_frame(player); }
void MediaPlayer::stop() { libvlc_media_player_stop(player); }
int64_t MediaPlayer::time() const { return libvlc_media_player_get_time(player); }
void MediaPlayer::setTime(int64_t milliseconds, bool) { libvlc_media_player_set_time(player, milliseconds); }
int64_t MediaPlayer::length() const { return libvlc_media_player_get_length(player); }
State MediaPlayer::state() const { return fromLibvlc(libvlc_media_player_get_state(player)); }
bool MediaPlayer::isPlaying() const { return libvlc_media_player_is_playing(player) != 0; }

}  // namespace VLC
