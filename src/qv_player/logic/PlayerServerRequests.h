#pragma once
// The player's two exchanges with the information system's server for the
// fragment being verified: the hash check and the telemetry of the fragment's
// period. A running request sits in its slot under the slots' mutex, which is
// never held during a transfer, so that a libvlc event thread can cancel it
// (stopHttpRequests) while the verification waits for the answer.
#include <atomic>
#include <functional>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv_player/logic/TelemetryData.h"
#include "qv_player/logic/VeryfyHashResult.h"

class CurlHttpGetRequest;
class CurlHttpPostRequest;

// The player's request slots, the mutex that guards them and whether the
// last telemetry request reached the server. Shared by the player and the
// verifications it starts.
struct HttpRequestState {
    std::mutex httpMutex;
    std::shared_ptr<CurlHttpPostRequest> hashRequest;
    std::shared_ptr<CurlHttpGetRequest> telemetryRequest;
    std::atomic<bool> internetOk{true};
};

// The slots as one verification uses them.
struct HttpRequestSlots {
    std::shared_ptr<HttpRequestState> state;
    // True once the requests' work is of no more use (its fragment is no
    // longer shown). Asked under the mutex when a request takes its slot: an
    // abandoned request is cancelled there, before it is sent, so a canceller
    // that first abandons and then cancels the slots stops every request.
    std::function<bool()> abandoned = {};
};

// The hash check's JSON body, compact, UTF-8.
std::string hashCheckBody(time_t startTime, const std::string& hashHex, const std::string& pluginGuid);

// Posts the hash and waits for the server's verdict. `cancelled` is set only
// when stopHttpRequests cancelled the request. Failures are logged and give
// NoData.
VeryfyHashResult::Value verifyHashOnServer(const HttpRequestSlots& slots, time_t startTime,
                                           const std::string& hashHex, const std::string& pluginGuid,
                                           bool& cancelled);

// Fetches the telemetry records of the period. The state's `internetOk`
// becomes false when
// the server could not be asked or did not answer 200/204, true when it
// answered or the request was cancelled. Failures are logged; the records read
// before a faulty element are kept.
std::vector<TelemetryData> loadTelemetryFromServer(const HttpRequestSlots& slots, time_t startTime,
                                                   time_t endTime, const std::string& pluginGuid,
                                                   bool& cancelled);

// Appends the records of a telemetry answer in order. Throws std::runtime_error
// (ANSI text) at a body that is not an array or at the first faulty element.
void parseTelemetryAnswer(const std::string& utf8Body, std::vector<TelemetryData>& records);

// Cancels whichever request is running (once each) and returns at once.
void cancelHttpRequests(const HttpRequestSlots& slots);
