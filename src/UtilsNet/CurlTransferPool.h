#pragma once
// Requests performed together on one thread of the pool's own, through a
// curl multi handle. At most `maxRunning` transfers run at once and
// `maxPerGroup` of one group, the others waiting their turn (a request's
// time-out starts when its transfer starts). The groups take turns, those
// someone waits for (addWaiter()) ahead of the others: a free slot goes to
// the next group someone waits for, in the order they came, that has a
// request waiting and fewer than `maxPerGroup` running, and only when there
// is none to the next other group. A group someone waits for with none
// running does not wait for a free slot: its first request starts at once,
// beyond `maxRunning` by at most `firstOfGroupMargin` more, so that no
// group's requests hold back its start; the places beyond the slots are for
// such groups only. A waiting request that another group joins (join())
// starts on the turn of whichever of its groups comes first and counts as
// that group's. A transfer runs to its own end (its answer, its time-out, an
// error), whoever asked for it; the pool then tells the caller on its
// thread. The thread only moves bytes: what is done with them belongs
// elsewhere. stop() ends every transfer at once.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "UtilsNet/CurlHttpRequest.h"

class CurlTransferPool {
public:
    // How a request ended.
    enum class End {
        Performed,   // its own end: its readers answer
        Stopped,     // ended by stop() before its own end
        NotStarted,  // the transfer could not be started (libcurl refused it)
    };
    // Told, on the pool's thread, that a request ended.
    typedef std::function<void(CurlHttpRequest& request, End end)> Done;

    CurlTransferPool(std::size_t maxRunning, std::size_t maxPerGroup, std::size_t firstOfGroupMargin = 0);
    ~CurlTransferPool();
    CurlTransferPool(const CurlTransferPool&) = delete;
    CurlTransferPool& operator=(const CurlTransferPool&) = delete;

    // Queues the request (its thread starts with the first). False, and
    // `done` is never called, once the pool is stopped or when libcurl gives
    // no multi handle.
    bool submit(std::shared_ptr<CurlHttpRequest> request, Done done, const std::string& group = std::string());

    // The request, while it still waits, also waits in `group`'s turn: it
    // starts on the first of its groups' turns. Nothing for a request that
    // runs, has ended or is not the pool's.
    void join(const std::shared_ptr<CurlHttpRequest>& request, const std::string& group);

    // Someone waits for `group`'s requests, until the matching
    // removeWaiter(): its waiting requests, and those it joined, go first.
    // Counted, so that several waiters may wait for one group.
    void addWaiter(const std::string& group);
    void removeWaiter(const std::string& group);

    // Ends every running and waiting transfer (each told `stopped`) and the
    // pool's thread; later requests are refused. Callable from any thread
    // but the pool's own.
    void stop();

private:
    struct Entry {
        std::shared_ptr<CurlHttpRequest> request;
        Done done;
        std::string group;     // the group whose turn started it
        bool started = false;  // taken off the queues (under the mutex)
    };
    typedef std::shared_ptr<Entry> EntryPtr;
    void run();
    // Under the mutex: the next request that may start, with `running`
    // transfers on and `runningPerGroup` of each group; null when none.
    EntryPtr nextStartable(const std::map<std::string, std::size_t>& runningPerGroup, std::size_t running);

    const std::size_t maxRunning;
    const std::size_t maxPerGroup;
    const std::size_t firstOfGroupMargin;
    std::mutex mutex;
    // By group, in the order they came; an entry queued in several groups
    // stays in the others' queues once started, passed over there.
    std::map<std::string, std::deque<EntryPtr>> waiting;
    std::deque<std::string> turns;  // the groups with requests waiting, next first
    // Every waiting request once.
    std::map<const CurlHttpRequest*, EntryPtr> queued;
    // How many wait for each group; a group no one waits for is absent.
    std::map<std::string, std::size_t> waiters;
    bool stopping = false;
    CURLM* multi = nullptr;
    std::thread worker;
};
