#pragma once
// Requests performed together on one thread of the pool's own, through a
// curl multi handle: at most `maxRunning` transfers at once, the others
// waiting their turn in the order they came (a request's time-out starts when
// its transfer starts). A transfer runs to its own end (its answer, its
// time-out, an error), whoever asked for it; the pool then tells the caller
// on its thread. stop() ends every transfer at once.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "UtilsNet/CurlHttpRequest.h"

class CurlTransferPool {
public:
    // Told, on the pool's thread, that a request ended: performed (its readers
    // answer), or `stopped` by stop() before its own end.
    typedef std::function<void(CurlHttpRequest& request, bool stopped)> Done;

    explicit CurlTransferPool(std::size_t maxRunning);
    ~CurlTransferPool();
    CurlTransferPool(const CurlTransferPool&) = delete;
    CurlTransferPool& operator=(const CurlTransferPool&) = delete;

    // Queues the request (its thread starts with the first). False, and
    // `done` is never called, once the pool is stopped or when libcurl gives
    // no multi handle.
    bool submit(std::shared_ptr<CurlHttpRequest> request, Done done);

    // Ends every running and waiting transfer (each told `stopped`) and the
    // pool's thread; later requests are refused. Callable from any thread
    // but the pool's own.
    void stop();

private:
    struct Entry {
        std::shared_ptr<CurlHttpRequest> request;
        Done done;
    };
    void run();

    const std::size_t maxRunning;
    std::mutex mutex;
    std::deque<Entry> waiting;
    bool stopping = false;
    CURLM* multi = nullptr;
    std::thread worker;
};
