#pragma once
// Requests performed together on one thread of the pool's own, through a
// curl multi handle: at most `maxRunning` transfers at once and
// `maxPerGroup` of one group, the others waiting their turn (a request's
// time-out starts when its transfer starts). The groups take turns: a free
// slot goes to the next group, in the order they came, that has a request
// waiting and fewer than `maxPerGroup` running, so that no group's requests
// hold back another's. A transfer runs to its own end (its answer, its
// time-out, an error), whoever asked for it; the pool then tells the caller
// on its thread. The thread only moves bytes: what is done with them belongs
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

    CurlTransferPool(std::size_t maxRunning, std::size_t maxPerGroup);
    ~CurlTransferPool();
    CurlTransferPool(const CurlTransferPool&) = delete;
    CurlTransferPool& operator=(const CurlTransferPool&) = delete;

    // Queues the request (its thread starts with the first). False, and
    // `done` is never called, once the pool is stopped or when libcurl gives
    // no multi handle.
    bool submit(std::shared_ptr<CurlHttpRequest> request, Done done, const std::string& group = std::string());

    // Ends every running and waiting transfer (each told `stopped`) and the
    // pool's thread; later requests are refused. Callable from any thread
    // but the pool's own.
    void stop();

private:
    struct Entry {
        std::shared_ptr<CurlHttpRequest> request;
        Done done;
        std::string group;
    };
    void run();
    // The next request whose group may start one, under the mutex; false when none.
    bool nextStartable(const std::map<std::string, std::size_t>& runningPerGroup, Entry& out);

    const std::size_t maxRunning;
    const std::size_t maxPerGroup;
    std::mutex mutex;
    std::map<std::string, std::deque<Entry>> waiting;  // by group
    std::deque<std::string> turns;                     // the groups with requests waiting, next first
    bool stopping = false;
    CURLM* multi = nullptr;
    std::thread worker;
};
