// The binding's own list player: one worker runs every libvlc call, libvlc's
// event threads only record what they tell and post the end of an entry.
#include "platform/vlc/Vlc.h"

#include <vlc/vlc.h>

#include <stdexcept>
#include <thread>

namespace VLC {

namespace {

template <class H, class... A>
void emit(std::mutex& mutex, const std::vector<H>& handlers, A&&... args) {
    std::vector<H> copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        copy = handlers;
    }
    for (const H& h : copy) {
        try {
            h(args...);
        } catch (...) {
        }
    }
}

template <class H>
void add(std::mutex& mutex, std::vector<H>& handlers, H handler) {
    std::lock_guard<std::mutex> lock(mutex);
    handlers.push_back(std::move(handler));
}

}  // namespace

void MediaListPlayerEventManager::onNextItemSet(MediaHandler h) { add(mutex, nextItemSet, std::move(h)); }
void MediaListPlayerEventManager::onPlaying(Handler h) { add(mutex, playing, std::move(h)); }
void MediaListPlayerEventManager::onPaused(Handler h) { add(mutex, paused, std::move(h)); }
void MediaListPlayerEventManager::onStopped(Handler h) { add(mutex, stopped, std::move(h)); }
void MediaListPlayerEventManager::onVout(Handler h) { add(mutex, vout, std::move(h)); }
void MediaListPlayerEventManager::onEntryFailed(std::function<void(int)> h) {
    add(mutex, entryFailed, std::move(h));
}

struct MediaListPlayer::Core : std::enable_shared_from_this<Core> {
    Core(std::shared_ptr<MediaPlayer> player, Post post) : player(std::move(player)), post(std::move(post)) {}

    const std::shared_ptr<MediaPlayer> player;
    const Post post;
    MediaListPlayerEventManager events;

    std::atomic<State> state{State::NothingSpecial};
    std::atomic<int> current{-1};
    std::atomic<int64_t> length{0};
    // The start whose events count; 0 while one media closes and the next
    // is being set, so that nothing the closing one tells is taken for it.
    std::atomic<unsigned> live{0};
    // The entry playing gave a video output.
    std::atomic<bool> pictured{false};
    // libvlc finished buffering the entry: its first picture is on its way to
    // the window (a pause while it buffers leaves the window black, and a
    // frame step is ignored then).
    std::atomic<bool> buffered{false};
    std::atomic<bool> announced{false};

    // The thread the posted work runs on, as seen by that work.
    std::atomic<std::thread::id> workerThread{};
    // Worker only.
    bool busy = false;
    unsigned starts = 0;
    // The pause state last given to libvlc for the entry (false from its
    // start on): a toggle turns this, not the state libvlc last told, which
    // lags behind a pause or resume still on its way.
    bool pauseGiven = false;
    // The worker learnt that the entry's first picture is on its way.
    bool pictureUp = false;
    // A pause given before that picture and not yet passed to libvlc (a
    // pause then leaves the window black): it is passed on with the picture.
    bool pauseHeld = false;
    // The entry was paused on a picture once.
    bool pausedOnPicture = false;
    std::shared_ptr<MediaList> list;
    Opener opener;
    std::shared_ptr<Media> playing;

    // Runs `work` on the worker with this core alive: at once when called
    // there outside the core's own work (as a libvlc call would), else
    // queued behind what was posted before.
    void queue(std::function<void(Core&)> work) {
        if (workerThread.load() == std::this_thread::get_id() && !busy) {
            run(work);
            return;
        }
        std::shared_ptr<Core> self = shared_from_this();
        try {
            post([self, work = std::move(work)] { self->run(work); });
        } catch (...) {
            // The worker no longer runs: nothing plays any more.
        }
    }
    void run(const std::function<void(Core&)>& work) {
        workerThread = std::this_thread::get_id();
        busy = true;
        try {
            work(*this);
        } catch (...) {
        }
        busy = false;
    }

    // ---- libvlc event threads ----

    void onPlaying() {
        if (!live) return;
        state = State::Playing;
        emit(events.mutex, events.playing);
    }
    void onPaused() {
        if (!live) return;
        state = State::Paused;
        emit(events.mutex, events.paused);
    }
    void onVout() {
        if (!live) return;
        pictured = true;
        announcePicture();
    }
    void onBuffering(float percent) {
        if (!live || percent < 100.0f) return;
        buffered = true;
        announcePicture();
    }
    // Once per entry, when it has an output and is no longer buffering: the
    // worker learns it first (and gives a pause held for it), then the
    // handlers.
    void announcePicture() {
        if (!pictured || !buffered || announced.exchange(true)) return;
        const unsigned start = live;
        queue([start](Core& c) {
            if (c.live != start) return;
            c.pictureUp = true;
            if (c.pauseHeld) c.pauseShowingPicture();
        });
        emit(events.mutex, events.vout);
    }
    void onLength(int64_t ms) {
        if (live) length = ms;
    }
    void onEnd() {
        const unsigned start = live;
        if (!start) return;
        state = State::Stopping;
        // An entry that ended without ever giving a picture is no video: the
        // list stays on it as on an entry that failed.
        const bool video = pictured;
        queue([start, video](Core& c) {
            if (c.live != start) return;
            if (video)
                c.startEntry(c.current + 1, true);
            else
                c.halt(c.current, false);
        });
    }
    void onError() {
        const unsigned start = live;
        if (!start) return;
        queue([start](Core& c) {
            if (c.live == start) c.halt(c.current, false);
        });
    }

    // ---- worker ----

    void givePause(bool paused) {
        pauseGiven = paused;
        // libvlc never had the held pause: a resume only takes it back.
        if (pauseHeld) {
            pauseHeld = false;
            if (!paused) return;
        }
        player->setPause(paused);
    }

    // A pause that shows a picture: held until the entry's first picture is
    // on its way; the first pause of an entry also has the next picture
    // decoded and shown (the first may not be drawn yet when it is told).
    void pauseOnPicture() {
        if (!pictureUp) {
            pauseGiven = true;
            pauseHeld = true;
            return;
        }
        pauseShowingPicture();
    }
    void pauseShowingPicture() {
        givePause(true);
        if (!pausedOnPicture) player->nextFrame();
        pausedOnPicture = true;
    }

    std::shared_ptr<Media> open(int index) {
        try {
            if (opener) return opener(index);
            return list ? list->itemAtIndex(index) : nullptr;
        } catch (...) {
            return nullptr;
        }
    }

    // Plays entry `index`; an entry that cannot play is skipped when
    // `skipUnplayable`, else the list stays on it. Past the end: stops.
    void startEntry(int index, bool skipUnplayable) {
        const int count = list ? list->count() : 0;
        for (int i = index; i >= 0 && i < count; ++i) {
            std::shared_ptr<Media> media = open(i);
            if (media) {
                begin(i, media);
                return;
            }
            if (!skipUnplayable) {
                halt(i, true);
                return;
            }
        }
        stopList();
    }

    void begin(int index, const std::shared_ptr<Media>& media) {
        live = 0;
        player->setMedia(*media);
        playing = media;
        current = index;
        length = 0;
        pauseGiven = false;
        pictureUp = false;
        pauseHeld = false;
        pausedOnPicture = false;
        state = State::Opening;
        pictured = false;
        buffered = false;
        announced = false;
        if (++starts == 0) ++starts;
        live = starts;
        emit(events.mutex, events.nextItemSet, index, media);
        player->play();
    }

    // The list stays on entry `index` without playing it; `shown`: the entry
    // is new (it is announced without a media).
    void halt(int index, bool announce) {
        live = 0;
        player->stop();
        playing.reset();
        pauseGiven = false;
        pauseHeld = false;
        current = index;
        length = 0;
        state = State::Stopped;
        if (announce) emit(events.mutex, events.nextItemSet, index, std::shared_ptr<Media>());
        emit(events.mutex, events.entryFailed, index);
    }

    void stopList() {
        live = 0;
        player->stop();
        playing.reset();
        pauseGiven = false;
        pauseHeld = false;
        length = 0;
        state = State::Stopped;
        emit(events.mutex, events.stopped);
    }
};

MediaListPlayer::MediaListPlayer(std::shared_ptr<MediaPlayer> player, Post post) {
    if (!player || !post) throw std::runtime_error("Wrapping a NULL instance");
    core = std::make_shared<Core>(std::move(player), std::move(post));
    Core* c = core.get();
    EventManager& em = c->player->eventManager();
    em.attach(libvlc_MediaPlayerPlaying, [c](const libvlc_event_t*) { c->onPlaying(); }, c);
    em.attach(libvlc_MediaPlayerPaused, [c](const libvlc_event_t*) { c->onPaused(); }, c);
    em.attach(libvlc_MediaPlayerEndReached, [c](const libvlc_event_t*) { c->onEnd(); }, c);
    em.attach(libvlc_MediaPlayerEncounteredError, [c](const libvlc_event_t*) { c->onError(); }, c);
    em.attach(
        libvlc_MediaPlayerVout,
        [c](const libvlc_event_t* e) {
            if (e->u.media_player_vout.new_count > 0) c->onVout();
        },
        c);
    em.attach(
        libvlc_MediaPlayerBuffering,
        [c](const libvlc_event_t* e) { c->onBuffering(e->u.media_player_buffering.new_cache); }, c);
    em.attach(
        libvlc_MediaPlayerLengthChanged,
        [c](const libvlc_event_t* e) { c->onLength(static_cast<int64_t>(e->u.media_player_length_changed.new_length)); },
        c);
}

MediaListPlayer::~MediaListPlayer() {
    // No handler runs after this: they hold the core only through this object.
    core->player->eventManager().detachOwner(core.get());
}

MediaListPlayerEventManager& MediaListPlayer::eventManager() { return core->events; }

void MediaListPlayer::setMediaList(std::shared_ptr<MediaList> list, Opener opener) {
    core->queue([list = std::move(list), opener = std::move(opener)](Core& c) {
        c.list = list;
        c.opener = opener;
        c.current = -1;
    });
}

void MediaListPlayer::play() {
    core->queue([](Core& c) {
        const State s = c.state;
        if (s == State::Paused || (c.pauseGiven && (s == State::Playing || s == State::Opening)))
            c.givePause(false);
        else if (s != State::Playing && s != State::Opening)
            c.startEntry(0, false);
    });
}

void MediaListPlayer::pause() {
    core->queue([](Core& c) {
        const State s = c.state;
        if (s != State::Playing && s != State::Paused && s != State::Opening) return;
        if (c.pauseGiven)
            c.givePause(false);
        else
            c.pauseOnPicture();
    });
}

void MediaListPlayer::setPause(bool paused) {
    core->queue([paused](Core& c) {
        const State s = c.state;
        // A resume given while it is paused may not have landed yet: the
        // pause is queued behind it in the player, which takes it back.
        if (paused && (s == State::Playing || (s == State::Paused && !c.pauseGiven))) c.givePause(true);
        // A pause asked for while it plays may not have landed yet: the
        // resume is queued behind it in the player, which takes it back.
        if (!paused && (s == State::Paused || s == State::Playing || (s == State::Opening && c.pauseGiven)))
            c.givePause(false);
    });
}

void MediaListPlayer::pauseOnPicture() {
    core->queue([](Core& c) {
        if (c.state == State::Playing || c.state == State::Opening) c.pauseOnPicture();
    });
}

void MediaListPlayer::playItemAtIndex(int index) {
    core->queue([index](Core& c) {
        if (c.list && index >= 0 && index < c.list->count()) c.startEntry(index, false);
    });
}

void MediaListPlayer::next() {
    core->queue([](Core& c) {
        const int index = c.current + 1;
        if (c.list && index < c.list->count()) c.startEntry(index, false);
    });
}

void MediaListPlayer::previous() {
    core->queue([](Core& c) {
        const int index = c.current - 1;
        if (c.list && index >= 0 && index < c.list->count()) c.startEntry(index, false);
    });
}

void MediaListPlayer::stop() {
    core->queue([](Core& c) { c.stopList(); });
}

State MediaListPlayer::state() const { return core->state; }
int MediaListPlayer::currentIndex() const { return core->current; }
int64_t MediaListPlayer::length() const { return core->length; }

}  // namespace VLC
