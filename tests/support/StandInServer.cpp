/*
 * Runs an HTTP/1.1 server on a loopback port for tests. An acceptor thread hands each connection
 * to its own thread, which reads one request, records it, picks an answer and closes the socket.
 * Answers come from paths set with setAnswer, else from built-in handlers for the plugin-data
 * endpoints and the version file, else a 404. A path may instead stream without end, and an answer
 * may wait for a named gate. Impl's state is shared by test and connection threads under a mutex,
 * and a wake pipe lets the destructor end every wait and join all threads.
 */
#include "support/StandInServer.h"

#include "Utils/Registry.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qvtest {
namespace {

// These set the limits on one request: header bytes before the blank line, body bytes whether
// sized or chunked, connection threads alive at once, and how long a poll waits on a client socket
// before the exchange is dropped.
constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
constexpr std::size_t MAX_BODY_BYTES = 64 * 1024 * 1024;
constexpr std::size_t MAX_CONNECTIONS = 32;
constexpr int IO_TIMEOUT_MS = 10000;

// Any path that ends in this suffix gets the published version, whatever comes before it, so the
// file can be fetched below repositoryBaseUrl.
const char* const VERSION_FILE_SUFFIX =
    "/repository/plugin-install/win32-prod/latest/player_version_latest.txt";
const char* const FAILED_INSTALL_PREFIX = "/plugin-data/v1/plugin_install/failed/";

// Lowercases ASCII only; the unsigned char cast keeps bytes above 127 from reaching tolower as
// negative values.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Trims spaces and tabs at the front, and also carriage returns at the back; an all-blank string
// gives an empty one.
std::string trimSpaces(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form-style: '+' becomes a space and %XX with two hex digits becomes that byte, while a
// '%' without two valid digits is kept, so "%zz" stays "%zz".
std::string percentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Gives the reason phrase for the status line; codes not listed here get the placeholder "Status".
const char* reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

HttpAnswer jsonAnswer(int status, const std::string& body) {
    HttpAnswer a;
    a.status = status;
    a.body = body;
    a.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    return a;
}

}  // namespace

// ---- ReceivedRequest ----

std::string ReceivedRequest::header(const std::string& name) const {
    // Header names compare case-insensitively and the first match wins; an absent header and one
    // with an empty value both give an empty string.
    std::string n = lower(name);
    for (const auto& h : headers)
        if (lower(h.first) == n) return h.second;
    return std::string();
}

// Walks the &-separated pairs and returns the first one whose raw name equals name, with its value
// percent-decoded. For example, "a=1&b=x%20y" gives "x y" for b, and a bare "b" with no '=' gives
// an empty string.
std::string ReceivedRequest::queryParam(const std::string& name) const {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return std::string();
}

// Splits a multipart body on the boundary named in Content-Type, after removing surrounding quotes
// and any following ; parameters.
std::vector<FormPart> ReceivedRequest::formParts() const {
    std::vector<FormPart> parts;
    std::string type = header("Content-Type");
    std::size_t b = type.find("boundary=");
    if (b == std::string::npos) return parts;
    std::string boundary = type.substr(b + 9);
    std::size_t semi = boundary.find(';');
    if (semi != std::string::npos) boundary.erase(semi);
    if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    const std::string delim = "--" + boundary;
    std::size_t pos = body.find(delim);
    while (pos != std::string::npos) {
        pos += delim.size();
        // A delimiter followed by -- closes the body. A part without a blank line after its
        // headers, or without a following delimiter, ends parsing and keeps the parts found so
        // far.
        if (body.compare(pos, 2, "--") == 0) break;
        if (body.compare(pos, 2, "\r\n") == 0) pos += 2;
        std::size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos) break;
        std::size_t next = body.find("\r\n" + delim, headEnd + 4);
        if (next == std::string::npos) break;
        FormPart part;
        std::istringstream head(body.substr(pos, headEnd - pos));
        std::string line;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = lower(line.substr(0, colon));
            std::string value = trimSpaces(line.substr(colon + 1));
            if (name == "content-type") {
                part.contentType = value;
            } else if (name == "content-disposition") {
                // Extracts a quoted parameter such as name="..."; a quote with no closing quote
                // runs to the end of the value.
                auto param = [&value](const std::string& key) {
                    std::size_t k = value.find(key + "=\"");
                    if (k == std::string::npos) return std::string();
                    std::size_t start = k + key.size() + 2;
                    std::size_t end = value.find('"', start);
                    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
                };
                part.name = param("name");
                part.fileName = param("filename");
            }
        }
        // Content runs up to the CRLF before the next delimiter, because that CRLF belongs to the
        // delimiter; pos then points at the delimiter's dashes so the next pass finds it.
        part.content = body.substr(headEnd + 4, next - headEnd - 4);
        parts.push_back(std::move(part));
        pos = next + 2;
    }
    return parts;
}

// ---- server ----

struct StandInServer::Impl {
    // The wake pipe works like this: the destructor writes one byte to wakeWrite and never drains
    // it, so every later poll on wakeRead sees it and each waiting thread gives up.
    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    // This is the actual bound port, which the TSP configuration answer reads.
    uint16_t port = 0;

    std::atomic<bool> stopping{false};
    std::thread acceptor;

    // Pairs a connection thread with its done flag; the thread sets the flag itself as its last
    // step, so reapFinished knows it can be joined.
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // connMutex guards connections and active, the count of connection threads still running;
    // connCv wakes the acceptor when one ends.
    std::mutex connMutex;
    std::condition_variable connCv;
    std::vector<Connection> connections;
    std::size_t active = 0;

    // mutex guards every non-atomic field below. requestCv is signalled for each recorded request,
    // each opened gate and at shutdown, so it serves waitForRequests, held answers and delays
    // alike.
    mutable std::mutex mutex;
    mutable std::condition_variable requestCv;
    // Shared with the connections that send them: a body of megabytes is not
    // copied while its client's time-out runs.
    std::map<std::string, std::shared_ptr<const HttpAnswer>> answers;
    // endless lists the paths answered by a never-ending stream; openGates lists gate names
    // already opened.
    std::set<std::string> endless;
    std::set<std::string> openGates;
    // These count the bytes sent by endless answers and how many are running, and can be read
    // without the lock.
    std::atomic<std::uint64_t> endlessSent{0};
    std::atomic<std::size_t> endlessUnderway{0};
    std::vector<ReceivedRequest> received;
    std::string publishedVersion = "6.4.2.0";
    std::map<std::string, std::string> hashStatus;
    std::string tradersJson = StandInServer::defaultTradersJson();

    void acceptLoop();
    void serve(int fd);
    bool readRequest(int fd, ReceivedRequest& req);
    bool waitReadable(int fd);
    bool writeAll(int fd, const std::string& data);
    // Writes `head` then `body` as one stream, copying neither.
    bool writeAll(int fd, const std::string& head, const std::string& body);
    void sendEndless(int fd);
    std::shared_ptr<const HttpAnswer> answerFor(const ReceivedRequest& req);
    HttpAnswer defaultAnswer(const ReceivedRequest& req);
    void reapFinished();
};

// Returns true only when fd has data; a timeout, a poll error or a byte on the wake pipe all
// return false, which ends the exchange.
bool StandInServer::Impl::waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    int rc = ::poll(fds, 2, IO_TIMEOUT_MS);
    if (rc <= 0) return false;
    if (fds[1].revents) return false;
    return true;
}

// Sends until all bytes are out and retries after EINTR; MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
bool StandInServer::Impl::writeAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// After a partial send, the unsent head bytes and the unsent tail of body go out together. With a
// 100-byte head and a 1000-byte body, after 150 bytes only body from offset 50 is sent.
bool StandInServer::Impl::writeAll(int fd, const std::string& head, const std::string& body) {
    std::size_t sent = 0;
    const std::size_t total = head.size() + body.size();
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < head.size()) parts[count++] = {const_cast<char*>(head.data()) + sent, head.size() - sent};
        const std::size_t bodySent = sent > head.size() ? sent - head.size() : 0;
        if (bodySent < body.size())
            parts[count++] = {const_cast<char*>(body.data()) + bodySent, body.size() - bodySent};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the blank line that ends the headers. The size check comes before each read, so the
// buffer may pass MAX_HEADER_BYTES by at most one chunk before the request is refused.
bool StandInServer::Impl::readRequest(int fd, ReceivedRequest& req) {
    std::string buf;
    char chunk[8192];
    std::size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > MAX_HEADER_BYTES || !waitReadable(fd)) return false;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    std::istringstream head(buf.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream requestLine(line);
    std::string version;
    // The protocol version is read only to skip it; a request line without method or target fails
    // the request.
    requestLine >> req.method >> req.target >> version;
    if (req.method.empty() || req.target.empty()) return false;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        req.headers.emplace_back(line.substr(0, colon), trimSpaces(line.substr(colon + 1)));
    }
    std::string origin = req.target;
    std::size_t scheme = origin.find("://");
    if (scheme != std::string::npos && origin[0] != '/') {
        std::size_t slash = origin.find('/', scheme + 3);
        origin = slash == std::string::npos ? "/" : origin.substr(slash);
    }
    std::size_t qm = origin.find('?');
    req.path = origin.substr(0, qm);
    req.query = qm == std::string::npos ? std::string() : origin.substr(qm + 1);

    // Without this reply, a client waiting for 100 Continue would hold back its body until its own
    // timeout.
    if (lower(req.header("Expect")) == "100-continue" && !writeAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;

    // Bytes received past the headers start the body. fill reads more until rest holds want bytes,
    // and fails on the body limit, a timeout, the wake pipe or a closed socket.
    std::string rest = buf.substr(headEnd + 4);
    auto fill = [&](std::size_t want) {
        while (rest.size() < want) {
            if (rest.size() > MAX_BODY_BYTES || !waitReadable(fd)) return false;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            rest.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    };
    // Each chunk is a hex size line, then the data, then a CRLF, and fill waits for all of it
    // before the chunk is appended and removed from rest; a zero size ends the loop after its own
    // CRLF.
    if (lower(req.header("Transfer-Encoding")).find("chunked") != std::string::npos) {
        for (;;) {
            std::size_t eol;
            while ((eol = rest.find("\r\n")) == std::string::npos)
                if (!fill(rest.size() + 1)) return false;
            std::size_t size = std::strtoul(rest.substr(0, eol).c_str(), nullptr, 16);
            if (size > MAX_BODY_BYTES || req.body.size() + size > MAX_BODY_BYTES) return false;
            if (!fill(eol + 2 + size + 2)) return false;
            req.body.append(rest, eol + 2, size);
            rest.erase(0, eol + 2 + size + 2);
            if (size == 0) break;
        }
    } else {
        // Without Content-Length the body is empty, and bytes beyond the declared length are
        // ignored.
        std::string cl = req.header("Content-Length");
        std::size_t length = cl.empty() ? 0 : std::strtoul(cl.c_str(), nullptr, 10);
        if (length > MAX_BODY_BYTES || !fill(length)) return false;
        req.body = rest.substr(0, length);
    }
    return true;
}

// An answer registered for the exact path wins over the built-in ones. The shared pointer keeps it
// alive while it is sent, even if setAnswer or clearAnswer replaces it meanwhile.
std::shared_ptr<const HttpAnswer> StandInServer::Impl::answerFor(const ReceivedRequest& req) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = answers.find(req.path);
        if (it != answers.end()) return it->second;
    }
    return std::make_shared<const HttpAnswer>(defaultAnswer(req));
}

// Builds the answers for the endpoints that pointOverridesHere configures, reading any shared
// state under mutex; any other path gets a plain 404.
HttpAnswer StandInServer::Impl::defaultAnswer(const ReceivedRequest& req) {
    const std::string& p = req.path;
    if (p == "/plugin-data/v1/traders") {
        std::lock_guard<std::mutex> lock(mutex);
        return jsonAnswer(200, tradersJson);
    }
    if (p == "/plugin-data/v1/tsp/configuration") {
        return jsonAnswer(
            200, "{\"middleCertificates\":[],\"rootCertificates\":[],\"tspUrl\":\"http://127.0.0.1:" +
                     std::to_string(port) + "/tsp\"}");
    }
    // Returns one record per 60-second window from startTime to endTime inclusive, at most 1000.
    // For example, startTime 0 and endTime 150 give 0-59, 60-119 and 120-150. Records with index 3
    // mod 7 report the network down, and records with index 5 mod 11 have a null marketplace
    // state.
    if (p == "/plugin-data/v1/telemetry/get") {
        std::string s = req.queryParam("startTime"), e = req.queryParam("endTime");
        if (s.empty() || e.empty())
            return jsonAnswer(400, "{\"error\":\"startTime and endTime are required\"}");
        long long start = std::strtoll(s.c_str(), nullptr, 10), end = std::strtoll(e.c_str(), nullptr, 10);
        std::string out = "[";
        int index = 0;
        for (long long t = start; t <= end && index < 1000; t += 60, ++index) {
            long long stop = std::min(t + 59, end);
            if (index) out += ",";
            out += "{\"startTime\":" + std::to_string(t) + ",\"endTime\":" + std::to_string(stop) +
                   ",\"cryptoState\":true,\"networkState\":" + (index % 7 == 3 ? "false" : "true") +
                   ",\"marketplaceState\":" + (index % 11 == 5 ? "null" : "true") +
                   ",\"workplaceState\":true,\"gisqvState\":true}";
        }
        out += "]";
        return jsonAnswer(200, out);
    }
    // A body that is not a JSON object with a string hashValue gets a 400. While no status has
    // been set, every hash is OK; once any status is set, hashes not listed get FAIL.
    if (p == "/plugin-data/v1/hash/verify" && req.method == "POST") {
        nlohmann::json doc = nlohmann::json::parse(req.body, nullptr, false);
        if (doc.is_discarded() || !doc.is_object() || !doc.contains("hashValue") ||
            !doc["hashValue"].is_string())
            return jsonAnswer(400, "{\"error\":\"bad request\"}");
        std::string hash = doc["hashValue"].get<std::string>();
        std::string status = "OK";
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!hashStatus.empty()) {
                auto it = hashStatus.find(hash);
                status = it == hashStatus.end() ? "FAIL" : it->second;
            }
        }
        return jsonAnswer(200, nlohmann::json{{"status", status}}.dump());
    }
    // Failure reports are accepted with an empty 200, whatever follows the prefix.
    if (p.compare(0, std::strlen(FAILED_INSTALL_PREFIX), FAILED_INSTALL_PREFIX) == 0 &&
        req.method == "POST") {
        HttpAnswer a;
        a.status = 200;
        return a;
    }
    std::size_t suffixLen = std::strlen(VERSION_FILE_SUFFIX);
    if (p.size() >= suffixLen && p.compare(p.size() - suffixLen, suffixLen, VERSION_FILE_SUFFIX) == 0) {
        HttpAnswer a;
        std::lock_guard<std::mutex> lock(mutex);
        a.body = publishedVersion + "\n";
        a.headers.emplace_back("Content-Type", "text/plain");
        return a;
    }
    HttpAnswer a;
    a.status = 404;
    a.body = "not found";
    a.headers.emplace_back("Content-Type", "text/plain");
    return a;
}

// Sends a header with no Content-Length, then 64 KiB blocks. It stops at shutdown, on a write
// error, on the wake pipe, or when the client reads nothing for IO_TIMEOUT_MS. poll waits for
// room, and MSG_DONTWAIT keeps each send from blocking past it.
void StandInServer::Impl::sendEndless(int fd) {
    if (!writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-crl\r\nConnection: close\r\n\r\n"))
        return;
    const std::string block(64 * 1024, 'x');
    while (!stopping) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, IO_TIMEOUT_MS) <= 0 || fds[1].revents || !(fds[0].revents & POLLOUT)) return;
        const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        endlessSent += static_cast<std::uint64_t>(n);
    }
}

// Handles exactly one request per connection. The request is recorded and waiters are woken before
// any answer goes out, so tests see it even when its answer is held or delayed.
void StandInServer::Impl::serve(int fd) {
    ReceivedRequest req;
    if (readRequest(fd, req)) {
        bool isEndless = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(req);
            isEndless = endless.count(req.path) != 0;
            if (isEndless) ++endlessUnderway;
        }
        requestCv.notify_all();
        if (isEndless) {
            sendEndless(fd);
            ::close(fd);
            --endlessUnderway;
            return;
        }
        const std::shared_ptr<const HttpAnswer> answer = answerFor(req);
        const HttpAnswer& a = *answer;
        // A held answer waits until openGate is called with its name, or until shutdown.
        if (!a.heldBy.empty()) {
            std::unique_lock<std::mutex> lock(mutex);
            requestCv.wait(lock, [this, &a] { return stopping.load() || openGates.count(a.heldBy) > 0; });
        }
        // The delay also ends early on shutdown, and nothing is written once stopping is set.
        if (a.delay.count() > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            requestCv.wait_for(lock, a.delay, [this] { return stopping.load(); });
        }
        if (!stopping) {
            std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
            for (const auto& h : a.headers) out += h.first + ": " + h.second + "\r\n";
            if (a.status != 204 && a.status != 304 && a.status >= 200)
                out += "Content-Length: " + std::to_string(a.body.size() + (a.cutOff ? 100 : 0)) + "\r\n";
            out += "Connection: close\r\n\r\n";
            writeAll(fd, out, a.status != 204 && a.status != 304 ? a.body : std::string());
        }
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// Moves threads whose done flag is set out of the list under connMutex and joins them after
// releasing it; partition keeps the still-running threads at the front.
void StandInServer::Impl::reapFinished() {
    std::vector<Connection> finished;
    {
        std::lock_guard<std::mutex> lock(connMutex);
        auto it = std::partition(connections.begin(), connections.end(),
                                 [](const Connection& c) { return !*c.done; });
        for (auto j = it; j != connections.end(); ++j) finished.push_back(std::move(*j));
        connections.erase(it, connections.end());
    }
    for (auto& c : finished) c.thread.join();
}

// Waits while MAX_CONNECTIONS threads are running, then polls the listening socket with a
// one-second timeout so that stopping is rechecked. A wake byte or an interrupted poll simply
// loops back to that check.
void StandInServer::Impl::acceptLoop() {
    while (!stopping) {
        {
            std::unique_lock<std::mutex> lock(connMutex);
            connCv.wait(lock, [this] { return active < MAX_CONNECTIONS || stopping; });
        }
        if (stopping) break;
        reapFinished();
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        int rc = ::poll(fds, 2, 1000);
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0 || fds[1].revents) continue;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(connMutex);
        ++active;
        // Each thread serves its connection and closes the socket if serve throws. Then, under
        // connMutex, it lowers active, marks itself done and wakes the acceptor.
        connections.push_back(Connection{std::thread([this, fd, done] {
                                             try {
                                                 serve(fd);
                                             } catch (...) {
                                                 ::close(fd);
                                             }
                                             std::lock_guard<std::mutex> l(connMutex);
                                             --active;
                                             *done = true;
                                             connCv.notify_all();
                                         }),
                                         done});
    }
}

StandInServer::StandInServer() : impl(std::make_unique<Impl>()) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    impl->wakeRead = pipeFds[0];
    impl->wakeWrite = pipeFds[1];
    impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl->listenFd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listenFd, 64) != 0)
        throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = impl->port = ntohs(addr.sin_port);
    impl->acceptor = std::thread([this] { impl->acceptLoop(); });
}

// Shuts down in this order: set stopping, write the wake byte, wake every condition wait, and join
// the acceptor so no new connection starts. Then it joins every connection thread and closes the
// descriptors.
StandInServer::~StandInServer() {
    impl->stopping = true;
    (void)!::write(impl->wakeWrite, "x", 1);
    { std::lock_guard<std::mutex> lock(impl->mutex); }
    impl->requestCv.notify_all();
    impl->connCv.notify_all();
    if (impl->acceptor.joinable()) impl->acceptor.join();
    std::vector<Impl::Connection> all;
    {
        std::lock_guard<std::mutex> lock(impl->connMutex);
        all.swap(impl->connections);
    }
    for (auto& c : all) c.thread.join();
    ::close(impl->listenFd);
    ::close(impl->wakeRead);
    ::close(impl->wakeWrite);
}

std::string StandInServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string StandInServer::repositoryBaseUrl() const { return baseUrl() + "/nexus"; }

// Gates stay open once opened, so this releases the answers held by that name and any that arrive
// later.
void StandInServer::openGate(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->openGates.insert(name);
    }
    impl->requestCv.notify_all();
}

// Replaces any earlier answer for the path; a connection already sending the old one keeps its own
// reference.
void StandInServer::setAnswer(const std::string& path, HttpAnswer answer) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->answers[path] = std::make_shared<const HttpAnswer>(std::move(answer));
}

// Reads the whole file at once; a missing or unreadable file throws before any answer is changed.
void StandInServer::serveFile(const std::string& path, const std::filesystem::path& file,
                              const std::string& contentType) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    HttpAnswer a;
    a.body = content.str();
    a.headers.emplace_back("Content-Type", contentType);
    setAnswer(path, std::move(a));
}

void StandInServer::clearAnswer(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->answers.erase(path);
}

// Endless paths are checked in serve before any registered or built-in answer.
void StandInServer::serveEndless(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->endless.insert(path);
}

std::uint64_t StandInServer::endlessBytesSent() const { return impl->endlessSent.load(); }

std::size_t StandInServer::endlessAnswersUnderway() const { return impl->endlessUnderway.load(); }

void StandInServer::setPublishedVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->publishedVersion = version;
}

void StandInServer::setHashStatus(const std::string& hashHex, const std::string& status) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->hashStatus[hashHex] = status;
}

void StandInServer::setTradersJson(const std::string& json) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->tradersJson = json;
}

// Returns a copy, so later requests do not change it.
std::vector<ReceivedRequest> StandInServer::requests() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->received;
}

std::vector<ReceivedRequest> StandInServer::requestsTo(const std::string& path) const {
    std::vector<ReceivedRequest> out;
    std::lock_guard<std::mutex> lock(impl->mutex);
    for (const auto& r : impl->received)
        if (r.path == path) out.push_back(r);
    return out;
}

void StandInServer::clearRequests() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->received.clear();
}

// Returns true when at least count requests have been recorded since the last clearRequests, and
// false on timeout.
bool StandInServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl->mutex);
    return impl->requestCv.wait_for(lock, timeout, [&] { return impl->received.size() >= count; });
}

// Writes each endpoint URL as a string value under this key in HKEY_CURRENT_USER through RegValue,
// so readers of those values get this server's URLs.
void StandInServer::pointOverridesHere() const {
    const std::string key = "Software\\AppDataLow\\qv_plugin";
    const std::pair<const char*, std::string> values[] = {
        {"QV_TRADERS_URL", baseUrl() + "/plugin-data/v1/traders"},
        {"QV_TSP_CONFIGURATION_URL", baseUrl() + "/plugin-data/v1/tsp/configuration"},
        {"QV_GET_TELEMETRY_URL", baseUrl() + "/plugin-data/v1/telemetry/get"},
        {"QV_HASH_VERIFY_URL", baseUrl() + "/plugin-data/v1/hash/verify"},
        {"QV_INSTALL_FAILED_URL", baseUrl() + FAILED_INSTALL_PREFIX},
        {"QV_NEXUS_RAW_URL", repositoryBaseUrl()},
    };
    for (const auto& v : values) {
        RegValue value(HKEY_CURRENT_USER, key, v.first);
        value.setStr(v.second);
        value.write();
    }
}

// These four traders are served at /plugin-data/v1/traders until setTradersJson replaces them.
std::string StandInServer::defaultTradersJson() {
    return R"([{"code":"ETP-01","shortName":"ЭТП Северная"},)"
           R"({"code":"ETP-02","shortName":"ЭТП Южная"},)"
           R"({"code":"ETP-03","shortName":"ЭТП Восточная"},)"
           R"({"code":"ETP-04","shortName":"ЭТП Западная"}])";
}

// Binds a free loopback port the same way StandInServer does, but never accepts, so connections
// stay in the 16-entry backlog.
SilentListener::SilentListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0) {
        ::close(m_fd);
        throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { ::close(m_fd); }

// A listening socket polls readable when a connection is waiting to be accepted; since none is
// ever accepted, this stays true once a client has connected.
bool SilentListener::connected() const {
    pollfd fd{m_fd, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
}

}  // namespace qvtest
