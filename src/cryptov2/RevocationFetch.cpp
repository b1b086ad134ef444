#include "cryptov2/RevocationFetch.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "Utils/Log.h"
#include "UtilsNet/CurlHttpRequest.h"
#include "UtilsNet/UrlHelpers.h"
#include "platform/crypto/CertChain.h"

namespace qv::crypto {

struct RevocationFetchSession::State {
    std::function<bool()> cancelPredicate;
    std::chrono::steady_clock::duration budget;
    std::chrono::steady_clock::duration spent{0};
    bool cancelled = false;
    bool budgetSpentLogged = false;
    // What each point asked in the session gave: its body, or nothing.
    std::map<std::string, std::optional<std::string>> answers;

    // Asks the predicate until it first answers true.
    bool cancelNow() {
        if (cancelled) return true;
        if (!cancelPredicate) return false;
        try {
            cancelled = cancelPredicate();
        } catch (...) {
            cancelled = true;
        }
        return cancelled;
    }
};

namespace {

// The session of the verification running on this thread.
thread_local RevocationFetchSession::State* t_session = nullptr;

// Points that did not answer: until when (chain clock) they are not asked.
std::mutex g_unansweringMutex;
std::map<std::string, time_t> g_unanswering;

bool isUnanswering(const std::string& url, time_t now) {
    std::lock_guard<std::mutex> lock(g_unansweringMutex);
    const auto it = g_unanswering.find(url);
    if (it == g_unanswering.end()) return false;
    if (it->second > now) return true;
    g_unanswering.erase(it);
    return false;
}

void rememberUnanswering(const std::string& url, time_t now) {
    std::lock_guard<std::mutex> lock(g_unansweringMutex);
    for (auto it = g_unanswering.begin(); it != g_unanswering.end();)
        it = it->second <= now ? g_unanswering.erase(it) : std::next(it);
    g_unanswering[url] = now + kUnansweringPointPauseSec;
}

bool isHttpUrl(const std::string& url) {
    auto startsWith = [&url](const std::string& prefix) {
        if (url.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

long long millis(std::chrono::steady_clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Once a session: its download time is spent, nothing more is downloaded.
void logBudgetSpent(RevocationFetchSession::State& session, const std::string& url) {
    if (session.budgetSpentLogged) return;
    session.budgetSpentLogged = true;
    LOG_INFO("CRL download time of %lld ms spent (at %s): no more CRLs are downloaded for this verification",
             millis(session.budget), url.c_str());
}

// Why a finished request gave no usable answer.
std::string failureReason(const CurlHttpRequest& request, std::chrono::milliseconds timeout) {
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
            return "time-out after " + std::to_string(timeout.count()) + " ms" +
                   (timeout < kCrlRequestTimeout ? ", the rest of the verification's download time" : "");
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return std::string("no connection: ") + my_curl_easy_strerror(true, result);
        default:
            return std::string("a broken answer: ") + my_curl_easy_strerror(true, result);
    }
}

RevocationFetchResult fetchInSession(RevocationFetchSession::State& session, const std::string& url,
                                     std::string& body) {
    using Result = RevocationFetchResult;
    // A user name or password in the point's URL is not logged.
    const std::string shown = urlForLog(url);
    const auto known = session.answers.find(url);
    if (known != session.answers.end()) {
        if (!known->second) return Result::NoAnswer;
        body = *known->second;
        return Result::Answered;
    }
    if (session.cancelled) return Result::NotAsked;
    if (session.cancelNow()) {
        LOG_INFO("CRL download cancelled, the verification was abandoned: %s", shown.c_str());
        return Result::NotAsked;
    }
    if (!isHttpUrl(url)) {
        LOG_INFO("CRL distribution point not asked, only http and https are: %s", shown.c_str());
        session.answers[url] = std::nullopt;
        return Result::NoAnswer;
    }
    const time_t now = chainClockNow();
    if (isUnanswering(url, now)) {
        LOG_INFO("CRL distribution point not asked, it did not answer recently: %s", shown.c_str());
        session.answers[url] = std::nullopt;
        return Result::NoAnswer;
    }
    const auto remaining = session.budget - session.spent;
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
        logBudgetSpent(session, shown);
        return Result::NotAsked;
    }
    const std::chrono::milliseconds timeout =
        std::min(kCrlRequestTimeout, std::chrono::ceil<std::chrono::milliseconds>(remaining));
    const auto started = std::chrono::steady_clock::now();
    bool answered = false;
    bool cancelled = false;
    // Why the point gave nothing; empty when the fault was ours.
    std::string why;
    try {
        CurlHttpGetRequest request(url, static_cast<unsigned>(kCrlRequestTimeout.count() / 1000), true, false,
                                   true);
        request.setTimeoutMs(static_cast<long>(timeout.count()));
        request.setMaxBodySize(kCrlMaxBodyBytes);
        request.setMaxRedirects(kCrlMaxRedirects);
        request.cancelWhen([&session] { return session.cancelNow(); });
        request.perform();
        cancelled = request.cancelled;
        answered = request.isOk();
        if (answered)
            body = request.response();
        else
            why = failureReason(request, timeout);
    } catch (const std::exception& e) {
        LOG_ERROR("CRL download from %s not made: %s", shown.c_str(), e.what());
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    session.spent += waited;
    if (cancelled) {
        session.cancelled = true;
        // A wait long enough to tell says the point does not answer; an
        // immediate cancel says nothing of it.
        if (waited >= kCancelledWaitMarksPoint) {
            rememberUnanswering(url, chainClockNow());
            LOG_INFO(
                "CRL download cancelled after %lld ms, the verification was abandoned; the point is not "
                "asked again for %lld s: %s",
                millis(waited), static_cast<long long>(kUnansweringPointPauseSec), shown.c_str());
        } else {
            LOG_INFO("CRL download cancelled after %lld ms, the verification was abandoned: %s",
                     millis(waited), shown.c_str());
        }
        return Result::NotAsked;
    }
    if (!why.empty()) {
        rememberUnanswering(url, chainClockNow());
        LOG_INFO("CRL download gave nothing (%s), the point is not asked again for %lld s: %s", why.c_str(),
                 static_cast<long long>(kUnansweringPointPauseSec), shown.c_str());
    }
    if (session.spent >= session.budget) logBudgetSpent(session, shown);
    if (answered)
        session.answers[url] = body;
    else
        session.answers[url] = std::nullopt;
    return answered ? Result::Answered : Result::NoAnswer;
}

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

RevocationFetchResult fetchRevocationUrl(const std::string& url, std::string& body) {
    RevocationFetchCall call;
    return fetchInSession(*t_session, url, body);
}

bool revocationFetchCancelled() { return t_session && t_session->cancelled; }

}  // namespace qv::crypto
