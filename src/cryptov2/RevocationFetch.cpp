#include "cryptov2/RevocationFetch.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "Utils/Log.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "UtilsNet/CurlTransferPool.h"
#include "UtilsNet/UrlHelpers.h"
#include "cryptov2/CrlStore.h"

namespace qv::crypto {

using SteadyClock = std::chrono::steady_clock;

namespace {

// One point's download.
struct PointDownload {
    std::vector<CrlArrivalHandler> handlers;
    bool handlersTaken = false;  // the handlers are being told: no more join them
    bool done = false;
    bool answered = false;
    bool stopped = false;  // not ended by the point: the program's close, or never started
    std::shared_ptr<const std::string> body;
    // Its transfer, once handed to the pool; until then the groups of the
    // certificates whose lookups joined it, for their turns.
    std::weak_ptr<CurlHttpRequest> request;
    std::vector<std::string> joinedGroups;
};

}  // namespace

struct RevocationFetchSession::State {
    std::function<bool()> cancelPredicate;
    SteadyClock::duration budget;
    SteadyClock::duration waited{0};
    bool cancelled = false;
    bool budgetSpentLogged = false;
    // What each point that ended in the session gave: its body, or nothing.
    std::map<std::string, std::shared_ptr<const std::string>> answers;  // null: nothing
    // The downloads the session started or joined.
    std::map<std::string, std::shared_ptr<PointDownload>> started;
    // The certificates whose downloads the session waits for: theirs start
    // ahead of those no one waits for, until the session waits for nothing
    // more (cancelled, its time spent, ended).
    std::set<std::string> waitedGroups;

    ~State() { waitForNothingMore(); }

    bool waits() const { return !cancelled && waited < budget; }

    // Asks the predicate until it first answers true.
    bool cancelNow() {
        if (cancelled) return true;
        if (!cancelPredicate) return false;
        try {
            cancelled = cancelPredicate();
        } catch (...) {
            cancelled = true;
        }
        if (cancelled) waitForNothingMore();
        return cancelled;
    }

    // The session waits for the downloads of `group`'s certificate.
    void waitFor(const std::string& group);
    void waitForNothingMore();
};

namespace {

// How often a waiting session asks its cancel predicate.
constexpr std::chrono::milliseconds kCancelPoll{20};

// Runs the arrival handlers of the answers, one after another, on a thread
// of its own: checking a CRL never holds up the thread that moves the bytes.
// Once stopped it runs nothing more; a handler running then ends on its own.
class ArrivalChecks {
public:
    struct Job {
        std::string url;
        std::shared_ptr<const std::string> body;
        std::vector<CrlArrivalHandler> handlers;
    };

    // Answers waiting beyond this many bytes are dropped, the oldest first.
    static constexpr std::size_t kWaitingBytes = 4 * kCrlMaxBodyBytes;

    void post(Job job) {
        std::vector<std::string> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
            waitingBytes += job.body->size();
            jobs.push_back(std::move(job));
            while (jobs.size() > 1 && waitingBytes > kWaitingBytes) {
                waitingBytes -= jobs.front().body->size();
                dropped.push_back(jobs.front().url);
                jobs.pop_front();
            }
            if (!worker.joinable()) worker = std::thread([this] { run(); });
        }
        wake.notify_one();
        for (const std::string& url : dropped)
            LOG_ERROR("CRL from %s dropped unchecked: too many answers wait for their check",
                      urlForLog(url).c_str());
    }

    // Drops what waits; waits for nothing.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        jobs.clear();
        waitingBytes = 0;
        wake.notify_all();
    }

    ~ArrivalChecks() {
        stop();
        if (worker.joinable()) worker.join();
    }

private:
    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
                waitingBytes -= job.body->size();
            }
            for (const CrlArrivalHandler& handler : job.handlers) {
                try {
                    handler(job.url, *job.body);
                } catch (const std::exception& e) {
                    LOG_ERROR("CRL from %s not taken: %s", urlForLog(job.url).c_str(), e.what());
                } catch (...) {
                }
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    std::size_t waitingBytes = 0;
    bool stopping = false;
    std::thread worker;
};

// The points of the process (their downloads, pauses and answers) and
// everything the downloads' handlers touch, made and ended together: the
// transfers are stopped first, then the checks, before the rest goes.
struct Points {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::shared_ptr<PointDownload>> running;
    std::map<std::string, SteadyClock::time_point> pausedUntil;
    std::map<std::string, SteadyClock::time_point> answeredAt;
    std::function<SteadyClock::time_point()> clock;
    bool stopped = false;
    CrlStore crls;
    CrlArrivals arrivals;
    ArrivalChecks checks;
    CurlTransferPool pool{kCrlParallelDownloads, kCrlDownloadsPerCertificate, kCrlFirstDownloadsBeyond};

    ~Points() {
        pool.stop();
        checks.stop();
    }

    SteadyClock::time_point now() {
        std::lock_guard<std::mutex> lock(mutex);
        return clock ? clock() : SteadyClock::now();
    }
};

Points& points() {
    static Points instance;
    return instance;
}

}  // namespace

void RevocationFetchSession::State::waitFor(const std::string& group) {
    if (!waits() || !waitedGroups.insert(group).second) return;
    points().pool.addWaiter(group);
}

void RevocationFetchSession::State::waitForNothingMore() {
    if (waitedGroups.empty()) return;
    Points& g = points();
    for (const std::string& group : waitedGroups) g.pool.removeWaiter(group);
    waitedGroups.clear();
}

namespace {

// The downloads of one certificate's points share their slots.
std::string groupOf(const std::vector<std::string>& urls) {
    std::string group;
    for (const std::string& url : urls) {
        group += url;
        group += '\n';
    }
    return group;
}

// The session of the verification running on this thread.
thread_local RevocationFetchSession::State* t_session = nullptr;

bool isHttpUrl(const std::string& url) {
    auto startsWith = [&url](const std::string& prefix) {
        if (url.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

long long millis(SteadyClock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Why a finished request gave no usable answer.
std::string failureReason(const CurlHttpRequest& request) {
    if (request.bodyOverLimit())
        return "the answer is larger than " + std::to_string(kCrlMaxBodyBytes) + " bytes";
    const CURLcode result = request.transferResult();
    switch (result) {
        case CURLE_OK:
            return "HTTP status " + std::to_string(request.responseCode());
        case CURLE_TOO_MANY_REDIRECTS:
            return "more than " + std::to_string(kCrlMaxRedirects) + " redirects";
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "a redirect to a refused scheme (only http and https are followed)";
        case CURLE_ABORTED_BY_CALLBACK:
            return "a refused redirect (from https to http)";
        case CURLE_OPERATION_TIMEDOUT:
            return "time-out after " + std::to_string(kCrlRequestTimeout.count()) + " ms";
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return std::string("no connection: ") + my_curl_easy_strerror(true, result);
        default:
            return std::string("a broken answer: ") + my_curl_easy_strerror(true, result);
    }
}

// Marks the download ended, frees its point for another and wakes the waiters.
void endDownload(const std::string& url, const std::shared_ptr<PointDownload>& download, bool answered,
                 bool stopped, std::shared_ptr<const std::string> body) {
    Points& g = points();
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        download->done = true;
        download->answered = answered;
        download->stopped = stopped;
        download->body = std::move(body);
        const auto it = g.running.find(url);
        if (it != g.running.end() && it->second == download) g.running.erase(it);
    }
    g.changed.notify_all();
}

// The end of a point's download, on the download thread: the point paused
// for what it did, the waiters woken, the answer handed to the checks.
void downloadEnded(const std::string& url, const std::shared_ptr<PointDownload>& download,
                   CurlHttpRequest& request, CurlTransferPool::End end) {
    Points& g = points();
    const bool stopped = end != CurlTransferPool::End::Performed;
    bool answered = false;
    std::shared_ptr<const std::string> body;
    std::string why;
    if (!stopped) {
        answered = request.isOk();
        // The body moves: the thread copies none of it.
        if (answered)
            body = std::make_shared<const std::string>(request.takeResponse());
        else
            why = failureReason(request);
    }
    if (!why.empty()) {
        const SteadyClock::time_point until = g.now() + kUnansweringPointPause;
        std::lock_guard<std::mutex> lock(g.mutex);
        g.pausedUntil[url] = until;
    }
    if (!why.empty())
        LOG_INFO("CRL download gave nothing (%s), the point is not asked again for %lld s: %s", why.c_str(),
                 static_cast<long long>(kUnansweringPointPause.count()), urlForLog(url).c_str());
    if (end == CurlTransferPool::End::NotStarted)
        LOG_ERROR("CRL download from %s could not be started", urlForLog(url).c_str());
    std::vector<CrlArrivalHandler> handlers;
    if (answered) {
        std::lock_guard<std::mutex> lock(g.mutex);
        handlers.swap(download->handlers);
        download->handlersTaken = true;
    }
    endDownload(url, download, answered, stopped, body);
    if (!handlers.empty()) g.checks.post(ArrivalChecks::Job{url, body, std::move(handlers)});
}

// What starting a point's download came to.
enum class Start { Running, NoAnswer, NotAsked };

// Registers the handler (may be empty) with the download, under the points'
// lock; whether the download tells it (true for none): false once the
// download's handlers were taken.
bool joinLocked(PointDownload& download, const CrlArrivalHandler& onArrival) {
    if (!onArrival) return true;
    if (download.handlersTaken) return false;
    download.handlers.push_back(onArrival);
    return true;
}

// A lookup of the certificate of `group` joins the download, under the
// points' lock: a download still waiting for its slot starts on that
// certificate's turn too, not only behind the points of the one that
// started it.
void joinTurnLocked(PointDownload& download, const std::string& group) {
    if (download.done) return;
    if (const std::shared_ptr<CurlHttpRequest> request = download.request.lock())
        points().pool.join(request, group);
    else
        download.joinedGroups.push_back(group);
}

// Asks the point within the session: joins the download the session already
// has, or one running, or starts one, registering the handler with it;
// `download` receives it and `told` whether it tells the handler. When
// `waited` (the session waits for it), the certificate of `group` goes ahead
// of those no one waits for. A point that is not http or https, or paused,
// gets no request (logged once a session).
Start askPoint(RevocationFetchSession::State& session, const std::string& url, const std::string& group,
               bool waited, const CrlArrivalHandler& onArrival, std::shared_ptr<PointDownload>& download,
               bool& told) {
    Points& g = points();
    if (waited) session.waitFor(group);
    const auto known = session.started.find(url);
    if (known != session.started.end()) {
        download = known->second;
        std::lock_guard<std::mutex> lock(g.mutex);
        told = joinLocked(*download, onArrival);
        joinTurnLocked(*download, group);
        return Start::Running;
    }
    const std::string shown = urlForLog(url);
    if (!isHttpUrl(url)) {
        LOG_INFO("CRL distribution point not asked, only http and https are: %s", shown.c_str());
        session.answers[url] = nullptr;
        return Start::NoAnswer;
    }
    const SteadyClock::time_point now = g.now();
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        if (g.stopped) return Start::NotAsked;
        const auto running = g.running.find(url);
        if (running != g.running.end()) {
            download = running->second;
            told = joinLocked(*download, onArrival);
            joinTurnLocked(*download, group);
            session.started[url] = download;
            return Start::Running;
        }
        const auto paused = g.pausedUntil.find(url);
        if (paused != g.pausedUntil.end() && paused->second <= now) g.pausedUntil.erase(paused);
        if (!g.pausedUntil.count(url)) {
            download = std::make_shared<PointDownload>();
            told = joinLocked(*download, onArrival);
            g.running[url] = download;
        }
    }
    if (!download) {
        LOG_INFO("CRL distribution point not asked, it did not answer recently: %s", shown.c_str());
        session.answers[url] = nullptr;
        return Start::NoAnswer;
    }
    bool submitted = false;
    std::shared_ptr<CurlHttpRequest> request;
    try {
        request = std::make_shared<CurlHttpGetRequest>(
            url, static_cast<unsigned>(kCrlRequestTimeout.count() / 1000), true, false, true);
        request->setTimeoutMs(static_cast<long>(kCrlRequestTimeout.count()));
        request->setMaxBodySize(kCrlMaxBodyBytes);
        request->setMaxRedirects(kCrlMaxRedirects);
        const std::shared_ptr<PointDownload> ours = download;
        submitted = g.pool.submit(
            request,
            [url, ours](CurlHttpRequest& r, CurlTransferPool::End end) { downloadEnded(url, ours, r, end); },
            group);
    } catch (const std::exception& e) {
        LOG_ERROR("CRL download from %s not made: %s", shown.c_str(), e.what());
    }
    if (submitted) {
        {
            // The lookups that joined it meanwhile get their turns now.
            std::lock_guard<std::mutex> lock(g.mutex);
            download->request = request;
            for (const std::string& joined : download->joinedGroups) g.pool.join(request, joined);
            download->joinedGroups.clear();
        }
        session.started[url] = download;
        return Start::Running;
    }
    // Not made through no fault of the point's.
    endDownload(url, download, false, true, nullptr);
    download.reset();
    return Start::NotAsked;
}

// A download a caller waits for.
struct Pending {
    std::string url;
    std::shared_ptr<PointDownload> download;
    bool told;  // the download tells the handler (or there is none)
};

// Once a session: its waiting time is spent.
void logBudgetSpent(RevocationFetchSession::State& session, const std::string& url) {
    if (session.budgetSpentLogged) return;
    session.budgetSpentLogged = true;
    LOG_INFO("CRL download time of %lld ms spent (waiting for %s): no more CRLs are waited for in this "
             "verification; the downloads go on",
             millis(session.budget), urlForLog(url).c_str());
}

RevocationFetchSession::State& currentSession() { return *t_session; }

}  // namespace

RevocationFetchSession::RevocationFetchSession(std::function<bool()> cancelled,
                                               std::chrono::milliseconds budget)
    : state(std::make_unique<State>()), outer(t_session) {
    state->cancelPredicate = std::move(cancelled);
    state->budget = budget;
    t_session = state.get();
}

RevocationFetchSession::~RevocationFetchSession() { t_session = outer; }

RevocationFetchCall::RevocationFetchCall() {
    if (!t_session) own = std::make_unique<RevocationFetchSession>();
}

RevocationFetchCall::~RevocationFetchCall() = default;

void startRevocationDownloads(const std::vector<std::string>& urls, const CrlArrivalHandler& onArrival) {
    // Without a verification of the thread's, no one waits for them.
    const bool waited = t_session != nullptr;
    const RevocationFetchCall call;
    RevocationFetchSession::State& session = currentSession();
    const std::string group = groupOf(urls);
    for (const std::string& url : urls) {
        if (session.cancelNow()) return;
        if (session.answers.count(url)) continue;
        std::shared_ptr<PointDownload> download;
        bool told = false;
        askPoint(session, url, group, waited, onArrival, download, told);
    }
}

RevocationFetchOutcome fetchRevocationUrls(
    const std::vector<std::string>& urls,
    const std::function<bool(const std::string& url, const std::string& body)>& onAnswer,
    const CrlArrivalHandler& onArrival) {
    const RevocationFetchCall call;
    RevocationFetchSession::State& session = currentSession();
    Points& g = points();
    RevocationFetchOutcome outcome;
    // Points asked before in the session answer first, as they did.
    std::vector<std::string> toAsk;
    for (const std::string& url : urls) {
        if (std::find(toAsk.begin(), toAsk.end(), url) != toAsk.end()) continue;
        const auto known = session.answers.find(url);
        if (known == session.answers.end()) {
            toAsk.push_back(url);
        } else if (!known->second) {
            outcome.noAnswer = true;
        } else {
            outcome.answered = true;
            if (onAnswer(url, *known->second)) return outcome;
        }
    }
    std::vector<Pending> pending;
    const std::string group = groupOf(urls);
    for (const std::string& url : toAsk) {
        if (session.cancelNow()) {
            outcome.notAsked = true;
            return outcome;
        }
        std::shared_ptr<PointDownload> download;
        bool told = false;
        switch (askPoint(session, url, group, true, onArrival, download, told)) {
            case Start::Running:
                pending.push_back(Pending{url, download, told});
                break;
            case Start::NoAnswer:
                outcome.noAnswer = true;
                break;
            case Start::NotAsked:
                outcome.notAsked = true;
                break;
        }
    }
    while (!pending.empty()) {
        // Waits for the first of them to end, its time and its cancel permitting.
        const SteadyClock::time_point started = SteadyClock::now();
        bool ended = false;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(g.mutex);
                auto anyEnded = [&pending] {
                    for (const Pending& p : pending)
                        if (p.download->done) return true;
                    return false;
                };
                const SteadyClock::duration left = session.budget - session.waited - (SteadyClock::now() - started);
                if (!anyEnded() && left > SteadyClock::duration::zero())
                    g.changed.wait_for(lock, std::min<SteadyClock::duration>(left, kCancelPoll), anyEnded);
                ended = anyEnded();
            }
            if (ended) break;
            if (session.cancelNow()) {
                session.waited += SteadyClock::now() - started;
                LOG_INFO("Waiting for the CRL download stopped after %lld ms, the verification was abandoned; "
                         "the download goes on: %s",
                         millis(SteadyClock::now() - started), urlForLog(pending.front().url).c_str());
                outcome.notAsked = true;
                return outcome;
            }
            if (session.waited + (SteadyClock::now() - started) >= session.budget) {
                session.waited = session.budget;
                session.waitForNothingMore();
                logBudgetSpent(session, pending.front().url);
                outcome.notAsked = true;
                return outcome;
            }
        }
        session.waited += SteadyClock::now() - started;
        if (!session.waits()) session.waitForNothingMore();
        // The ended ones, in the order they were asked.
        std::vector<Pending> over;
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->download->done) {
                    over.push_back(std::move(*it));
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const Pending& p : over) {
            if (p.download->stopped) {
                outcome.notAsked = true;
            } else if (!p.download->answered) {
                session.answers[p.url] = nullptr;
                outcome.noAnswer = true;
            } else {
                session.answers[p.url] = p.download->body;
                outcome.answered = true;
                // Ended before this caller's handler could join it.
                if (!p.told && onArrival) onArrival(p.url, *p.download->body);
                if (onAnswer(p.url, *p.download->body)) return outcome;
            }
        }
    }
    return outcome;
}

RevocationFetchResult fetchRevocationUrl(const std::string& url, std::string& body) {
    bool answered = false;
    const RevocationFetchOutcome outcome =
        fetchRevocationUrls({url}, [&body, &answered](const std::string&, const std::string& got) {
            body = got;
            answered = true;
            return true;
        });
    if (answered) return RevocationFetchResult::Answered;
    return outcome.noAnswer ? RevocationFetchResult::NoAnswer : RevocationFetchResult::NotAsked;
}

void noteRevocationPointAnswered(const std::string& url) {
    Points& g = points();
    const SteadyClock::time_point now = g.now();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (g.stopped) return;
    for (auto it = g.answeredAt.begin(); it != g.answeredAt.end();)
        it = now - it->second >= kUnansweringPointPause ? g.answeredAt.erase(it) : std::next(it);
    g.answeredAt[url] = now;
}

bool revocationPointAnsweredRecently(const std::string& url) {
    Points& g = points();
    const SteadyClock::time_point now = g.now();
    std::lock_guard<std::mutex> lock(g.mutex);
    const auto it = g.answeredAt.find(url);
    return it != g.answeredAt.end() && now - it->second < kUnansweringPointPause;
}

bool revocationFetchCancelled() { return t_session && t_session->cancelled; }

void stopRevocationDownloads() {
    Points& g = points();
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.stopped = true;
    }
    g.pool.stop();
    // Nothing checked from here on is kept.
    g.arrivals.close();
    g.checks.stop();
}

CrlStore& revocationCrls() { return points().crls; }

CrlArrivals& revocationArrivals() { return points().arrivals; }

void setRevocationPauseClock(std::function<SteadyClock::time_point()> clock) {
    Points& g = points();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.clock = std::move(clock);
}

}  // namespace qv::crypto
