/*
 * Runs queued HTTP requests on a single worker thread that drives one curl multi handle; both the
 * multi handle and the thread are created on the first successful submit(). submit() and join()
 * put shared entries into per-group queues and a rotation of groups (turns), all under the mutex.
 * The worker repeatedly takes entries from nextStartable(), starts them with startTransfer(),
 * drives libcurl, hands each finished handle back through finishTransfer() and the caller's
 * callback, and then polls. stop() wakes and joins the worker, which ends its own running
 * transfers, and then ends the requests that never started.
 */
#include "UtilsNet/CurlTransferPool.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "Utils/Log.h"

namespace {

// How long the pool's thread sleeps at most when nothing happens.
constexpr int kIdlePollMs = 1000;

// A callback's exception is logged and dropped, and any other throw is silently swallowed, so a
// failing caller cannot unwind the worker loop or stop()'s loop and skip the remaining requests.
void tellDone(CurlHttpRequest& request, const CurlTransferPool::Done& done, CurlTransferPool::End end) {
    try {
        done(request, end);
    } catch (const std::exception& e) {
        LOG_ERROR("Transfer of %s: %s", request.url.c_str(), e.what());
    } catch (...) {
    }
}

}  // namespace

// A zero maxRunning or maxPerGroup is raised to 1; the margin may stay 0, which means no start
// ever goes beyond the slots.
CurlTransferPool::CurlTransferPool(std::size_t maxRunning_, std::size_t maxPerGroup_,
                                   std::size_t firstOfGroupMargin_)
    : maxRunning(maxRunning_ ? maxRunning_ : 1),
      maxPerGroup(maxPerGroup_ ? maxPerGroup_ : 1),
      firstOfGroupMargin(firstOfGroupMargin_) {}

CurlTransferPool::~CurlTransferPool() {
    // The worker uses the multi handle until it is joined, so stop() must come before the handle
    // is cleaned up.
    stop();
    if (multi) my_curl_multi_cleanup(true, multi);
}

bool CurlTransferPool::submit(std::shared_ptr<CurlHttpRequest> request, Done done, const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping || !request) return false;
    if (!multi) {
        multi = my_curl_multi_init(true);
        if (!multi) return false;
    }
    auto entry = std::make_shared<Entry>();
    entry->request = std::move(request);
    entry->done = std::move(done);
    entry->group = group;
    std::deque<EntryPtr>& queue = waiting[group];
    // A group joins the rotation only when its queue was empty, which keeps each group in turns
    // once.
    if (queue.empty()) turns.push_back(group);
    queue.push_back(entry);
    // Keyed by the raw pointer so that join() can find a still-waiting entry and stop() can end
    // each one once.
    queued[entry->request.get()] = entry;
    // Later submissions wake the worker's poll, so a new entry starts at once instead of after up
    // to kIdlePollMs.
    if (!worker.joinable())
        worker = std::thread([this] { run(); });
    else
        my_curl_multi_wakeup(true, multi);
    return true;
}

void CurlTransferPool::join(const std::shared_ptr<CurlHttpRequest>& request, const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping || !request) return;
    const auto it = queued.find(request.get());
    if (it == queued.end()) return;
    std::deque<EntryPtr>& queue = waiting[group];
    // The same Entry object is shared by every queue it sits in, and a second join of the same
    // group is ignored. Whichever turn takes it first marks it started.
    if (std::find(queue.begin(), queue.end(), it->second) != queue.end()) return;
    if (queue.empty()) turns.push_back(group);
    queue.push_back(it->second);
    if (multi) my_curl_multi_wakeup(true, multi);
}

void CurlTransferPool::addWaiter(const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex);
    // The wakeup lets a waited group with nothing running start its first request beyond the slots
    // without waiting for the idle poll.
    ++waiters[group];
    // Its first request may start beyond the slots now.
    if (multi && !stopping) my_curl_multi_wakeup(true, multi);
}

void CurlTransferPool::removeWaiter(const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = waiters.find(group);
    // A count that reaches zero is erased, so waiters holds only groups someone still waits for;
    // removing an unknown group does nothing.
    if (it != waiters.end() && --it->second == 0) waiters.erase(it);
}

void CurlTransferPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        if (multi) my_curl_multi_wakeup(true, multi);
    }
    // Joining first lets run() end and report its running transfers. Called from the worker itself
    // (a done callback), the join is skipped to avoid waiting on itself.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    // Requests that never reached the thread, each once.
    std::map<const CurlHttpRequest*, EntryPtr> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The callbacks below run without the mutex held, so a callback may call submit(), which
        // returns false once stopping is set.
        left.swap(queued);
        waiting.clear();
        turns.clear();
    }
    for (auto& kv : left) {
        Entry& e = *kv.second;
        // The request is finished as aborted before its callback, so its readers answer (no
        // status) instead of throwing.
        e.request->finishTransfer(CURLE_ABORTED_BY_CALLBACK);
        tellDone(*e.request, e.done, End::Stopped);
    }
}

// Example: with maxRunning 4 and margin 1, at 4 running only a waited group with none running may
// start one, bringing the count to 5; at 5 nothing starts.
CurlTransferPool::EntryPtr CurlTransferPool::nextStartable(
    const std::map<std::string, std::size_t>& runningPerGroup, std::size_t running) {
    // Beyond the slots only a group someone waits for with none running
    // starts one, within the margin.
    if (running >= maxRunning + firstOfGroupMargin) return nullptr;
    const bool slotFree = running < maxRunning;
    // Drops what another group's turn started from the queue's front.
    auto dropStarted = [](std::deque<EntryPtr>& queue) {
        while (!queue.empty() && queue.front()->started) queue.pop_front();
    };
    // Clean-up pass: entries already started through another group are dropped from the queue
    // fronts, and groups left empty leave both turns and waiting.
    for (std::size_t i = 0; i < turns.size();) {
        std::deque<EntryPtr>& queue = waiting[turns[i]];
        dropStarted(queue);
        if (!queue.empty()) {
            ++i;
            continue;
        }
        waiting.erase(turns[i]);
        turns.erase(turns.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The first group in turn that may start one, a group someone waits for
    // before any other.
    std::size_t chosen = turns.size();
    // With a free slot, the first group under maxPerGroup is kept as a fallback while the search
    // goes on for a waited group, and the first eligible waited group wins. Without a free slot,
    // only waited groups with nothing running qualify.
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const bool waited = waiters.count(turns[i]) != 0;
        if (!waited && chosen < turns.size()) continue;
        const auto on = runningPerGroup.find(turns[i]);
        const std::size_t groupRunning = on == runningPerGroup.end() ? 0 : on->second;
        if (slotFree ? groupRunning >= maxPerGroup : !waited || groupRunning > 0) continue;
        chosen = i;
        if (waited) break;
    }
    if (chosen >= turns.size()) return nullptr;
    // The chosen group goes to the back of turns if it still has entries, which gives round-robin
    // order. The entry records this group so that runningPerGroup counts it here, even when it was
    // joined from elsewhere.
    const std::string group = std::move(turns[chosen]);
    turns.erase(turns.begin() + static_cast<std::ptrdiff_t>(chosen));
    std::deque<EntryPtr>& queue = waiting[group];
    EntryPtr entry = std::move(queue.front());
    queue.pop_front();
    entry->started = true;
    entry->group = group;
    // Once it is out of queued, join() and stop() no longer see it.
    queued.erase(entry->request.get());
    dropStarted(queue);
    if (queue.empty())
        waiting.erase(group);
    else
        turns.push_back(group);
    return entry;
}

void CurlTransferPool::run() {
    // Only this thread touches the running transfers.
    std::map<CURL*, EntryPtr> running;
    std::map<std::string, std::size_t> runningPerGroup;
    for (;;) {
        std::vector<EntryPtr> refused;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) break;
            // startTransfer() exceptions are logged. Refused entries are reported only after the
            // mutex is released, so their callbacks may call back into the pool without
            // deadlocking.
            while (EntryPtr e = nextStartable(runningPerGroup, running.size())) {
                CURL* handle = nullptr;
                try {
                    handle = e->request->startTransfer();
                } catch (const std::exception& ex) {
                    LOG_ERROR("Transfer of %s not started: %s", e->request->url.c_str(), ex.what());
                }
                if (handle && my_curl_multi_add_handle(true, multi, handle) == CURLM_OK) {
                    ++runningPerGroup[e->group];
                    running.emplace(handle, std::move(e));
                } else {
                    refused.push_back(std::move(e));
                }
            }
        }
        for (EntryPtr& e : refused) {
            e->request->finishTransfer(CURLE_FAILED_INIT);
            tellDone(*e->request, e->done, End::NotStarted);
        }
        int active = 0;
        my_curl_multi_perform(true, multi, &active);
        int left = 0;
        while (CURLMsg* message = my_curl_multi_info_read(true, multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* handle = message->easy_handle;
            const CURLcode result = message->data.result;
            // The handle is removed from the multi handle before finishTransfer() and the
            // callback, so libcurl no longer drives it. Messages for unknown handles are passed
            // over.
            my_curl_multi_remove_handle(true, multi, handle);
            const auto it = running.find(handle);
            if (it == running.end()) continue;
            EntryPtr e = std::move(it->second);
            running.erase(it);
            if (--runningPerGroup[e->group] == 0) runningPerGroup.erase(e->group);
            e->request->finishTransfer(result);
            tellDone(*e->request, e->done, End::Performed);
        }
        // Blocks for up to kIdlePollMs, or until a wakeup from submit(), join(), addWaiter() or
        // stop().
        my_curl_multi_poll(true, multi, kIdlePollMs);
    }
    // Reached only after stop(): each transfer still running is detached from the multi handle,
    // finished as aborted and reported as Stopped.
    for (auto& kv : running) {
        my_curl_multi_remove_handle(true, multi, kv.first);
        kv.second->request->finishTransfer(CURLE_ABORTED_BY_CALLBACK);
        tellDone(*kv.second->request, kv.second->done, End::Stopped);
    }
}
