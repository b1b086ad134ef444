#pragma once
// A local stand-in of the information system's server and of its update
// repository: a real HTTP/1.1 server on 127.0.0.1 (a port chosen by the
// system), serving on threads of its own from construction until destruction.
//
// Default answers (every one can be replaced per path with setAnswer):
//   GET  /plugin-data/v1/traders             200, a JSON array of {"code","shortName"}
//   GET  /plugin-data/v1/tsp/configuration   200,
//   {"rootCertificates":[],"middleCertificates":[],"tspUrl":...} GET
//   /plugin-data/v1/telemetry/get?pluginGuid=&startTime=&endTime=
//                                            200, a JSON array of records covering the period in 60-second
//                                            steps (at most 1000): every state true, except networkState
//                                            false in every 7th record (index 3, 10, ...) and
//                                            marketplaceState null in every 11th (index 5, 16, ...);
//                                            400 when startTime/endTime are missing
//   POST /plugin-data/v1/hash/verify         JSON {"startTime","hashValue","pluginGuid"} → 200
//   {"status":...}:
//                                            "OK" unless hashes were registered with setHashStatus, then
//                                            the registered status, or "FAIL" for an unknown hash;
//                                            400 for a body that is not such an object
//   POST /plugin-data/v1/plugin_install/failed/<suffix>   multipart/form-data → 200, empty body
//   GET  <any prefix>/repository/plugin-install/win32-prod/latest/player_version_latest.txt
//                                            200, the published version and "\n" (default "6.4.2.0")
//   anything else                            404 "not found"
// Every request received is recorded (method, target, path, query, headers,
// body) before it is answered.
//
// Usage:
//   qvtest::StandInServer server;
//   server.pointOverridesHere();             // per-user URL overrides → this server
//   server.setAnswer("/plugin-data/v1/traders", {500, "boom"});
//   ... run the code under test ...
//   auto got = server.requestsTo("/plugin-data/v1/traders");

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

struct HttpAnswer {
    int status = 200;
    std::string body;
    // Extra header lines (name, value), e.g. {"Content-Type", "application/json"}
    // or {"Location", "/other"}. Content-Length and Connection are added.
    std::vector<std::pair<std::string, std::string>> headers;
    // Waited before answering (ended early when the server stops).
    std::chrono::milliseconds delay{0};
    // Sends the status line, the headers with a Content-Length 100 bytes larger
    // than the body, the body, and closes: a transfer broken off mid-body.
    bool cutOff = false;
    // Not empty: the answer is held until openGate() opens the gate of that
    // name (or the server stops), then `delay` is waited.
    std::string heldBy;
};

// An answer of that status and body, nothing else.
inline HttpAnswer answerWith(int status, std::string body) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

struct FormPart {
    std::string name;
    std::string fileName;  // empty for a plain field
    std::string contentType;
    std::string content;
};

struct ReceivedRequest {
    std::string method;
    std::string target;  // as sent: origin form, or absolute form through a proxy
    std::string path;    // without the query
    std::string query;   // without the "?"
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;                                          // de-chunked

    // The first header of that name (case-insensitive); empty when absent.
    std::string header(const std::string& name) const;
    // The decoded value of a query parameter; empty when absent.
    std::string queryParam(const std::string& name) const;
    // The parts of a multipart/form-data body.
    std::vector<FormPart> formParts() const;
};

class StandInServer {
public:
    StandInServer();
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>": the service base URL.
    std::string baseUrl() const;
    // baseUrl() + "/nexus": the repository base URL.
    std::string repositoryBaseUrl() const;

    // The answer for every request to this path (exact match, query ignored),
    // whatever its method.
    void setAnswer(const std::string& path, HttpAnswer answer);
    // Serves the bytes of a file (read now) at the path.
    void serveFile(const std::string& path, const std::filesystem::path& file,
                   const std::string& contentType = "application/octet-stream");
    // Forgets the per-path answer: the default applies again.
    void clearAnswer(const std::string& path);
    // Answers 200 at the path with a body without end (no length, bytes sent
    // until the client goes or the server stops).
    void serveEndless(const std::string& path);
    // Bytes of endless bodies handed to the network so far.
    std::uint64_t endlessBytesSent() const;
    // Endless bodies whose requests have arrived and that are still being
    // sent: their clients have neither gone nor stopped reading for the
    // server's write time-out.
    std::size_t endlessAnswersUnderway() const;

    void setPublishedVersion(const std::string& version);
    // Registers the status ("OK", "FAIL", anything) answered for a hash (hex).
    void setHashStatus(const std::string& hashHex, const std::string& status);
    void setTradersJson(const std::string& json);

    std::vector<ReceivedRequest> requests() const;
    std::vector<ReceivedRequest> requestsTo(const std::string& path) const;
    void clearRequests();
    // Lets the answers held by the gate of that name go, now and from now on.
    void openGate(const std::string& name);
    // Waits until at least `count` requests have arrived; false on time-out.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    // Writes the per-user overrides of every service endpoint (QV_TRADERS_URL,
    // QV_TSP_CONFIGURATION_URL, QV_GET_TELEMETRY_URL, QV_HASH_VERIFY_URL,
    // QV_INSTALL_FAILED_URL) and of the repository base (QV_NEXUS_RAW_URL) so
    // that they point at this server.
    void pointOverridesHere() const;

    static std::string defaultTradersJson();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    uint16_t m_port = 0;
};

// A TCP port on 127.0.0.1 that listens and never accepts: a client's
// connection stays queued, where connected() sees it.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    uint16_t port() const { return m_port; }
    // Whether any connection has arrived.
    bool connected() const;

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

}  // namespace qvtest
