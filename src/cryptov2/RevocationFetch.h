#pragma once
// Downloads from the CRL distribution points that certificates name. They
// are made over http and https only, each body at most kCrlMaxBodyBytes, and
// grouped in sessions: a session is one verification's downloads, installed
// on the verifying thread for its lifetime. Within a session each point is
// asked once (the CRL lookup and the reachability check share the answer),
// the downloads together take at most the session's time budget, and a
// cancel predicate ends a running download. A point that gave no usable
// answer (its time-out or the rest of the budget ran out, no connection, an
// error status, a broken or oversized answer, too many redirects, a redirect
// to a refused scheme, or a cancel after it had kept the download waiting
// kCancelledWaitMarksPoint) is not asked again, by any session, for
// kUnansweringPointPauseSec of the chain clock.
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace qv::crypto {

constexpr std::size_t kCrlMaxBodyBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kCrlRequestTimeout{5000};
constexpr long kCrlMaxRedirects = 5;
constexpr std::chrono::milliseconds kRevocationFetchBudget{10000};
constexpr time_t kUnansweringPointPauseSec = 600;
constexpr std::chrono::milliseconds kCancelledWaitMarksPoint{1000};

class RevocationFetchSession {
public:
    // `cancelled` is asked (on this thread) before each download and while it
    // runs; once it answers true nothing more is downloaded in the session.
    // `budget`: the time all downloads of the session may take together.
    explicit RevocationFetchSession(std::function<bool()> cancelled = {},
                                    std::chrono::milliseconds budget = kRevocationFetchBudget);
    ~RevocationFetchSession();
    RevocationFetchSession(const RevocationFetchSession&) = delete;
    RevocationFetchSession& operator=(const RevocationFetchSession&) = delete;

    struct State;

private:
    std::unique_ptr<State> state;
    State* outer;
};

// A session of its own for a call made on a thread that has none installed;
// within an installed session it does nothing.
class RevocationFetchCall {
public:
    RevocationFetchCall();
    ~RevocationFetchCall();
    RevocationFetchCall(const RevocationFetchCall&) = delete;
    RevocationFetchCall& operator=(const RevocationFetchCall&) = delete;

private:
    std::unique_ptr<RevocationFetchSession> own;
};

enum class RevocationFetchResult {
    Answered,  // 200 or 204: the body is given
    NoAnswer,  // no such answer now, in the session before, or (no request) recently
    NotAsked,  // no request: the session's time is spent, or it was cancelled
};

// GET of one distribution point in the thread's session (a session of its own
// when none is installed). A point that is neither http nor https, or did not
// answer recently, gets no request and counts as not answering.
RevocationFetchResult fetchRevocationUrl(const std::string& url, std::string& body);

// Whether the thread's session was cancelled.
bool revocationFetchCancelled();

}  // namespace qv::crypto
