#pragma once
// Downloads from the CRL distribution points that certificates name, over
// http and https only, each body at most kCrlMaxBodyBytes.
//
// A download belongs to its point, not to the verification that started it:
// it runs on the process's download thread to its own end (an answer, its own
// kCrlRequestTimeout, the body cap, an error) whatever becomes of that
// verification; at most one per point at a time, kCrlParallelDownloads at
// once and kCrlDownloadsPerCertificate of one certificate's points (the
// others wait their turn, the certificates taking turns, those a session
// waits for ahead of those no one waits for any more; a point's time-out
// starts when its download does). A certificate that a session waits for
// with no download running does not wait for a slot: its first point starts
// at once, beyond kCrlParallelDownloads by at most kCrlFirstDownloadsBeyond
// more, places that only such certificates take. A download still waiting
// that another certificate's lookup joins starts on that certificate's turn
// too, ahead with it when a session waits for it. The download thread only
// moves bytes: a body takes its room once where the answer gives its length,
// and is moved, not copied, to its readers. What a download gave serves
// every verification that asks the point meanwhile: the arrival handlers
// registered with it run, when it answers, on a thread of their own that
// checks the answers one after another (they check the CRL and keep it for a
// later lookup), whoever is still waiting.
//
// The downloads, the checks, the parsed CRLs and the arrived ones are made
// together and end together, the transfers stopped first, whether or not the
// program called stopRevocationDownloads().
//
// A point is judged only by what it did itself: one that gave no usable
// answer (no connection, its time-out, an error status, a broken or oversized
// answer, too many redirects, a redirect to a refused scheme) is not asked
// again, by anyone, for kUnansweringPointPause of the steady clock. One that
// answered with its issuer's CRL counts as answering for as long.
//
// Verifications wait in sessions: a session is one verification's waiting,
// installed on the verifying thread for its lifetime. Within a session each
// point is asked once (the CRL lookup and the reachability check share what
// it gave); the session waits at most its time budget in all, and stops
// waiting at once when its cancel predicate answers true. Neither ends a
// download or marks a point. A session waits for the certificates whose
// points it asked until it waits for nothing more (cancelled, its time
// spent, ended); what a thread without a session starts no one waits for.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::crypto {

class CrlStore;
class CrlArrivals;

constexpr std::size_t kCrlMaxBodyBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kCrlRequestTimeout{5000};
constexpr long kCrlMaxRedirects = 5;
constexpr std::chrono::milliseconds kRevocationFetchBudget{10000};
constexpr std::chrono::seconds kUnansweringPointPause{600};
constexpr std::size_t kCrlParallelDownloads = 16;
// Of those, one certificate's points take at most this many.
constexpr std::size_t kCrlDownloadsPerCertificate = 12;
// How many more may run beside them, each the first of a certificate that a
// session waits for and that has none running: such a certificate's first
// point starts at once whatever the others hold.
constexpr std::size_t kCrlFirstDownloadsBeyond = 16;

class RevocationFetchSession {
public:
    // `cancelled` is asked on this thread while the session waits; once it
    // answers true the session waits for nothing more and starts nothing.
    // `budget`: the time the session may wait in all.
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
    NoAnswer,  // the point gave no usable answer, now, in the session before or (no request) recently
    NotAsked,  // not waited for: the session's time is spent, it was cancelled, or the program closes
};

// Runs on the checks' thread with a point's answer (200 or 204).
typedef std::function<void(const std::string& url, const std::string& body)> CrlArrivalHandler;

// Starts, within the thread's session, the downloads of the points that are
// not running, not asked in the session, not paused and http or https, and
// registers `onArrival` (may be empty) with each download, running or
// started. Waits for nothing. `urls` are one certificate's points: they
// share that certificate's download slots and turn, which a download of
// another's still waiting for its slot joins.
void startRevocationDownloads(const std::vector<std::string>& urls, const CrlArrivalHandler& onArrival = {});

// What asking several points gave.
struct RevocationFetchOutcome {
    bool answered = false;  // a point answered
    bool noAnswer = false;  // a point gave no usable answer
    bool notAsked = false;  // a point was not waited for
};

// Asks the points together within the thread's session: starts their
// downloads as startRevocationDownloads does, then hands each answer to
// `onAnswer` as it comes (answers given earlier in the session first) until
// `onAnswer` returns true, every point has ended, or the session stops
// waiting.
RevocationFetchOutcome fetchRevocationUrls(
    const std::vector<std::string>& urls,
    const std::function<bool(const std::string& url, const std::string& body)>& onAnswer,
    const CrlArrivalHandler& onArrival = {});

// GET of one distribution point in the thread's session (a session of its
// own when none is installed).
RevocationFetchResult fetchRevocationUrl(const std::string& url, std::string& body);

// The point answered with its issuer's CRL: it counts as answering for the pause.
void noteRevocationPointAnswered(const std::string& url);
// Whether the point answered with its issuer's CRL within the pause.
bool revocationPointAnsweredRecently(const std::string& url);

// Whether the thread's session was cancelled.
bool revocationFetchCancelled();

// Ends every download at once, marking no point; later downloads are not
// made, and nothing checked after it is kept. For the program's close: it
// waits for no check.
void stopRevocationDownloads();

// The parsed CRLs and the arrived ones, owned with the downloads.
CrlStore& revocationCrls();
CrlArrivals& revocationArrivals();

// The steady clock of the pauses; tests may replace it (null: the real one).
void setRevocationPauseClock(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace qv::crypto
